// Parameter declarations and the conditions that they decide.
//
// Only two properties of a param or func block matter to rendering: "enum"
// and "default". Enumerated parameters are known before translation, so a
// chain of if/elseif/else/endif that compares them with constants is folded
// here and never reaches the kernel; everything else is left to run time.
#include "formula/declarations.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "formula/lines.h"
#include "scene/text.h"

namespace spirelle {

namespace {

// Tried in this order; each includes its trailing blank.
const char* const kTypeKeywords[] = {"complex ", "float ", "int ", "bool ", "color "};

// The keyword that starts the text, or nullptr.
const char* leading_type_keyword(const std::string& text) {
    // Each keyword ends with a blank, so a word that only begins with one, such as "integer" or
    // "colorful", does not match.
    for (const char* keyword : kTypeKeywords) {
        if (starts_with(text, keyword)) return keyword;
    }
    return nullptr;
}

// The texts between pairs of double quotes; an unpaired last quote is ignored.
std::vector<std::string> quoted_runs(const std::string& text) {
    // Each pair of quotes yields one run, so `enum = "Off" "On"` gives {"Off", "On"}, and `""`
    // gives an empty run.
    std::vector<std::string> runs;
    size_t pos = 0;
    for (;;) {
        size_t open = text.find('"', pos);
        if (open == std::string::npos) break;
        size_t close = text.find('"', open + 1);
        if (close == std::string::npos) break;
        runs.push_back(text.substr(open + 1, close - open - 1));
        // The search goes on after the closing quote, so a closing quote never opens the next run.
        pos = close + 1;
    }
    return runs;
}

// A parameter without enumerated values has no declaration, so that it
// never decides a condition.
void set_enumeration(ParamDecls& decls, const std::string& name, const std::string& line) {
    // An enum line with no quoted values leaves any earlier declaration of the name as it was; a
    // later one with values replaces it.
    std::vector<std::string> values = quoted_runs(line);
    if (!values.empty()) decls[name] = std::move(values);
}

// The value of a "default" line: quotes removed, and a complex pair "(a, b)"
// written as "a/b" like complex values in parameter files.
std::string default_value(const std::string& line) {
    // Skips the seven characters of "default"; callers pass only lines that start with it.
    std::string value = trim(line.substr(7));
    if (starts_with(value, "=")) value = trim(value.substr(1));
    // Values of zero or one character are returned as they are, so a lone quote is not taken as
    // both the opening and the closing quote.
    if (value.size() <= 1) return value;
    if (value.front() == '"' && value.back() == '"') return value.substr(1, value.size() - 2);
    size_t comma = value.find(',');
    // For "(1, 2)" the comma is at 2, so the real part is the text from 1 to 2 ("1") and the
    // imaginary part the text from 3 up to the ")" (" 2"), giving "1/2".
    if (value.front() == '(' && value.back() == ')' && comma != std::string::npos) {
        return trim(value.substr(1, comma - 1)) + "/" +
               trim(value.substr(comma + 1, value.size() - comma - 2));
    }
    return value;
}

// The name of a "param NAME" or "func NAME" line, without "@".
std::string declared_name(const std::string& line) {
    // The name is the word after the first blank, cut at the next blank, so "param @iter" gives
    // "iter" and "func fn1" gives "fn1".
    std::string rest = trim(line.substr(line.find(' ') + 1));
    rest = rest.substr(0, rest.find(' '));
    if (starts_with(rest, "@")) rest.erase(0, 1);
    return rest;
}

}  // namespace

// `current` names the open param or func block and is empty outside one. `pending_enum` gathers an
// enum line continued with "\" until its last line arrives.
void parse_default_section(const std::string& text, ParamDecls& decls, ParamDefaults& defaults) {
    std::string current;
    std::string pending_enum;
    bool continuing_enum = false;
    for (const std::string& line : split_lines(text)) {
        std::string t = trim(line);
        if (t.empty()) continue;
        // Continuation lines are appended whatever they say; they are never checked for keywords
        // such as "endparam".
        if (continuing_enum) {
            if (ends_with(t, '\\')) {
                pending_enum += " " + trim(t.substr(0, t.size() - 1));
                continue;
            }
            pending_enum += " " + t;
            continuing_enum = false;
            if (!current.empty()) set_enumeration(decls, current, pending_enum);
            continue;
        }
        // `lower` is used to match keywords; `orig` keeps the author's case for names and values.
        std::string lower = to_lower(t);
        std::string orig = t;
        // A leading type is stripped from both copies, so "int param @n" is read as "param @n".
        if (const char* keyword = leading_type_keyword(lower)) {
            size_t length = std::char_traits<char>::length(keyword);
            lower.erase(0, length);
            orig.erase(0, length);
        }
        if (starts_with(lower, "param ") || starts_with(lower, "func ")) {
            current = declared_name(orig);
        } else if (lower == "endparam" || lower == "endfunc") {
            current.clear();
        } else if (!current.empty() && starts_with(lower, "enum")) {
            if (ends_with(orig, '\\')) {
                pending_enum = trim(orig.substr(0, orig.size() - 1));
                continuing_enum = true;
            } else {
                set_enumeration(decls, current, orig);
            }
        } else if (!current.empty() && starts_with(lower, "default")) {
            // emplace keeps the first default given for a name; later default lines for it are
            // ignored.
            defaults.emplace(current, default_value(orig));
        }
    }
    // An enumerated parameter with no default line gets its first value. Because emplace does not
    // overwrite, an explicit default wins, and so does one already in `defaults` on entry.
    for (const auto& [name, values] : decls) {
        if (!values.empty()) defaults.emplace(name, values.front());
    }
}

void merge_defaults(const ParamDefaults& defaults, ParamValues& values) {
    // Keys are lowered and emplace does not overwrite, so a value already set wins: defaults
    // {"Mode": "Off"} with values {"mode": "On"} keep "On".
    for (const auto& [name, value] : defaults) values.emplace(to_lower(name), value);
}

// [SECTION] Deciding conditions

namespace {

// Declared names keep their case, so each one is lowered and compared in turn; the first match in
// map order wins.
const std::vector<std::string>* find_decl(const std::string& name, const ParamDecls& decls) {
    std::string key = to_lower(name);
    for (const auto& [declared, values] : decls) {
        if (to_lower(declared) == key) return &values;
    }
    return nullptr;
}

// Returns the index of the first label equal to `wanted` ignoring case, or -1 when none is.
int position_ignoring_case(const std::vector<std::string>& values, const std::string& wanted) {
    std::string key = to_lower(wanted);
    for (size_t i = 0; i < values.size(); ++i) {
        if (to_lower(values[i]) == key) return static_cast<int>(i);
    }
    return -1;
}

// True when the first "(" is closed by the last ")" rather than earlier.
bool enclosed_in_matching_parens(const std::string& text) {
    // "(a) || (b)" fails because its first ")" brings the depth to zero before the end, so its
    // outer parentheses are kept; "((a))" passes.
    if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && --depth == 0) return i + 1 == text.size();
    }
    return false;
}

