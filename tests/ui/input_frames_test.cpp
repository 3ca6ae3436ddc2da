// How the main loop's queue splits events into frames: each press and its
// release land in different frames, so that ImGui sees every key and button
// down for at least one frame.
#include "ui/input_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace spirelle {
namespace {

// "a+" / "a-": key a down / up, a capital letter for a modifier ("C+":
// Ctrl down); "1+" / "1-": button 1; "w": a wheel step; "t": text input;
// "m": a mouse motion.
InputChange change(const std::string& name) {
    if (name == "w") return {InputChange::wheel, 0, false};
    if (name == "t" || name == "m") return {};
    bool digit = name[0] >= '0' && name[0] <= '9';
    bool modifier = name[0] >= 'A' && name[0] <= 'Z';
    return {digit ? InputChange::button : InputChange::key, name[0], name[1] == '+', modifier};
}

// Feeds the events as the main loop does; one string per frame.
std::vector<std::string> frames(const std::vector<std::string>& events) {
    std::vector<std::string> split;
    size_t next = 0;
    while (next < events.size()) {
        FrameInput frame;
        std::string fed;
        while (next < events.size() && frame.admits(change(events[next]))) {
            frame.take(change(events[next]));
            fed += (fed.empty() ? "" : " ") + events[next++];
        }
        split.push_back(fed);
    }
    return split;
}

TEST(FrameInput, GivesEveryPressAndReleaseAFrameOfItsOwn) {
    struct Case {
        const char* shows;
        std::vector<std::string> events;
        std::vector<std::string> frames;
    };
    const Case cases[] = {
        {"a tap of Enter", {"e+", "e-"}, {"e+", "e-"}},
        {"Ctrl+Z typed in one go", {"C+", "z+", "z-", "C-"}, {"C+ z+", "z- C-"}},
        {"Ctrl let go before the A of Ctrl+A", {"C+", "a+", "C-", "a-"}, {"C+ a+", "C- a-"}},
        {"Shift held through a word", {"S+", "a+", "a-", "b+", "S-"}, {"S+ a+", "a- b+", "S-"}},
        {"one key twice", {"a+", "a-", "a+", "a-"}, {"a+", "a-", "a+", "a-"}},
        {"two keys rolled over", {"a+", "b+", "a-", "b-"}, {"a+ b+", "a- b-"}},
        {"a held key repeating", {"a+", "a+", "a+"}, {"a+ a+ a+"}},
        {"text stays with its key", {"a+", "t", "a-", "b+", "t"}, {"a+ t", "a- b+ t"}},
        {"a click", {"m", "1+", "1-", "m"}, {"m 1+", "1- m"}},
        {"a double-click", {"1+", "1-", "1+", "1-"}, {"1+", "1-", "1+", "1-"}},
        {"a right drag", {"3+", "m", "m", "3-"}, {"3+ m m", "3-"}},
        {"wheel steps", {"w", "w", "m", "w"}, {"w", "w m", "w"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        EXPECT_EQ(frames(c.events), c.frames);
    }
    // Keys and buttons are told apart by kind, not only by code.
    FrameInput frame;
    frame.take({InputChange::key, 1, true});
    EXPECT_TRUE(frame.admits({InputChange::button, 1, false}));
    EXPECT_FALSE(frame.admits({InputChange::key, 1, false}));
}

}  // namespace
}  // namespace spirelle
