// Mapping a build log back to the formula text (see build_log.h).
#include "kernelgen/build_log.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "formula/diagnostics.h"
#include "formula/lines.h"
#include "scene/text.h"

namespace spirelle {

namespace {

// Identifier characters: letters, digits and the underscore, with the char cast to unsigned char
// so std::isalnum never sees a negative value.
bool is_word(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// Reads the digits at `pos`; -1 when there are none.
int read_number(const std::string& text, std::size_t& pos) {
    std::size_t start = pos;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos])) != 0) ++pos;
    // More than nine digits counts as none, so std::stoi never overflows an int. `pos` still stays
    // past the digits it read. For "546:31" it returns 546 with `pos` on the colon.
    if (pos == start || pos - start > 9) return -1;
    return std::stoi(text.substr(start, pos - start));
}

// The first identifier that the message quotes ('foo'), without the prefix
// that the generator gives a layer's functions (L0_) or a coloring's
// variables (_ic_, _oc_).
std::string quoted_identifier(const std::string& message) {
    // Each quote mark may open a name. A quoted text that is no identifier moves `open` to its
    // closing quote, so that quote does not open the next try.
    for (std::size_t open = message.find('\''); open != std::string::npos;
         open = message.find('\'', open + 1)) {
        std::size_t close = message.find('\'', open + 1);
        if (close == std::string::npos) break;
        std::string name = message.substr(open + 1, close - open - 1);
        bool identifier = !name.empty() && !std::isdigit(static_cast<unsigned char>(name[0]));
        for (char c : name) identifier = identifier && is_word(c);
        if (!identifier) {
            open = close;
            continue;
        }
        // Both prefixes are four characters long, so substr(4) strips either one.
        for (const char* prefix : {"_ic_", "_oc_"}) {
            if (name.rfind(prefix, 0) == 0) return name.substr(4);
        }
        // `digits` ends on the first non-digit after the leading character. For "L12_foo" it stops
        // at 3, where the underscore sits, and "foo" is returned. "L_foo" keeps digits at 1 and is
        // returned whole.
        std::size_t digits = 1;
        while (digits < name.size() && std::isdigit(static_cast<unsigned char>(name[digits]))) {
            ++digits;
        }
        if (name[0] == 'L' && digits > 1 && digits < name.size() && name[digits] == '_') {
            return name.substr(digits + 1);
        }
        return name;
    }
    return "";
}

// An entry, with the sections of its source to search in the order they are tried.
struct Candidate {
    const FormulaEntry* entry;
    std::vector<const char*> sections;
};

const std::vector<const char*> kFormulaSections = {"loop", "init", "global", "bailout"};
const std::vector<const char*> kColoringSections = {"loop", "final", "init", "global"};
const std::vector<const char*> kTransformSections = {"transform", "global"};

