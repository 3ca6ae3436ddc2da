/*
 * Chooses an image format from an output path's extension, tells the frame renderer which float
 * planes that format needs, and encodes a rendered frame to match. request_readback must be
 * applied to the render options before rendering, because 16-bit PNG and OpenEXR encode from the
 * accumulation rather than from the 8-bit pixels. image_encoder wraps encode_image as the
 * FrameEncoder that render_sequence_frame takes.
 */
#include "app/image_output.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "app/export.h"

namespace spirelle {

// The extension is whatever the file name holds beyond its stem, so "out/Img.Final.EXR" has the
// stem "Img.Final" and gives ".exr", and ".hidden" is its own stem and gives "".
std::string output_extension(const std::string& path) {
    const std::string stem = path_stem(path);
    const size_t sep = path.find_last_of("/\\");
    const std::string name = sep == std::string::npos ? path : path.substr(sep + 1);
    if (name.size() <= stem.size()) return {};
    std::string extension = name.substr(stem.size());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// "shot" and "shot.PNG" are PNG, "shot.exr" is OpenEXR, and "shot.tiff" throws.
ImageFormat image_format_for(const std::string& path) {
    const std::string extension = output_extension(path);
    if (extension.empty() || extension == ".png") return ImageFormat::png;
    if (extension == ".exr") return ImageFormat::exr;
    throw std::runtime_error("unknown output extension " + extension + " (use .png or .exr)");
}

const char* image_extension(ImageFormat format) {
    return format == ImageFormat::exr ? ".exr" : ".png";
}

// Both flags are assigned, so settings left over from an earlier output are replaced. Layer images
// are read only for OpenEXR with layers.
void request_readback(FrameRenderOptions& options, const ImageOutput& output) {
    options.read_float_image = output.format == ImageFormat::exr || output.png_depth == 16;
    options.read_layer_images = output.format == ImageFormat::exr && output.exr.layers;
}

std::vector<uint8_t> encode_image(const FrameImage& image, const Scene& at_frame,
                                  const ImageOutput& output, float exposure, float contrast,
                                  const std::string& parameter_text) {
    if (output.format == ImageFormat::exr) {
        // A copy, so the output keeps its options; the render's exposure and contrast go into the
        // file's attributes.
        ExrOptions exr = output.exr;
        exr.exposure = exposure;
        exr.contrast = contrast;
        return encode_exr(image, at_frame, exr, parameter_text);
    }
    // 16-bit PNG tonemaps the float accumulation again rather than widening the 8-bit pixels.
    if (output.png_depth == 16) {
        return encode_png_16(image.width, image.height,
                             tonemap_16(image.width, image.height, image.accumulation,
                                        image.samples, exposure, contrast),
                             parameter_text);
    }
    // Any depth other than 16 is written at 8 bits.
    return encode_png(image.width, image.height, image.rgba, parameter_text);
}

FrameEncoder image_encoder(const ImageOutput& output, float exposure, float contrast) {
    // Captures by value, so the encoder stays valid after the caller's output is gone.
    return [output, exposure, contrast](const FrameImage& image, const Scene& at_frame,
                                        const std::string& parameter_text) {
        return encode_image(image, at_frame, output, exposure, contrast, parameter_text);
    };
}

}  // namespace spirelle
