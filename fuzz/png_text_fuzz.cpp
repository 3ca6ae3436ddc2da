// Any bytes taken for an image must give its parameter text, no text, or one
// error message; the text then goes through the parameter-file reader like
// any file, with its limits.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "scenefile/image_text.h"
#include "scenefile/reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Inputs that do not start with the signature would only test the
    // signature check; give every input one so the chunk walk gets the bytes.
    std::string bytes = "\x89PNG\r\n\x1a\n";
    bytes.append(reinterpret_cast<const char*>(data), size);
    try {
        std::optional<std::string> text = spirelle::find_png_text(bytes);
        if (!text) return 0;
        spirelle::read_image_settings(*text);
        spirelle::load_parameter_text(*text, "/nonexistent");
    } catch (const std::runtime_error&) {
    }
    return 0;
}
