// The history on its own: which changes become steps, how far back undo
// goes, and what redo keeps. Values are told apart by one set's name.
#include "app/edit_history.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace spirelle {
namespace {

constexpr int64_t kMs = 1000000;

std::vector<Scene> named(const std::string& name, size_t count = 1) {
    std::vector<Scene> sets(count);
    sets[0].name = name;
    return sets;
}

// The names that undo walks back through, newest first, and then redo
// forward again: each list must hold every step exactly once.
std::vector<std::string> undo_names(EditHistory& history) {
    std::vector<std::string> names;
    while (const EditValue* value = history.undo()) names.push_back(value->sets[0].name);
    return names;
}

TEST(EditHistory, MakesOneStepOfChangesLessThanHalfASecondApart) {
    struct Change {
        std::string name;
        int64_t at_ms;
        int selected = 0;
        size_t sets = 1;
    };
    struct Case {
        const char* shows;
        std::vector<Change> changes;
        std::vector<std::string> undo;  // names shown by successive undos
    };
    const Case cases[] = {
        {"a run of wheel steps 0.2 s apart", {{"x2", 0}, {"x4", 200}, {"x8", 400}}, {"start"}},
        {"steps 0.5 s apart or more",
         {{"x2", 0}, {"x4", 500}, {"x8", 1600}},
         {"x4", "x2", "start"}},
        {"a pause inside a drag splits it",
         {{"a", 0}, {"b", 100}, {"c", 700}, {"d", 800}},
         {"b", "start"}},
        {"another set chosen right after an edit",
         {{"edited", 0}, {"edited", 100, 1, 2}},
         {"edited", "start"}},
        {"an edit right after another set was chosen",
         {{"chosen", 0, 1}, {"edited", 100, 1}},
         {"chosen", "start"}},
        {"a paste right after an edit",
         {{"edited", 0}, {"edited", 100, 0, 3}},
         {"edited", "start"}},
        {"a drag back to where it began", {{"moved", 0}, {"start", 300}}, {}},
        {"the same value again", {{"a", 0}, {"a", 2000}, {"a", 4000}}, {"start"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        EditHistory history;
        history.reset(EditValue{named("start"), 0});
        for (const Change& change : c.changes) {
            history.record(named(change.name, change.sets), change.selected,
                           1000 * kMs + change.at_ms * kMs);
        }
        EXPECT_EQ(undo_names(history), c.undo);
        size_t redos = 0;
        while (history.redo() != nullptr) ++redos;
        EXPECT_EQ(redos, c.undo.size());
        EXPECT_EQ(history.shown().sets, named(c.changes.back().name, c.changes.back().sets));
    }
}

TEST(EditHistory, KeepsTwoHundredStepsAndForgetsOlderOnes) {
    EditHistory history;
    history.reset(EditValue{named("0"), 0});
    for (int i = 1; i <= 250; ++i) history.record(named(std::to_string(i)), 0, i * 1000 * kMs);
    std::vector<std::string> names = undo_names(history);
    ASSERT_EQ(names.size(), kUndoSteps);
    EXPECT_EQ(names.front(), "249");
    EXPECT_EQ(names.back(), "50");
    EXPECT_FALSE(history.can_undo());
}

TEST(EditHistory, DropsWhatRedoWouldBringBackOnANewChange) {
    EditHistory history;
    history.reset(EditValue{named("start"), 0});
    history.record(named("a"), 0, 0);
    history.record(named("b"), 0, 1000 * kMs);
    ASSERT_NE(history.undo(), nullptr);
    // Soon after the undo, yet a step of its own: undo closed the step.
    history.record(named("c"), 0, 1100 * kMs);
    EXPECT_FALSE(history.can_redo());
    EXPECT_EQ(undo_names(history), (std::vector<std::string>{"a", "start"}));
}

TEST(EditHistory, StartsOverOnReset) {
    EditHistory history;
    history.record(named("a"), 0, 0);
    history.reset(EditValue{named("loaded"), 0});
    EXPECT_FALSE(history.can_undo());
    EXPECT_FALSE(history.can_redo());
    // The first change after a load never joins the loaded value.
    history.record(named("b"), 0, 1);
    EXPECT_EQ(undo_names(history), (std::vector<std::string>{"loaded"}));
}

}  // namespace
}  // namespace spirelle
