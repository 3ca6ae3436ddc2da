// The text chunk is a standard PNG zTXt chunk (keyword, a zero byte, the
// compression method 0, a zlib stream), so image tools list it and keep it.
// It goes right after the header chunk, where readers that stop early still
// find it. Its bytes come from files of unknown origin, so every length is
// checked against what is there before it is used.
#include "scenefile/image_text.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "scenefile/reader.h"
#include "scenefile/writer.h"

namespace spirelle {

// The keyword names both the PNG chunk and the OpenEXR attribute. find_png_text matches it
// together with the zero byte after it, so a longer keyword that only begins with it does not
// match.
const char* const kImageTextKeyword = "Spirelle parameters";

namespace {

// The size is kept separately because sizeof on this literal also counts its terminating zero.
const char kSignature[] = "\x89PNG\r\n\x1a\n";
constexpr size_t kSignatureSize = 8;
// The line starts with ';', which the parameter reader skips as a comment, so the settings line
// does not disturb the set text after it. read_image_settings parses nothing unless the text
// starts with this prefix.
const char kSettingsPrefix[] = "; rendered with:";

// Maps 0 and 1 to the words that read_image_settings maps back. Every other value is written as
// auto, which reads back as kPrecisionAuto.
const char* precision_name(int precision) {
    switch (precision) {
        case 0:
            return "single";
        case 1:
            return "double";
        default:
            return "auto";
    }
}

// Nine significant digits are enough for any float to read back through strtof to the same value.
// For example, 1.0f is written as "1".
std::string format_float(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return text;
}

// Appends the value big-endian, as PNG stores lengths and checksums: 0x0000010A becomes 00 00 01
// 0A.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(v >> shift));
}

// Reads four big-endian bytes starting at `at`. Callers first check that those four bytes lie
// within `bytes`.
uint32_t get_u32(const std::string& bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
    return v;
}

// compressBound gives the worst case for this input, so one compress2 call always fits. The vector
// is then cut to the size actually written.
std::vector<uint8_t> compress(const std::string& text) {
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, reinterpret_cast<const Bytef*>(text.data()),
                  static_cast<uLong>(text.size()), Z_BEST_COMPRESSION) != Z_OK) {
        throw std::runtime_error("cannot compress the parameter text");
    }
    out.resize(size);
    return out;
}

// Inflates in 64 KiB passes and checks the total after each one. A small stream that expands
// hugely therefore stops at most one buffer past kMaxImageTextBytes.
std::string inflate_bounded(const uint8_t* data, size_t size) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) throw std::runtime_error("zlib inflateInit failed");
    stream.next_in = const_cast<Bytef*>(data);
    stream.avail_in = static_cast<uInt>(size);
    std::string text;
    char buffer[1 << 16];
    int rc = Z_OK;
    // inflate returns Z_OK while it makes progress. The loop ends on Z_STREAM_END or on any other
    // code, including the one for input that runs out before the stream's end.
    while (rc == Z_OK) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        rc = inflate(&stream, Z_NO_FLUSH);
        text.append(buffer, sizeof buffer - stream.avail_out);
        if (text.size() > kMaxImageTextBytes) {
            inflateEnd(&stream);
            throw std::runtime_error("the parameter text is larger than " +
                                     std::to_string(kMaxImageTextBytes >> 20) + " MiB");
        }
    }
    inflateEnd(&stream);
    // Only a complete stream is accepted; anything else reports zlib's code.
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("damaged parameter text (zlib error " + std::to_string(rc) + ")");
    }
    return text;
}

}  // namespace

// If write_self_contained throws runtime_error, write_parameter_set is used instead, so the image
// still gets a text.
std::string image_parameter_text(const Scene& scene, const ImageSettings& settings) {
    std::string set;
    try {
        set = write_self_contained(scene);
    } catch (const std::runtime_error&) {
        set = write_parameter_set(scene);
    }
    // With default settings the first line reads "; rendered with: frame=1 sampling_level=4
    // precision=auto exposure=1 contrast=1".
    return std::string(kSettingsPrefix) + " frame=" + std::to_string(settings.frame) +
           " sampling_level=" + std::to_string(settings.sampling_level) +
           " precision=" + precision_name(settings.precision) +
           " exposure=" + format_float(settings.exposure) +
           " contrast=" + format_float(settings.contrast) + "\n" + set;
}

