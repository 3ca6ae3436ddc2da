// The outputs for compositing: 16-bit PNG against the float image and the
// 8-bit path, OpenEXR read back with the OpenEXR library (the image, the
// set it carries, the layers composited back), and the names of frames
// that a video is joined from.
#include "app/image_output.h"

#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfStdIO.h>
#include <ImfStringAttribute.h>
#include <gtest/gtest.h>
#include <stb_image.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>

#include "app/export.h"
#include "app/video.h"
#include "render_scenes.h"
#include "scenefile/image_text.h"
#include "scenefile/reader.h"
#include "test_files.h"

namespace spirelle {
namespace {

using spirelle::testing::kBoundaryScene;
using spirelle::testing::kQuadEntry;
using spirelle::testing::TempDir;

// Two layers over the edge of the quadratic set: a half-transparent top
// layer multiplied at 70 % over an opaque one, so that alpha, opacity and a
// merge mode all show in the composite.
const std::string kTwoLayers = R"(Layers {
fractal:
  width=24 height=18
layer:
  opacity=70 mergemode=multiply
mapping:
  center=-0.75/0.1 magn=1.5
formula:
  maxiter=60 filename=Test.ufm entry=Quad
inside:
  transfer=none solid=4278190080
outside:
  transfer=linear entry=Smooth
gradient:
  smooth=yes index=0 color=255 index=150 color=16776960 index=300 color=65280
opacity:
  smooth=yes index=0 opacity=40 index=200 opacity=230
layer:
  opacity=100 mergemode=normal
mapping:
  center=-0.7/0.2 magn=2
formula:
  maxiter=40 filename=Test.ufm entry=Quad
inside:
  transfer=none solid=4288716960
outside:
  transfer=linear entry=Smooth
gradient:
  smooth=yes index=0 color=16711680 index=300 color=39423
}
)";

Scene load_scene(const std::string& text) {
    TempDir dir;
    // Appends the quadratic formula's entry to the parameter text and loads it from a temporary
    // directory; .at(0) throws if no set loads.
    return load_parameter_text(text + kQuadEntry, dir.path()).at(0);
}

FrameImage render(const Scene& scene, const ImageOutput& output) {
    FrameRenderOptions options;
    request_readback(options, output);
    std::optional<FrameImage> image = render_frame_image(scene, "", options);
    // An abandoned render throws, so the test fails instead of reading an empty image.
    if (!image) throw std::runtime_error("render abandoned");
    return *image;
}

std::vector<uint16_t> decode_16(const std::vector<uint8_t>& png) {
    int width = 0, height = 0, channels = 0;
    // Forces four 16-bit channels whatever the PNG holds; a failed decode returns an empty vector,
    // which the caller's size check reports.
    stbi_us* data = stbi_load_16_from_memory(png.data(), static_cast<int>(png.size()), &width,
                                             &height, &channels, 4);
    std::vector<uint16_t> pixels;
    if (data) pixels.assign(data, data + static_cast<size_t>(width) * height * 4);
    stbi_image_free(data);
    return pixels;
}

