// Images that carry their parameter set.
//
// Every PNG that Spirelle writes holds, in one compressed text chunk, the
// self-contained text of the set it shows (its formula entries included) and
// the settings it was rendered with, so that the picture can be opened,
// inspected and rendered again on a machine without the original files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "scene/model.h"

namespace spirelle {

// The keyword of the text chunk.
extern const char* const kImageTextKeyword;

// What, besides the set, makes the image: the animation frame, the sampling
// level, the precision setting (Scene::precision) and the tonemap.
struct ImageSettings {
    int frame = 1;
    int sampling_level = 4;
    int precision = kPrecisionAuto;
    float exposure = 1.0f;
    float contrast = 1.0f;

    bool operator==(const ImageSettings&) const = default;
};

// The chunk's text: a comment line with the settings, then the set and its
// entries as a parameter file holds them. The set is taken as it stands
// (tracks not applied; the frame says where). Entries that were never
// resolved are left out rather than failing the image.
std::string image_parameter_text(const Scene& scene, const ImageSettings& settings);

// The settings of the comment line at the start of such a text; defaults for
// what is missing or does not read.
ImageSettings read_image_settings(const std::string& text);

// A PNG (as encoded) with the text in a compressed chunk after its header.
// Empty when the bytes are not a PNG.
std::vector<uint8_t> embed_png_text(const std::vector<uint8_t>& png, const std::string& text);

// True when the bytes start with the PNG signature.
bool is_png(const std::string& bytes);

// True when the bytes start with the OpenEXR magic number.
bool is_exr(const std::string& bytes);

// True for the images that can carry a set: PNG and OpenEXR.
bool is_image(const std::string& bytes);

// The set's text of an OpenEXR file's bytes: the string attribute named
// kImageTextKeyword in its (first) header; nullopt when there is none. A
// header that runs past the end, or a text larger than kMaxImageTextBytes,
// throws with the reason.
std::optional<std::string> find_exr_text(const std::string& bytes);

// The text of the chunk in a PNG's bytes; nullopt when there is none. A
// chunk that is damaged (bad length, checksum or compressed data) or whose
// text would be larger than kMaxImageTextBytes throws with the reason.
std::optional<std::string> find_png_text(const std::string& bytes);

constexpr size_t kMaxImageTextBytes = size_t(64) << 20;

// The parameter text that the image (PNG or OpenEXR) at `path` holds, or throws
// "PATH holds no parameter set", or the reason its chunk cannot be read
// after "PATH: ".
std::string read_image_parameter_text(const std::string& path, const std::string& bytes);

// The settings of the image at `path`; nullopt when the file is not a PNG or
// an OpenEXR file (or cannot be read). Throws as read_image_parameter_text
// does for an image.
std::optional<ImageSettings> read_image_settings_file(const std::string& path);

}  // namespace spirelle
