// What a failed OpenCL build tells the author of the formulas in it.
//
// The compiler names a line of the generated program. The program text that
// formula authors read (spirelle-cli kernel) stays as it is, so the line is
// mapped back beside it: the compiler's message names the identifier at
// fault, the generated line's place in its layer function says which entry
// wrote it, and that entry's sections are searched for the name as the
// author wrote it.
#pragma once

#include <string>

#include "scene/model.h"

namespace spirelle {

// One error of an OpenCL build log: the program line and column it names
// (1-based; 0 when the log names none) and the compiler's message.
struct BuildLogError {
    int line = 0;
    int column = 0;
    std::string message;
};

// The first error of a build log.
BuildLogError first_build_error(const std::string& log);

// The message of a failed build of `program`, generated from `scene`: the
// first error at the formula's line when the log leads to one, else at the
// generated line, quoted; the whole log follows below.
std::string explain_build_failure(const Scene& scene, const std::string& program,
                                  const std::string& log);

}  // namespace spirelle
