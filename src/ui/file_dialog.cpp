// Directory walking works on absolute std::filesystem paths only; nothing
// here calls chdir or sets the current path, so relative paths elsewhere in
// the program keep their meaning while the dialog is open.
#include "ui/file_dialog.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

namespace spirelle {
namespace {

namespace fs = std::filesystem;

// The title is also the ImGui id of the popup, so draw picks it from mode_ for both OpenPopup and
// BeginPopupModal; mode_ only changes in start, so both calls name the same popup.
constexpr const char* kOpenTitle = "Select a UPR file";
constexpr const char* kSaveTitle = "Save parameter sets as";
// Images that Spirelle wrote carry their set and open like a parameter file.
constexpr const char* kFilterNames[] = {"Fractal parameter sets (*.upr)",
                                        "Images with their set (*.png)", "All files (*.*)"};
// The scene path field holds 1023 bytes and its terminator.
constexpr size_t kLongestPath = 1023;

// Absolute, without "." and ".." steps and without a trailing separator.
fs::path normalised(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    // When the absolute path cannot be formed, the path is normalised as it stands.
    if (ec) absolute = path;
    absolute = absolute.lexically_normal();
    // Example: "/home/u/./x/../" becomes "/home/u/" after lexically_normal, whose filename is
    // empty, and then "/home/u"; the root "/" has no relative part and stays as it is.
    if (absolute.has_relative_path() && !absolute.has_filename()) {
        absolute = absolute.parent_path();
    }
    return absolute;
}

bool directory_exists(const fs::path& path) {
    // The error_code overload turns a missing or unreadable path into false instead of an
    // exception.
    std::error_code ec;
    return fs::is_directory(path, ec);
}

}  // namespace

std::string initial_directory(const std::string& scene_path) {
    if (!scene_path.empty()) {
        // A bare file name such as "scene.upr" has an empty parent, so the dialog then opens in
        // the working directory, and at "/" if even that cannot be read.
        fs::path parent = fs::path(scene_path).parent_path();
        if (!parent.empty() && directory_exists(parent)) return normalised(parent).string();
    }
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? std::string("/") : cwd.string();
}

bool passes_filter(const std::string& name, FileFilter filter) {
    if (filter == FileFilter::AllFiles) return true;
    const char* extension = filter == FileFilter::Images ? ".png" : ".upr";
    // Both extensions are four characters, so the last four are compared after lowering them:
    // "A.UPR" passes, while a name of four characters or fewer never does.
    if (name.size() <= 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == extension;
}

std::vector<DirectoryEntry> list_directory(const std::string& directory, FileFilter filter,
                                           std::string& error) {
    error.clear();
    std::vector<DirectoryEntry> directories;
    std::vector<DirectoryEntry> files;
    std::error_code ec;
    fs::directory_iterator it(directory, ec);
    // An unopenable directory sets error and skips the loop; an error while advancing ends the
    // loop with the entries read so far and leaves error empty.
    if (ec) error = ec.message();
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.') continue;
        // An entry whose type cannot be read counts as not a directory and is listed only if its
        // name passes the filter.
        std::error_code type_ec;
        if (it->is_directory(type_ec)) {
            directories.push_back({name, true});
        } else if (passes_filter(name, filter)) {
            files.push_back({name, false});
        }
    }
    // std::string comparison is bytewise, so upper-case names sort before lower-case ones: "Zeta"
    // comes before "alpha".
    auto by_name = [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; };
    std::sort(directories.begin(), directories.end(), by_name);
    std::sort(files.begin(), files.end(), by_name);

    std::vector<DirectoryEntry> entries;
    fs::path path(directory);
    // Only a root such as "/" lacks a relative part, so every other directory starts with "..",
    // which resolve_choice normalises to the parent.
    if (path.has_relative_path()) entries.push_back({"..", true});
    entries.insert(entries.end(), directories.begin(), directories.end());
    entries.insert(entries.end(), files.begin(), files.end());
    return entries;
}

Choice resolve_choice(const std::string& directory, const std::string& name) {
    fs::path typed(name);
    Choice choice;
    // An absolute name replaces the directory; a relative one, including "..", is joined and
    // normalised, so "/home/u" with ".." gives "/home".
    choice.path = normalised(typed.is_absolute() ? typed : fs::path(directory) / typed).string();
    std::error_code ec;
    // With the error_code form a missing path gets a status that is neither a directory nor a
    // regular file, so it keeps the default Missing, as do other file types such as sockets.
    fs::file_status status = fs::status(choice.path, ec);
    if (fs::is_directory(status)) {
        choice.kind = Choice::Directory;
    } else if (fs::is_regular_file(status)) {
        choice.kind = Choice::File;
    }
    return choice;
}

SaveChoice resolve_save_choice(const std::string& directory, const std::string& name) {
    SaveChoice save;
    Choice choice = resolve_choice(directory, name);
    // "render" becomes "render.upr" unless "render" is a directory; "shot.png" keeps its own
    // extension.
    if (choice.kind != Choice::Directory && !fs::path(name).has_extension()) {
        choice = resolve_choice(directory, name + ".upr");
    }
    save.path = choice.path;
    switch (choice.kind) {
        case Choice::Directory:
            save.kind = SaveChoice::Directory;
            break;
        case Choice::File:
            save.kind = SaveChoice::Existing;
            break;
        case Choice::Missing:
            // A missing file is accepted only when its parent directory exists; otherwise the save
            // is Invalid.
            save.kind = directory_exists(fs::path(choice.path).parent_path()) ? SaveChoice::NewFile
                                                                              : SaveChoice::Invalid;
            break;
    }
    return save;
}

void FileDialog::open(const std::string& scene_path) {
    start(Mode::Open, scene_path);
    name_[0] = '\0';
}

void FileDialog::open_for_save(const std::string& scene_path) {
    start(Mode::Save, scene_path);
    // snprintf cuts the prefilled name to the buffer's 1023 bytes plus terminator.
    std::snprintf(name_, sizeof name_, "%s", fs::path(scene_path).filename().c_str());
}

void FileDialog::start(Mode mode, const std::string& scene_path) {
    mode_ = mode;
    // OpenPopup is left to the next draw, which calls it inside the frame just before
    // BeginPopupModal; filter_ is kept as the last session left it.
    open_requested_ = true;
    open_ = true;
    // Clearing message_ and replace_path_ keeps a status line or a pending replace question from
    // an earlier session out of the new one.
    message_.clear();
    replace_path_.clear();
    enter(initial_directory(scene_path));
}

void FileDialog::enter(const std::string& directory) {
    directory_ = directory;
    // list_directory clears list_error_ first, so a readable directory removes an earlier error
    // line.
    entries_ = list_directory(directory_, filter_, list_error_);
}

std::optional<std::string> FileDialog::confirm_save(const std::string& name) {
    SaveChoice choice = resolve_save_choice(directory_, name);
    // The length check comes before the kinds, so a too long path is refused even when it names a
    // directory; kLongestPath keeps the result within the scene path field.
    if (choice.path.size() > kLongestPath) {
        message_ = "path too long";
        return std::nullopt;
    }
    switch (choice.kind) {
        case SaveChoice::Directory:
            enter(choice.path);
            name_[0] = '\0';
            message_.clear();
            return std::nullopt;
        case SaveChoice::NewFile:
            return choice.path;
        case SaveChoice::Existing:
            // Setting replace_path_ makes the next draw show the replace question in place of the
            // footer; the path is returned only when the user picks Replace.
            replace_path_ = choice.path;
            return std::nullopt;
        case SaveChoice::Invalid:
            break;
    }
    // Invalid names the missing parent, so "/tmp/nope/a" gives "no such directory: /tmp/nope".
    message_ = "no such directory: " + fs::path(choice.path).parent_path().string();
    return std::nullopt;
}

std::optional<std::string> FileDialog::confirm(const std::string& name) {
    // An empty name, as from Enter on an empty field, does nothing and keeps the dialog open.
    if (name.empty()) return std::nullopt;
    if (mode_ == Mode::Save) return confirm_save(name);
    Choice choice = resolve_choice(directory_, name);
    switch (choice.kind) {
        // Entering a directory clears the name and the status line and keeps the dialog open,
        // which is what a double-click on a folder or on ".." does.
        case Choice::Directory:
            enter(choice.path);
            name_[0] = '\0';
            message_.clear();
            return std::nullopt;
        case Choice::File:
            if (choice.path.size() > kLongestPath) {
                message_ = "path too long";
                return std::nullopt;
            }
            return choice.path;
        case Choice::Missing:
            break;
    }
    // The message repeats the name as typed, not the resolved path.
    message_ = "no such file: " + name;
    return std::nullopt;
}

// The directory's entries; a click selects a name, a double-click confirms it.
void FileDialog::draw_entries(std::optional<std::string>& pending) {
    // The child gets the window's height minus two frame rows (name field and buttons) and one
    // text line (status or blank line), so the footer stays visible below the list.
    float footer =
        ImGui::GetFrameHeightWithSpacing() * 2.0f + ImGui::GetTextLineHeightWithSpacing();
    ImGui::BeginChild("##entries", ImVec2(0, -footer), true);
    if (!list_error_.empty()) ImGui::TextDisabled("%s", list_error_.c_str());
    for (const DirectoryEntry& entry : entries_) {
        std::string label = entry.directory ? entry.name + "/" : entry.name;
        // An entry shows as selected while the name field holds exactly its name, whether clicked
        // or typed.
        bool selected = entry.name == name_;
        if (ImGui::Selectable(label.c_str(), selected,
                              ImGuiSelectableFlags_AllowDoubleClick |
                                  static_cast<int>(ImGuiSelectableFlags_SelectOnNav))) {
            // A click or keyboard navigation copies the name; only a double-click also queues it
            // for confirmation.
            std::snprintf(name_, sizeof name_, "%s", entry.name.c_str());
            if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) pending = entry.name;
        }
    }
    ImGui::EndChild();
}

