// Undo and redo over what the user does in the window, driven headless: the
// navigation and Controls edits change the sets, and the main loop's
// record_edits notes them after each frame at the time given. Each step is
// labelled with the sets it left, so a case names the values that undo and
// redo must bring back.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/keep_work.h"
#include "render_scenes.h"
#include "test_files.h"
#include "ui/navigation.h"
#include "ui/panel_logic.h"

namespace spirelle {
namespace {

using testing::kBoundaryScene;
using testing::kQuadEntry;
using testing::kScenes;
using testing::TempDir;

// One millisecond when times count in nanoseconds, the unit record_edits is given here.
constexpr int64_t kMs = 1000000;

// Holds the UI state and the render worker that undo and redo hand scenes to; set() is the
// selected set and shown() is the form of it that the navigation edits work against.
struct Session {
    UiState state;
    RenderWorker worker;
    Scene& set() { return state.sets[static_cast<size_t>(state.selected_set)]; }
    Scene shown() { return shown_set(set(), false, 1); }
};

using Edit = std::function<void(Session&)>;

// Each Edit stands for one gesture; the wheel zooms by 2 inward or 0.5 outward about a point.
Edit wheel(double x, double y, bool in) {
    return [=](Session& s) { zoom_fractal(s.set(), s.shown(), {x, y}, in ? 2.0 : 0.5); };
}
Edit right_drag(double dx, double dy) {
    return [=](Session& s) { move_fractal(s.set(), s.shown(), dx, dy); };
}
Edit double_click(double x, double y) {
    return [=](Session& s) { center_fractal(s.set(), s.shown(), {x, y}); };
}
Edit typed_centre(const std::string& text) {
    return [=](Session& s) { edit_center_part(s.set().layers[0], false, text); };
}
// Choosing another set counts as a step of its own, as the case with two zooms shows.
Edit choose_set(int index) {
    return [=](Session& s) { s.state.selected_set = index; };
}
Edit undo() {
    return [](Session& s) { undo_edit(s.state, s.worker); };
}
Edit redo() {
    return [](Session& s) { redo_edit(s.state, s.worker); };
}

struct Step {
    int64_t at_ms;
    Edit edit;
    std::string label;  // names the value after the step; empty for undo/redo
};

TEST(EditSequences, UndoAndRedoBringBackWholeSteps) {
    struct Case {
        const char* shows;
        std::vector<Step> steps;
        std::string shown;               // the value after the last step
        std::vector<std::string> undos;  // what successive undos show
    };
    // Steps that come close together merge: three wheel steps 0.3 s apart undo in one go to
    // loaded, while a 2 s pause parts the wheel from the drag. A refused typed centre adds no
    // step. A new edit after undo drops the redo.
    const Case cases[] = {
        {"three wheel steps 0.3 s apart",
         {{0, wheel(20, 15, true), "w1"},
          {300, wheel(20, 15, true), "w2"},
          {600, wheel(25, 10, false), "w3"}},
         "w3",
         {"loaded"}},
        {"a wheel step, a pause, then a right drag of three moves",
         {{0, wheel(10, 10, true), "w"},
          {2000, right_drag(3, 0), "d1"},
          {2040, right_drag(2, 1), "d2"},
          {2080, right_drag(-1, 4), "d3"}},
         "d3",
         {"w", "loaded"}},
        {"a typed centre, then a double-click",
         {{0, typed_centre("-0.5"), "t"}, {1500, double_click(30, 20), "c"}},
         "c",
         {"t", "loaded"}},
        {"a refused centre is no step",
         {{0, wheel(20, 15, true), "w"}, {1000, typed_centre("left a bit"), "still w"}},
         "w",
         {"loaded"}},
        {"another set chosen between two zooms",
         {{0, wheel(20, 15, true), "w"},
          {100, choose_set(1), "chosen"},
          {200, wheel(5, 5, true), "w on 1"}},
         "w on 1",
         {"chosen", "w", "loaded"}},
        {"undo, then a new edit drops what redo had",
         {{0, wheel(20, 15, true), "w1"},
          {1000, wheel(20, 15, true), "w2"},
          {1100, undo(), ""},
          {1200, right_drag(5, 5), "d"}},
         "d",
         {"w1", "loaded"}},
        {"two undos and a redo",
         {{0, wheel(20, 15, true), "w1"},
          {1000, double_click(3, 3), "c"},
          {2000, undo(), ""},
          {2100, undo(), ""},
          {2200, redo(), ""}},
         "w1",
         {"loaded"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        TempDir dir;
        Session session;
        // The three texts together give three sets.
        set_path(session.state, dir.write("sets.upr", kBoundaryScene + kScenes + kQuadEntry));
        load_file(session.state, session.worker);
        ASSERT_EQ(session.state.sets.size(), 3u);

        // "loaded" is the history's value before any edit is made.
        std::map<std::string, EditValue> seen{{"loaded", session.state.history.shown()}};
        for (const Step& step : c.steps) {
            step.edit(session);
            // Each step is timed at_ms after a base of 10 s.
            record_edits(session.state, 10000 * kMs + step.at_ms * kMs);
            if (!step.label.empty()) {
                // The sets and selection after a labelled step are stored so that undo and redo
                // can be compared with them.
                seen[step.label] = EditValue{session.state.sets, session.state.selected_set};
            }
        }
        auto now = [&] { return EditValue{session.state.sets, session.state.selected_set}; };
        EXPECT_TRUE(now() == seen.at(c.shown));
        for (const std::string& label : c.undos) {
            ASSERT_TRUE(undo_edit(session.state, session.worker)) << label;
            EXPECT_TRUE(now() == seen.at(label)) << "undo should show " << label;
        }
        EXPECT_FALSE(undo_edit(session.state, session.worker)) << "nothing more to undo";
        // Redo walks the undo labels backwards, skipping the last, where undo stopped; the final
        // redo brings back shown. For undos {chosen, w, loaded}, redo shows w, then chosen, then w
        // on 1.
        for (auto label = c.undos.rbegin() + 1; label < c.undos.rend(); ++label) {
            ASSERT_TRUE(redo_edit(session.state, session.worker));
            EXPECT_TRUE(now() == seen.at(*label)) << "redo should show " << *label;
        }
        if (!c.undos.empty()) {
            ASSERT_TRUE(redo_edit(session.state, session.worker));
            EXPECT_TRUE(now() == seen.at(c.shown));
        }
    }
}

TEST(EditSequences, UndoHandsTheShownSetToTheRenderThread) {
    TempDir dir;
    Session session;
    set_path(session.state, dir.write("sets.upr", kBoundaryScene + kQuadEntry));
    load_file(session.state, session.worker);
    double loaded = session.set().layers[0].magn;
    wheel(20, 15, true)(session);
    record_edits(session.state, 1);
    // The flag is cleared so that the check sees the request made by undo itself.
    session.worker.reset_requested = false;
    ASSERT_TRUE(undo_edit(session.state, session.worker));
    EXPECT_TRUE(session.worker.reset_requested);
    // pending_scene is read under scene_lock, the lock that guards it.
    std::lock_guard<std::mutex> lock(session.worker.scene_lock);
    EXPECT_EQ(session.worker.pending_scene.layers[0].magn, loaded);
}

}  // namespace
}  // namespace spirelle