TEST(SixteenBitPng, IsTheFloatImageTonemappedAndEightBitsStayAsTheyWere) {
    Scene scene = load_scene(kBoundaryScene);
    // Level 2 is four samples per pixel, as the assertion below requires.
    scene.sampling_level = 2;
    ImageOutput output;
    output.png_depth = 16;
    const FrameImage image = render(scene, output);
    ASSERT_EQ(image.samples, 4);

    struct Tonemap {
        float exposure, contrast;
    };
    double worst = 0;
    for (Tonemap t : {Tonemap{1.0f, 1.0f}, Tonemap{1.6f, 0.7f}, Tonemap{0.5f, 1.8f}}) {
        SCOPED_TRACE(t.exposure);
        const std::string text = "; the set";
        const std::vector<uint8_t> png =
            encode_image(image, scene, output, t.exposure, t.contrast, text);
        // The embedded text must read back unchanged from the PNG.
        EXPECT_EQ(find_png_text(std::string(png.begin(), png.end())), text);
        const std::vector<uint16_t> pixels = decode_16(png);
        ASSERT_EQ(pixels.size(), image.accumulation.size());
        for (size_t i = 0; i < pixels.size(); ++i) {
            double expected = 1.0;
            // Alpha, every fourth value, must be fully opaque. Colour is the sample mean
            // tonemapped about 0.18. With exposure 1.6 and contrast 0.7, a mean of 0.5 gives (0.8
            // - 0.18) * 0.7 + 0.18 = 0.614.
            if (i % 4 != 3) {
                const double mean = double(image.accumulation[i]) / image.samples;
                expected = std::clamp((mean * t.exposure - 0.18) * t.contrast + 0.18, 0.0, 1.0);
            }
            worst = std::max(worst, std::abs(pixels[i] / 65535.0 - expected));
        }
    }
    // The tolerance is two steps of the 16-bit scale.
    EXPECT_LE(worst, 2.0 / 65535.0);
    RecordProperty("worst_16bit_error_in_65535ths", std::to_string(worst * 65535.0));

    // 8 bits: what the renderer wrote before 16 bits existed.
    FrameRenderOptions before;
    // Default options take the 8-bit path, and encoding the float image with a default ImageOutput
    // must give the same PNG bytes.
    const std::optional<std::vector<uint8_t>> pixels = render_frame(scene, "", before);
    ASSERT_TRUE(pixels);
    const std::vector<uint8_t> eight = encode_image(image, scene, ImageOutput{}, 1.0f, 1.0f, "");
    EXPECT_EQ(eight, encode_png(scene.width, scene.height, *pixels));
}

TEST(Tonemap16, MatchesTheImagingKernelAtItsEdges) {
    struct Case {
        const char* name;
        float sum;
        int samples;
        float contrast;
        uint16_t value;
    };
    // Sum 2 over 4 samples is a mean of 0.5, giving 0.5 * 65535 rounded, 32768. With no samples
    // the mean counts as 0, so 0.18 * (1 - 0.5) = 0.09 gives 5898.
    const Case cases[] = {
        {"mean of the samples", 2.0f, 4, 1.0f, 32768},
        {"above white saturates", 9.0f, 4, 1.0f, 65535},
        {"no samples: 0.18 (1 - contrast)", 5.0f, 0, 0.5f, 5898},
        {"not a number reads black", std::nanf(""), 1, 1.0f, 0},
        {"below black saturates", -3.0f, 1, 1.0f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint16_t> rgba =
            tonemap_16(1, 1, {c.sum, c.sum, c.sum, 1.0f}, c.samples, 1.0f, c.contrast);
        ASSERT_EQ(rgba.size(), 4u);
        EXPECT_EQ(rgba[0], c.value);
        EXPECT_EQ(rgba[3], 65535);
    }
    // A buffer shorter than 2 x 2 RGBA (4 values, not 16) yields empty output, from both the
    // tonemap and the encoder.
    EXPECT_TRUE(tonemap_16(2, 2, std::vector<float>(4), 1, 1.0f, 1.0f).empty());
    EXPECT_TRUE(encode_png_16(2, 2, std::vector<uint16_t>(4), "").empty());
}

// The planes of an EXR file, read with the OpenEXR library: R, G, B, A of
// the image and of each layer named.
struct ExrRead {
    // Size of the data window, whose bounds are inclusive at both ends.
    int width = 0, height = 0;
    // Planes keyed by full channel name, such as "R" or "layer1.A".
    std::map<std::string, std::vector<float>> channels;
    std::string text;
    float exposure = 0, contrast = 0;
    std::string top_mergemode;
};

ExrRead read_exr(const std::vector<uint8_t>& bytes, const std::vector<std::string>& prefixes) {
    Imf::StdISStream stream;
    stream.str(std::string(bytes.begin(), bytes.end()));
    Imf::InputFile file(stream);
    ExrRead read;
    const Imath::Box2i window = file.header().dataWindow();
    read.width = window.max.x - window.min.x + 1;
    read.height = window.max.y - window.min.y + 1;
    // The text and merge mode are optional and stay empty when absent. Exposure and contrast use
    // typedAttribute, which throws when either is missing.
    if (auto* text = file.header().findTypedAttribute<Imf::StringAttribute>(kImageTextKeyword))
        read.text = text->value();
    read.exposure = file.header().typedAttribute<Imf::FloatAttribute>("exposure").value();
    read.contrast = file.header().typedAttribute<Imf::FloatAttribute>("contrast").value();
    if (auto* mode = file.header().findTypedAttribute<Imf::StringAttribute>("layer1.mergemode"))
        read.top_mergemode = mode->value();
    Imf::FrameBuffer frame;
    for (const std::string& prefix : prefixes) {
        // One float slice per channel, with a row stride of one image row; readPixels writes
        // straight into these vectors, so none may be resized after insertion.
        for (const char* c : {"R", "G", "B", "A"}) {
            std::vector<float>& plane = read.channels[prefix + c];
            plane.resize(static_cast<size_t>(read.width) * read.height);
            frame.insert(prefix + c, Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(plane.data()),
                                                sizeof(float), sizeof(float) * read.width));
        }
    }
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return read;
}

