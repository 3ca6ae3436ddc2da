// Any bytes taken for an OpenEXR file must give its parameter text, no
// text, or one error message, without reading past the end of the header.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "scenefile/image_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Every input gets the magic number and a version word, so that the
    // attribute walk gets the bytes.
    std::string bytes("\x76\x2f\x31\x01\x02\x00\x00\x00", 8);
    bytes.append(reinterpret_cast<const char*>(data), size);
    try {
        spirelle::find_exr_text(bytes);
    } catch (const std::runtime_error&) {
    }
    return 0;
}
