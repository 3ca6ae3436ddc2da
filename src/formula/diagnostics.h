// What the translator tells a formula's author: the problems it finds in the
// text, and how a problem is placed back at the author's own line.
//
// The translator reads statements that earlier stages have trimmed, joined,
// folded and split, so it cannot know the line a statement came from. It
// records what it can (the message, the statement, the name the message is
// about), and the problem is placed afterwards by looking for that name in
// the section of the entry text as the author wrote it. Kernel generation
// does the placing, since only it knows which entry and section a
// translator was reading.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "scene/model.h"

namespace spirelle {

enum class Severity { error, warning };

struct FormulaProblem {
    Severity severity = Severity::error;
    std::string message;    // "unknown function 'foo'"
    std::string statement;  // the statement as the translator read it
    std::string word;       // the name the message is about; empty when none

    bool operator==(const FormulaProblem&) const = default;
};

// A problem of a formula, coloring or transform: its message names the
// entry, section and line, then quotes the line with a caret under the
// column (the first line of the message stands alone as a summary).
class FormulaError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A line of an entry's section: its number counted from the section's label
// line (the first line after the label is line 1), its column (1-based, 0
// when unknown), and its text.
struct SourcePlace {
    int line = 0;  // 0 when the problem was not found in the text
    int column = 0;
    std::string text;
};

// Where `problem` lies in `section` ("loop", "final", ...) of `entry_text`.
SourcePlace locate_problem(const std::string& entry_text, const std::string& section,
                           const FormulaProblem& problem);

// "Mine.ufm:Oops, loop line 2: unknown function 'foo'" followed by the
// quoted line and a caret; warnings say "warning: " before the message.
std::string describe_problem(const FormulaEntry& entry, const std::string& section,
                             const FormulaProblem& problem);

// The first line of a message: what an error line has room for.
std::string summary_line(const std::string& message);

}  // namespace spirelle
