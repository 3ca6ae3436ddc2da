// The wide rules of statements (beside statements.cpp, whose driver reads the
// block structure and calls them): statements assign only in the lanes of
// the current mask, _m0 at the top of a section and _m1, _m2, ... in nested
// blocks. An if chain keeps the lanes no branch has taken yet in _e<depth>; a
// loop runs while any lane still runs it, with the canonical loop guard; a
// user function takes its caller's mask and gathers its result in _result,
// retiring lanes as they return.
//
// The formula's loop section runs ahead of its mask: outside loops its
// statements assign in every lane, so that no mask stands in the chain of
// values from one iteration to the next (a masked update there would make
// every iteration wait for the bailout test of the one before). The layer
// function keeps each lane's values of the variables that outlive the
// section (wide_kept) as the lane's iterations end.
#include <utility>

#include "formula/lanes.h"
#include "formula/translator_internal.h"
#include "formula/wide.h"

namespace spirelle {

namespace {

std::string mask(std::size_t depth) { return "_m" + std::to_string(depth); }
std::string rest(std::size_t depth) { return "_e" + std::to_string(depth); }

// The mask a new block starts from. Ahead of its mask, a speculative
// section's branches take every lane in the image (whose values it keeps
// apart), its loops only the lanes still iterating.
std::string parent(const FormulaTranslator& t, std::size_t depth, bool loop) {
    if (!t.wide_speculative) return mask(depth);
    if (depth == 0) return loop ? mask(0) : std::string("_live");
    return loop ? mask(depth) + " & " + mask(0) : mask(depth);
}

// The mask of a condition; a blank one holds in no lane.
std::string condition_mask(FormulaTranslator& t, const std::optional<TypedText>& condition) {
    if (!condition) return "(intv_t)(0)";
    if (!typed({&*condition}) || condition->type != ValueType::real) {
        block_wide(t, condition->type == ValueType::unknown ? "an expression of unknown type"
                                                            : "a complex or colour truth value");
        return "(intv_t)(0)";
    }
    return mask_lanes(*condition);
}

// The guard of a new loop, or "" with unbounded loops.
std::string next_guard(FormulaTranslator& t) {
    return t.bounded_loops ? next_loop_guard(t) : std::string();
}

// A real spread over every component, as in the canonical form.
std::string spread(const std::string& lanes, bool complex) {
    if (complex) return "cplx_v(" + lanes + ", " + lanes + ")";
    return "color_v(" + lanes + ", " + lanes + ", " + lanes + ", " + lanes + ")";
}

std::string declaration(FormulaTranslator& t, const std::string& kernel_type,
                        const std::string& name) {
    if (!is_kernel_identifier(name) || is_wide_reserved(name)) {
        block_wide(t, "a variable name the wide program uses itself");
        return "";
    }
    if (kernel_type == "int ") return "    intv_t " + name + " = (intv_t)0;\n";
    if (kernel_type == "real2_t ") return "    real2v_t " + name + " = cplx_v(0.0, 0.0);\n";
    if (kernel_type == "real4_t ") {
        return "    real4v_t " + name + " = color_v(0.0, 0.0, 0.0, 0.0);\n";
    }
    return "    realv_t " + name + " = (realv_t)0.0;\n";
}

// An array element stores in the lanes of the mask, also at the top level
// of a speculative section: the array then needs no kept copy.
std::string element_store(FormulaTranslator& t,
                          const FormulaTranslator::WideState::Element& element,
                          const TypedText& target, const TypedText& value,
                          const std::string& mask) {
    std::string stored, suffix;
    if (target.type == ValueType::complex || target.type == ValueType::color) {
        bool complex = target.type == ValueType::complex;
        if (value.type != ValueType::real && value.type != target.type) {
            block_wide(t, "an assignment of another type");
            return "";
        }
        if (value.type == ValueType::real) {
            stored = spread(real_vector(value), complex);
        } else {
            stored = complex ? complex_struct(value) : color_struct(value);
        }
        suffix = complex ? "2_v(" : "4_v(";
    } else if (value.type != ValueType::real) {
        block_wide(t, "an assignment of another type");
        return "";
    } else if (target.lanes == Lanes::integers) {
        stored = int_vector(value);
        suffix = "_int_v(";
    } else {
        stored = real_vector(value);
        suffix = "_v(";
    }
    if (element.uniform) {
        return "    " + target.text + " = blend" + suffix + target.text + ", " + stored + ", " +
               mask + ");\n";
    }
    const std::string& a = element.array;
    return "    scatter" + suffix + a + ", (int)(sizeof(" + a + ") / sizeof(" + a + "[0])), " +
           element.index + ", " + stored + ", " + mask + ");\n";
}

// How a variable of the target's kind is stored: its name, wide kernel type
// and blend function, and the value's lanes as that type; nullopt when the
// target is no variable the value can be stored in.
struct Store {
    std::string name, type, blend, stored;
};

std::optional<Store> variable_store(const TypedText& target, const TypedText& value) {
    if (target.type == ValueType::complex || target.type == ValueType::color) {
        const bool complex = target.type == ValueType::complex;
        std::string name = whole_name(target.parts);
        if (name.empty() || value.type == (complex ? ValueType::color : ValueType::complex)) {
            return std::nullopt;
        }
        std::string stored = value.type == ValueType::real ? spread(real_vector(value), complex)
                             : complex                     ? complex_struct(value)
                                                           : color_struct(value);
        return Store{name, complex ? "real2v_t" : "real4v_t", complex ? "blend2_v(" : "blend4_v(",
                     stored};
    }
    const std::string& name = target.parts[0];
    if (!is_kernel_identifier(name) || value.type != ValueType::real) return std::nullopt;
    if (target.lanes == Lanes::integers) {
        return Store{name, "intv_t", "blend_int_v(", int_vector(value)};
    }
    return Store{name, "realv_t", "blend_v(", real_vector(value)};
}

// target = value in the lanes of `mask`; in every lane at the top level of
// a speculative section.
std::string masked_store(FormulaTranslator& t, const TypedText& target, const TypedText& value,
                         const std::string& mask) {
    if (!typed({&value}) || target.lanes == Lanes::uniform || target.lanes == Lanes::uniform_int ||
        target.lanes == Lanes::mask || target.parts.empty()) {
        block_wide(t, "an assignment to something other than a variable");
        return "";
    }
    auto element = t.wide_state.elements.find(target.text);
    if (element != t.wide_state.elements.end()) {
        return element_store(t, element->second, target, value, mask);
    }
    std::optional<Store> store = variable_store(target, value);
    if (!store) {
        block_wide(t, "an assignment to something other than a variable");
        return "";
    }
    const std::string& name = store->name;
    if (t.wide_speculative) {
        // Kept lane by lane when it outlives the section.
        if (t.wide_state.declared_before.count(name) || !t.declared_vars.count(name)) {
            t.wide_kept[name] = store->type;
        }
        if (mask == "_m0") return "    " + name + " = " + store->stored + ";\n";
    }
    return "    " + name + " = " + store->blend + name + ", " + store->stored + ", " + mask +
           ");\n";
}

// The variable `name` of `type` as an assignment's target.
TypedText variable(FormulaTranslator& t, const std::string& name, ValueType type) {
    return wide_rules().name(t, {name, type}, name);
}

// The _result of a user function: the lanes its returns gather in.
TypedText result_variable(const std::string& kernel_type) {
    if (kernel_type == "real2_t ") {
        return {"_result", ValueType::complex, Lanes::varying, members("_result", 2)};
    }
    if (kernel_type == "real4_t ") {
        return {"_result", ValueType::color, Lanes::varying, members("_result", 4)};
    }
    Lanes lanes = kernel_type == "int " ? Lanes::integers : Lanes::varying;
    return {"_result", ValueType::real, lanes, {"_result"}};
}

}  // namespace

std::string FormulaTranslator::take_wide_setup() { return std::exchange(wide_state.setup, {}); }

FormulaTranslator::WideCondition FormulaTranslator::translate_wide_condition(
    const std::string& text) {
    wide_state.setup.clear();
    statement_ = text;
    std::optional<TypedText> condition = read_condition(text);
    WideCondition result;
    result.mask = condition_mask(*this, condition);
    result.setup = take_wide_setup();
    return result;
}

void WideRules::begin_section(FormulaTranslator& t) const {
    t.wide_state.declared_before = t.declared_vars;
}

// A zero in the lanes of the section's mask: a coloring's loop code starts
// every iteration from it, as the canonical form does once the coloring's
// declarations have moved to its init code.
std::string WideRules::hoisted_declaration(FormulaTranslator& t, const std::string& kernel_type,
                                           const std::string& name, const TypedText& zero) const {
    std::string out = declaration(t, kernel_type, name);
    return out + masked_store(t, variable(t, name, zero.type), zero, current_mask(t));
}

void WideRules::begin_statement(FormulaTranslator& t, std::size_t depth) const {
    t.wide_state.depth = static_cast<int>(depth);
    t.wide_state.setup.clear();
    t.wide_state.elements.clear();
}

std::string WideRules::open_if(FormulaTranslator& t, const std::optional<TypedText>& condition,
                               std::size_t depth) const {
    std::string test = condition_mask(t, condition);
    std::string setup = t.take_wide_setup();
    const std::size_t d = depth + 1;
    return "    {\n    intv_t " + rest(d) + " = " + parent(t, depth, false) + ";\n" + setup +
           "    intv_t " + mask(d) + " = " + rest(d) + " & " + test + ";\n    " + rest(d) + " = " +
           rest(d) + " & ~" + mask(d) + ";\n    if (any(" + mask(d) + ")) {\n";
}

std::string WideRules::next_branch(FormulaTranslator& t, const std::optional<TypedText>& condition,
                                   std::size_t depth) const {
    std::string test = condition_mask(t, condition);
    std::string setup = t.take_wide_setup();
    return "    }\n" + setup + "    " + mask(depth) + " = " + rest(depth) + " & " + test +
           ";\n    " + rest(depth) + " = " + rest(depth) + " & ~" + mask(depth) +
           ";\n    if (any(" + mask(depth) + ")) {\n";
}

std::string WideRules::last_branch(FormulaTranslator&, std::size_t depth) const {
    return "    }\n    " + mask(depth) + " = " + rest(depth) + ";\n    if (any(" + mask(depth) +
           ")) {\n";
}

std::string WideRules::close_if(FormulaTranslator&, std::size_t) const { return "    }\n    }\n"; }

std::string WideRules::open_while(FormulaTranslator& t, const std::optional<TypedText>& condition,
                                  std::size_t depth) const {
    std::string test = condition_mask(t, condition);
    std::string setup = t.take_wide_setup();
    const std::size_t d = depth + 1;
    std::string guard = next_guard(t);
    std::string out = "    {\n";
    if (!guard.empty()) out += "    int " + guard + " = 0;\n";
    out += "    intv_t " + mask(d) + " = " + parent(t, depth, true) + ";\n    while (1) {\n" +
           setup + "    " + mask(d) + " = " + mask(d) + " & " + test + ";\n    if (!any(" +
           mask(d) + ")";
    if (!guard.empty()) out += " || !(" + guard + "++ < MAX_FORMULA_LOOP_ITERS)";
    return out + ") break;\n";
}

std::string WideRules::close_while(FormulaTranslator&, std::size_t) const { return "    }}\n"; }

std::string WideRules::open_repeat(FormulaTranslator& t, std::size_t depth) const {
    const std::size_t d = depth + 1;
    std::string guard = next_guard(t);
    std::string out = "    {\n";
    if (!guard.empty()) out += "    int " + guard + " = 0;\n";
    out += "    intv_t " + mask(d) + " = " + parent(t, depth, true) + ";\n    do {\n";
    if (!guard.empty()) out += "    if (" + guard + "++ >= MAX_FORMULA_LOOP_ITERS) break;\n";
    return out;
}

std::string WideRules::close_repeat(FormulaTranslator& t, const std::optional<TypedText>& condition,
                                    std::size_t depth) const {
    std::string test = condition_mask(t, condition);
    std::string setup = t.take_wide_setup();
    return setup + "    " + mask(depth) + " = " + mask(depth) + " & ~" + test +
           ";\n    } while (any(" + mask(depth) + "));\n    }\n";
}

// The returning lanes store their result and leave every mask up to the
// function's own.
std::string WideRules::return_statement(FormulaTranslator& t, const TypedText& value,
                                        std::size_t depth) const {
    if (t.wide_result_type.empty()) {
        block_wide(t, "return outside a user function");
        return "";
    }
    std::string out = t.take_wide_setup();
    out += "    {\n    intv_t _done = " + mask(depth) + ";\n";
    out += masked_store(t, result_variable(t.wide_result_type), value, "_done");
    for (std::size_t k = 0; k <= depth; ++k) {
        out += "    " + mask(k) + " = " + mask(k) + " & ~_done;\n";
    }
    return out + "    }\n";
}

std::string WideRules::simple_statement(FormulaTranslator& t,
                                        const SimpleStatement& statement) const {
    std::string out = t.take_wide_setup();
    const std::string& name = statement.name;
    if (!statement.kernel_type.empty()) {
        out += declaration(t, statement.kernel_type, name);
        if (t.last_was_assignment) {
            out += masked_store(t, variable(t, name, t.variable_type(name)), t.wide_state.value,
                                current_mask(t));
        }
    } else if (t.last_was_assignment) {
        out += masked_store(t, t.wide_state.target, t.wide_state.value, current_mask(t));
        if (!statement.override_source.empty()) {
            out += "    _color_override.w = blend_v(_color_override.w, (realv_t)(-1.0f), " +
                   current_mask(t) + " & equal4_v(_color_override, " + statement.override_source +
                   "_init));\n";
        }
    }
    if (!statement.snapshot.empty()) {
        const std::string copy = statement.snapshot + "_init";
        out += declaration(t, "real4_t ", copy);
        out += masked_store(
            t, {copy, ValueType::color, Lanes::varying, members(copy, 4)},
            {statement.snapshot, ValueType::color, Lanes::varying, members(statement.snapshot, 4)},
            current_mask(t));
    }
    return out;
}

std::string WideRules::array_declaration(FormulaTranslator& t, const std::string& kernel_type,
                                         const std::string& name, const std::string& size) const {
    std::string out = t.take_wide_setup();
    if (!is_kernel_identifier(name) || is_wide_reserved(name)) {
        block_wide(t, "a variable name the wide program uses itself");
        return out;
    }
    if (size.find_first_not_of("0123456789.eE+-*/() ") != std::string::npos) {
        block_wide(t, "an array sized at run time");
        return out;
    }
    std::string type = kernel_type == "int "       ? "intv_t"
                       : kernel_type == "real2_t " ? "real2v_t"
                       : kernel_type == "real4_t " ? "real4v_t"
                                                   : "realv_t";
    return out + "    " + type + " " + name + "[(int)(" + size + ")];\n";
}

void WideRules::unbalanced(FormulaTranslator& t) const { block_wide(t, "unbalanced blocks"); }

std::string WideRules::close_unfinished(FormulaTranslator& t, Block block) const {
    if (block == Block::repeat_block) {
        block_wide(t, "repeat without until");
        return "";
    }
    return block == Block::while_block ? "    }}\n" : "    }\n    }\n";
}

void WideRules::end_statements(FormulaTranslator& t) const { t.wide_state.depth = 0; }

const ModeRules& wide_rules() {
    static const WideRules rules;
    return rules;
}

}  // namespace spirelle
