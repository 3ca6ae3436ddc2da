// The file dialog, drawn with ImGui as a modal window: "Select a UPR file"
// for "Browse...", which only returns a file that exists, and "Save
// parameter sets as" for Save as, which returns a new file or, after asking
// "Replace FILE?", an existing one. It walks directories by absolute path
// and never changes the process's working directory. Enter or a
// double-click confirms, Escape cancels.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace spirelle {

// The directory the dialog opens in: the parent of `scene_path` when it has
// one that exists, otherwise the working directory; always absolute.
std::string initial_directory(const std::string& scene_path);

// The dialog's filters, "*.upr" first.
// In the order of the dialog's filter list.
enum class FileFilter { ParameterSets, Images, AllFiles };

// True when a file name passes the filter ("*.upr" ignores case).
bool passes_filter(const std::string& name, FileFilter filter);

struct DirectoryEntry {
    std::string name;
    bool directory = false;
};

// The entries of `directory` that the dialog lists: ".." unless it is the
// root, then sub-directories, then files that pass the filter, each group
// sorted by name. Hidden entries (names starting with ".") are left out.
// An unreadable directory gives only "..", with the reason in `error`.
std::vector<DirectoryEntry> list_directory(const std::string& directory, FileFilter filter,
                                           std::string& error);

// What typing `name` (relative to `directory`, or absolute) and confirming
// leads to.
struct Choice {
    enum Kind { File, Directory, Missing } kind = Missing;
    std::string path;  // absolute and normalised
};
Choice resolve_choice(const std::string& directory, const std::string& name);

// The same for a name typed to save under: a name without an extension gets
// ".upr" (unless it names a directory), and a missing file counts when its
// directory exists.
struct SaveChoice {
    enum Kind { NewFile, Existing, Directory, Invalid } kind = Invalid;
    std::string path;  // absolute and normalised
};
SaveChoice resolve_save_choice(const std::string& directory, const std::string& name);

class FileDialog {
  public:
    enum class Mode { Open, Save };

    // Opens the dialog next frame in the initial directory for `scene_path`;
    // the save dialog starts with that file's name in the name field.
    void open(const std::string& scene_path);
    void open_for_save(const std::string& scene_path);

    // Draws the dialog while it is open; returns the chosen file's path on
    // the frame the user confirms it.
    std::optional<std::string> draw(float font_size);

    bool is_open() const { return open_; }
    Mode mode() const { return mode_; }

  private:
    void start(Mode mode, const std::string& scene_path);
    void enter(const std::string& directory);
    void draw_entries(std::optional<std::string>& pending);
    void draw_footer(std::optional<std::string>& pending, bool& close);
    // Asks before an existing file is replaced.
    std::optional<std::string> draw_replace_question();
    // Confirms `name`: enters a directory, returns a file (a new one or,
    // after asking, an existing one when saving).
    std::optional<std::string> confirm(const std::string& name);
    std::optional<std::string> confirm_save(const std::string& name);

    bool open_requested_ = false;
    bool open_ = false;
    Mode mode_ = Mode::Open;
    std::string replace_path_;  // the existing file the dialog asks about
    std::string directory_;
    FileFilter filter_ = FileFilter::ParameterSets;
    std::vector<DirectoryEntry> entries_;
    std::string list_error_;
    char name_[1024] = {};
    std::string message_;
};

}  // namespace spirelle