ImageSettings read_image_settings(const std::string& text) {
    ImageSettings settings;
    // sizeof counts the terminator, hence the - 1. Text without the prefix, including empty text,
    // gives all defaults.
    if (text.compare(0, sizeof kSettingsPrefix - 1, kSettingsPrefix) != 0) return settings;
    // Only the first line holds the settings. With no newline the whole text is parsed.
    auto pairs = parse_pairs(text.substr(0, text.find('\n')));
    auto read = [&pairs](const char* key, auto& field, auto convert) {
        auto it = pairs.find(key);
        if (it == pairs.end()) return;
        char* end = nullptr;
        auto value = convert(it->second.c_str(), &end);
        // A value is taken only when the conversion used at least one character and reached the
        // end, so frame=3x leaves the default.
        if (end != it->second.c_str() && *end == '\0')
            field = static_cast<std::decay_t<decltype(field)>>(value);
    };
    auto to_long = [](const char* s, char** end) { return std::strtol(s, end, 10); };
    auto to_float = [](const char* s, char** end) { return std::strtof(s, end); };
    read("frame", settings.frame, to_long);
    read("sampling_level", settings.sampling_level, to_long);
    read("exposure", settings.exposure, to_float);
    read("contrast", settings.contrast, to_float);
    auto precision = pairs.find("precision");
    if (precision != pairs.end()) {
        // Any word other than single or double gives kPrecisionAuto.
        settings.precision = precision->second == "single"   ? 0
                             : precision->second == "double" ? 1
                                                             : kPrecisionAuto;
    }
    // Values out of range fall back after parsing: frame=0 becomes 1, and sampling_level=11 or -1
    // becomes 4.
    if (settings.frame < 1) settings.frame = 1;
    if (settings.sampling_level < 0 || settings.sampling_level > 10) settings.sampling_level = 4;
    return settings;
}

bool is_png(const std::string& bytes) {
    return bytes.size() >= kSignatureSize && bytes.compare(0, kSignatureSize, kSignature) == 0;
}

std::vector<uint8_t> embed_png_text(const std::vector<uint8_t>& png, const std::string& text) {
    std::string head(png.begin(),
                     png.begin() + static_cast<long>(std::min(png.size(), size_t(16))));
    // At least 20 bytes are needed: the signature plus the first chunk's length, type and checksum
    // fields, since its length is read next.
    if (png.size() < kSignatureSize + 12 || !is_png(head)) return {};
    // The first chunk ends after its 12 bytes of length, type and checksum plus its data. With 13
    // bytes of header data, header_end is 8 + 12 + 13 = 33.
    const size_t header_end = kSignatureSize + 12 +
                              ((size_t(png[8]) << 24) | (size_t(png[9]) << 16) |
                               (size_t(png[10]) << 8) | size_t(png[11]));
    if (header_end > png.size()) return {};

    std::vector<uint8_t> chunk;
    const std::vector<uint8_t> compressed = compress(text);
    const size_t keyword_size = std::strlen(kImageTextKeyword);
    // The data length counts the keyword, its zero byte, the method byte and the zlib stream, but
    // not the type or checksum.
    put_u32(chunk, static_cast<uint32_t>(keyword_size + 2 + compressed.size()));
    const size_t type_at = chunk.size();
    for (char c : std::string("zTXt")) chunk.push_back(static_cast<uint8_t>(c));
    for (size_t i = 0; i < keyword_size; ++i)
        chunk.push_back(static_cast<uint8_t>(kImageTextKeyword[i]));
    chunk.push_back(0);  // end of the keyword
    chunk.push_back(0);  // compression method: zlib
    chunk.insert(chunk.end(), compressed.begin(), compressed.end());
    // The CRC runs from the type field to the end of the data, which is why it starts at type_at,
    // past the 4 length bytes.
    put_u32(chunk, static_cast<uint32_t>(crc32(0, chunk.data() + type_at,
                                               static_cast<uInt>(chunk.size() - type_at))));

    // The chunk is spliced between the first chunk and the rest, so every original byte keeps its
    // order.
    std::vector<uint8_t> out(png.begin(), png.begin() + static_cast<long>(header_end));
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), png.begin() + static_cast<long>(header_end), png.end());
    return out;
}

