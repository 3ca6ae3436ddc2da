// The encoder owns every FFmpeg object in one record released in reverse
// order of creation. Frames are converted from RGBA to YUV 4:2:0 with
// libswscale (BT.601, limited range: what players assume for unlabelled
// video) and sent as they come, so a long animation never sits in memory.
#include "app/video.h"

#include "app/image_output.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace spirelle {

namespace {

// Turns an FFmpeg status code into its text; the buffer starts zeroed, so the result is an empty
// string if av_strerror writes nothing.
std::string av_message(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// Prefers the libx264 encoder and falls back to the built-in MPEG-4 part 2 encoder; the result is
// nullptr when libavcodec has neither, which the constructor and video_codec_name both check.
const AVCodec* video_codec() {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    return codec != nullptr ? codec : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
}

// Adds the process id and a per-process counter, so two encoders writing the same path at once, in
// one process or in several, never share a temporary file.
std::string temporary_name(const std::string& path) {
    static std::atomic<unsigned> serial{0};
    return path + ".partial-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
}

}  // namespace

std::string video_codec_name() {
    const AVCodec* codec = video_codec();
    return codec != nullptr ? codec->name : "";
}

// Holds every FFmpeg object of one video so that the destructor can release whatever the
// constructor got as far as creating.
struct VideoEncoder::State {
    std::string temporary;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    SwsContext* scaler = nullptr;
    bool file_open = false;
    // The temporary file exists and has not become the video.
    bool file_pending = false;
    std::vector<uint8_t> padded;

    // Also runs when the constructor throws, so that no temporary file is
    // left behind by a video that never started.
    ~State() {
        sws_freeContext(scaler);
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&codec);
        // The output file is closed only when avio_open succeeded and finish() has not closed it
        // yet; the format context is freed after it, because pb belongs to that context.
        if (format != nullptr && file_open) avio_closep(&format->pb);
        avformat_free_context(format);
        if (file_pending) std::remove(temporary.c_str());
    }
};