TEST(Exr, HoldsTheMeanOfTheSamplesExactlyOrToHalfPrecisionAndItsSet) {
    Scene scene = load_scene(kBoundaryScene);
    // Eight samples per pixel.
    scene.sampling_level = 3;
    ImageOutput output;
    output.format = ImageFormat::exr;
    const FrameImage image = render(scene, output);
    const std::string text = image_parameter_text(scene, ImageSettings{});
    // Full floats must equal the mean bit for bit, and half must equal the mean after the same
    // conversion to half.
    for (ExrPixelType type : {ExrPixelType::full, ExrPixelType::half}) {
        SCOPED_TRACE(type == ExrPixelType::full ? "float" : "half");
        output.exr.type = type;
        const std::vector<uint8_t> bytes = encode_image(image, scene, output, 1.5f, 0.9f, text);
        ASSERT_FALSE(bytes.empty());
        const ExrRead read = read_exr(bytes, {""});
        ASSERT_EQ(read.width, scene.width);
        ASSERT_EQ(read.height, scene.height);
        EXPECT_EQ(read.text, text);
        // find_exr_text must agree with the OpenEXR library about the embedded text.
        EXPECT_EQ(find_exr_text(std::string(bytes.begin(), bytes.end())), text);
        EXPECT_EQ(read.exposure, 1.5f);
        EXPECT_EQ(read.contrast, 0.9f);
        size_t differing = 0;
        for (size_t p = 0; p < static_cast<size_t>(read.width) * read.height; ++p) {
            const char* names[] = {"R", "G", "B", "A"};
            for (int c = 0; c < 4; ++c) {
                float mean = image.accumulation[p * 4 + c] / static_cast<float>(image.samples);
                if (type == ExrPixelType::half) mean = static_cast<float>(half(mean));
                // Counts exact mismatches, so any rounding difference fails the test.
                differing += read.channels.at(names[c])[p] != mean;
            }
        }
        EXPECT_EQ(differing, 0u);
    }
}

// The prelude's blend functions for the modes the test scene uses.
struct Rgba {
    float r, g, b, a;
};

// The layer's alpha is scaled by opacity, and output alpha is a + dst.a * (1 - a). The blended
// colour counts only as far as the canvas is covered: on an empty canvas (dst.a = 0) eff is just
// the source colour.
Rgba finalize(Rgba dst, Rgba src, Rgba blended, float opacity) {
    if (opacity <= 0.0f) return dst;
    const float a = src.a * opacity;
    const float out_a = a + dst.a * (1.0f - a);
    // A nearly transparent result is transparent black rather than a division by a near-zero
    // alpha.
    if (out_a < 1e-6f) return {0, 0, 0, 0};
    auto channel = [&](float d, float s, float b) {
        const float eff = s + (std::clamp(b, 0.0f, 1.0f) - s) * dst.a;
        return std::clamp((a * eff + dst.a * (1.0f - a) * d) / out_a, 0.0f, 1.0f);
    };
    return {channel(dst.r, src.r, blended.r), channel(dst.g, src.g, blended.g),
            channel(dst.b, src.b, blended.b), out_a};
}

