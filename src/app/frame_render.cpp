/*
 * Renders one frame to its full sample target on a fresh engine and hands the result to the
 * outputs. render_frame_image prepares the engine, runs whole passes until the target is reached,
 * then tonemaps and reads back the float planes the options ask for; render_frame keeps only the
 * 8-bit pixels. render_sequence_frame applies the tracks at a frame's time to a copy of the scene,
 * renders it, passes it to an optional callback, then encodes it and writes the file. Every engine
 * call goes through run_step, so failures surface as StepError tagged with their step.
 */
#include "app/frame_render.h"

#include <algorithm>
#include <iostream>

#include "app/export.h"
#include "engine/render_engine.h"
#include "scenefile/image_text.h"

namespace spirelle {

namespace {

// Returns whatever the step returns; a std::exception is rethrown as StepError carrying the prefix
// and the original message, while other exceptions pass through untouched.
template <typename Step>
auto run_step(const char* prefix, Step step) {
    try {
        return step();
    } catch (const std::exception& e) {
        throw StepError(prefix, e);
    }
}

}  // namespace

// One layer gives its text bare; several are numbered from 1 and joined by ", ", so {"single",
// "perturbation"} gives "1 single, 2 perturbation". No layers give "".
std::string arithmetic_summary(const PrepareReport& report) {
    const std::vector<std::string>& layers = report.layer_arithmetic;
    if (layers.size() == 1) return layers[0];
    std::string summary;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        summary += (i ? ", " : "") + std::to_string(i + 1) + " " + layers[i];
    }
    return summary;
}

// Level 3 gives 8 samples, level -2 is clamped to 0 and gives 1, and level 25 is clamped to 20 and
// gives 1048576.
int samples_for_level(int sampling_level) { return 1 << std::clamp(sampling_level, 0, 20); }

std::optional<std::vector<uint8_t>> render_frame(const Scene& scene, const std::string& device,
                                                 const FrameRenderOptions& options) {
    std::optional<FrameImage> image = render_frame_image(scene, device, options);
    if (!image) return std::nullopt;
    return std::move(image->rgba);
}

std::optional<FrameImage> render_frame_image(const Scene& scene, const std::string& device,
                                             const FrameRenderOptions& options) {
    // Device and layer accumulation are set on the engine before prepare runs.
    RenderEngine engine(options.generator);
    if (!device.empty()) engine.set_requested_device_name(device);
    engine.set_layer_images(options.read_layer_images);
    // A false result from prepare ends the frame with nullopt.
    if (!run_step("reset: ", [&] { return engine.prepare(scene, options.give_way); })) {
        return std::nullopt;
    }
    // Passes of 2^k samples with base indices 0, 2^k, 2 * 2^k, ..., so that
    // every sample index of the target is used once.
    const int per_pass = engine.samples_per_pass();
    // The target comes from the engine's scene, the one the prepare accepted.
    const int target = samples_for_level(engine.scene().sampling_level);
    // Target 256 with 16 samples per pass prints "16 passes".
    if (options.announce_passes) std::cout << target / per_pass << " passes\n" << std::flush;
    if (options.on_prepared) options.on_prepared(engine.last_prepare());
    int done = 0;
    // Only whole passes run: target 256 at 64 per pass renders base indices 0, 64, 128 and 192,
    // ending with done 256. A remainder smaller than a pass is not rendered.
    while (done + per_pass <= target) {
        if (!run_step("render: ", [&] { return engine.run_pass(done, options.give_way); }))
            return std::nullopt;
        done += per_pass;
        if (options.on_pass) options.on_pass(done, target);
    }
    FrameImage image;
    image.width = engine.scene().width;
    image.height = engine.scene().height;
    // The count of samples actually accumulated, which the float outputs divide by.
    image.samples = done;
    image.rgba = run_step(
        "tonemap: ", [&] { return engine.read_image(done, options.exposure, options.contrast); });
    // The lambda returns 0 only because run_step passes on the step's result.
    run_step("readback: ", [&] {
        if (options.read_float_image) image.accumulation = engine.read_accumulation();
        if (options.read_layer_images) image.layer_accumulation = engine.read_layer_accumulation();
        return 0;
    });
    return image;
}

// The default encoder writes the 8-bit tonemapped pixels as PNG.
FrameOutcome render_sequence_frame(const Scene& scene, int frame, const std::string& device,
                                   const std::string& path, const FrameRenderOptions& options) {
    return render_sequence_frame(
        scene, frame, device, path, options,
        [](const FrameImage& image, const Scene&, const std::string& parameter_text) {
            return encode_png(image.width, image.height, image.rgba, parameter_text);
        });
}

FrameOutcome render_sequence_frame(const Scene& scene, int frame, const std::string& device,
                                   const std::string& path, const FrameRenderOptions& options,
                                   const FrameEncoder& encode,
                                   const std::function<void(const FrameImage&)>& rendered) {
    // A copy, so the caller's scene keeps its untracked values for the next frame.
    Scene at_frame = scene;
    evaluate_tracks(at_frame, frame_time(frame));
    std::optional<FrameImage> image = render_frame_image(at_frame, device, options);
    if (!image) return FrameOutcome::abandoned;
    if (rendered) rendered(*image);
    // With no path nothing is encoded or written, and the frame still counts as written.
    if (path.empty()) return FrameOutcome::written;
    // The parameter text is built from the scene as given, not from at_frame, and carries the
    // render's exposure and contrast.
    ImageSettings settings{frame, scene.sampling_level, scene.precision, options.exposure,
                           options.contrast};
    std::vector<uint8_t> bytes = encode(*image, at_frame, image_parameter_text(scene, settings));
    // An empty encoding and a failed write are both reported as write_failed.
    if (bytes.empty() || !write_file_bytes(path, bytes)) return FrameOutcome::write_failed;
    return FrameOutcome::written;
}

}  // namespace spirelle
