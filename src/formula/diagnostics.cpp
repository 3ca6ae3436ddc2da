// Placing a translator's problem at the author's line.
//
// The section is read again from the entry text with the section reader's
// own label rule, counting every line (blank and comment lines too), so the
// number is the one the author counts from the label. The line is the first
// one of the section that holds the problem's name as a whole word,
// preferring one whose code is part of the statement the translator read
// (a statement continued over several lines, or one of two lines naming the
// same function).
#include "formula/diagnostics.h"

#include <algorithm>
#include <cctype>

#include "formula/lines.h"
#include "formula/sections.h"
#include "scene/text.h"

namespace spirelle {

namespace {

bool is_name_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '#' || c == '@';
}

// Where `word` stands in `lower_line` as a whole word; npos when it does not.
std::size_t find_word(const std::string& lower_line, const std::string& word) {
    if (word.empty()) return std::string::npos;
    for (std::size_t pos = lower_line.find(word); pos != std::string::npos;
         pos = lower_line.find(word, pos + 1)) {
        const std::size_t end = pos + word.size();
        const bool starts =
            pos == 0 || !is_name_char(lower_line[pos - 1]) || !is_name_char(word[0]);
        const bool ends = end >= lower_line.size() || !is_name_char(lower_line[end]) ||
                          !is_name_char(word.back());
        if (starts && ends) return pos;
    }
    return std::string::npos;
}

std::string without_blanks(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c != ' ' && c != '\t' && c != '\r') out += c;
    }
    return out;
}

// The code of a line: lower case, its comment cut.
std::string code_of(const std::string& line) { return to_lower(line.substr(0, line.find(';'))); }

struct SectionLine {
    int number = 0;
    std::string text;
};

// Every line under the section's labels, numbered from its label.
std::vector<SectionLine> lines_of_section(const std::string& entry_text,
                                          const std::string& section) {
    std::vector<SectionLine> lines;
    bool inside = false;
    int number = 0;
    for (const std::string& raw : split_lines(entry_text)) {
        const std::string line = trim(raw);
        if (!line.empty() && line[0] != ';') {
            if (std::optional<std::string> label = section_label(line)) {
                inside = *label == section;
                number = 0;
                continue;
            }
        }
        ++number;
        if (inside) lines.push_back({number, raw});
    }
    return lines;
}

// Control characters would reach the terminal; a tab becomes one blank so
// that the caret stays under its column.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) c = ' ';
    }
    return out;
}

}  // namespace

SourcePlace locate_problem(const std::string& entry_text, const std::string& section,
                           const FormulaProblem& problem) {
    const std::vector<SectionLine> lines = lines_of_section(entry_text, section);
    const std::string statement = without_blanks(to_lower(problem.statement));
    const std::string word = to_lower(problem.word);
    auto part_of_statement = [&](const SectionLine& line) {
        const std::string code = without_blanks(trim(code_of(line.text)));
        const std::string joined =
            code.empty() || code.back() != '\\' ? code : code.substr(0, code.size() - 1);
        return !joined.empty() && statement.find(joined) != std::string::npos;
    };
    const SectionLine* chosen = nullptr;
    for (const SectionLine& line : lines) {
        const bool named = word.empty() || find_word(code_of(line.text), word) != std::string::npos;
        if (!named) continue;
        if (part_of_statement(line)) {
            chosen = &line;
            break;
        }
        if (!chosen && !word.empty()) chosen = &line;
    }
    if (!chosen) return {};
    SourcePlace place{chosen->number, 0, chosen->text};
    std::size_t column = find_word(code_of(chosen->text), word);
    if (column == std::string::npos) column = chosen->text.find_first_not_of(" \t");
    place.column = column == std::string::npos ? 1 : static_cast<int>(column) + 1;
    return place;
}

std::string describe_problem(const FormulaEntry& entry, const std::string& section,
                             const FormulaProblem& problem) {
    const SourcePlace place = locate_problem(entry.source, section, problem);
    std::string where = entry.filename.empty() ? entry.entry : entry.filename + ":" + entry.entry;
    std::string text = printable(where) + ", " + section;
    if (place.line > 0) text += " line " + std::to_string(place.line);
    text += ": ";
    if (problem.severity == Severity::warning) text += "warning: ";
    text += printable(problem.message);
    if (place.line > 0) {
        text += "\n    " + printable(place.text) + "\n    " +
                std::string(static_cast<std::size_t>(place.column - 1), ' ') + "^";
    }
    return text;
}

std::string summary_line(const std::string& message) {
    return message.substr(0, message.find('\n'));
}

}  // namespace spirelle
