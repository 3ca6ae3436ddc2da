// Lane values of the wide form (see lanes.h). A value whose lanes differ is
// held in parts, one lane text per component, so that every operation can be
// written component by component in the canonical expression shape; a
// constant keeps only its canonical scalar text.
#include "formula/lanes.h"

#include <algorithm>
#include <utility>

#include "formula/translator_internal.h"

namespace spirelle {

namespace {

// Component suffixes in order; components and members take the first count of them, so a complex
// uses .x and .y and a colour uses all four.
constexpr const char* kMembers[] = {".x", ".y", ".z", ".w"};

}  // namespace

bool is_wide_reserved(const std::string& name) {
    auto ends_with_text = [&](std::string_view tail) {
        return name.size() >= tail.size() &&
               name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
    };
    // The "v_t" ending covers the kernel type names realv_t, intv_t, real2v_t and real4v_t, and
    // "_v" covers helper names such as to_real_v and cplx_v.
    if (name == "_result" || name == "_done" || name == "_live" || name == "_running" ||
        name == "_inside" || name.rfind("_kept_", 0) == 0 || ends_with_text("_v") ||
        ends_with_text("v_t")) {
        return true;
    }
    // _m3, _e3, _w3, _wi3, ...: masks and temporaries.
    if (name.size() < 3 || name[0] != '_') return false;
    // The stem runs from after the underscore to the first digit, and only digits may follow.
    // "_wi3" gives stem "wi" and is reserved, "_x3" is not, "_m3a" fails the digit test, and "_3"
    // fails because its stem is empty.
    std::size_t digits = name.find_first_of("0123456789");
    if (digits == std::string::npos || digits < 2) return false;
    std::string stem = name.substr(1, digits - 1);
    bool numbered = name.find_first_not_of("0123456789", digits) == std::string::npos;
    return numbered && (stem == "m" || stem == "e" || stem[0] == 'w');
}

// Reads a run of word characters and dots, then at most one parenthesised group and a trailing
// run. "sin(a).x" and "(a+b)" are atoms, but "sin(a)*b" stops at '*' and "-1" reads nothing, so
// both fail the final length check.
bool is_atom(const std::string& text) {
    if (text.empty()) return false;
    std::size_t i = 0;
    if (text[0] == '(' || is_word_char(text[0])) {
        while (i < text.size() && (is_word_char(text[i]) || text[i] == '.')) ++i;
        if (i < text.size() && text[i] == '(') {
            int depth = 0;
            for (; i < text.size(); ++i) {
                if (text[i] == '(') ++depth;
                if (text[i] == ')' && --depth == 0) break;
            }
            // An unmatched opening parenthesis means the text is no atom.
            if (i == text.size()) return false;
            ++i;
            while (i < text.size() && (is_word_char(text[i]) || text[i] == '.')) ++i;
        }
    }
    return i == text.size();
}

bool is_integer_literal(const std::string& text) {
    // An optional leading minus, then one or more digits. The length cap of ten counts the sign,
    // so "-" and "1.0" are rejected.
    std::size_t start = !text.empty() && text[0] == '-' ? 1 : 0;
    return text.size() > start && text.size() <= 10 &&
           text.find_first_not_of("0123456789", start) == std::string::npos;
}

// An empty list counts as typed.
bool typed(std::initializer_list<const TypedText*> operands) {
    return std::all_of(operands.begin(), operands.end(),
                       [](const TypedText* v) { return v->type != ValueType::unknown; });
}

TypedText varying(TypedText result, std::vector<std::string> parts) {
    result.lanes = Lanes::varying;
    result.parts = std::move(parts);
    return result;
}

TypedText lane_values(TypedText result, Lanes lanes, std::string text) {
    result.lanes = lanes;
    result.parts = {std::move(text)};
    return result;
}

// Clearing parts leaves the canonical text as the whole value, which every reader takes for a
// uniform operand.
TypedText uniform(TypedText result, bool integer) {
    result.lanes = integer ? Lanes::uniform_int : Lanes::uniform;
    result.parts.clear();
    return result;
}

std::string real_lanes(const TypedText& v) {
    switch (v.lanes) {
        case Lanes::uniform:
        case Lanes::uniform_int:
            return v.text;
        case Lanes::integers:
            return "to_real_v(" + v.parts[0] + ")";
        case Lanes::mask:
            // Negating a mask first turns a true lane (-1) into 1, so the real value is 1.0 or
            // 0.0.
            return "to_real_v(-(" + v.parts[0] + "))";
        case Lanes::varying:
            // A real-typed varying value has a single part.
            return v.parts[0];
    }
    // Reached only for a Lanes value outside the enumerators.
    return v.text;
}

std::string real_vector(const TypedText& v) {
    // A constant gets the realv_t cast here, so select and builtins see a vector operand rather
    // than a scalar that is spread.
    return is_uniform(v) ? "(realv_t)(" + v.text + ")" : real_lanes(v);
}

std::string int_lanes(const TypedText& v) {
    switch (v.lanes) {
        case Lanes::uniform_int:
            return v.text;
        case Lanes::uniform:
            return "(intv_t)(" + v.text + ")";
        case Lanes::integers:
            return v.parts[0];
        case Lanes::mask:
            // Negation maps the -1/0 mask to 1/0.
            return "(-(" + v.parts[0] + "))";
        case Lanes::varying:
            return "to_int_v(" + v.parts[0] + ")";
    }
    return v.text;
}

std::string int_vector(const TypedText& v) {
    // A uniform real needs no extra cast here, because int_lanes already casts it to intv_t.
    return v.lanes == Lanes::uniform_int ? "(intv_t)(" + v.text + ")" : int_lanes(v);
}

std::string mask_lanes(const TypedText& v) {
    // A constant truth value picks the whole mask at once. Other parts compare against zero, which
    // yields -1/0 per lane under OpenCL vector comparison.
    if (is_uniform(v)) return "((" + v.text + ") ? (intv_t)(-1) : (intv_t)(0))";
    if (v.lanes == Lanes::mask) return v.parts[0];
    return "(" + v.parts[0] + " != 0)";
}

std::vector<std::string> components(const TypedText& v, std::size_t count) {
    if (!is_uniform(v)) return v.parts;
    std::vector<std::string> parts;
    // With count 2 and text "c", this gives "(c).x" and "(c).y". Non-uniform values return their
    // parts whatever count is.
    for (std::size_t i = 0; i < count; ++i) parts.push_back("(" + v.text + ")" + kMembers[i]);
    return parts;
}

std::vector<std::string> members(const std::string& name, std::size_t count) {
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < count; ++i) parts.push_back(name + kMembers[i]);
    return parts;
}