std::optional<std::string> find_png_text(const std::string& bytes) {
    if (!is_png(bytes)) return std::nullopt;
    const std::string keyword = kImageTextKeyword;
    size_t at = kSignatureSize;
    // Each chunk needs 12 bytes for length, type and checksum. The length check below keeps `at`
    // within the size, so this subtraction cannot wrap.
    while (bytes.size() - at >= 12) {
        const uint32_t length = get_u32(bytes, at);
        // This is written as a subtraction so that a huge stored length cannot wrap a sum. The
        // data and checksum must fit in what remains.
        if (length > bytes.size() - at - 12)
            throw std::runtime_error("damaged PNG (a chunk runs past the end)");
        const std::string type = bytes.substr(at + 4, 4);
        const size_t data = at + 8;
        // Chunks after IEND are not searched.
        if (type == "IEND") break;
        // Comparing keyword.size() + 1 bytes takes the zero from c_str(), so only the exact
        // keyword with its separator matches. The length test guarantees that the method byte
        // exists.
        if (type == "zTXt" && length > keyword.size() + 1 &&
            bytes.compare(data, keyword.size() + 1, keyword.c_str(), keyword.size() + 1) == 0) {
            // The stored checksum follows the data. The computed one covers the type and the data,
            // length + 4 bytes starting at at + 4.
            const uint32_t stored = get_u32(bytes, data + length);
            const uint32_t computed = static_cast<uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(bytes.data() + at + 4), length + 4));
            if (stored != computed) throw std::runtime_error("damaged parameter text (checksum)");
            const size_t method = data + keyword.size() + 1;
            if (static_cast<uint8_t>(bytes[method]) != 0)
                throw std::runtime_error("unknown compression of the parameter text");
            const size_t stream = method + 1;
            // The stream runs from after the method byte to the end of the data: length -
            // keyword.size() - 2 bytes, possibly none.
            return inflate_bounded(reinterpret_cast<const uint8_t*>(bytes.data()) + stream,
                                   data + length - stream);
        }
        // Steps past length, type, data and checksum. Without the chunk or IEND the loop ends with
        // nullopt once fewer than 12 bytes remain.
        at = data + length + 4;
    }
    return std::nullopt;
}

bool is_exr(const std::string& bytes) {
    return bytes.size() >= 4 && bytes.compare(0, 4, "\x76\x2f\x31\x01") == 0;
}

bool is_image(const std::string& bytes) { return is_png(bytes) || is_exr(bytes); }

// An OpenEXR header is the magic number, a version word, then attributes
// (name, zero, type name, zero, little-endian 32-bit size, value) until an
// empty name. Single-part and multi-part files both start that way.
std::optional<std::string> find_exr_text(const std::string& bytes) {
    if (!is_exr(bytes)) return std::nullopt;
    // Attributes begin after the 4-byte magic number and the 4-byte version word.
    size_t at = 8;
    auto read_name = [&]() {
        const size_t end = bytes.find('\0', at);
        if (end == std::string::npos)
            throw std::runtime_error("damaged OpenEXR header (a name runs past the end)");
        std::string name = bytes.substr(at, end - at);
        at = end + 1;
        return name;
    };
    for (;;) {
        const std::string name = read_name();
        if (name.empty()) return std::nullopt;
        const std::string type = read_name();
        // read_name leaves `at` no further than the size, so this subtraction cannot wrap.
        if (bytes.size() - at < 4)
            throw std::runtime_error("damaged OpenEXR header (an attribute runs past the end)");
        // Attribute sizes are little-endian, unlike PNG lengths: the bytes 10 00 00 00 give 16.
        const uint32_t size = uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 |
                              uint32_t(uint8_t(bytes[at + 2])) << 16 |
                              uint32_t(uint8_t(bytes[at + 3])) << 24;
        at += 4;
        if (size > bytes.size() - at)
            throw std::runtime_error("damaged OpenEXR header (an attribute runs past the end)");
        // The first attribute with this name and type "string" is returned. One with the same name
        // but another type is skipped like any other.
        if (name == kImageTextKeyword && type == "string") {
            if (size > kMaxImageTextBytes) throw std::runtime_error("parameter text too large");
            return bytes.substr(at, size);
        }
        at += size;
    }
}

std::string read_image_parameter_text(const std::string& path, const std::string& bytes) {
    std::optional<std::string> text;
    try {
        // Bytes that are not OpenEXR go to the PNG reader, which returns nullopt for a non-PNG, so
        // they end in "holds no parameter set".
        text = is_exr(bytes) ? find_exr_text(bytes) : find_png_text(bytes);
    } catch (const std::runtime_error& e) {
        throw std::runtime_error(path + ": " + e.what());
    }
    if (!text) throw std::runtime_error(path + " holds no parameter set");
    return *text;
}

std::optional<ImageSettings> read_image_settings_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string head(kSignatureSize, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    // A file that cannot be opened, or that is shorter than 8 bytes, gives nullopt. Eight bytes
    // cover both the PNG signature and the 4-byte OpenEXR magic.
    if (in.gcount() != static_cast<std::streamsize>(kSignatureSize) || !is_image(head)) {
        return std::nullopt;
    }
    std::ostringstream rest;
    rest << in.rdbuf();
    // The head already read is joined back in front of the rest, so the readers see the file from
    // its first byte.
    return read_image_settings(read_image_parameter_text(path, head + rest.str()));
}

}  // namespace spirelle
