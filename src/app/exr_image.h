// OpenEXR output for compositing: the linear image before the tonemap, and
// on request each layer's own image before the layers are composited.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/frame_render.h"
#include "scene/model.h"

namespace spirelle {

enum class ExrPixelType { half, full };

struct ExrOptions {
    ExrPixelType type = ExrPixelType::half;
    // Each layer's premultiplied RGBA as channels "layerN.R" ... "layerN.A"
    // (N from 1 for the scene's first, top layer), with the layer's merge
    // mode and opacity as attributes "layerN.mergemode", "layerN.opacity".
    bool layers = false;
    // Stored as attributes "exposure" and "contrast"; not applied.
    float exposure = 1.0f;
    float contrast = 1.0f;
};

// The name of the scene's layer `index` (from 0) in the file: "layer" and
// index + 1.
std::string exr_layer_name(size_t index);

// An OpenEXR file (scan lines, ZIP compression) whose R, G, B, A hold the
// mean of the pixel's samples over the paper (accumulation / samples), and,
// when the options ask for it, the layers' planes. The parameter text, when
// not empty, goes into the string attribute kImageTextKeyword. The frame
// must hold its accumulation (and its layer accumulation for layers);
// empty when it does not or when the encoder fails.
std::vector<uint8_t> encode_exr(const FrameImage& image, const Scene& scene,
                                const ExrOptions& options, const std::string& parameter_text);

}  // namespace spirelle
