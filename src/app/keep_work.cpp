// Saving reads the file again rather than keeping the bytes of the load, so
// that Save starts from what is on disk now; only the blocks of changed sets
// are written, each by its ordinal.
#include "app/keep_work.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "scenefile/image_text.h"
#include "scenefile/reader.h"
#include "scenefile/save.h"
#include "scenefile/writer.h"

namespace spirelle {
namespace {

// None when the file cannot be read.
std::optional<std::string> read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in) bytes << in.rdbuf();
    if (!in || in.bad()) return std::nullopt;
    return bytes.str();
}

// Blocks are replaced by their ordinal, which is only safe while the file
// still holds the sets it held when it was read or last saved: after an
// edit elsewhere the ordinal might name another set, whose text would be
// lost.
bool holds_saved_sets(const UiState& state, const std::string& bytes) {
    std::vector<std::string> names;
    for (const NamedBlock& block : split_blocks(join_continued_lines(bytes))) {
        if (block.name.find(':') == std::string::npos) names.push_back(block.name);
    }
    bool same = names.size() == state.saved_sets.size();
    for (size_t i = 0; same && i < names.size(); ++i) same = names[i] == state.saved_sets[i].name;
    return same;
}

// The bytes with every changed set written into its block; a set beyond
// the file's sets is appended, in order, so it takes its ordinal.
std::string with_changes(const UiState& state, std::string bytes) {
    for (size_t index : changed_sets(state)) {
        int ordinal = index < state.saved_sets.size() ? static_cast<int>(index) : -1;
        bytes = replace_parameter_set(bytes, ordinal, write_parameter_set(state.sets[index]));
    }
    return bytes;
}

// Every set by the writer, then the formula entries they name, each text
// once: a file that renders without formula files.
std::string written_sets(const std::vector<Scene>& sets) {
    std::string blocks;
    std::vector<std::string> entries;
    for (const Scene& set : sets) {
        blocks += (blocks.empty() ? "" : "\n") + write_parameter_set(set);
        std::string text = write_formula_entries(set);
        if (std::find(entries.begin(), entries.end(), text) == entries.end()) {
            entries.push_back(std::move(text));
        }
    }
    for (const std::string& text : entries) blocks += text.empty() ? "" : "\n" + text;
    return blocks;
}

// After a write the file holds the open sets; sets it held beyond them (a
// paste that was saved, then undone) are still there.
void mark_saved(UiState& state) {
    state.saved_sets.resize(std::max(state.saved_sets.size(), state.sets.size()));
    std::copy(state.sets.begin(), state.sets.end(), state.saved_sets.begin());
}

void show(UiState& state, RenderWorker& worker, const EditValue& value) {
    state.sets = value.sets;
    state.selected_set = value.selected_set;
    apply_set(state, worker);
}

}  // namespace

void start_work(UiState& state, const std::string& path) {
    state.file_path = path;
    state.file_holds_sets = holds_parameter_sets(path);
    state.saved_sets = state.sets;
    state.history.reset(EditValue{state.sets, state.selected_set});
}

bool holds_parameter_sets(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string head(8, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    return !is_image(head);
}

std::vector<size_t> changed_sets(const UiState& state) {
    std::vector<size_t> changed;
    for (size_t i = 0; i < state.sets.size(); ++i) {
        if (i >= state.saved_sets.size() || state.sets[i] != state.saved_sets[i]) {
            changed.push_back(i);
        }
    }
    return changed;
}

bool has_unsaved_changes(const UiState& state) { return !changed_sets(state).empty(); }

std::string window_title(const UiState& state) {
    std::string title = "Spirelle";
    if (!state.file_path.empty()) {
        title += " \u2014 " + std::filesystem::path(state.file_path).filename().string();
    }
    return has_unsaved_changes(state) ? title + " *" : title;
}

SaveOutcome save_work(UiState& state, RenderWorker& worker) {
    if (state.file_path.empty() || !state.file_holds_sets) return SaveOutcome::needs_path;
    if (!has_unsaved_changes(state)) return SaveOutcome::saved;
    try {
        std::optional<std::string> bytes = read_bytes(state.file_path);
        if (!bytes) throw std::runtime_error("cannot open " + state.file_path);
        if (!holds_saved_sets(state, *bytes)) {
            throw std::runtime_error(state.file_path +
                                     " has other sets than when it was read; use Save as");
        }
        write_file_atomically(state.file_path, with_changes(state, *bytes));
    } catch (const std::exception& e) {
        worker.post_error(std::string("save: ") + e.what());
        return SaveOutcome::failed;
    }
    mark_saved(state);
    return SaveOutcome::saved;
}

std::string save_as_suggestion(const UiState& state) {
    if (state.file_path.empty()) return "untitled.upr";
    return std::filesystem::path(state.file_path).replace_extension(".upr").string();
}

bool save_work_as(UiState& state, RenderWorker& worker, const std::string& path) {
    try {
        // The current file's other bytes go along while the changes can be
        // placed in them; otherwise the writer writes every set.
        std::optional<std::string> bytes;
        if (!state.file_path.empty() && state.file_holds_sets) bytes = read_bytes(state.file_path);
        if (bytes && !holds_saved_sets(state, *bytes)) bytes.reset();
        write_file_atomically(path, bytes ? with_changes(state, *bytes) : written_sets(state.sets));
        if (!bytes) state.saved_sets.clear();
    } catch (const std::exception& e) {
        worker.post_error(std::string("save: ") + e.what());
        return false;
    }
    mark_saved(state);
    state.file_path = path;
    state.file_holds_sets = true;
    set_path(state, path);
    return true;
}

std::optional<std::string> copy_text(const UiState& state, RenderWorker& worker) {
    if (state.selected_set < 0 || state.selected_set >= static_cast<int>(state.sets.size())) {
        worker.post_error("copy: no parameter set is open");
        return std::nullopt;
    }
    try {
        return write_self_contained(state.sets[static_cast<size_t>(state.selected_set)]);
    } catch (const std::exception& e) {
        worker.post_error(std::string("copy: ") + e.what());
        return std::nullopt;
    }
}

bool paste_sets(UiState& state, RenderWorker& worker, const std::string& text) {
    std::string directory = std::filesystem::path(state.file_path).parent_path().string();
    std::vector<Scene> pasted;
    try {
        pasted = load_parameter_text(text, directory.empty() ? "." : directory);
    } catch (const std::exception& e) {
        worker.post_error(std::string("paste: ") + e.what());
        return false;
    }
    if (pasted.empty()) {
        worker.post_error("paste: the clipboard holds no parameter set");
        return false;
    }
    state.selected_set = static_cast<int>(state.sets.size());
    state.sets.insert(state.sets.end(), std::make_move_iterator(pasted.begin()),
                      std::make_move_iterator(pasted.end()));
    apply_set(state, worker);
    return true;
}

void record_edits(UiState& state, int64_t now_ns) {
    state.history.record(state.sets, state.selected_set, now_ns);
}

bool undo_edit(UiState& state, RenderWorker& worker) {
    const EditValue* value = state.history.undo();
    if (value != nullptr) show(state, worker, *value);
    return value != nullptr;
}

bool redo_edit(UiState& state, RenderWorker& worker) {
    const EditValue* value = state.history.redo();
    if (value != nullptr) show(state, worker, *value);
    return value != nullptr;
}

}  // namespace spirelle
