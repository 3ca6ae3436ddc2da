/*
 * Records the key, button and wheel changes fed in one frame so that admits can refuse one that
 * ImGui would merge with or cancel against them; nothing clears the record, so each frame needs a
 * fresh object.
 */
#include "ui/input_frames.h"

#include <algorithm>

namespace spirelle {

bool FrameInput::admits(const InputChange& change) const {
    switch (change.kind) {
        case InputChange::wheel:
            return !wheel_taken_;
        case InputChange::key:
            if (change.modifier && key_pressed_) return false;
            [[fallthrough]];
        case InputChange::button:
            // Only the opposite state of the same kind and code is refused: key 30 up after key 30
            // down, while a repeated down of key 30 passes.
            return std::none_of(taken_.begin(), taken_.end(), [&](const Press& p) {
                return p.kind == change.kind && p.code == change.code && p.down != change.down;
            });
        case InputChange::other:
            break;
    }
    return true;
}

void FrameInput::take(const InputChange& change) {
    if (change.kind == InputChange::wheel) wheel_taken_ = true;
    if (change.kind == InputChange::key && change.down && !change.modifier) key_pressed_ = true;
    if (change.kind == InputChange::key || change.kind == InputChange::button) {
        taken_.push_back({change.kind, change.code, change.down});
    }
}

}  // namespace spirelle
