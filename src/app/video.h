// Video output: frames encoded one by one as they are rendered, with
// FFmpeg's libraries. H.264 (libx264) when the installed libavcodec has it,
// MPEG-4 part 2 otherwise; the container follows the file name's extension
// (.mp4, .mkv, .mov, .avi, ...).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace spirelle {

struct VideoOptions {
    int fps = 30;
    // Constant-rate-factor quality, 0 (lossless) to 51; lower is better.
    int crf = 18;
};

// The codec that new videos get: "libx264" or "mpeg4".
std::string video_codec_name();

// Encodes into a temporary file beside `path` ("PATH.partial-..."), which
// finish() completes and renames to `path`. A video that is not finished
// (an error, or the encoder destroyed first) is removed, so a file under
// the final name is always a whole video. Odd sizes are padded to even by
// repeating the last column or row, as 4:2:0 chroma needs. Every failure
// throws one message naming the path.
class VideoEncoder {
  public:
    VideoEncoder(const std::string& path, int width, int height, const VideoOptions& options);
    ~VideoEncoder();
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    // width x height RGBA8 pixels, rows top to bottom.
    void add_frame(const std::vector<uint8_t>& rgba);
    // Flushes the encoder, writes the container's index and renames the file
    // into place. Throws when no frame was added (and removes the file).
    void finish();

    int64_t frames() const { return frames_; }
    const std::string& path() const { return path_; }

  private:
    struct State;
    std::unique_ptr<State> state_;
    std::string path_;
    int width_;
    int height_;
    int64_t frames_ = 0;
    bool finished_ = false;
};

}  // namespace spirelle

namespace spirelle {

// Names of numbered frames as printf writes them with one "%d" or "%0Nd"
// (N from 1 to 9), such as "anim_f%04d.png". Other conversions are refused,
// so a name never reaches printf.
struct FramePattern {
    std::string prefix;  // everything before the conversion
    std::string suffix;  // everything after it
    int digits = 0;      // the least number of digits, zero-padded
};

// The pattern, or nullopt when the text does not hold exactly one such
// conversion ("%%" stands for "%").
std::optional<FramePattern> parse_frame_pattern(const std::string& text);

// The name of frame n.
std::string frame_file(const FramePattern& pattern, int frame);

// The frames whose files exist in the pattern's directory, ascending.
std::vector<int> frames_on_disk(const FramePattern& pattern);

}  // namespace spirelle
