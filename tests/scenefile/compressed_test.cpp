/*
 * Checks decompress_block and decode_base64_variant against blocks built here. encode_variant
 * writes the same little-endian base64 variant, and zlib_payload compresses text behind a
 * four-byte prefix. compressed_body wraps the result after a blank line, a comment and the ::
 * marker. The tests require round trips, pass-through of bodies without the marker in place, exact
 * error messages for bad input, and refusal to inflate beyond kMaxInflatedSize.
 */
#include "scenefile/compressed.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <stdexcept>

namespace spirelle {
namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Encodes bytes in the little-endian base64 variant of compressed blocks.
std::string encode_variant(const std::vector<uint8_t>& bytes) {
    std::string out;
    // Each group of three bytes becomes a 24-bit number with the first byte lowest, and character
    // k takes bits 6k to 6k+5. A short tail writes only two or three characters and no padding, so
    // {1} gives BA.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t n = bytes[i];
        size_t chars = 2;
        if (i + 1 < bytes.size()) n |= bytes[i + 1] << 8, chars = 3;
        if (i + 2 < bytes.size()) n |= bytes[i + 2] << 16, chars = 4;
        for (size_t k = 0; k < chars; ++k) out += kAlphabet[(n >> (6 * k)) & 63];
    }
    return out;
}

std::vector<uint8_t> zlib_payload(const std::string& text) {
    // compressBound leaves room for the worst case. The four prefix bytes stay at the fill value,
    // and the vector is cut to the real compressed size.
    uLongf size = compressBound(text.size());
    std::vector<uint8_t> bytes(4 + size, 0xAB);
    compress(bytes.data() + 4, &size, reinterpret_cast<const Bytef*>(text.data()), text.size());
    bytes.resize(4 + size);
    return bytes;
}

std::string compressed_body(const std::string& text) {
    return "\n; saved by hand\n  ::" + encode_variant(zlib_payload(text)) + "\n";
}

// Returns the exception's message, or an empty string when decoding succeeds, so a case that
// expects an error fails visibly.
std::string error_of(const std::string& body) {
    try {
        decompress_block(body);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// BBA gives 1 + (1 << 6) = 0x41 as its first byte, since three characters make two bytes. A lone
// trailing character makes no byte, and = padding is ignored.
TEST(DecodeBase64Variant, LittleEndianBitOrder) {
    EXPECT_EQ(decode_base64_variant("AAAA"), (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(decode_base64_variant("/AAA"), (std::vector<uint8_t>{0x3F, 0, 0}));
    EXPECT_EQ(decode_base64_variant("BA=="), (std::vector<uint8_t>{1}));
    EXPECT_EQ(decode_base64_variant("BBA"), (std::vector<uint8_t>{0x41, 0}));
    EXPECT_EQ(decode_base64_variant("AAAAB"), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(DecompressBlock, RoundTrip) {
    const std::string text = "layer:\nmapping:\ncenter=-0.5/0\n";
    EXPECT_EQ(decompress_block(compressed_body(text)), text);
}

TEST(DecompressBlock, BlanksAndCommentsInPayloadDoNotMatter) {
    const std::string text = "fractal:\nwidth=64 height=48\n";
    std::string payload = encode_variant(zlib_payload(text));
    std::string spread;
    // Blanks and ;-comment lines are spliced in at scattered points, and == is appended, so the
    // decoder must skip all of them.
    for (size_t i = 0; i < payload.size(); ++i) {
        spread += payload[i];
        if (i % 7 == 3) spread += "\n ; comment\n\t";
        if (i % 5 == 1) spread += ' ';
    }
    EXPECT_EQ(decompress_block("::" + spread + "=="), text);
}

// A body that does not start with the marker after blanks and comments comes back unchanged, and
// so does an empty body.
TEST(DecompressBlock, UncompressedBodiesPassThrough) {
    const char* bodies[] = {"", "layer:\n", " :x", "a ::AAAA", "; only a comment"};
    for (const char* body : bodies) EXPECT_EQ(decompress_block(body), body) << body;
}

TEST(DecompressBlock, Failures) {
    std::vector<uint8_t> truncated = zlib_payload(std::string(200, 'x') + "tail");
    // Cutting the last six bytes removes the stream's end, so inflate runs out of input
    // (Z_BUF_ERROR, -5). The corrupt payload fails with Z_DATA_ERROR, -3.
    truncated.resize(truncated.size() - 6);
    std::vector<uint8_t> corrupt = {0, 0, 0, 0, 0x78, 0x9C, 0xFF, 0xFF, 0xFF, 0xFF};
    // Six characters decode to 3 + 1 = 4 bytes, no more than the prefix, which is too short.
    const std::pair<std::string, const char*> cases[] = {
        {"::AA*A", "invalid base64 character in compressed block"},
        {"::AAAAAAA*", "invalid base64 character in compressed block"},
        {"::AAAAAA", "compressed block too short"},
        {"::" + encode_variant(truncated), "zlib inflate failed (rc=-5)"},
        {"::" + encode_variant(corrupt), "zlib inflate failed (rc=-3)"},
    };
    for (const auto& [body, message] : cases) EXPECT_EQ(error_of(body), message) << body;
}

TEST(DecompressBlock, GrowsBufferForHighlyCompressibleText) {
    // A megabyte of one letter compresses to a small fraction of its size, so the output must grow
    // far past the input's size.
    const std::string text(1 << 20, 'z');
    EXPECT_EQ(decompress_block(compressed_body(text)), text);
}

TEST(DecompressBlock, RefusesToInflatePastLimit) {
    // A few hundred kilobytes of zeros inflate beyond the limit.
    z_stream s{};
    deflateInit(&s, 9);
    // Four zero bytes come before the stream as the prefix.
    std::vector<uint8_t> out(4, 0);
    std::vector<uint8_t> chunk(1 << 20, 0);
    std::vector<uint8_t> buffer(1 << 16);
    // Deflates a megabyte more zeros than the limit, fed one megabyte at a time, with Z_FINISH on
    // the last chunk.
    size_t remaining = kMaxInflatedSize + (1 << 20);
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
        size_t n = std::min(remaining, chunk.size());
        remaining -= n;
        flush = remaining == 0 ? Z_FINISH : Z_NO_FLUSH;
        s.next_in = chunk.data();
        s.avail_in = static_cast<uInt>(n);
        // Keeps draining while deflate fills the whole buffer, so no compressed bytes are left
        // inside the stream.
        do {
            s.next_out = buffer.data();
            s.avail_out = static_cast<uInt>(buffer.size());
            deflate(&s, flush);
            out.insert(out.end(), buffer.data(), buffer.data() + buffer.size() - s.avail_out);
        } while (s.avail_out == 0);
    }
    deflateEnd(&s);
    EXPECT_EQ(error_of("::" + encode_variant(out)), "compressed block too large");
}

}  // namespace
}  // namespace spirelle
