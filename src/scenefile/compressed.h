// Compressed block bodies: "::" followed by a zlib stream in a base64 variant.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace spirelle {

// The decompressed text of a compressed body; any other body unchanged.
std::string decompress_block(const std::string& body);

// Decodes the payload alphabet with its little-endian bit order.
std::vector<uint8_t> decode_base64_variant(const std::string& payload);

// The inverse of decode_base64_variant: no padding, and the bytes it
// decodes to are exactly these.
std::string encode_base64_variant(const std::vector<uint8_t>& bytes);

// A compressed body that decompress_block turns back into `text`: a line
// feed, "::" and the payload in lines of 76 characters.
std::string compress_block(const std::string& text);

// Largest text a compressed block may inflate to.
constexpr size_t kMaxInflatedSize = size_t{256} << 20;

}  // namespace spirelle