// Splits only at a "||" outside all parentheses: "(a || b) || c" gives "(a || b) " and " c". A
// stray ")" never makes the depth negative.
std::vector<std::string> split_at_or(const std::string& text) {
    std::vector<std::string> parts;
    int depth = 0;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '(') ++depth;
        if (text[i] == ')' && depth > 0) --depth;
        if (depth == 0 && text.compare(i, 2, "||") == 0) {
            parts.push_back(text.substr(start, i - start));
            start = i + 2;
            // Together with the loop's own step, this moves past both characters of "||".
            ++i;
        }
    }
    parts.push_back(text.substr(start));
    return parts;
}

bool is_decimal_integer(const std::string& text) {
    // An optional sign followed by at least one digit; "", "+" and "-" are rejected.
    size_t digits = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
    if (digits == text.size()) return false;
    return text.find_first_not_of("0123456789", digits) == std::string::npos;
}

// "@name == 2" or "@name == \"label\""; undecided for anything else.
StaticCondition evaluate_comparison(std::string part, const ParamValues& values,
                                    const ParamDecls& decls) {
    part = trim(part);
    // Up to four layers are stripped, looking only at the first and last characters.
    for (int i = 0; i < 4 && part.size() >= 2 && part.front() == '(' && part.back() == ')'; ++i) {
        part = trim(part.substr(1, part.size() - 2));
    }
    // The name runs from the first "@" to the next "==" after it. "<=", "!=" and "&&" never give a
    // decided result: "@a == 2 && @b == 1" leaves the right side "2 && @b == 1", which is not an
    // integer.
    size_t at = part.find('@');
    size_t eq = at == std::string::npos ? at : part.find("==", at);
    if (eq == std::string::npos) return {};
    std::string name = trim(part.substr(at + 1, eq - at - 1));
    std::string rhs = trim(part.substr(eq + 2));
    int current = enum_index(name, values, decls);

    if (starts_with(rhs, "\"")) {
        // The right side must be exactly one quoted label: `"On"` qualifies, `"a" "b"` does not,
        // because its second quote is not the last character.
        bool one_label = rhs.size() >= 2 && rhs.back() == '"' && rhs.find('"', 1) == rhs.size() - 1;
        if (!one_label) return {};
        const std::vector<std::string>* decl = find_decl(name, decls);
        int label = decl ? position_ignoring_case(*decl, rhs.substr(1, rhs.size() - 2)) : -1;
        // A comparison with a label is always decided. With labels {"Off", "On"} and value "on",
        // the index is 1 and `"ON"` is at 1, so the result is true. An unknown label or value
        // gives false.
        return {true, current >= 0 && label >= 0 && current == label};
    }
    // A numeric comparison is decided only when the parameter's index is known.
    if (!is_decimal_integer(rhs) || current < 0) return {};
    return {true, std::strtoll(rhs.c_str(), nullptr, 10) == current};
}

}  // namespace