// Any fail() throws after state_ is built, so ~State frees the objects made so far and removes the
// temporary file only if it had been opened.
VideoEncoder::VideoEncoder(const std::string& path, int width, int height,
                           const VideoOptions& options)
    : state_(std::make_unique<State>()), path_(path), width_(width), height_(height) {
    State& s = *state_;
    auto fail = [&](const std::string& reason) {
        throw std::runtime_error("video: cannot write " + path + ": " + reason);
    };
    // The encoders' statistics and notes would bury the render's progress;
    // failures come back as status codes and are reported from there.
    av_log_set_level(AV_LOG_ERROR);
    if (width < 1 || height < 1) fail("empty image");
    if (options.fps < 1) fail("frame rate " + std::to_string(options.fps) + " is not positive");
    const std::string extension = output_extension(path);
    if (extension != ".mp4" && extension != ".mkv" && extension != ".mov" && extension != ".avi")
        fail("unknown video extension \"" + extension + "\" (use .mp4, .mkv, .mov or .avi)");
    // The container is guessed from the final path, because the temporary name ends in
    // ".partial-PID-N" and has no usable extension.
    const AVOutputFormat* container = av_guess_format(nullptr, path.c_str(), nullptr);
    if (container == nullptr) fail("no video container for this file name");
    const AVCodec* codec = video_codec();
    if (codec == nullptr) fail("no H.264 or MPEG-4 encoder in libavcodec");
    s.temporary = temporary_name(path);
    int status = avformat_alloc_output_context2(&s.format, container, nullptr, s.temporary.c_str());
    if (status < 0) fail(av_message(status));
    s.stream = avformat_new_stream(s.format, nullptr);
    s.codec = avcodec_alloc_context3(codec);
    s.frame = av_frame_alloc();
    s.packet = av_packet_alloc();
    if (s.stream == nullptr || s.codec == nullptr || s.frame == nullptr || s.packet == nullptr)
        fail("out of memory");

    // Pads an odd size to the next even one for 4:2:0 chroma: a 101 x 75 image is encoded as 102 x
    // 76, and add_frame fills the extra column and row.
    s.codec->width = width + (width & 1);
    s.codec->height = height + (height & 1);
    s.codec->pix_fmt = AV_PIX_FMT_YUV420P;
    // With a time base of 1/fps, a frame's pts is simply its index (frame 30 at 30 fps is at 1 s).
    s.codec->time_base = AVRational{1, options.fps};
    s.codec->framerate = AVRational{options.fps, 1};
    // One key frame per second of video.
    s.codec->gop_size = std::max(options.fps, 1);
    const int crf = std::clamp(options.crf, 0, 51);
    if (std::string(codec->name) == "libx264") {
        av_opt_set(s.codec->priv_data, "crf", std::to_string(crf).c_str(), 0);
    } else {
        // MPEG-4 part 2 has no rate factor; a fixed quantiser of about a
        // sixth of it gives a comparable quality (18 -> 3).
        s.codec->flags |= AV_CODEC_FLAG_QSCALE;
        // The fixed quantiser is crf / 6 clamped to 1..31, so crf 0 gives 1 and crf 51 gives 8,
        // scaled to lambda units as global_quality requires.
        s.codec->global_quality = FF_QP2LAMBDA * std::clamp(crf / 6, 1, 31);
    }
    // Containers that keep codec headers out of band need them in extradata, which this flag makes
    // avcodec_open2 produce.
    if (s.format->oformat->flags & AVFMT_GLOBALHEADER)
        s.codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    // The codec is opened before its parameters are copied to the stream, so codecpar gets the
    // settings of the opened encoder, including any extradata.
    if ((status = avcodec_open2(s.codec, codec, nullptr)) < 0) fail(av_message(status));
    if ((status = avcodec_parameters_from_context(s.stream->codecpar, s.codec)) < 0)
        fail(av_message(status));
    // avformat_write_header may still change the stream's time base, which is why encode_and_write
    // rescales every packet.
    s.stream->time_base = s.codec->time_base;
    s.frame->format = s.codec->pix_fmt;
    s.frame->width = s.codec->width;
    s.frame->height = s.codec->height;
    if ((status = av_frame_get_buffer(s.frame, 0)) < 0) fail(av_message(status));
    // Source and destination sizes are equal: the scaler only converts RGBA to YUV 4:2:0 at the
    // padded size.
    s.scaler =
        sws_getContext(s.codec->width, s.codec->height, AV_PIX_FMT_RGBA, s.codec->width,
                       s.codec->height, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    if (s.scaler == nullptr) fail("no colour conversion to YUV 4:2:0");
    // file_open and file_pending are set only after the file really exists, so a failure before
    // this point leaves nothing for ~State to close or remove.
    if ((status = avio_open(&s.format->pb, s.temporary.c_str(), AVIO_FLAG_WRITE)) < 0)
        fail(av_message(status));
    s.file_open = true;
    s.file_pending = true;
    if ((status = avformat_write_header(s.format, nullptr)) < 0) fail(av_message(status));
}

VideoEncoder::~VideoEncoder() = default;

namespace {

// Sends a frame (or, with nullptr, the end of the stream) and writes every
// packet the encoder has ready.
int encode_and_write(AVFormatContext* format, AVCodecContext* codec, AVStream* stream,
                     AVFrame* frame, AVPacket* packet) {
    // A frame the encoder cannot take yet, or any other send error, is returned as is; a nullptr
    // frame starts the flush.
    int status = avcodec_send_frame(codec, frame);
    if (status < 0) return status;
    for (;;) {
        status = avcodec_receive_packet(codec, packet);
        // EAGAIN means the encoder needs more input and EOF means the flush is done; both end this
        // call without error.
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return 0;
        if (status < 0) return status;
        av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
        packet->stream_index = stream->index;
        status = av_interleaved_write_frame(format, packet);
        if (status < 0) return status;
    }
}

}  // namespace

void VideoEncoder::add_frame(const std::vector<uint8_t>& rgba) {
    State& s = *state_;
    // The expected size is width_ * height_ * 4 bytes, so a 101 x 75 frame must be exactly 30300
    // bytes; a call after finish() is refused with the same message.
    if (finished_ || rgba.size() != static_cast<size_t>(width_) * height_ * 4) {
        throw std::runtime_error("video: frame " + std::to_string(frames_ + 1) + " of " + path_ +
                                 " does not have the video's size");
    }
    const int width = s.codec->width, height = s.codec->height;
    const uint8_t* source = rgba.data();
    if (width != width_ || height != height_) {
        s.padded.resize(static_cast<size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            const uint8_t* row =
                rgba.data() + static_cast<size_t>(std::min(y, height_ - 1)) * width_ * 4;
            uint8_t* out = s.padded.data() + static_cast<size_t>(y) * width * 4;
            std::copy(row, row + width_ * 4, out);
            if (width != width_)
                std::copy(row + (width_ - 1) * 4, row + width_ * 4, out + width_ * 4);
        }
        source = s.padded.data();
    }
    // The encoder may still hold a reference to the frame's buffers from the previous frame, so
    // they are made writable (copied if shared) before being overwritten.
    int status = av_frame_make_writable(s.frame);
    const uint8_t* planes[1] = {source};
    // The stride is the width of whichever buffer is used, since without padding width equals
    // width_.
    const int strides[1] = {width * 4};
    if (status >= 0) {
        sws_scale(s.scaler, planes, strides, 0, height, s.frame->data, s.frame->linesize);
        s.frame->pts = frames_;
        status = encode_and_write(s.format, s.codec, s.stream, s.frame, s.packet);
    }
    if (status < 0) {
        throw std::runtime_error("video: cannot write " + path_ + ": " + av_message(status));
    }
    // The frame count advances only after the frame was sent, so a throw leaves it unchanged.
    ++frames_;
}

void VideoEncoder::finish() {
    State& s = *state_;
    // A second call after success does nothing.
    if (finished_) return;
    // With no frames the file stays pending, so ~State removes it.
    if (frames_ == 0) throw std::runtime_error("video: no frames for " + path_);
    int status = encode_and_write(s.format, s.codec, s.stream, nullptr, s.packet);
    if (status >= 0) status = av_write_trailer(s.format);
    if (status >= 0) {
        status = avio_closep(&s.format->pb);
        // file_open is cleared only when closing succeeded, so a failed close leaves ~State to
        // retry it.
        s.file_open = status >= 0 ? false : s.file_open;
    }
    if (status < 0) {
        throw std::runtime_error("video: cannot write " + path_ + ": " + av_message(status));
    }
    if (std::rename(s.temporary.c_str(), path_.c_str()) != 0) {
        throw std::runtime_error("video: cannot write " + path_ + ": cannot rename " + s.temporary);
    }
    // Once renamed, the file is no longer pending, so the destructor keeps it.
    s.file_pending = false;
    finished_ = true;
}

}  // namespace spirelle

