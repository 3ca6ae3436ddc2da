// spirelle-cli encode: joins numbered frames, such as those that several
// machines rendered of one sequence, into a video. Every frame is checked
// to be there before the first one is encoded, so a missing frame costs no
// encoding and leaves no video.
#include <stb_image.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>

#include "app/sequence.h"
#include "app/video.h"
#include "cli/commands.h"
#include "scenefile/reader.h"

namespace spirelle {

namespace {

struct EncodeOptions {
    std::string pattern;
    std::string output;
    std::string frames;
    // Zero means the rate comes from the set the first frame carries, or 30 when there is none.
    int fps = 0;
    int crf = 18;
};

// Reports on standard error and leaves through CLI11 with exit status 1; any VideoEncoder made so
// far is destroyed while the exception unwinds, removing its temporary file.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << message << "\n";
    throw CLI::RuntimeError(1);
}

// A file that cannot be opened yields an empty string, which decode_frame then rejects.
std::string file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

struct DecodedFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};

// Any PNG that stb_image reads, 16-bit ones reduced to 8 bits.
std::optional<DecodedFrame> decode_frame(const std::string& bytes) {
    // stb_image takes the length as an int, so larger inputs are refused rather than truncated.
    if (bytes.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return std::nullopt;
    DecodedFrame frame;
    int channels = 0;
    // Asking for 4 channels makes stb_image return RGBA whatever the file holds; the pixels are
    // freed by stbi_image_free once copied.
    std::unique_ptr<stbi_uc, void (*)(void*)> pixels(
        stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                              static_cast<int>(bytes.size()), &frame.width, &frame.height,
                              &channels, 4),
        stbi_image_free);
    if (!pixels) return std::nullopt;
    frame.rgba.assign(pixels.get(),
                      pixels.get() + static_cast<size_t>(frame.width) * frame.height * 4);
    return frame;
}

// The frame rate of the set that the first frame carries; 0 when it carries
// none that reads.
int carried_fps(const std::string& path) {
    try {
        // Reads the image as a parameter file, so only a frame carrying its set gives a rate; any
        // failure counts as none.
        std::vector<Scene> sets = load_parameter_file(path);
        return sets.empty() ? 0 : sets.front().fps;
    } catch (const std::exception&) {
        return 0;
    }
}

std::vector<int> frames_to_encode(const EncodeOptions& options, const FramePattern& pattern) {
    FrameRange range;
    if (!options.frames.empty()) {
        std::optional<FrameRange> given = parse_frame_range(options.frames);
        // A range is refused when it does not parse or ends before it starts, such as "10:5".
        if (!given || given->last < given->first)
            fail("encode: --frames wants A:B or A:B:STEP with B >= A, got " + options.frames);
        range = *given;
    } else {
        // Without --frames, the range runs from the lowest to the highest number found on disk;
        // gaps inside it are caught by run_encode's check.
        const std::vector<int> found = frames_on_disk(pattern);
        if (found.empty()) fail("encode: no frames match " + options.pattern);
        range.first = found.front();
        range.last = found.back();
    }
    const ShardFrames frames(range);
    std::vector<int> list;
    // Expands the range into the list of frame numbers by indexing ShardFrames.
    for (int64_t i = 0; i < frames.size(); ++i) list.push_back(frames[i]);
    return list;
}

void run_encode(const EncodeOptions& options) {
    const std::optional<FramePattern> pattern = parse_frame_pattern(options.pattern);
    if (!pattern)
        fail("encode: the frame pattern wants one %d or %0Nd (such as anim_f%04d.png), got " +
             options.pattern);
    const std::vector<int> frames = frames_to_encode(options, *pattern);
    if (frames.size() < 2) fail("encode: a video needs at least two frames");
    // Every file is checked before anything is decoded, so a missing frame stops the command
    // before a video is started.
    for (int n : frames) {
        const std::string path = frame_file(*pattern, n);
        if (!std::filesystem::is_regular_file(path))
            fail("encode: frame " + std::to_string(n) + " is missing: " + path);
    }
    const std::string first = frame_file(*pattern, frames.front());
    int fps = options.fps > 0 ? options.fps : carried_fps(first);
    if (fps < 1) fps = 30;

    // The encoder is created lazily, with the size of the first decoded frame, which every later
    // frame must match.
    std::optional<VideoEncoder> video;
    for (int n : frames) {
        const std::string path = frame_file(*pattern, n);
        std::optional<DecodedFrame> frame = decode_frame(file_bytes(path));
        if (!frame) fail("encode: frame " + std::to_string(n) + " is not a PNG: " + path);
        try {
            if (!video)
                video.emplace(options.output, frame->width, frame->height,
                              VideoOptions{fps, options.crf});
        } catch (const std::runtime_error& e) {
            fail(e.what());
        }
        try {
            video->add_frame(frame->rgba);
        } catch (const std::runtime_error&) {
            fail("encode: frame " + std::to_string(n) + " has another size than frame " +
                 std::to_string(frames.front()) + ": " + path);
        }
    }
    try {
        // The video exists here, since there are at least two frames and each iteration either
        // creates it or fails.
        video->finish();
    } catch (const std::runtime_error& e) {
        fail(e.what());
    }
    std::cout << "Wrote " << options.output << " (" << video->frames() << " frames at " << fps
              << " fps, " << video_codec_name() << ")\n";
}

}  // namespace

void add_encode_command(CLI::App& app) {
    auto options = std::make_shared<EncodeOptions>();
    CLI::App* cmd = app.add_subcommand(
        "encode", "Join numbered frames (PNG) into a video, such as a sequence rendered in shards");
    cmd->add_option("pattern", options->pattern,
                    "The frames' names with %04d (or %d) for the number: STEM_f%04d.png")
        ->required();
    cmd->add_option("output", options->output, "The video: .mp4, .mkv, .mov or .avi")->required();
    cmd->add_option("--frames", options->frames,
                    "Frames A to B (every STEP-th): A:B[:STEP]; default: the lowest to the "
                    "highest number on disk, each one in between");
    cmd->add_option("--fps", options->fps,
                    "Frames per second; default: the fps of the set the first frame carries")
        ->check(CLI::Range(1, 1000));
    cmd->add_option("--crf", options->crf, "Quality: 0 (lossless) to 51, lower is better")
        ->check(CLI::Range(0, 51));
    cmd->callback([options] { run_encode(*options); });
}

}  // namespace spirelle