// The value is first looked up among the labels. Only when it is none of them is it read as a
// number, so with labels {"Off", "On"} the value "1" gives 1. Digits followed by other text still
// give their number.
int enum_index(const std::string& name, const ParamValues& values, const ParamDecls& decls) {
    auto value = values.find(to_lower(name));
    const std::vector<std::string>* decl = find_decl(name, decls);
    if (value == values.end() || decl == nullptr) return -1;
    int position = position_ignoring_case(*decl, value->second);
    if (position >= 0) return position;
    const char* begin = value->second.c_str();
    char* end = nullptr;
    errno = 0;
    long number = std::strtol(begin, &end, 10);
    // The range check matters where long is wider than int; no digits or an overflow gives -1.
    if (end == begin || errno == ERANGE || number < INT_MIN || number > INT_MAX) return -1;
    return static_cast<int>(number);
}

StaticCondition evaluate_static_condition(const std::string& condition, const ParamValues& values,
                                          const ParamDecls& decls) {
    std::string text = trim(condition);
    // Only parentheses that truly enclose the whole text are stripped, at most four layers.
    for (int i = 0; i < 4 && enclosed_in_matching_parens(text); ++i) {
        text = trim(text.substr(1, text.size() - 2));
    }
    // The result starts as decided and false so that the OR of the parts can build on it.
    StaticCondition result{true, false};
    for (const std::string& part : split_at_or(text)) {
        StaticCondition comparison = evaluate_comparison(part, values, decls);
        // One undecided part leaves the whole condition to run time, even when another part is
        // already true.
        if (!comparison.decided) return {};
        result.value = result.value || comparison.value;
    }
    return result;
}

// [SECTION] Folding

namespace {

// `decided` means the chain is folded here. `active` means the current branch is kept. `taken`
// means some branch was already chosen, so later ones are dropped.
struct StaticIfFrame {
    bool decided = false;
    bool active = true;
    bool taken = false;
    bool outer_emitting = true;  // every frame below this one is emitting
};

class FoldStack {
  public:
    bool empty() const { return frames_.empty(); }
    StaticIfFrame& top() { return frames_.back(); }
    void pop() { frames_.pop_back(); }

    bool emitting() const {
        if (frames_.empty()) return true;
        const StaticIfFrame& f = frames_.back();
        // An undecided frame emits whenever its surroundings do; a decided one emits only inside
        // its active branch.
        return f.outer_emitting && !(f.decided && !f.active);
    }

