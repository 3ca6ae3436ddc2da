// Keeping the user's work: which open sets differ from their file, the
// window title that says so, Save and Save as, Copy set and Paste set, and
// undo and redo over the EditHistory. All of it works on the UiState and
// hands edits over through the RenderWorker, so it runs without a window.
//
// An open set's position in state.sets is its ordinal in the file: sets are
// only ever appended (by a paste), and Save appends them to the file in the
// same order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/render_worker.h"
#include "app/ui_state.h"

namespace spirelle {

// Starts the work on freshly loaded sets: they are what `path` holds, and
// the history begins with them.
void start_work(UiState& state, const std::string& path);

// Whether Save can write sets back into the file at `path`: a parameter
// file, not an image that carried its set (nor a file that cannot be read).
bool holds_parameter_sets(const std::string& path);

// Indexes of the open sets that differ from what their file holds; a set
// beyond the file's (a pasted one) always counts.
std::vector<size_t> changed_sets(const UiState& state);
bool has_unsaved_changes(const UiState& state);

// "Spirelle — FILE" (the file's name), with " *" while there are unsaved
// changes; plain "Spirelle" when the sets have no file.
std::string window_title(const UiState& state);

// What the window's Save did.
enum class SaveOutcome { saved, needs_path, failed };

// Writes each changed set back into its file: its block replaced, a set the
// file lacks appended, every other byte kept. A file that is not a parameter
// file, or no file, needs a path from Save as. A file whose sets changed on
// disk since it was read is refused, since a block's ordinal might then name
// another set. A failure posts "save: " and the reason and leaves the file
// as it was and the sets unsaved.
SaveOutcome save_work(UiState& state, RenderWorker& worker);

// Where Save as starts: the current file with the extension ".upr" (an
// image that carried its set becomes a parameter file beside it), or
// "untitled.upr" in the working directory when there is no file.
std::string save_as_suggestion(const UiState& state);

// Writes the sets to `path` (the current file's bytes with the changed sets
// written in, or every set by the writer when there is no parameter file to
// start from, or it changed on disk); `path` then becomes the current file. False after posting
// "save: " and the reason.
bool save_work_as(UiState& state, RenderWorker& worker, const std::string& path);

// The selected set with its formula entries, as Copy set puts it on the
// clipboard; none (after posting "copy: " and the reason) when there is no set.
std::optional<std::string> copy_text(const UiState& state, RenderWorker& worker);

// Appends the sets that `text` holds to the open sets, selects the first of
// them and hands it over. Text that holds no parameter set posts "paste: "
// and the reason and changes nothing.
bool paste_sets(UiState& state, RenderWorker& worker, const std::string& text);

// Notes the sets after a frame (see EditHistory::record).
void record_edits(UiState& state, int64_t now_ns);

// Puts the previous (next) value of the sets back and hands it over; false
// when there is none.
bool undo_edit(UiState& state, RenderWorker& worker);
bool redo_edit(UiState& state, RenderWorker& worker);

}  // namespace spirelle
