// Compressed block bodies.
//
// After optional blank and comment lines, the marker "::" introduces a
// payload in the base64 alphabet whose bits are packed little-endian: four
// characters v0..v3 form v0 + v1*2^6 + v2*2^12 + v3*2^18, written out low
// byte first. The decoded bytes are a four-byte header, which is skipped, and
// a zlib stream holding the block's real text.
#include "scenefile/compressed.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace spirelle {

namespace {

// Maps one payload character to its six-bit value in the usual base64 alphabet order; any other
// character throws, so a damaged payload stops the read instead of decoding to wrong bytes.
int base64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    throw std::runtime_error("invalid base64 character in compressed block");
}

// The cast keeps chars above 127 from reaching std::isspace as negative values, which the C
// library does not accept.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

// Position of the "::" marker after the lead-in, or npos when the body is
// not compressed.
size_t find_marker(const std::string& body) {
    // Each pass skips white space and then, if a ";" follows, the rest of that line. For "\n;
    // note\n::AbC" it stops at the "::" and returns its offset; any other first text gives npos.
    size_t i = 0;
    for (;;) {
        while (i < body.size() && is_space(body[i])) ++i;
        if (i >= body.size() || body[i] != ';') break;
        size_t nl = body.find('\n', i);
        i = nl == std::string::npos ? body.size() : nl;
    }
    if (body.compare(i, 2, "::") == 0) return i;
    return std::string::npos;
}

// Gathers the characters after "::" up to the end, dropping white space and treating ";" as a
// comment to the end of its line; a ";" on a last line without a line feed ends the payload there.
std::string collect_payload(const std::string& body, size_t from) {
    std::string payload;
    for (size_t i = from; i < body.size(); ++i) {
        char c = body[i];
        if (c == ';') {
            size_t nl = body.find('\n', i);
            if (nl == std::string::npos) break;
            i = nl;
        } else if (!is_space(c)) {
            payload += c;
        }
    }
    return payload;
}

std::string inflate_payload(const std::vector<uint8_t>& bytes) {
    z_stream stream{};
    // The four header bytes are skipped; decompress_block has already checked that there are at
    // least five bytes, so this offset is in range.
    stream.next_in = const_cast<Bytef*>(bytes.data() + 4);
    stream.avail_in = static_cast<uInt>(std::min<size_t>(bytes.size() - 4, UINT32_MAX));
    if (inflateInit(&stream) != Z_OK) throw std::runtime_error("zlib inflateInit failed");

    // The buffer starts at twelve times the decoded size, capped at kMaxInflatedSize, and doubles
    // whenever zlib fills it. For example, 1000 bytes start at 12000, then 24000. A full buffer
    // already at the cap makes the block count as too large.
    std::string out(std::min(bytes.size() * 12, kMaxInflatedSize), '\0');
    int rc;
    for (;;) {
        // The output pointer is rebuilt from total_out on each pass because a resize may move the
        // buffer.
        stream.next_out = reinterpret_cast<Bytef*>(out.data()) + stream.total_out;
        stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
        rc = inflate(&stream, Z_NO_FLUSH);
        // Z_STREAM_END ends the loop as success; any other code ends it and is reported as an
        // error below.
        if (rc != Z_OK) break;
        if (stream.avail_out == 0) {
            if (out.size() >= kMaxInflatedSize) {
                inflateEnd(&stream);
                throw std::runtime_error("compressed block too large");
            }
            out.resize(std::min(out.size() * 2, kMaxInflatedSize), '\0');
        }
    }
    if (rc != Z_STREAM_END) {
        inflateEnd(&stream);
        throw std::runtime_error("zlib inflate failed (rc=" + std::to_string(rc) + ")");
    }
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return out;
}

}  // namespace

std::vector<uint8_t> decode_base64_variant(const std::string& payload) {
    // Trailing "=" padding is ignored, so padded and unpadded payloads decode alike.
    size_t length = payload.find_last_not_of('=');
    length = length == std::string::npos ? 0 : length + 1;

    std::vector<uint8_t> bytes;
    bytes.reserve(length / 4 * 3 + 2);
    size_t i = 0;
    // Each full group of four characters gives three bytes, low byte first.
    for (; i + 4 <= length; i += 4) {
        uint32_t n = base64_value(payload[i]) | base64_value(payload[i + 1]) << 6 |
                     base64_value(payload[i + 2]) << 12 | base64_value(payload[i + 3]) << 18;
        bytes.push_back(static_cast<uint8_t>(n));
        bytes.push_back(static_cast<uint8_t>(n >> 8));
        bytes.push_back(static_cast<uint8_t>(n >> 16));
    }
    uint32_t n = 0;
    // Two leftover characters give one byte and three give two; a single leftover carries under
    // eight bits and gives none. For example, six characters give one group of three bytes plus
    // one, four in all.
    size_t remainder = length - i;
    for (size_t k = 0; k < remainder; ++k) n |= base64_value(payload[i + k]) << (6 * k);
    if (remainder >= 2) bytes.push_back(static_cast<uint8_t>(n));
    if (remainder == 3) bytes.push_back(static_cast<uint8_t>(n >> 8));
    return bytes;
}

std::string encode_base64_variant(const std::vector<uint8_t>& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        size_t count = std::min<size_t>(3, bytes.size() - i);
        uint32_t n = 0;
        // Bytes are packed low first, and count+1 six-bit characters are written lowest bits
        // first, matching the decoder's leftover rule.
        for (size_t k = 0; k < count; ++k) n |= uint32_t{bytes[i + k]} << (8 * k);
        // one byte needs two characters, two bytes three, three bytes four
        for (size_t k = 0; k <= count; ++k) out += kAlphabet[(n >> (6 * k)) & 63];
    }
    return out;
}

namespace {

std::vector<uint8_t> deflate_text(const std::string& text) {
    // compressBound is the most compress2 can need; the vector is shrunk to the real size
    // afterwards.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<uint8_t> out(4 + size);
    // The header holds the text's length, most significant byte first; the
    // reader skips it.
    uint32_t length = static_cast<uint32_t>(text.size());
    // For example, a length of 300 is written as 0, 0, 1, 44.
    for (int k = 0; k < 4; ++k) out[k] = static_cast<uint8_t>(length >> (24 - 8 * k));
    if (compress2(out.data() + 4, &size, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("zlib compress failed");
    }
    out.resize(4 + size);
    return out;
}

}  // namespace

std::string compress_block(const std::string& text) {
    // Text above the inflate limit is refused, so that every body written can be read back.
    if (text.size() > kMaxInflatedSize) throw std::runtime_error("compressed block too large");
    std::string payload = encode_base64_variant(deflate_text(text));
    std::string body = "\n::";
    // The leading line feed puts "::" at the start of its own line, and each 76-character piece
    // ends in a line feed.
    for (size_t i = 0; i < payload.size(); i += 76) body += payload.substr(i, 76) + "\n";
    return body;
}

std::string decompress_block(const std::string& body) {
    size_t marker = find_marker(body);
    // A body without the marker is plain text and comes back unchanged.
    if (marker == std::string::npos) return body;
    std::vector<uint8_t> bytes = decode_base64_variant(collect_payload(body, marker + 2));
    // Fewer than five bytes means a header with no zlib data after it.
    if (bytes.size() < 5) throw std::runtime_error("compressed block too short");
    return inflate_payload(bytes);
}

}  // namespace spirelle