// Multiply passes the channel products to finalize; every other mode is composited as normal over
// the canvas.
Rgba blend(const std::string& mode, Rgba dst, Rgba src, float opacity) {
    if (mode == "multiply") {
        return finalize(dst, src, {dst.r * src.r, dst.g * src.g, dst.b * src.b, 0}, opacity);
    }
    if (opacity <= 0.0f) return dst;
    const float a = src.a * opacity;
    const float out_a = a + dst.a * (1.0f - a);
    if (out_a < 1e-6f) return {0, 0, 0, 0};
    auto channel = [&](float d, float s) { return (s * a + d * dst.a * (1.0f - a)) / out_a; };
    return {channel(dst.r, src.r), channel(dst.g, src.g), channel(dst.b, src.b), out_a};
}

TEST(Exr, LayersCompositedBackGiveTheImage) {
    Scene scene = load_scene(kTwoLayers);
    scene.sampling_level = 0;  // one sample: compositing the means is compositing the samples
    ImageOutput output;
    output.format = ImageFormat::exr;
    output.exr.type = ExrPixelType::full;
    output.exr.layers = true;
    const FrameImage image = render(scene, output);
    const std::vector<uint8_t> bytes = encode_image(image, scene, output, 1.0f, 1.0f, "");
    // Reads the composite and both layer prefixes; the layer1 attribute holds the top layer's
    // merge mode.
    const ExrRead read = read_exr(bytes, {"", "layer1.", "layer2."});
    EXPECT_EQ(read.top_mergemode, "multiply");

    double worst = 0;
    bool some_partly_transparent = false;
    for (size_t p = 0; p < static_cast<size_t>(read.width) * read.height; ++p) {
        Rgba canvas{0, 0, 0, 0};
        // Composites from the last layer to the first, so layer 0 lands on top. Each layer's
        // stored channels are divided by their alpha first, and alpha 0 yields black.
        for (int i = static_cast<int>(scene.layers.size()) - 1; i >= 0; --i) {
            const std::string name = exr_layer_name(static_cast<size_t>(i)) + ".";
            const float a = read.channels.at(name + "A")[p];
            some_partly_transparent = some_partly_transparent || (a > 0.01f && a < 0.99f);
            const float unpremultiply = a > 0 ? 1.0f / a : 0.0f;
            const Rgba src{read.channels.at(name + "R")[p] * unpremultiply,
                           read.channels.at(name + "G")[p] * unpremultiply,
                           read.channels.at(name + "B")[p] * unpremultiply, a};
            canvas =
                blend(scene.layers[i].mergemode, canvas, src, scene.layers[i].opacity / 100.0f);
        }
        // Flattens the canvas over white: canvas alpha 0.4 with red 0.5 gives 0.4 * 0.5 + 0.6 =
        // 0.8, which must match the composite's R.
        const float paper[] = {canvas.a * canvas.r + (1 - canvas.a),
                               canvas.a * canvas.g + (1 - canvas.a),
                               canvas.a * canvas.b + (1 - canvas.a)};
        const char* names[] = {"R", "G", "B"};
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, double(std::abs(paper[c] - read.channels.at(names[c])[p])));
    }
    // Fails if every alpha were 0 or 1, which would leave partial transparency untested.
    EXPECT_TRUE(some_partly_transparent);
    EXPECT_LE(worst, 1e-3);
    RecordProperty("worst_layer_composite_error", std::to_string(worst));
}