// The name field, the status line and the buttons, with Enter and Escape.
void FileDialog::draw_footer(std::optional<std::string>& pending, bool& close) {
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::InputText("##name", name_, sizeof name_, ImGuiInputTextFlags_EnterReturnsTrue)) {
        pending = name_;
    }
    if (ImGui::IsItemEdited()) replace_path_.clear();
    if (!message_.empty()) {
        ImGui::TextDisabled("%s", message_.c_str());
    } else {
        ImGui::NewLine();
    }
    if (ImGui::Button(mode_ == Mode::Save ? "Save" : "Open")) pending = name_;
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) close = true;

    const ImGuiIO& io = ImGui::GetIO();
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) close = true;
    // Enter outside a text field confirms the selected name, for example after arrowing through
    // the list; while the name field has focus WantTextInput is set and its EnterReturnsTrue
    // already handled Enter, so one press is not taken twice.
    if (!pending && !io.WantTextInput &&
        (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)) ||
         ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_KeyPadEnter)))) {
        pending = name_;
    }
}

// Shown in place of the footer until the user answers.
std::optional<std::string> FileDialog::draw_replace_question() {
    ImGui::TextWrapped("Replace %s?", fs::path(replace_path_).filename().c_str());
    std::optional<std::string> chosen;
    if (ImGui::Button("Replace")) chosen = replace_path_;
    ImGui::SameLine();
    // Cancel or Escape only drops the question; the dialog stays open and the next frame shows the
    // footer again.
    if (ImGui::Button("Cancel") || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
        replace_path_.clear();
    }
    return chosen;
}