// The entries that may have written the generated line, the likeliest
// first: the one whose part of its layer function holds the line.
std::vector<Candidate> candidates(const Scene& scene, const std::vector<std::string>& lines,
                                  int line) {
    int layer = -1;
    std::string part;
    // Scans upward, starting at the error's own line. The nearest "// " comment names the part of
    // the layer function, and the layer header gives the 1-based layer number from character 15
    // on.
    for (int i = std::min<int>(line, static_cast<int>(lines.size())) - 1; i >= 0; --i) {
        const std::string text = trim(lines[static_cast<std::size_t>(i)]);
        if (part.empty() && text.rfind("// ", 0) == 0) part = text;
        if (text.rfind("// ----- Layer ", 0) == 0) {
            layer = std::atoi(text.c_str() + 15) - 1;
            break;
        }
    }
    std::vector<Candidate> found;
    auto add_layer = [&](const Layer& l) {
        std::vector<Candidate> all = {{&l.formula, kFormulaSections},
                                      {&l.outside, kColoringSections},
                                      {&l.inside, kColoringSections}};
        for (const FormulaEntry& transform : l.transforms) {
            all.push_back({&transform, kTransformSections});
        }
        // Moves the entry the part names to the front and keeps the rest in order. For an inside
        // coloring (first = 2) the order becomes inside, formula, outside, then the transforms.
        std::size_t first = 0;
        if (part.find("inside coloring") != std::string::npos) first = 2;
        if (part.find("outside coloring") != std::string::npos) first = 1;
        if (part.rfind("// transform", 0) == 0 && all.size() > 3) first = 3;
        std::rotate(all.begin(), all.begin() + static_cast<long>(first),
                    all.begin() + static_cast<long>(first) + 1);
        found.insert(found.end(), all.begin(), all.end());
    };
    // The entries of the layer holding the line come first, followed by every other layer's
    // entries in scene order.
    if (layer >= 0 && layer < static_cast<int>(scene.layers.size())) {
        add_layer(scene.layers[static_cast<std::size_t>(layer)]);
    }
    for (std::size_t i = 0; i < scene.layers.size(); ++i) {
        if (static_cast<int>(i) != layer) add_layer(scene.layers[i]);
    }
    return found;
}

}  // namespace

BuildLogError first_build_error(const std::string& log) {
    BuildLogError first;
    for (const std::string& raw : split_lines(log)) {
        if (raw.find("error") == std::string::npos) continue;
        // "...cl:546:31: error: message" or "error: ...cl:546:31: message"
        for (std::size_t colon = raw.find(':'); colon != std::string::npos;
             colon = raw.find(':', colon + 1)) {
            std::size_t pos = colon + 1;
            int line = read_number(raw, pos);
            if (line < 0 || pos >= raw.size() || raw[pos] != ':') continue;
            ++pos;
            int column = read_number(raw, pos);
            if (column < 0 || pos >= raw.size() || raw[pos] != ':') continue;
            std::string message = trim(raw.substr(pos + 1));
            // In the form "error: ...cl:546:31: message", the text after the location would repeat
            // the word, so it is dropped.
            if (message.rfind("error:", 0) == 0) message = trim(message.substr(6));
            return {line, column, message};
        }
        // Without a location, the text of the first erroring line is kept, so the caller still
        // gets a message.
        if (first.message.empty()) first.message = trim(raw);
    }
    return first;
}

std::string explain_build_failure(const Scene& scene, const std::string& program,
                                  const std::string& log) {
    const std::string full_log = "\nOpenCL build log:\n" + log;
    const BuildLogError error = first_build_error(log);
    if (error.line <= 0) return "OpenCL build error:\n" + log;
    const std::vector<std::string> lines = split_lines(program);
    const std::string word = quoted_identifier(error.message);
    // The first candidate section where the quoted word is found is reported in the formula's own
    // terms, with the raw log after it.
    if (!word.empty()) {
        for (const Candidate& candidate : candidates(scene, lines, error.line)) {
            if (candidate.entry->source.empty()) continue;
            for (const char* section : candidate.sections) {
                FormulaProblem problem{Severity::error, error.message, "", word};
                if (locate_problem(candidate.entry->source, section, problem).line > 0) {
                    return describe_problem(*candidate.entry, section, problem) + "\n" + full_log;
                }
            }
        }
    }
    std::string text =
        "OpenCL build error in program line " + std::to_string(error.line) + ": " + error.message;
    if (error.line <= static_cast<int>(lines.size())) {
        const std::string& generated = lines[static_cast<std::size_t>(error.line - 1)];
        text += "\n    " + generated;
        // The column is 1-based, so column - 1 spaces put the caret under the character. One past
        // the line's end is allowed, to point at a missing token.
        if (error.column > 0 && error.column <= static_cast<int>(generated.size()) + 1) {
            text += "\n    " + std::string(static_cast<std::size_t>(error.column - 1), ' ') + "^";
        }
    }
    return text + "\n" + full_log;
}

}  // namespace spirelle