TEST(Exr, ATruncatedHeaderIsRefusedNeverOverread) {
    Scene scene = load_scene(kBoundaryScene);
    FrameImage image;
    image.width = 2;
    image.height = 1;
    image.samples = 1;
    // Two pixels of RGBA at 0.5, the smallest image that still carries the text in its header.
    image.accumulation.assign(8, 0.5f);
    ImageOutput output;
    output.format = ImageFormat::exr;
    const std::vector<uint8_t> bytes = encode_image(image, scene, output, 1.0f, 1.0f, "; set");
    const std::string whole(bytes.begin(), bytes.end());
    ASSERT_EQ(find_exr_text(whole), "; set");
    // text_end lies just past the embedded text, so every prefix from 4 bytes up to it cuts the
    // file before the text is complete.
    const size_t text_end = whole.find("; set") + 5;
    for (size_t size = 4; size < text_end; ++size) {
        SCOPED_TRACE(size);
        // A cut header may read as no text or be refused with the named error; any other exception
        // escapes and fails the test.
        try {
            EXPECT_EQ(find_exr_text(whole.substr(0, size)), std::nullopt);
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("damaged OpenEXR header"), std::string::npos);
        }
    }
    const std::vector<uint8_t> without = encode_image(image, scene, output, 1.0f, 1.0f, "");
    EXPECT_EQ(find_exr_text(std::string(without.begin(), without.end())), std::nullopt);
    // The whole file still counts as an image, and unrelated text yields no EXR text.
    EXPECT_TRUE(is_image(whole));
    EXPECT_EQ(find_exr_text("not an image"), std::nullopt);
}

TEST(ImageFormat, FollowsTheExtension) {
    struct Case {
        const char* path;
        const char* format;  // "png", "exr", or the error
    };
    // Only the last extension counts, and case is ignored. No extension or a trailing slash means
    // PNG; an unknown extension throws, naming it.
    const Case cases[] = {
        {"out.png", "png"},
        {"out.PNG", "png"},
        {"frames/", "png"},
        {"noext", "png"},
        {"dir.d/out.exr", "exr"},
        {"out.Exr", "exr"},
        {"out.jpg", "unknown output extension .jpg (use .png or .exr)"},
        {"out.exr.tmp", "unknown output extension .tmp (use .png or .exr)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string format;
        try {
            // A thrown error is compared by its message, so one expectation covers both outcomes.
            format = image_format_for(c.path) == ImageFormat::exr ? "exr" : "png";
        } catch (const std::runtime_error& e) {
            format = e.what();
        }
        EXPECT_EQ(format, c.format);
    }
}

TEST(FramePattern, ReadsOneNumberConversionAndNothingElse) {
    struct Case {
        const char* text;
        bool valid;
        const char* frame_7;
    };
    // Only a single %d with an optional zero-padded width is accepted, and %% is a literal
    // percent. An unpadded width, a zero width, other conversions, two conversions and a trailing
    // % are refused.
    const Case cases[] = {
        {"a_f%04d.png", true, "a_f0007.png"},
        {"dir/%d.png", true, "dir/7.png"},
        {"100%%_%02d.png", true, "100%_07.png"},
        {"a.png", false, ""},
        {"%s.png", false, ""},
        {"%04d_%04d.png", false, ""},
        {"%4d.png", false, ""},
        {"%00d.png", false, ""},
        {"end%", false, ""},
        {"%n", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<FramePattern> pattern = parse_frame_pattern(c.text);
        ASSERT_EQ(pattern.has_value(), c.valid);
        if (pattern) {
            EXPECT_EQ(frame_file(*pattern, 7), c.frame_7);
        }
    }
    // The width is a minimum: 12345 under %03d is written in full.
    EXPECT_EQ(frame_file(*parse_frame_pattern("f%03d"), 12345), "f12345");
}

TEST(FramePattern, FindsTheFramesItNamesOnDisk) {
    TempDir dir;
    // a_f007 has three digits where four are padded, and a_f12345 exceeds the width. The others
    // carry a trailing suffix, another prefix or no number.
    for (const char* name : {"a_f0003.png", "a_f0001.png", "a_f12345.png", "a_f007.png",
                             "a_f0002.png.partial-1-0", "b_f0004.png", "a_fxxxx.png"}) {
        dir.write(name, "x");
    }
    const FramePattern pattern = *parse_frame_pattern(dir.path() + "/a_f%04d.png");
    // Only 1, 3 and 12345 match, returned in ascending order. A directory that does not exist
    // gives an empty list rather than an error.
    EXPECT_EQ(frames_on_disk(pattern), (std::vector<int>{1, 3, 12345}));
    EXPECT_TRUE(frames_on_disk(*parse_frame_pattern(dir.path() + "/none/%d.png")).empty());
}

}  // namespace
}  // namespace spirelle
