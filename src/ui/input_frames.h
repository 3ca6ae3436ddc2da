// Handing input to Dear ImGui one frame at a time. This ImGui reads keys and
// mouse buttons as states sampled once per frame, so a key pressed and
// released between two frames is never seen down. The main loop therefore
// queues the window system's events and feeds a frame only as many as it can
// see: it stops before an event that would undo a press or release already
// fed in this frame, and keeps the rest for the next frame.
#pragma once

#include <vector>

namespace spirelle {

// An event of the queue as far as the frame split cares.
struct InputChange {
    enum Kind { other, key, button, wheel } kind = other;
    int code = 0;  // the key's scancode or the button's number
    bool down = false;
    bool modifier = false;  // Ctrl, Shift, Alt or Super
};

// The changes fed in one frame.
class FrameInput {
  public:
    // False when `change` would undo what this frame already took (the
    // release of a key or button pressed in it, a press of one released in
    // it), is a modifier that changes after a key went down in it (ImGui
    // reads the modifiers once per frame, so Ctrl released right after A
    // would turn Ctrl+A into A), or is a second wheel step, which ImGui would
    // add to the first.
    bool admits(const InputChange& change) const;
    void take(const InputChange& change);

  private:
    struct Press {
        InputChange::Kind kind;
        int code;
        bool down;
    };
    std::vector<Press> taken_;
    bool wheel_taken_ = false;
    bool key_pressed_ = false;  // a key other than a modifier went down
};

}  // namespace spirelle
