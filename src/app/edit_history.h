// The undo history of the desktop program. It keeps whole values (every open
// parameter set and which one is selected), never the edits that led to
// them: whatever changed the sets, a Controls field, the mouse on the image,
// a paste, undo only has to put an older value back.
//
// The caller compares the sets with the newest value after every frame and
// records them when they differ, giving the time, so that one drag, one
// slider movement or one run of wheel steps becomes a single step.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "scene/model.h"

namespace spirelle {

struct EditValue {
    std::vector<Scene> sets;
    int selected_set = 0;

    bool operator==(const EditValue&) const = default;
};

// Changes less than this far apart belong to one step.
constexpr int64_t kStepJoinNs = 500000000;
// How many steps undo can go back at least.
constexpr size_t kUndoSteps = 200;

class EditHistory {
  public:
    explicit EditHistory(size_t undo_steps = kUndoSteps) : undo_steps_(undo_steps) {}

    // Forgets every step: `value` is the only one (a file was loaded).
    void reset(EditValue value);

    // Notes the sets as they are at `now_ns`. Equal to the value shown
    // changes nothing. A change less than kStepJoinNs after the previous one
    // replaces the newest step; any other change is a new step, and one that
    // chose another set or changed the number of sets takes no further
    // changes. Either drops what redo would have brought back. Returns true
    // when the history changed.
    bool record(const std::vector<Scene>& sets, int selected_set, int64_t now_ns);

    // One step back or forward: the value to show, or nullptr when there is
    // none. The next change after either starts a step of its own.
    const EditValue* undo();
    const EditValue* redo();

    bool can_undo() const { return position_ > 0; }
    bool can_redo() const { return position_ + 1 < values_.size(); }
    const EditValue& shown() const { return values_[position_]; }

  private:
    bool joins_newest(const std::vector<Scene>& sets, int selected_set, int64_t now_ns) const;

    size_t undo_steps_;
    std::deque<EditValue> values_{EditValue{}};
    size_t position_ = 0;  // the value shown
    int64_t last_change_ns_ = 0;
    bool newest_open_ = false;  // the newest step may still take changes
};

}  // namespace spirelle