std::string whole_name(const std::vector<std::string>& parts) {
    // Drops the two-character suffix of the first part, so "t3.x" gives "t3". The name is only
    // returned when every part matches members of it, so {"a.x", "b.y"} gives "".
    if (parts.empty() || parts[0].size() < 3) return "";
    std::string name = parts[0].substr(0, parts[0].size() - 2);
    if (!is_kernel_identifier(name)) return "";
    return parts == members(name, parts.size()) ? name : "";
}

std::string complex_struct(const TypedText& v) {
    if (v.type == ValueType::real) return "cplx_v(" + real_lanes(v) + ", 0.0)";
    if (is_uniform(v)) return "widen2_v(" + v.text + ")";
    std::string name = whole_name(v.parts);
    // Parts that are just the members of one variable are passed as that variable, so no new
    // structure is built.
    return name.empty() ? "cplx_v(" + v.parts[0] + ", " + v.parts[1] + ")" : name;
}

std::string color_struct(const TypedText& v) {
    if (is_uniform(v)) return "widen4_v(" + v.text + ")";
    std::string name = whole_name(v.parts);
    if (!name.empty()) return name;
    return "color_v(" + v.parts[0] + ", " + v.parts[1] + ", " + v.parts[2] + ", " + v.parts[3] +
           ")";
}

void block_wide(FormulaTranslator& t, const std::string& construct) {
    // Later constructs are ignored, so the blocker names the earliest one.
    if (t.wide_blocker.empty()) t.wide_blocker = construct;
}

std::string wide_temp(FormulaTranslator& t, const std::string& type, const std::string& value) {
    // The counter is pre-incremented, so the first temporary ends in 1. Its declaration goes into
    // setup, which is emitted ahead of the current statement.
    std::string name = t.wide_temp_prefix + std::to_string(++t.wide_state.temp_counter);
    t.wide_state.setup += "    " + type + " " + name + " = " + value + ";\n";
    return name;
}

TypedText bound(FormulaTranslator& t, TypedText result, const std::string& value) {
    const bool complex = result.type == ValueType::complex;
    // Any type other than complex is bound as a colour, with four members.
    std::string name = wide_temp(t, complex ? "real2v_t" : "real4v_t", value);
    return varying(std::move(result), members(name, complex ? 2 : 4));
}

std::string current_mask(const FormulaTranslator& t) {
    // Depth 2 gives "_m2", a name is_wide_reserved keeps from formula variables.
    return "_m" + std::to_string(t.wide_state.depth);
}

}  // namespace spirelle
