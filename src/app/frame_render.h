// Rendering one image to its full sample target on an engine of its own:
// what spirelle-cli render does for an image and for every frame of a
// sequence, and what the desktop program's range render does per frame.
// Sharing this one path keeps the command line and the desktop program
// producing the same pixels and the same files.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/render_engine.h"
#include "scene/model.h"

namespace spirelle {

// An engine failure with the step it happened in: "reset: " (prepare),
// "render: " (a pass) or "tonemap: " (imaging). what() is the bare message.
class StepError : public std::runtime_error {
  public:
    StepError(const char* step, const std::exception& cause)
        : std::runtime_error(cause.what()), step_(step) {}
    const char* step() const { return step_; }

  private:
    const char* step_;
};

struct FrameRenderOptions {
    float exposure = 1.0f;
    float contrast = 1.0f;
    // Print the number of passes and " passes" on standard output.
    bool announce_passes = false;
    // Called once the engine is prepared, with what the prepare did, and
    // after every pass with the samples per pixel done so far and the target.
    std::function<void(const PrepareReport&)> on_prepared;
    std::function<void(int done, int target)> on_pass;
    // Asked during passes; yes abandons the frame.
    std::function<bool()> give_way;
    KernelGenerator generator = default_kernel_generator();
    // What to read back besides the 8-bit pixels: the float accumulation
    // (16-bit PNG, OpenEXR), and each layer's own image (OpenEXR layers,
    // which makes the engine accumulate them).
    bool read_float_image = false;
    bool read_layer_images = false;
};

// A rendered frame as the outputs take it. `samples` is the sample count of
// every pixel; the float vectors are empty unless they were asked for.
struct FrameImage {
    int width = 0;
    int height = 0;
    int samples = 0;
    std::vector<uint8_t> rgba;  // tonemapped RGBA8, rows top to bottom
    // width x height x 4: sums of RGB over the paper and the sample count.
    std::vector<float> accumulation;
    // One such plane per layer: sums of premultiplied RGB and of alpha.
    std::vector<float> layer_accumulation;
};

// render_frame with everything that the options ask to read back.
std::optional<FrameImage> render_frame_image(const Scene& scene, const std::string& device,
                                             const FrameRenderOptions& options);

// Renders the scene as it stands (no animation time applied) with 2^level
// samples per pixel on a fresh engine; `device` empty means automatic.
// RGBA8 pixels, rows top to bottom; nullopt when give_way abandoned it.
// Throws StepError.
std::optional<std::vector<uint8_t>> render_frame(const Scene& scene, const std::string& device,
                                                 const FrameRenderOptions& options);

// What each layer renders with, as the last prepare resolved the precision:
// "double" for one layer, "1 single, 2 perturbation" for several.
std::string arithmetic_summary(const PrepareReport& report);

// 2^level samples per pixel, the level kept within 0 .. 20.
int samples_for_level(int sampling_level);

enum class FrameOutcome { written, write_failed, abandoned };

// Frame n of a sequence: the scene's tracks applied at frame n, rendered
// with render_frame and written as PNG to `path`. Throws StepError.
FrameOutcome render_sequence_frame(const Scene& scene, int frame, const std::string& device,
                                   const std::string& path, const FrameRenderOptions& options);

// Encodes a rendered frame for the file it goes to; empty when it cannot.
using FrameEncoder = std::function<std::vector<uint8_t>(const FrameImage&, const Scene& at_frame,
                                                        const std::string& parameter_text)>;

// The same with the frame's file written by `encode`, and the rendered frame
// handed to `rendered` (a video's encoder) before it is written, when given.
FrameOutcome render_sequence_frame(const Scene& scene, int frame, const std::string& device,
                                   const std::string& path, const FrameRenderOptions& options,
                                   const FrameEncoder& encode,
                                   const std::function<void(const FrameImage&)>& rendered = {});

}  // namespace spirelle
