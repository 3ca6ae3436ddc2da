// Images carry their set in a text chunk: the chunk must come back exactly,
// leave the pixels alone, and a damaged or hostile chunk must give a clear
// error, never a crash or an unbounded allocation.
#include "scenefile/image_text.h"

#include <gtest/gtest.h>
#include <stb_image.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "app/export.h"
#include "scenefile/reader.h"
#include "test_files.h"

namespace spirelle {
namespace {

using spirelle::testing::TempDir;

std::vector<uint8_t> pixels(int width, int height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 7);
    return rgba;
}

std::string as_text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

const char* const kSetText =
    "; rendered with: frame=3 sampling_level=2 precision=double exposure=1.5 contrast=0.75\n"
    "Tiny {\nfractal:\n  width=4 height=3 frames=5\nlayer:\nmapping:\n  center=0.25/-0.5\n}\n";

TEST(ImageText, TheTextComesBackExactlyAndThePixelsStay) {
    const std::vector<uint8_t> rgba = pixels(4, 3);
    const std::vector<uint8_t> plain = encode_png(4, 3, rgba);
    const std::vector<uint8_t> carrying = encode_png(4, 3, rgba, kSetText);
    // An image written without text must give an empty optional, not an empty string.
    EXPECT_FALSE(find_png_text(as_text(plain)).has_value());
    EXPECT_EQ(find_png_text(as_text(carrying)), std::string(kSetText));

    int w = 0, h = 0, n = 0;
    // Four channels are requested, so the result is RGBA whatever n reports, and its first
    // rgba.size() bytes line up with the input.
    unsigned char* decoded =
        stbi_load_from_memory(carrying.data(), static_cast<int>(carrying.size()), &w, &h, &n, 4);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(decoded, decoded + rgba.size()), rgba);
    stbi_image_free(decoded);
}

TEST(ImageText, AnImageOpensAsAFileWithItsOneSet) {
    TempDir dir;
    std::string path = dir.path() + "/picture.png";
    ASSERT_TRUE(write_png_file(path, 4, 3, pixels(4, 3), kSetText));
    std::vector<Scene> sets = load_parameter_file(path);
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].name, "Tiny");
    EXPECT_EQ(sets[0].frames, 5);
    EXPECT_EQ(sets[0].layers.at(0).center.im, -0.5);

    std::string bare = dir.path() + "/bare.png";
    ASSERT_TRUE(write_png_file(bare, 4, 3, pixels(4, 3)));
    // A PNG with no text chunk must throw, and the message must name the path.
    try {
        load_parameter_file(bare);
        FAIL() << "an image without a set loaded";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), bare + " holds no parameter set");
    }
}

TEST(ImageText, SettingsRoundTripAndBadOnesFallBackToDefaults) {
    ImageSettings settings{7, 6, 1, 2.25f, 0.5f};
    Scene scene;
    scene.name = "S";
    EXPECT_EQ(read_image_settings(image_parameter_text(scene, settings)), settings);
    EXPECT_EQ(read_image_settings(kSetText), (ImageSettings{3, 2, 1, 1.5f, 0.75f}));

    const ImageSettings defaults;
    // The cases are: no text, a set without the settings line, values that do not parse, and
    // out-of-range values (frame 0, sampling -1). Each must give the default settings rather than
    // throw.
    const char* const bad[] = {
        "",
        "Tiny {\n}\n",
        "; rendered with: frame=x sampling_level=99 precision=nonsense exposure=1e",
        "; rendered with: frame=0 sampling_level=-1",
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(read_image_settings(text), defaults);
    }
}

// Bytes of the chunk written by encode_png: where its data starts and ends.
struct ChunkSpan {
    size_t data = 0;
    size_t length = 0;
};

// Steps back 4 bytes from the "zTXt" type to the big-endian length field. For example, bytes 00 00
// 01 2C give 300. The data starts 8 bytes after the length, past the length and the type.
ChunkSpan text_chunk(const std::string& png) {
    size_t at = png.find("zTXt") - 4;
    uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<uint8_t>(png[at + i]);
    return {at + 8, length};
}

// A PNG CRC covers the chunk type and its data, so it starts 4 bytes before the data and spans
// length+4 bytes. It is stored big-endian right after the data. Recomputing it lets damage reach
// the decoder instead of failing the checksum check.
void fix_checksum(std::string& png, const ChunkSpan& chunk) {
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(png.data() + chunk.data - 4), chunk.length + 4));
    for (int i = 0; i < 4; ++i)
        png[chunk.data + chunk.length + i] = static_cast<char>(crc >> (24 - 8 * i));
}

TEST(ImageText, DamagedChunksGiveTheirReason) {
    const std::string good = as_text(encode_png(4, 3, pixels(4, 3), kSetText));
    const ChunkSpan chunk = text_chunk(good);
    struct Case {
        const char* what;
        std::string bytes;
        const char* message;
    };
    std::string flipped = good;
    // The byte changed lies inside the compressed data and the CRC is left stale, so the checksum
    // check has to catch it.
    flipped[chunk.data + chunk.length - 3] ^= 0x55;
    std::string bad_stream = flipped;
    // With the CRC matching again, the same damage reaches zlib, which reports Z_DATA_ERROR (-3).
    fix_checksum(bad_stream, chunk);
    std::string long_length = good;
    // chunk.data - 8 is the high byte of the length field. Setting it to 0x7f declares a length
    // far beyond the file.
    long_length[chunk.data - 8] = '\x7f';
    // Keeps only half the chunk data, so its declared length runs past the end.
    std::string cut = good.substr(0, chunk.data + chunk.length / 2);
    std::string method = good;
    // zTXt data is the keyword, a NUL byte, then the compression-method byte. PNG defines only
    // method 0, so 1 must be refused.
    method[chunk.data + std::string(kImageTextKeyword).size() + 1] = 1;
    fix_checksum(method, chunk);
    const Case cases[] = {
        {"a changed byte", flipped, "damaged parameter text (checksum)"},
        {"a broken stream", bad_stream, "damaged parameter text (zlib error -3)"},
        {"a length past the end", long_length, "damaged PNG (a chunk runs past the end)"},
        {"a file cut short", cut, "damaged PNG (a chunk runs past the end)"},
        {"an unknown compression", method, "unknown compression of the parameter text"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            find_png_text(c.bytes);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(ImageText, TextLargerThanTheBoundIsRefused) {
    // One byte over the bound. encode_png writes it without complaint, so the refusal comes from
    // find_png_text.
    std::string huge(kMaxImageTextBytes + 1, ';');
    const std::string png = as_text(encode_png(1, 1, pixels(1, 1), huge));
    EXPECT_THROW(find_png_text(png), std::runtime_error);
}

}  // namespace
}  // namespace spirelle