std::optional<std::string> FileDialog::draw(float font_size) {
    const char* title = mode_ == Mode::Save ? kSaveTitle : kOpenTitle;
    // OpenPopup is called once, on the first draw after start.
    if (open_requested_) {
        ImGui::OpenPopup(title);
        open_requested_ = false;
    }
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // With a 16 pixel font the dialog first opens at 640 by 448 pixels, smaller if the work area
    // is.
    ImGui::SetNextWindowSize(ImVec2(std::min(40.0f * font_size, viewport->WorkSize.x),
                                    std::min(28.0f * font_size, viewport->WorkSize.y)),
                             ImGuiCond_Appearing);
    // BeginPopupModal returns false when the popup is not open, before start or after ImGui closed
    // it, so is_open then reports false.
    if (!ImGui::BeginPopupModal(title, nullptr)) {
        open_ = false;
        return std::nullopt;
    }

    std::optional<std::string> pending;
    bool close = false;
    ImGui::TextWrapped("%s", directory_.c_str());
    // The combo index is cast straight to FileFilter, so kFilterNames must keep the enum's order;
    // a new filter relists the current directory.
    int filter = static_cast<int>(filter_);
    ImGui::SetNextItemWidth(-1.0f);
    if (ImGui::Combo("##filter", &filter, kFilterNames, IM_ARRAYSIZE(kFilterNames))) {
        filter_ = static_cast<FileFilter>(filter);
        enter(directory_);
    }

    draw_entries(pending);
    std::optional<std::string> chosen;
    // While a replace question is pending, the footer and any double-click from the list are
    // ignored.
    if (!replace_path_.empty()) {
        chosen = draw_replace_question();
        close = chosen.has_value();
    } else {
        draw_footer(pending, close);
        // Cancel or Escape in the same frame wins over a confirmation.
        if (pending && !close) {
            chosen = confirm(*pending);
            close = chosen.has_value();
        }
    }
    if (close) {
        ImGui::CloseCurrentPopup();
        open_ = false;
    }
    // EndPopup is reached only on the branch where BeginPopupModal returned true, as ImGui
    // requires.
    ImGui::EndPopup();
    return chosen;
}

}  // namespace spirelle
