// Writing images to disk: the names that saved images and numbered
// sequences get, and PNG encoding. Used by the desktop program's save and
// range functions and by spirelle-cli render.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace spirelle {

// The file name without its last extension. A name whose only "." is its
// first character, and the names "." and "..", are their own stem.
// Slashes and backslashes both separate directories.
std::string path_stem(const std::string& path);

// The path without its last component and the separators before it; empty
// when the path has no directory part. A file directly under the root keeps
// the root as its directory.
std::string output_directory(const std::string& path);

// Directory and file name with one separator between them, none when the
// directory is empty, a bare drive ("C:") or already ends in a separator.
std::string join_output_path(const std::string& directory, const std::string& file_name);

// "" for a file with one set; otherwise "_" + the set's name, or "_set" +
// its index when the set has no name. Slashes and backslashes in the name
// become "_", so that the image stays next to the scene file.
std::string set_suffix(size_t set_count, size_t set_index, const std::string& set_name);

// "_f" + frame for an animated set, "_rendered" otherwise.
std::string frame_suffix(bool animated, int frame);

// Where "Save PNG" writes the image of a set shown from a scene file.
std::string saved_image_path(const std::string& scene_path, size_t set_count, size_t set_index,
                             const std::string& set_name, bool animated, int frame);

// Where frame n of a sequence goes: stem + "_f%04d" + extension in the
// directory.
std::string sequence_frame_path(const std::string& directory, const std::string& stem, int frame,
                                const std::string& extension = ".png");

// PNG of width x height RGBA pixels, rows top to bottom, carrying the
// parameter text (image_parameter_text) when it is not empty; empty when the
// image cannot be encoded.
std::vector<uint8_t> encode_png(int width, int height, const std::vector<uint8_t>& rgba,
                                const std::string& parameter_text = {});

// The imaging kernel's tonemap of the accumulation (sums over `samples`
// samples per pixel) at 16 bits: mean * exposure, contrast about 0.18,
// clamped to 0..1, scaled to 0..65535 and rounded; alpha 65535. Empty when
// the accumulation does not hold width x height pixels.
std::vector<uint16_t> tonemap_16(int width, int height, const std::vector<float>& accumulation,
                                 int samples, float exposure, float contrast);

// PNG with 16 bits per channel of width x height RGBA values, rows top to
// bottom, carrying the parameter text like encode_png; empty when the image
// cannot be encoded.
std::vector<uint8_t> encode_png_16(int width, int height, const std::vector<uint16_t>& rgba,
                                   const std::string& parameter_text = {});

// Writes all bytes to a new file or in place of an existing one; false when
// it cannot. The file appears whole or not at all.
bool write_file_bytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Encodes and writes in one step; false when either fails.
bool write_png_file(const std::string& path, int width, int height,
                    const std::vector<uint8_t>& rgba, const std::string& parameter_text = {});

}  // namespace spirelle