    void push(bool decided, bool active, bool taken) {
        // The snapshot is taken before the push, so it describes the frames below.
        frames_.push_back({decided, active, taken, emitting()});
    }

  private:
    std::vector<StaticIfFrame> frames_;
};

// The keyword must stand alone or be followed by a blank or ";": "else ;x" and "endif" match,
// "elsewhere" does not.
bool is_keyword_line(const std::string& lower, const char* keyword) {
    size_t n = std::char_traits<char>::length(keyword);
    return lower.compare(0, n, keyword) == 0 &&
           (lower.size() == n || lower[n] == ' ' || lower[n] == ';');
}

// Text must follow the keyword after a blank or "(": "if(x)" matches, while a bare "if" and "ifx"
// do not.
bool opens_with(const std::string& lower, const char* keyword) {
    size_t n = std::char_traits<char>::length(keyword);
    return lower.compare(0, n, keyword) == 0 && lower.size() > n &&
           (lower[n] == ' ' || lower[n] == '(');
}

// "elseif cond" rewritten as "if cond", keeping the indentation.
std::string elseif_as_if(const std::string& raw) {
    size_t keyword = raw.find_first_not_of(" \t\r\n");
    // Skips the six letters of "elseif": "  elseif @a == 1" becomes "  if @a == 1".
    return raw.substr(0, keyword) + "if" + raw.substr(keyword + 6);
}

}  // namespace

namespace {

// One statement with its continuation lines ("\" at the end) joined: the
// raw text, indentation kept, and its trimmed form. Advances `i` to the last
// line it used.
std::pair<std::string, std::string> logical_line(const std::vector<std::string>& lines, size_t& i) {
    std::string raw = lines[i];
    std::string t = trim(raw);
    // Erasing from the last "\" also drops whatever blanks follow it in `raw`. A "\" on the final
    // line is removed and the loop stops. The lines "a = b + \" and "  c" give "a = b + c".
    while (ends_with(t, '\\')) {
        t = trim(t.substr(0, t.size() - 1));
        raw.erase(raw.rfind('\\'));
        if (i + 1 >= lines.size()) break;
        ++i;
        t += " " + trim(lines[i]);
        raw += " " + lines[i];
    }
    return {raw, t};
}

// Folds the if chains whose conditions the parameters decide, line by line.
class StaticFolder {
  public:
    StaticFolder(const ParamValues& values, const ParamDecls& decls)
        : values_(values), decls_(decls) {}

    void line(const std::string& raw, const std::string& t) {
        const std::string lower = to_lower(t);
        if (opens_with(lower, "if")) {
            if_line(raw, t);
        } else if (opens_with(lower, "elseif")) {
            elseif_line(raw, t);
        } else if (is_keyword_line(lower, "else")) {
            else_line(raw);
        } else if (is_keyword_line(lower, "endif")) {
            endif_line(raw);
        } else {
            emit(raw);
        }
    }

    std::string text() const { return out_; }

  private:
    void emit(const std::string& line) {
        if (stack_.emitting()) out_ += line + "\n";
    }

    void if_line(const std::string& raw, const std::string& t) {
        StaticCondition c = evaluate_static_condition(t.substr(2), values_, decls_);
        if (c.decided) {
            // A decided if nested in dropped code is never on, so all of its branches stay
            // dropped.
            bool on = stack_.emitting() && c.value;
            stack_.push(true, on, on);
        } else {
            // An undecided if is written out and pushed as undecided, so its elseif, else and
            // endif lines are written too.
            emit(raw);
            stack_.push(false, true, false);
        }
    }

    void elseif_line(const std::string& raw, const std::string& t) {
        if (stack_.empty() || !stack_.top().decided) return emit(raw);
        StaticIfFrame& top = stack_.top();
        // Once a branch is taken, or the whole chain lies in dropped code, the remaining branches
        // are dropped without being evaluated.
        if (top.taken || !top.outer_emitting) {
            top.active = false;
            return;
        }
        StaticCondition c = evaluate_static_condition(t.substr(6), values_, decls_);
        if (c.decided) {
            // A false elseif leaves both flags false, so later branches still get their chance.
            top.active = top.taken = c.value;
        } else {
            // Nothing before this branch ran, so the rest of the chain
            // becomes a run-time chain starting here.
            top = {false, true, false, true};
            emit(elseif_as_if(raw));
        }
    }

