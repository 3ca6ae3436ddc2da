// The image formats a render can be written in, chosen by the output's
// extension: PNG (8 or 16 bits per channel, tonemapped) and OpenEXR (the
// linear image, optionally with the layers apart).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/exr_image.h"
#include "app/frame_render.h"
#include "scene/model.h"

namespace spirelle {

enum class ImageFormat { png, exr };

struct ImageOutput {
    ImageFormat format = ImageFormat::png;
    int png_depth = 8;  // 8 or 16
    ExrOptions exr;     // exposure and contrast are taken from the render
};

// The last extension of the path's file name, in lower case with its dot
// ("" for none), as path_stem splits names.
std::string output_extension(const std::string& path);

// ".png" and no extension are PNG, ".exr" is OpenEXR; any other extension
// throws "unknown output extension EXT (use .png or .exr)".
ImageFormat image_format_for(const std::string& path);

// The extension that files of the format get.
const char* image_extension(ImageFormat format);

// Asks the frame renderer for what the output needs beyond RGBA8.
void request_readback(FrameRenderOptions& options, const ImageOutput& output);

// The bytes of the file, carrying the parameter text; empty when the frame
// cannot be encoded.
std::vector<uint8_t> encode_image(const FrameImage& image, const Scene& at_frame,
                                  const ImageOutput& output, float exposure, float contrast,
                                  const std::string& parameter_text);

// encode_image for render_sequence_frame.
FrameEncoder image_encoder(const ImageOutput& output, float exposure, float contrast);

}  // namespace spirelle
