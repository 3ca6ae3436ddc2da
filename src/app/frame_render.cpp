#include "app/frame_render.h"

#include <algorithm>
#include <iostream>

#include "app/export.h"
#include "engine/render_engine.h"
#include "scenefile/image_text.h"

namespace spirelle {

namespace {

template <typename Step>
auto run_step(const char* prefix, Step step) {
    try {
        return step();
    } catch (const std::exception& e) {
        throw StepError(prefix, e);
    }
}

}  // namespace

std::string arithmetic_summary(const PrepareReport& report) {
    const std::vector<std::string>& layers = report.layer_arithmetic;
    if (layers.size() == 1) return layers[0];
    std::string summary;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        summary += (i ? ", " : "") + std::to_string(i + 1) + " " + layers[i];
    }
    return summary;
}

int samples_for_level(int sampling_level) { return 1 << std::clamp(sampling_level, 0, 20); }

std::optional<std::vector<uint8_t>> render_frame(const Scene& scene, const std::string& device,
                                                 const FrameRenderOptions& options) {
    RenderEngine engine(options.generator);
    if (!device.empty()) engine.set_requested_device_name(device);
    if (!run_step("reset: ", [&] { return engine.prepare(scene, options.give_way); })) {
        return std::nullopt;
    }
    // Passes of 2^k samples with base indices 0, 2^k, 2 * 2^k, ..., so that
    // every sample index of the target is used once.
    const int per_pass = engine.samples_per_pass();
    const int target = samples_for_level(engine.scene().sampling_level);
    if (options.announce_passes) std::cout << target / per_pass << " passes\n" << std::flush;
    if (options.on_prepared) options.on_prepared(engine.last_prepare());
    int done = 0;
    while (done + per_pass <= target) {
        if (!run_step("render: ", [&] { return engine.run_pass(done, options.give_way); }))
            return std::nullopt;
        done += per_pass;
        if (options.on_pass) options.on_pass(done, target);
    }
    return run_step("tonemap: ",
                    [&] { return engine.read_image(done, options.exposure, options.contrast); });
}

FrameOutcome render_sequence_frame(const Scene& scene, int frame, const std::string& device,
                                   const std::string& path, const FrameRenderOptions& options) {
    Scene at_frame = scene;
    evaluate_tracks(at_frame, frame_time(frame));
    std::optional<std::vector<uint8_t>> pixels = render_frame(at_frame, device, options);
    if (!pixels) return FrameOutcome::abandoned;
    ImageSettings settings{frame, scene.sampling_level, scene.precision, options.exposure,
                           options.contrast};
    std::vector<uint8_t> png =
        encode_png(at_frame.width, at_frame.height, *pixels, image_parameter_text(scene, settings));
    if (png.empty() || !write_file_bytes(path, png)) return FrameOutcome::write_failed;
    return FrameOutcome::written;
}

}  // namespace spirelle