    void else_line(const std::string& raw) {
        if (stack_.empty() || !stack_.top().decided) return emit(raw);
        StaticIfFrame& top = stack_.top();
        // else is kept only when no earlier branch was taken and the chain's surroundings emit.
        top.active = !top.taken && top.outer_emitting;
        top.taken = top.taken || top.active;
    }

    void endif_line(const std::string& raw) {
        // An endif with no open if is dropped.
        if (stack_.empty()) return;
        // The frame is copied because popping destroys the reference.
        StaticIfFrame top = stack_.top();
        stack_.pop();
        // A folded chain loses its endif along with its if.
        if (!top.decided) emit(raw);
    }

    const ParamValues& values_;
    const ParamDecls& decls_;
    FoldStack stack_;
    std::string out_;
};

}  // namespace

std::string fold_static_conditions(const std::string& text, const ParamValues& values,
                                   const ParamDecls& decls) {
    std::vector<std::string> lines = split_lines(text);
    StaticFolder folder(values, decls);
    // logical_line advances `i` past any continuation lines, so each statement is handled once and
    // written out as one line.
    for (size_t i = 0; i < lines.size(); ++i) {
        auto [raw, t] = logical_line(lines, i);
        folder.line(raw, t);
    }
    return folder.text();
}

// [SECTION] User functions

namespace {

// The function that a "func name(type a, type b)" line opens.
UserFunction open_function(const std::string& line, const std::string& return_type) {
    UserFunction function;
    function.return_type = return_type;
    // Skips "func "; callers ensure the line has a "(".
    std::string rest = trim(line.substr(5));
    size_t open = rest.find('(');
    function.name = to_lower(trim(rest.substr(0, open)));
    // With no ")" after the "(", everything after the "(" is taken as the parameter list.
    size_t close = rest.rfind(')');
    std::string list = close == std::string::npos || close < open
                           ? rest.substr(open + 1)
                           : rest.substr(open + 1, close - open - 1);
    size_t start = 0;
    // Using "<=" lets the piece after the last comma be read. Empty pieces, and pieces without a
    // blank, are skipped.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        std::string piece = trim(list.substr(start, comma - start));
        start = comma + 1;
        if (starts_with(piece, "const ")) piece = trim(piece.substr(6));
        // The split is at the last blank: "const complex a" gives type "complex" and name "a".
        size_t blank = piece.rfind(' ');
        if (piece.empty() || blank == std::string::npos) continue;
        function.params.push_back({trim(piece.substr(0, blank)), trim(piece.substr(blank + 1))});
    }
    return function;
}

}  // namespace

// Lines between a func line and "endfunc" go to the function's body, trimmed, with continuations
// joined. All other lines go to the returned text, and a function with no type keyword returns
// "complex".
std::string extract_user_functions(const std::string& init, std::vector<UserFunction>& functions) {
    std::vector<std::string> lines = split_lines(init);
    std::string out;
    bool inside = false;
    UserFunction current;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string t = logical_line(lines, i).second;
        if (inside) {
            // Only the exact text "endfunc" closes a function. A function whose endfunc never
            // comes is not added.
            if (t == "endfunc") {
                functions.push_back(std::move(current));
                inside = false;
            } else {
                current.body += t + "\n";
            }
            continue;
        }
        std::string rest = t;
        std::string return_type = "complex";
        // `t` is not lowered, so only lower-case type keywords are recognized.
        if (const char* keyword = leading_type_keyword(t)) {
            return_type = keyword;
            return_type.pop_back();
            // "float func f(x)" gives return type "float" and rest "func f(x)".
            rest = trim(t.substr(return_type.size() + 1));
        }
        // A "func" line without "(" stays in the returned text.
        if (starts_with(rest, "func ") && rest.find('(') != std::string::npos) {
            current = open_function(rest, return_type);
            inside = true;
            continue;
        }
        out += t + "\n";
    }
    return out;
}

}  // namespace spirelle
