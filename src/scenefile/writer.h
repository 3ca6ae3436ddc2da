// Writing parameter sets back in the parameter-file format.
//
// One writer serves every path that keeps a user's work: Save and Save as,
// Copy set, spirelle-cli extract and the text that images carry. Reading what
// it writes gives the same set again: numbers are written in their shortest
// form that reads back to the same double, exact centres and magnifications
// with every digit, animated values with their keyframes.
#pragma once

#include <string>

#include "scene/model.h"

namespace spirelle {

// One parameter set as a block: its name, " {", one line per section header,
// per key and per gradient point, "}" and a line feed. Lines end in "\n".
// A set whose kept text would not scan back as itself (a brace in a value
// that the reader kept unread) is written as a compressed block instead.
std::string write_parameter_set(const Scene& scene);

// One block per formula, coloring and transform entry that the set names and
// resolution found, each under "file:entry", so that a file holding them
// renders without any formula file; a text that a parameter file would
// change (a backslash at a line end) is compressed. Throws "entry 'NAME' of
// layer N is not resolved" when a named entry's text is not known.
std::string write_formula_entries(const Scene& scene);

// The set followed by its entries: what Copy set, extract --with-formulas and
// the text embedded in images hold.
std::string write_self_contained(const Scene& scene);

}  // namespace spirelle
