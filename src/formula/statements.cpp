// Statement translation: one section of formula text to kernel statements.
// This is the driver of every mode: it reads the block structure (if, elseif,
// else, endif, while, endwhile, repeat, until), return and print statements,
// continuation lines and comments once, decides what each declaration and
// assignment declares, and asks the mode's rules (mode.h) for the text of
// each statement: C blocks in the canonical mode (canonical.cpp), masks in
// the wide one (wide_statements.cpp).
//
// Formula variables need no declaration and may first be assigned deep
// inside a branch; OpenCL C needs each declared once, with one type, in a
// scope that covers every use. Three mechanisms bridge the gap:
//   - infer_types translates the section repeatedly (text discarded) until
//     the variable types stop changing, so every use sees the final type;
//   - translate_section declares at its top every variable first assigned
//     inside a block (hoisting);
//   - a variable first assigned at the top level is declared by that
//     assignment.
// A keyword that closes or continues another kind of block than the open
// one leaves the blocks as they are; the mode hears of it.
#include <algorithm>
#include <array>
#include <vector>

#include "formula/lines.h"
#include "formula/mode.h"
#include "formula/translator.h"
#include "formula/translator_internal.h"
#include "scene/text.h"

namespace spirelle {

namespace {

constexpr int kMaxInferenceRounds = 8;

struct TypeKeyword {
    std::string_view keyword;  // with its blank
    std::string_view kernel_type;
};

constexpr std::array<TypeKeyword, 6> kTypeKeywords = {{
    {"float ", "real_t "},
    {"double ", "real_t "},
    {"int ", "int "},
    {"complex ", "real2_t "},
    {"bool ", "int "},
    {"color ", "real4_t "},
}};

// Kernel variables of the layer function that a formula may assign but that
// are never hoisted.
constexpr std::array<std::string_view, 11> kLayerVariables = {
    "z", "c", "z_old", "color_index", "gx", "gy", "width", "height", "ox", "oy", "gradient_lut"};

ValueType kernel_value_type(std::string_view kernel_type) {
    if (kernel_type == "real2_t ") return ValueType::complex;
    if (kernel_type == "real4_t ") return ValueType::color;
    return ValueType::real;
}

std::string kernel_type_of(ValueType type) {
    if (type == ValueType::color) return "real4_t ";
    if (type == ValueType::complex) return "real2_t ";
    return "real_t ";
}

std::string zero_value(ValueType type) {
    if (type == ValueType::color) return "(real4_t)(0.0, 0.0, 0.0, 0.0)";
    if (type == ValueType::complex) return "(real2_t)(0.0, 0.0)";
    return "(real_t)0.0";
}

bool starts_with_hash(const std::string& name) { return !name.empty() && name.front() == '#'; }

bool contains_any(std::string_view text, std::string_view characters) {
    return text.find_first_of(characters) != std::string_view::npos;
}

// The predefined translation of a name is one of the kernel's own loop
// variables, which must never be redeclared.
bool names_kernel_state(const std::string& name) {
    const PredefinedSymbol* symbol = lookup_predefined(name);
    return symbol && (symbol->text == "z" || symbol->text == "z_old" || symbol->text == "iter");
}

// Lower-cased text before the first assigning "=", trimmed; empty without one.
std::string assignment_target(const std::string& text) {
    std::size_t sign = find_plain_assignment(text);
    return sign == std::string::npos ? "" : to_lower(trim(text.substr(0, sign)));
}

// The kernel variable written by a line of the hoisting scan, or "".
std::string hoisting_target(const std::string& lower) {
    std::size_t sign = find_plain_assignment(lower, true);
    if (sign == std::string::npos) return "";
    std::string target = trim(lower.substr(0, sign));
    for (const TypeKeyword& type : kTypeKeywords) {
        if (target.rfind(type.keyword, 0) == 0) {
            target = trim(target.substr(type.keyword.size()));
            break;
        }
    }
    return target;
}

bool never_hoisted(const std::string& name) {
    return starts_with_hash(name) || lookup_predefined(name) ||
           std::find(kLayerVariables.begin(), kLayerVariables.end(), name) != kLayerVariables.end();
}

// Variables first assigned inside an if, while or repeat block, in ascending
// byte order.
std::set<std::string> names_to_hoist(const std::string& normalized,
                                     const std::set<std::string>& declared) {
    std::set<std::string> seen;
    std::set<std::string> hoisted;
    int depth = 0;
    for (const std::string& raw : split_lines(normalized)) {
        std::string line = trim(raw);
        if (line.empty() || line.front() == ';') continue;
        line = to_lower(trim(line.substr(0, line.find(';'))));
        if (starts_with_word(line, "if") || starts_with_word(line, "while") || line == "repeat") {
            ++depth;
        } else if (line == "endif" || line == "endwhile" || starts_with_word(line, "until")) {
            depth = depth > 0 ? depth - 1 : 0;
        } else if (!starts_with_word(line, "elseif") && line != "else") {
            std::string target = hoisting_target(line);
            if (target.empty() || contains_any(target, " \t(){}[].,") ||
                !is_kernel_identifier(target) || never_hoisted(target) || declared.count(target) ||
                !seen.insert(target).second) {
                continue;
            }
            if (depth > 0) hoisted.insert(target);
        }
    }
    return hoisted;
}

// The statement with its continuation lines ("\" at the end) joined and its
// comment cut. Advances `index` past the lines it used.
std::string next_statement(const std::vector<std::string>& lines, std::size_t& index) {
    std::string line = trim(lines[index++]);
    while (!line.empty() && line.back() == '\\') {
        line = trim(line.substr(0, line.size() - 1));
        if (index < lines.size()) line += " " + trim(lines[index++]);
    }
    return trim(line.substr(0, line.find(';')));
}

// The colour variable with a snapshot that an assignment of #color copies
// as it stands, or "".
std::string color_override_snapshot(const std::string& statement,
                                    const std::set<std::string>& snapshots) {
    std::size_t sign = statement.find(" = ");
    if (sign == std::string::npos || trim(statement.substr(0, sign)) != "_color_override") {
        return "";
    }
    std::string source = trim(statement.substr(sign + 3));
    if (!snapshots.count(source) || contains_any(source, " \t([+-*/.,")) return "";
    return source;
}

// The kernel type of a leading type keyword and the statement after it;
// no type when there is no keyword.
std::pair<std::string, std::string> split_type_keyword(const std::string& line,
                                                       const std::string& lower) {
    for (const TypeKeyword& type : kTypeKeywords) {
        if (lower.rfind(type.keyword, 0) == 0) {
            return {std::string(type.kernel_type), trim(line.substr(type.keyword.size()))};
        }
    }
    return {"", line};
}

bool innermost_is(const std::vector<Block>& blocks, std::initializer_list<Block> kinds) {
    return !blocks.empty() && std::find(kinds.begin(), kinds.end(), blocks.back()) != kinds.end();
}

// The keywords that open and close a kind of block.
struct BlockKeywords {
    const char* opening;
    const char* closing;
};

BlockKeywords keywords_of(Block block) {
    switch (block) {
        case Block::while_block:
            return {"while", "endwhile"};
        case Block::repeat_block:
            return {"repeat", "until"};
        default:
            return {"if", "endif"};
    }
}

// A keyword that does not fit the open block: the mode hears of it, and the
// author is told, since the blocks no longer nest as written.
void unbalanced(const std::string& keyword, const std::vector<Block>& blocks, const ModeRules& mode,
                FormulaTranslator& t) {
    mode.unbalanced(t);
    std::string open = blocks.empty() ? std::string("no block is open")
                                      : std::string("the open block is '") +
                                            keywords_of(blocks.back()).opening + "'";
    t.report(Severity::warning, "'" + keyword + "' does not fit here: " + open, keyword);
}

// Ends the innermost block when it is of one of `kinds`; another kind stays
// open.
void close_block(const std::string& keyword, std::vector<Block>& blocks,
                 std::initializer_list<Block> kinds, const ModeRules& mode, FormulaTranslator& t) {
    if (innermost_is(blocks, kinds)) {
        blocks.pop_back();
    } else {
        unbalanced(keyword, blocks, mode, t);
    }
}

}  // namespace

std::string FormulaTranslator::translate_section(const std::string& section) {
    std::string normalized = normalize_statements(section);
    infer_types(section);
    rules().begin_section(*this);
    std::string out;
    for (const std::string& name : names_to_hoist(normalized, declared_vars)) {
        auto entry = var_types.find(name);
        ValueType type = entry == var_types.end() ? ValueType::real : entry->second;
        if (type == ValueType::unknown) type = ValueType::real;
        declared_vars.insert(name);
        out += rules().hoisted_declaration(*this, kernel_type_of(type), name,
                                           {zero_value(type), type});
    }
    return out + translate_statements(normalized);
}

void FormulaTranslator::infer_types(const std::string& section) {
    std::string normalized = normalize_statements(section);
    const std::set<std::string> saved_declared = declared_vars;
    const std::set<std::string> saved_typed = typed_decls;
    const std::set<std::string> saved_snapshots = color_snapshots;
    const int saved_counter = loop_guard_counter;
    const std::set<std::string> saved_integers = integer_vars;
    const int saved_temps = wide_state.temp_counter;
    const std::string saved_blocker = wide_blocker;
    const std::map<std::string, std::string> saved_kept = wide_kept;
    const PerturbedState saved_perturbed = perturbed_state;
    auto restore = [&] {
        declared_vars = saved_declared;
        typed_decls = saved_typed;
        color_snapshots = saved_snapshots;
        loop_guard_counter = saved_counter;
        // Types are not final until the last round, so what the wide form
        // could not express in an earlier one does not count.
        integer_vars = saved_integers;
        wide_state.temp_counter = saved_temps;
        wide_blocker = saved_blocker;
        wide_kept = saved_kept;
        perturbed_state = saved_perturbed;
    };
    ++inferring_;
    for (int round = 0; round < kMaxInferenceRounds; ++round) {
        std::map<std::string, ValueType> before = var_types;
        restore();
        translate_statements(normalized);
        if (var_types == before) break;
    }
    --inferring_;
    restore();
}

// statements = { statement }, one per line; comment lines and print
// statements emit nothing.
std::string FormulaTranslator::translate_statements(const std::string& normalized) {
    std::vector<std::string> lines = split_lines(normalized);
    std::vector<Block> blocks;
    // The statements that opened the blocks, for what is left open.
    std::vector<std::string> openers;
    std::string out;
    for (std::size_t index = 0; index < lines.size();) {
        std::string first = trim(lines[index]);
        if (first.empty() || first.front() == ';') {
            ++index;
            continue;
        }
        std::string line = next_statement(lines, index);
        std::string lower = to_lower(line);
        std::replace(lower.begin(), lower.end(), '\t', ' ');
        if (starts_with_word(lower, "print")) continue;
        statement_ = line;
        out += statement(line, lower, blocks);
        openers.resize(std::min(openers.size(), blocks.size()), "");
        openers.resize(blocks.size(), line);
    }
    for (std::size_t i = blocks.size(); i-- > 0;) {
        statement_ = openers[i];
        const BlockKeywords keywords = keywords_of(blocks[i]);
        report(Severity::warning,
               std::string("'") + keywords.opening + "' without '" + keywords.closing +
                   "' is closed at the end of the section",
               keywords.opening);
        out += rules().close_unfinished(*this, blocks[i]);
    }
    rules().end_statements(*this);
    return out;
}

// statement = if-chain | loop | "return" assignment | simple-statement
std::string FormulaTranslator::statement(const std::string& line, const std::string& lower,
                                         std::vector<Block>& blocks) {
    if (std::optional<std::string> out = if_chain_statement(line, lower, blocks)) return *out;
    if (std::optional<std::string> out = loop_statement(line, lower, blocks)) return *out;
    rules().begin_statement(*this, blocks.size());
    if (lower.rfind("return ", 0) == 0) {
        read_tokens(line.substr(7));
        TypedText value = translate_assignment();
        report_unread();
        return rules().return_statement(*this, value, blocks.size());
    }
    return simple_statement(line, lower);
}

// if-chain = "if" condition | "elseif" condition | "else" | "endif"
//
// The conditions of an if chain are read where the if stands, outside its
// block.
std::optional<std::string> FormulaTranslator::if_chain_statement(const std::string& line,
                                                                 const std::string& lower,
                                                                 std::vector<Block>& blocks) {
    const ModeRules& mode = rules();
    const std::size_t depth = blocks.size();
    if (starts_with_word(lower, "if")) {
        std::optional<TypedText> condition = condition_at(line.substr(2), depth);
        blocks.push_back(Block::if_block);
        return mode.open_if(*this, condition, depth);
    }
    if (starts_with_word(lower, "elseif")) {
        if (!innermost_is(blocks, {Block::if_block})) unbalanced("elseif", blocks, mode, *this);
        std::optional<TypedText> condition = condition_at(line.substr(6), depth - (depth > 0));
        return mode.next_branch(*this, condition, depth);
    }
    if (lower == "else") {
        if (innermost_is(blocks, {Block::if_block})) {
            blocks.back() = Block::if_after_else;
        } else {
            unbalanced("else", blocks, mode, *this);
        }
        return mode.last_branch(*this, depth);
    }
    if (lower == "endif") {
        close_block("endif", blocks, {Block::if_block, Block::if_after_else}, mode, *this);
        return mode.close_if(*this, depth);
    }
    return std::nullopt;
}

// loop = "while" condition | "endwhile" | "repeat" | "until" condition
//
// A loop's condition is read inside the loop, since every pass reads it
// again.
std::optional<std::string> FormulaTranslator::loop_statement(const std::string& line,
                                                             const std::string& lower,
                                                             std::vector<Block>& blocks) {
    const ModeRules& mode = rules();
    const std::size_t depth = blocks.size();
    if (starts_with_word(lower, "while")) {
        std::optional<TypedText> condition = condition_at(line.substr(5), depth + 1);
        blocks.push_back(Block::while_block);
        return mode.open_while(*this, condition, depth);
    }
    if (lower == "endwhile") {
        close_block("endwhile", blocks, {Block::while_block}, mode, *this);
        return mode.close_while(*this, depth);
    }
    if (lower == "repeat") {
        blocks.push_back(Block::repeat_block);
        return mode.open_repeat(*this, depth);
    }
    if (starts_with_word(lower, "until")) {
        close_block("until", blocks, {Block::repeat_block}, mode, *this);
        std::optional<TypedText> condition = condition_at(line.substr(5), depth);
        return mode.close_repeat(*this, condition, depth);
    }
    return std::nullopt;
}

std::optional<TypedText> FormulaTranslator::condition_at(const std::string& text,
                                                         std::size_t depth) {
    rules().begin_statement(*this, depth);
    return read_condition(text);
}

// simple-statement = [ type-keyword ] ( array-declaration | assignment | expression )
//
// What a statement declares, and the types its variables take, are the same
// in every mode; the mode writes the statement.
std::string FormulaTranslator::simple_statement(const std::string& line, const std::string& lower) {
    auto [kernel_type, text] = split_type_keyword(line, lower);
    if (!kernel_type.empty()) {
        if (std::optional<std::string> array = array_declaration(kernel_type, text)) {
            return *array;
        }
    }

    std::string target = assignment_target(text);
    bool plain_target =
        !target.empty() && !contains_any(target, " [.") && !starts_with_hash(target);
    if (plain_target) {
        assign_targets.insert(target);
        if (!kernel_type.empty() && !names_kernel_state(target)) {
            var_types[target] = kernel_value_type(kernel_type);
            typed_decls.insert(target);
        }
    }
    read_tokens(text);
    SimpleStatement statement;
    statement.statement = translate_assignment();
    report_unread();
    assign_targets.erase(target);

    statement.name = target.empty() ? to_lower(text) : target;
    statement.kernel_type = declare(kernel_type, statement.name, statement.statement.type);
    if (statement.kernel_type == "real4_t " && is_kernel_identifier(target) &&
        color_snapshots.insert(target).second) {
        declared_vars.insert(target + "_init");
        statement.snapshot = target;
    }
    if (statement.kernel_type.empty() && last_was_assignment) {
        statement.override_source =
            color_override_snapshot(statement.statement.text, color_snapshots);
    }
    return rules().simple_statement(*this, statement);
}

// The kernel type with which a statement declares `name`, "" when it
// declares nothing: a typed declaration of a name not declared yet, or the
// first assignment of an untyped variable. Records the declaration.
std::string FormulaTranslator::declare(std::string kernel_type, const std::string& name,
                                       ValueType assigned) {
    if (kernel_type.empty()) {
        if (last_was_assignment && !contains_any(name, "[") && !lookup_predefined(name) &&
            !declared_vars.count(name) && !starts_with_hash(name) && name != "color_index") {
            declared_vars.insert(name);
            if (assigned != ValueType::unknown) var_types[name] = assigned;
            return kernel_type_of(assigned);
        }
        return "";
    }
    if (contains_any(name, " ")) return kernel_type;
    const PredefinedSymbol* symbol = lookup_predefined(name);
    if (declared_vars.count(name) || (starts_with_hash(name) && symbol) ||
        names_kernel_state(name)) {
        return "";
    }
    declared_vars.insert(name);
    typed_decls.insert(name);
    var_types[name] = kernel_value_type(kernel_type);
    if (kernel_type == "int ") integer_vars.insert(name);
    return kernel_type;
}

// 'float v[10]' -> "    real_t v[(int)(10)];\n"; nullopt when `text` does
// not declare an array.
std::optional<std::string> FormulaTranslator::array_declaration(const std::string& kernel_type,
                                                                const std::string& text) {
    std::size_t open = text.find('[');
    std::size_t close = text.find(']');
    if (open == std::string::npos || close == std::string::npos || open > close) return {};
    std::size_t sign = text.find('=');
    if (sign != std::string::npos && sign < close) return {};
    std::string name = to_lower(trim(text.substr(0, open)));
    std::string size = trim(text.substr(open + 1, close - open - 1));
    if (name.empty() || size.empty() || contains_any(name, " ") || !is_kernel_identifier(name)) {
        return {};
    }

    // The size is read before the name is declared, so a size that names a
    // parameter of the same name still means the parameter.
    std::string size_text = translate_array_size(size);
    ValueType element = kernel_value_type(kernel_type);
    array_vars[name] = element;
    declared_vars.insert(name);
    typed_decls.insert(name);
    var_types[name] = element;
    // A name declared again as an array of another type holds that type
    // from here on, in its lanes as well.
    if (kernel_type == "int ") {
        integer_vars.insert(name);
    } else {
        integer_vars.erase(name);
    }
    return rules().array_declaration(*this, kernel_type, name, size_text);
}

}  // namespace spirelle
