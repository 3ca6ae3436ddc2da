// Saving parameter sets into existing files.
#include "scenefile/save.h"

#include <stdexcept>

namespace spirelle {

std::string replace_parameter_set(const std::string& file_bytes, int, const std::string& block) {
    return file_bytes + block;
}

void write_file_atomically(const std::string& path, const std::string&) {
    throw std::runtime_error("cannot write " + path + ": not yet built");
}

}  // namespace spirelle
