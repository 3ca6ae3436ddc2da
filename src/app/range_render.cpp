// Save PNG and the range render. The range thread renders each frame on a
// fresh engine through the same frame renderer as spirelle-cli, while the
// render thread idles (render_paused); at the end it hands the interactive
// render back with reset_requested so the shown job starts again from zero.
#include "app/range_render.h"

#include <algorithm>
#include <optional>

#include "app/export.h"
#include "app/frame_render.h"
#include "app/image_output.h"
#include "app/sequence.h"
#include "app/video.h"
#include "scenefile/image_text.h"

namespace spirelle {

void save_png(UiState& state, RenderWorker& worker) {
    SharedImage image;
    {
        std::lock_guard<std::mutex> lock(worker.image_lock);
        if (worker.image.pixels.empty()) return;
        image = worker.image;
    }
    if (state.path[0] == '\0') {
        worker.post_error("save: no path loaded");
        return;
    }
    const std::string name =
        state.selected_set >= 0 && state.selected_set < static_cast<int>(state.sets.size())
            ? state.sets[state.selected_set].name
            : std::string();
    std::string path = saved_image_path(state.path, state.sets.size(), state.selected_set, name,
                                        state.animated, state.current_frame);
    // The image carries the set as edited, with the settings it was shown
    // with, so that it can be opened and rendered again.
    std::string parameter_text;
    if (!state.sets.empty()) {
        Scene set = state.sets[static_cast<size_t>(
            std::clamp(state.selected_set, 0, static_cast<int>(state.sets.size()) - 1))];
        set.precision = state.precision;
        set.sampling_level = state.sampling_level;
        ImageSettings settings{state.animated ? state.current_frame : 1, state.sampling_level,
                               state.precision, state.exposure, state.contrast};
        parameter_text = image_parameter_text(set, settings);
    }
    if (state.png_depth == 16) {
        // The float image comes with the pixels once the render thread
        // knows it is wanted; until then there is nothing to save at 16 bits.
        worker.keep_float_image = true;
        std::vector<uint16_t> rgba = tonemap_16(image.width, image.height, image.accumulation,
                                                image.samples, state.exposure, state.contrast);
        if (rgba.empty()) {
            worker.retonemap_requested = true;
            worker.post_error("save: the 16-bit image is not ready yet; save again");
            return;
        }
        std::vector<uint8_t> png = encode_png_16(image.width, image.height, rgba, parameter_text);
        if (png.empty() || !write_file_bytes(path, png))
            worker.post_error("save: cannot write " + path);
        return;
    }
    if (!write_png_file(path, image.width, image.height, image.pixels, parameter_text))
        worker.post_error("save: stbi_write_png failed");
}

std::string range_video_path(const std::string& scene_path) {
    return join_output_path(output_directory(scene_path), path_stem(scene_path) + ".mp4");
}

void start_range(UiState& state, RenderWorker& worker, KernelGenerator generator,
                 RangeOutput output) {
    if (state.sets.empty()) return;
    if (state.range_thread.joinable()) state.range_thread.join();
    const int first = state.range_a, last = state.range_b;
    const int step = std::max(state.range_step, 1);
    if (last < first) {
        worker.post_error("range: B must be >= A");
        return;
    }
    const int total = static_cast<int>(ShardFrames({first, last, step}).size());
    if (output == RangeOutput::video && total < 2) {
        worker.post_error("range: a video needs at least two frames");
        return;
    }
    RangeJob job;
    job.worker = &worker;
    int set = std::clamp(state.selected_set, 0, static_cast<int>(state.sets.size()) - 1);
    job.scene = state.sets[set];
    job.scene.precision = state.precision;
    job.scene.sampling_level = state.sampling_level;
    job.first_frame = first;
    job.last_frame = last;
    job.step = step;
    job.output_directory = output_directory(state.path);
    job.stem = path_stem(state.path);
    job.device = state.device_name;
    job.generator = std::move(generator);
    job.png_depth = state.png_depth;
    if (output == RangeOutput::video) job.video_path = range_video_path(state.path);

    worker.range_frames_total = total;
    worker.range_frames_done = 0;
    worker.range_cancel = false;
    worker.range_active = true;
    worker.render_paused = true;
    state.range_thread = std::thread(run_range, std::move(job));
}

namespace {

// The frames of the range, into PNGs or into the job's video. A video that
// a cancel or quit stops is finished with the frames it has; one that an
// error stops is removed.
void render_range_frames(RangeJob& job, RenderWorker& worker) {
    ImageOutput output;
    output.png_depth = job.png_depth;
    FrameRenderOptions options;
    options.announce_passes = true;
    options.generator = job.generator;
    request_readback(options, output);
    // A started frame is finished and written before a cancel takes effect;
    // only the program's quit abandons it.
    options.give_way = [&worker] { return worker.quit.load(); };
    std::optional<VideoEncoder> video;
    if (!job.video_path.empty()) {
        try {
            video.emplace(job.video_path, job.scene.width, job.scene.height,
                          VideoOptions{job.scene.fps});
        } catch (const std::exception& e) {
            worker.post_error(std::string("range: ") + e.what());
            return;
        }
    }
    const ShardFrames frames({job.first_frame, job.last_frame, job.step});
    for (int64_t i = 0; i < frames.size(); ++i) {
        if (worker.range_cancel) break;
        const int n = frames[i];
        const std::string prefix = "seq frame " + std::to_string(n) + ": ";
        std::string path =
            video ? std::string() : sequence_frame_path(job.output_directory, job.stem, n);
        try {
            FrameOutcome outcome = render_sequence_frame(job.scene, n, job.device, path, options,
                                                         image_encoder(output, 1.0f, 1.0f),
                                                         [&video](const FrameImage& image) {
                                                             if (video)
                                                                 video->add_frame(image.rgba);
                                                         });
            if (outcome == FrameOutcome::abandoned) break;
            if (outcome == FrameOutcome::write_failed)
                worker.post_error(prefix + "cannot write " + path);
        } catch (const std::exception& e) {
            worker.post_error(prefix + e.what());
            return;
        }
        ++worker.range_frames_done;
        worker.wake();
    }
    if (video && video->frames() > 0) {
        try {
            video->finish();
        } catch (const std::exception& e) {
            worker.post_error(std::string("range: ") + e.what());
        }
    }
}

}  // namespace

void run_range(RangeJob job) {
    RenderWorker& worker = *job.worker;
    render_range_frames(job, worker);
    worker.range_active = false;
    worker.render_paused = false;
    worker.reset_requested = true;
    worker.wake();
}

}  // namespace spirelle
