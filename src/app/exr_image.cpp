// The file is encoded into memory and written by write_file_bytes, so that
// it reaches its name whole (temporary name and rename) like every image.
#include "app/exr_image.h"

#include <ImfChannelList.h>
#include <ImfFloatAttribute.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <ImfStandardAttributes.h>
#include <ImfStdIO.h>
#include <ImfStringAttribute.h>
#include <half.h>

#include <exception>

#include "scenefile/image_text.h"

namespace spirelle {

namespace {

// The mean of the samples, sums / samples, exactly as a float division gives
// it, in the channel's type (half rounds to nearest).
template <typename Value>
std::vector<Value> means_of(const std::vector<float>& sums, int samples) {
    // Samples of 0 or fewer give every mean as 0 instead of dividing; a sum of 6.0 over 4 samples
    // gives 1.5.
    std::vector<Value> means(sums.size());
    const float count = static_cast<float>(samples);
    for (size_t i = 0; i < sums.size(); ++i) means[i] = Value(samples > 0 ? sums[i] / count : 0.0f);
    return means;
}

// The planes stay alive until the file is written; the frame buffer points
// into them.
template <typename Value>
struct Planes {
    // main holds width x height interleaved RGBA values; layers holds one such block per layer
    // back to back, or is empty when layers were not asked for.
    std::vector<Value> main;
    std::vector<Value> layers;
};

// Declares channels prefix + "R", "G", "B", "A" and points each slice at its component inside the
// interleaved plane: an x stride of one pixel (four values) and a y stride of one row. For float
// that is 16 bytes per pixel and 16 x width bytes per row. Slice takes a non-const pointer, hence
// the cast.
template <typename Value>
void add_rgba(Imf::Header& header, Imf::FrameBuffer& frame, const std::string& prefix,
              const Value* plane, int width, Imf::PixelType type) {
    const char* const names[] = {"R", "G", "B", "A"};
    for (int c = 0; c < 4; ++c) {
        const std::string name = prefix + names[c];
        header.channels().insert(name, Imf::Channel(type));
        frame.insert(name, Imf::Slice(type, reinterpret_cast<char*>(const_cast<Value*>(plane + c)),
                                      sizeof(Value) * 4, sizeof(Value) * 4 * width));
    }
}

template <typename Value>
std::string encode_planes(const FrameImage& image, const Scene& scene, const ExrOptions& options,
                          const std::string& parameter_text, Imf::PixelType type) {
    const size_t pixels = static_cast<size_t>(image.width) * image.height;
    // Layer means are computed only when the options ask for layers.
    Planes<Value> planes{means_of<Value>(image.accumulation, image.samples),
                         options.layers ? means_of<Value>(image.layer_accumulation, image.samples)
                                        : std::vector<Value>{}};
    Imf::Header header(image.width, image.height);
    header.insert("exposure", Imf::FloatAttribute(options.exposure));
    header.insert("contrast", Imf::FloatAttribute(options.contrast));
    if (!parameter_text.empty())
        header.insert(kImageTextKeyword, Imf::StringAttribute(parameter_text));
    Imf::FrameBuffer frame;
    add_rgba(header, frame, "", planes.main.data(), image.width, type);
    if (options.layers) {
        for (size_t i = 0; i < scene.layers.size(); ++i) {
            // Layer 0 becomes "layer1". Opacity is divided by 100, so 75 is stored as 0.75.
            const std::string name = exr_layer_name(i);
            header.insert(name + ".mergemode", Imf::StringAttribute(scene.layers[i].mergemode));
            header.insert(
                name + ".opacity",
                Imf::FloatAttribute(static_cast<float>(scene.layers[i].opacity) / 100.0f));
            // Layer i's plane starts i x pixels x 4 values into layers; for a 100 x 50 image,
            // layer 1 starts at value 20000.
            add_rgba(header, frame, name + ".", planes.layers.data() + i * pixels * 4, image.width,
                     type);
        }
    }
    // The file is encoded into memory, not written to disk.
    Imf::StdOSStream stream;
    {
        // The inner scope closes the OutputFile, which finishes the file before stream.str() reads
        // it; the 1 is the encoder's thread count.
        Imf::OutputFile file(stream, header, 1);
        file.setFrameBuffer(frame);
        // All scan lines are written in one call.
        file.writePixels(image.height);
    }
    return stream.str();
}

}  // namespace

std::string exr_layer_name(size_t index) { return "layer" + std::to_string(index + 1); }

std::vector<uint8_t> encode_exr(const FrameImage& image, const Scene& scene,
                                const ExrOptions& options, const std::string& parameter_text) {
    // Negative sizes count as 0, so they are rejected along with empty images.
    const size_t pixels = static_cast<size_t>(std::max(image.width, 0)) * std::max(image.height, 0);
    if (pixels == 0 || image.accumulation.size() != pixels * 4) return {};
    // Every layer needs a full plane: two layers of a 100 x 50 image need 40000 floats.
    if (options.layers && image.layer_accumulation.size() != pixels * 4 * scene.layers.size())
        return {};
    // Encoder failures arrive as exceptions; any std::exception gives an empty result.
    try {
        // full writes 32-bit float channels, and any other type writes half.
        const std::string bytes =
            options.type == ExrPixelType::full
                ? encode_planes<float>(image, scene, options, parameter_text, Imf::FLOAT)
                : encode_planes<half>(image, scene, options, parameter_text, Imf::HALF);
        return std::vector<uint8_t>(bytes.begin(), bytes.end());
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace spirelle
