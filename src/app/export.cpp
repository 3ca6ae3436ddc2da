// File naming works on the path as text, treating "/" and "\" alike, so a
// scene path typed on one platform names its images the same way on another.
#include "app/export.h"

#include <stb_image_write.h>

#include <algorithm>
#include <stdexcept>

#include "scenefile/image_text.h"
#include "scenefile/save.h"

namespace spirelle {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

bool is_bare_drive(const std::string& s) {
    return s.size() == 2 && s[1] == ':' &&
           ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z'));
}

size_t last_separator(const std::string& path) { return path.find_last_of("/\\"); }

// On this platform the slash separates directories; a backslash would
// become part of the file name.
constexpr char kSeparator = '/';

}  // namespace

std::string path_stem(const std::string& path) {
    size_t sep = last_separator(path);
    std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    if (name == "." || name == "..") return name;
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::string output_directory(const std::string& path) {
    size_t sep = last_separator(path);
    if (sep == std::string::npos) return {};
    size_t end = sep;
    while (end > 0 && is_separator(path[end - 1])) --end;
    // "/scene.upr" lives in the root, not in the working directory.
    if (end == 0) return path.substr(0, 1);
    return path.substr(0, end);
}

std::string join_output_path(const std::string& directory, const std::string& file_name) {
    if (directory.empty() || is_bare_drive(directory) || is_separator(directory.back())) {
        return directory + file_name;
    }
    return directory + kSeparator + file_name;
}

std::string set_suffix(size_t set_count, size_t set_index, const std::string& set_name) {
    if (set_count < 2) return {};
    if (set_name.empty()) return "_set" + std::to_string(set_index);
    // The name comes from the scene file; a separator in it would send the
    // image into another directory (or "../" out of the scene's).
    std::string suffix = "_" + set_name;
    std::replace_if(suffix.begin(), suffix.end(), is_separator, '_');
    return suffix;
}

std::string frame_suffix(bool animated, int frame) {
    return animated ? "_f" + std::to_string(frame) : "_rendered";
}

std::string saved_image_path(const std::string& scene_path, size_t set_count, size_t set_index,
                             const std::string& set_name, bool animated, int frame) {
    std::string name = path_stem(scene_path) + set_suffix(set_count, set_index, set_name) +
                       frame_suffix(animated, frame) + ".png";
    return join_output_path(output_directory(scene_path), name);
}

std::string sequence_frame_path(const std::string& directory, const std::string& stem, int frame) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_f%04d.png", frame);
    return join_output_path(directory, stem + suffix);
}

std::vector<uint8_t> encode_png(int width, int height, const std::vector<uint8_t>& rgba,
                                const std::string& parameter_text) {
    if (width < 1 || height < 1 || rgba.size() != static_cast<size_t>(width) * height * 4)
        return {};
    std::vector<uint8_t> png;
    auto append = [](void* context, void* data, int size) {
        auto* out = static_cast<std::vector<uint8_t>*>(context);
        auto* bytes = static_cast<const uint8_t*>(data);
        out->insert(out->end(), bytes, bytes + size);
    };
    if (stbi_write_png_to_func(append, &png, width, height, 4, rgba.data(), width * 4) == 0)
        return {};
    if (parameter_text.empty()) return png;
    return embed_png_text(png, parameter_text);
}

bool write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary name never ends in ".png", so a half-written frame is never
    // taken for one.
    try {
        write_file_atomically(path, std::string(bytes.begin(), bytes.end()));
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

bool write_png_file(const std::string& path, int width, int height,
                    const std::vector<uint8_t>& rgba, const std::string& parameter_text) {
    std::vector<uint8_t> png = encode_png(width, height, rgba, parameter_text);
    return !png.empty() && write_file_bytes(path, png);
}

}  // namespace spirelle