namespace spirelle {

// Example: "anim_f%04d.png" gives prefix "anim_f", digits 4 and suffix ".png"; "%5d", "%00d", "%s"
// or a second conversion give nullopt.
std::optional<FramePattern> parse_frame_pattern(const std::string& text) {
    FramePattern pattern;
    bool found = false;
    std::string* part = &pattern.prefix;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            *part += text[i];
            continue;
        }
        // "%%" adds one literal '%' to whichever part is being collected, before or after the
        // conversion.
        if (i + 1 < text.size() && text[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        if (found) return std::nullopt;
        size_t at = i + 1;
        // Only a '0' followed by one digit from 1 to 9 sets a width; without it digits stays 0 and
        // only "%d" is accepted.
        if (at + 1 < text.size() && text[at] == '0' && text[at + 1] >= '1' && text[at + 1] <= '9') {
            pattern.digits = text[at + 1] - '0';
            at += 2;
        }
        if (at >= text.size() || text[at] != 'd') return std::nullopt;
        found = true;
        part = &pattern.suffix;
        i = at;
    }
    if (!found) return std::nullopt;
    return pattern;
}

std::string frame_file(const FramePattern& pattern, int frame) {
    // Negation goes through int64_t so that the lowest int does not overflow; with 4 digits, 7
    // gives "0007" and -7 gives "-0007".
    std::string number = std::to_string(frame < 0 ? -static_cast<int64_t>(frame) : frame);
    if (static_cast<int>(number.size()) < pattern.digits)
        number.insert(0, static_cast<size_t>(pattern.digits) - number.size(), '0');
    return pattern.prefix + (frame < 0 ? "-" : "") + number + pattern.suffix;
}

std::vector<int> frames_on_disk(const FramePattern& pattern) {
    // The prefix may hold a directory; only the part after the last '/' is matched against file
    // names, and "." is searched when there is no directory.
    const size_t sep = pattern.prefix.find_last_of('/');
    const std::string directory_part =
        sep == std::string::npos ? "" : pattern.prefix.substr(0, sep + 1);
    const std::string name_prefix = pattern.prefix.substr(directory_part.size());
    std::vector<int> frames;
    std::error_code error;
    const std::string directory = directory_part.empty() ? "." : directory_part;
    // The error_code overload makes a missing or unreadable directory yield an empty list instead
    // of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        // The name must be longer than prefix plus suffix, so the number has at least one
        // character.
        if (name.size() <= name_prefix.size() + pattern.suffix.size() ||
            name.compare(0, name_prefix.size(), name_prefix) != 0 ||
            name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(),
                         pattern.suffix) != 0) {
            continue;
        }
        const std::string number = name.substr(
            name_prefix.size(), name.size() - name_prefix.size() - pattern.suffix.size());
        // Only unsigned decimals of up to 9 digits are taken, which keeps stoi within int; files
        // with negative numbers are not found.
        if (number.size() > 9 || !std::all_of(number.begin(), number.end(),
                                              [](char c) { return c >= '0' && c <= '9'; })) {
            continue;
        }
        const int frame = std::stoi(number);
        // "f007" is not what "%04d" writes for 7, nor "f07" what "%d" writes.
        if (frame_file(pattern, frame) == directory_part + name) frames.push_back(frame);
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

}  // namespace spirelle
