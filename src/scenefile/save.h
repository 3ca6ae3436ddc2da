// Saving an edited parameter set into the file it came from.
#pragma once

#include <string>

namespace spirelle {

// The bytes of a parameter file with the block of its set_index-th parameter
// set (counted as the reader counts sets, from 0) replaced by `block` (as
// write_parameter_set writes it; its line ends become the file's). A
// set_index of -1, or one past the last set, appends the block at the end.
// Every other byte of the file stays as it was.
std::string replace_parameter_set(const std::string& file_bytes, int set_index,
                                  const std::string& block);

// Writes the bytes to a temporary file beside `path` and renames it over
// `path`, so that the file is either the old one or the new one, never a
// damaged mix. Throws "cannot write PATH: reason".
void write_file_atomically(const std::string& path, const std::string& bytes);

}  // namespace spirelle
