// The wide rules of names (beside symbols.cpp): a formula variable is a
// vector per lane, read by its members; a predefined symbol reads the layer
// function's own lanes (the orbit, the pixel, the counters) or stays a
// constant; a parameter is a constant. An array holds a vector per element.
#include <utility>

#include "formula/lanes.h"
#include "formula/translator_internal.h"
#include "formula/wide.h"

namespace spirelle {

namespace {

// The parts of a value of `type` held in the kernel variable `name`.
std::vector<std::string> named_parts(const std::string& name, ValueType type) {
    if (type == ValueType::complex) return members(name, 2);
    if (type == ValueType::color) return members(name, 4);
    return {name};
}

}  // namespace

TypedText symbol_lanes(TypedText result) {
    const std::string text = result.text;
    if (text == "_pixel" || text == "z" || text == "_c_writable" || text == "z_old") {
        return varying(std::move(result), members(text, 2));
    }
    if (text == "_color_override") return varying(std::move(result), members(text, 4));
    if (text == "color_index") return varying(std::move(result), {text});
    if (text == "iter" || text == "_solid") {
        return lane_values(std::move(result), Lanes::integers, text);
    }
    if (text == "maxiter" || text == "width" || text == "height") {
        return lane_values(std::move(result), Lanes::integers, "(intv_t)(" + text + ")");
    }
    if (text == "_layer_angle" || text == "_layer_magn" || text == "(real_t)gy" ||
        text == "(real_t)width" || text == "(real_t)height") {
        return varying(std::move(result), {"(realv_t)(" + text + ")"});
    }
    if (text == "(real_t)gx") return varying(std::move(result), {"to_real_v(gx)"});
    if (text == "(real2_t)((real_t)gx, (real_t)gy)") {
        return varying(std::move(result), {"to_real_v(gx)", "(realv_t)((real_t)gy)"});
    }
    if (text == "(real2_t)(center_re, center_im)") {
        return varying(std::move(result), {"(realv_t)(center_re)", "(realv_t)(center_im)"});
    }
    return uniform(std::move(result), false);  // pi, e, #i, #random, #randomrange
}

// name = "true" | "false" | predefined | parameter | identifier
TypedText WideRules::name(FormulaTranslator& t, TypedText result, const std::string& name) const {
    if (result.type == ValueType::unknown) {
        block_wide(t, "an unknown name");
        return result;
    }
    if (name == "true" || name == "false") return uniform(std::move(result), true);
    const bool variable =
        result.text == name &&
        (t.declared_vars.count(name) || t.typed_decls.count(name) || t.var_types.count(name));
    if (!variable) {
        const PredefinedSymbol* symbol = lookup_predefined(name);
        if (symbol && result.text == symbol->text) return symbol_lanes(std::move(result));
        // A parameter: a checked literal.
        return uniform(std::move(result), is_integer_literal(result.text));
    }
    if (!is_kernel_identifier(name) || is_wide_reserved(name)) {
        block_wide(t, "a variable name the wide program uses itself");
        return result;
    }
    if (t.integer_vars.count(name)) return lane_values(std::move(result), Lanes::integers, name);
    const ValueType type = result.type;
    return varying(std::move(result), named_parts(name, type));
}

// element = identifier "[" or-expr "]"
//
// An element whose index differs by lane is gathered lane by lane (and
// scattered the same way when stored). An index outside the array reads a
// zero and stores nothing. The element is noted by its canonical text for
// the store of an assignment to it.
TypedText WideRules::element(FormulaTranslator& t, TypedText result, const std::string& array,
                             const TypedText& index) const {
    auto declared = t.array_vars.find(array);
    if (declared == t.array_vars.end() || !typed({&index}) || index.type != ValueType::real) {
        block_wide(t, "an element of something other than an array");
        return result;
    }
    const bool integer = t.integer_vars.count(array) > 0;
    const ValueType element = declared->second;
    if (is_uniform(index)) {
        t.wide_state.elements[result.text] = {array, "", true};
        const std::string text = result.text;
        if (integer) return lane_values(std::move(result), Lanes::integers, text);
        return varying(std::move(result), named_parts(text, element));
    }
    std::string lanes = int_vector(index);
    t.wide_state.elements[result.text] = {array, lanes, false};
    const char* gather = integer                         ? "gather_int_v("
                         : element == ValueType::complex ? "gather2_v("
                         : element == ValueType::color   ? "gather4_v("
                                                         : "gather_v(";
    std::string call = gather + array + ", (int)(sizeof(" + array + ") / sizeof(" + array +
                       "[0])), " + lanes + ")";
    if (integer) return lane_values(std::move(result), Lanes::integers, call);
    if (element == ValueType::real) return varying(std::move(result), {call});
    return bound(t, std::move(result), call);
}

}  // namespace spirelle
