// File naming works on the path as text, treating "/" and "\" alike, so a
// scene path typed on one platform names its images the same way on another.
#include "app/export.h"

#include <stb_image_write.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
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

std::string sequence_frame_path(const std::string& directory, const std::string& stem, int frame,
                                const std::string& extension) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, "_f%04d", frame);
    return join_output_path(directory, stem + suffix + extension);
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

std::vector<uint16_t> tonemap_16(int width, int height, const std::vector<float>& accumulation,
                                 int samples, float exposure, float contrast) {
    const size_t pixels = static_cast<size_t>(std::max(width, 0)) * std::max(height, 0);
    if (pixels == 0 || accumulation.size() != pixels * 4) return {};
    // The same single-precision steps as the imaging kernel, so that 8 and
    // 16 bits differ only in the last conversion.
    const float scale = (samples > 0 ? 1.0f / static_cast<float>(samples) : 0.0f) * exposure;
    std::vector<uint16_t> rgba(pixels * 4);
    for (size_t i = 0; i < pixels; ++i) {
        for (size_t c = 0; c < 3; ++c) {
            float value = (accumulation[i * 4 + c] * scale - 0.18f) * contrast + 0.18f;
            value = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
            rgba[i * 4 + c] = static_cast<uint16_t>(std::lround(value * 65535.0f));
        }
        rgba[i * 4 + 3] = 65535;
    }
    return rgba;
}

namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put_u32(out, static_cast<uint32_t>(data.size()));
    const size_t type_at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put_u32(out, static_cast<uint32_t>(
                     crc32(0, out.data() + type_at, static_cast<uInt>(out.size() - type_at))));
}

}  // namespace

// stb_image_write has no 16-bit PNG, so this one is written here: big-endian
// samples, each row with the "up" filter (which suits smooth fractal
// gradients), one zlib stream in one IDAT chunk.
std::vector<uint8_t> encode_png_16(int width, int height, const std::vector<uint16_t>& rgba,
                                   const std::string& parameter_text) {
    if (width < 1 || height < 1 || rgba.size() != static_cast<size_t>(width) * height * 4)
        return {};
    const size_t row_bytes = static_cast<size_t>(width) * 8;
    if (row_bytes + 1 > std::numeric_limits<uInt>::max() / static_cast<size_t>(height)) return {};
    std::vector<uint8_t> raw((row_bytes + 1) * height);
    for (size_t y = 0; y < static_cast<size_t>(height); ++y) {
        uint8_t* row = &raw[y * (row_bytes + 1)];
        row[0] = y == 0 ? 0 : 2;  // none, then up
        for (size_t i = 0; i < row_bytes / 2; ++i) {
            const uint16_t value = rgba[y * width * 4 + i];
            row[1 + 2 * i] = static_cast<uint8_t>(value >> 8);
            row[2 + 2 * i] = static_cast<uint8_t>(value);
        }
    }
    for (size_t y = static_cast<size_t>(height) - 1; y >= 1; --y) {
        uint8_t* row = &raw[y * (row_bytes + 1) + 1];
        const uint8_t* above = row - (row_bytes + 1);
        for (size_t i = 0; i < row_bytes; ++i) row[i] = static_cast<uint8_t>(row[i] - above[i]);
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    if (compress2(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()), 6) !=
        Z_OK)
        return {};
    packed.resize(packed_size);

    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<uint8_t> header;
    put_u32(header, static_cast<uint32_t>(width));
    put_u32(header, static_cast<uint32_t>(height));
    header.insert(header.end(), {16, 6, 0, 0, 0});  // depth, RGBA, deflate, filters, no interlace
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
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
