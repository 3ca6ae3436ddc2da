// Values live in a deque: the oldest falls off the front once there are more
// than undo_steps_ steps behind the newest, and redo's values are dropped
// from the back when a new change arrives.
#include "app/edit_history.h"

#include <utility>

namespace spirelle {

void EditHistory::reset(EditValue value) {
    values_.clear();
    values_.push_back(std::move(value));
    position_ = 0;
    newest_open_ = false;
}

bool EditHistory::joins_newest(const std::vector<Scene>& sets, int selected_set,
                               int64_t now_ns) const {
    if (!newest_open_ || !can_undo() || can_redo()) return false;
    if (now_ns - last_change_ns_ >= kStepJoinNs) return false;
    const EditValue& newest = values_.back();
    return newest.selected_set == selected_set && newest.sets.size() == sets.size();
}

bool EditHistory::record(const std::vector<Scene>& sets, int selected_set, int64_t now_ns) {
    const EditValue& current = shown();
    if (current.selected_set == selected_set && current.sets == sets) return false;

    if (joins_newest(sets, selected_set, now_ns)) {
        values_.back() = EditValue{sets, selected_set};
        // A drag that comes back to where it started leaves no step.
        if (values_.back() == values_[position_ - 1]) {
            values_.pop_back();
            --position_;
            newest_open_ = false;
        }
    } else {
        // Choosing another set or pasting is a step however soon an edit
        // follows it.
        newest_open_ = current.selected_set == selected_set && current.sets.size() == sets.size();
        values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(position_) + 1, values_.end());
        values_.push_back(EditValue{sets, selected_set});
        ++position_;
        if (values_.size() > undo_steps_ + 1) {
            values_.pop_front();
            --position_;
        }
    }
    last_change_ns_ = now_ns;
    return true;
}

const EditValue* EditHistory::undo() {
    if (!can_undo()) return nullptr;
    newest_open_ = false;
    return &values_[--position_];
}

const EditValue* EditHistory::redo() {
    if (!can_redo()) return nullptr;
    newest_open_ = false;
    return &values_[++position_];
}

}  // namespace spirelle
