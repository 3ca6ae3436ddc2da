// The wide rules of calls (beside calls.cpp). A lane-wise function of the
// wide prelude takes the lanes of each argument; its complex or colour
// result is bound to a temporary, whose members the caller reads.
//
// Real builtins are called by their name with "_v" appended; the wide
// prelude makes each the vector builtin where that gives every lane the
// scalar bits, and the scalar builtin lane by lane elsewhere. A user
// function takes its caller's mask first.
#include <array>
#include <utility>

#include "formula/lanes.h"
#include "formula/translator_internal.h"
#include "formula/wide.h"
#include "scene/text.h"

namespace spirelle {

namespace {

// The lane-wise form of a real builtin: the builtin's name with "_v". The
// wide prelude decides whether it calls the vector builtin or the scalar one
// lane by lane, whichever gives every lane the scalar bits.
std::string wide_real_function(std::string_view name) {
    static const std::array<std::string_view, 20> kBuiltins = {
        "sin",   "cos",   "tan",  "sinh", "cosh", "tanh", "asin",  "acos", "atan",  "asinh",
        "acosh", "atanh", "sqrt", "log",  "exp",  "fabs", "floor", "ceil", "trunc", "round"};
    for (std::string_view builtin : kBuiltins) {
        if (builtin == name) return std::string(name) + "_v";
    }
    return "";
}

bool all_typed(const std::vector<TypedText>& args) {
    for (const TypedText& arg : args) {
        if (!typed({&arg})) return false;
    }
    return true;
}

// isinf and isnan: a mask, true where any component is.
TypedText lane_test(TypedText result, const std::string& name, const TypedText& a) {
    if (is_uniform(a)) return uniform(std::move(result), true);
    if (is_complex(a)) {
        std::vector<std::string> p = components(a, 2);
        return lane_values(std::move(result), Lanes::mask,
                           "(" + name + "(" + p[0] + ") | " + name + "(" + p[1] + "))");
    }
    return lane_values(std::move(result), Lanes::mask, name + "(" + real_vector(a) + ")");
}

}  // namespace

// math-call: the function's lane-wise form, picked by the canonical result:
// the complex form of a complex argument or of a promoted real, else the
// real builtin with "_v".
TypedText WideRules::math_call(FormulaTranslator& t, TypedText result, const std::string& function,
                               const std::vector<TypedText>& args) const {
    if (args.empty()) return uniform(std::move(result), false);
    const TypedText& a = args[0];
    if (!all_typed(args)) {
        block_wide(t, "an expression of unknown type");
        return result;
    }
    if (args.size() == 2 && a.type == ValueType::color && args[1].type == ValueType::color) {
        return bound(t, std::move(result),
                     "fl_normal_v(" + color_struct(a) + ", " + color_struct(args[1]) + ")");
    }
    const std::string name = to_lower(function);
    if (!is_math_function(name)) {
        block_wide(t, "a function that the wide form does not know");
        return result;
    }
    if (a.type == ValueType::color) {
        block_wide(t, "a math function of a colour");
        return result;
    }
    if (name == "isinf" || name == "isnan") return lane_test(std::move(result), name, a);
    if (is_complex(result)) {
        if (is_uniform(a)) return bound(t, std::move(result), "widen2_v(" + result.text + ")");
        std::string form = result.text.substr(0, result.text.find('('));
        return bound(t, std::move(result), form + "_v(" + complex_struct(a) + ")");
    }
    if (is_uniform(a)) return varying(std::move(result), {"(realv_t)(" + result.text + ")"});
    if (name == "zero") return varying(std::move(result), {"(realv_t)(0.0)"});
    std::string lane_function = wide_real_function(name == "abs" ? "fabs" : name);
    if (lane_function.empty()) {
        block_wide(t, "a function that the wide form does not know");
        return result;
    }
    return varying(std::move(result), {lane_function + "(" + real_vector(a) + ")"});
}

namespace {

// real(a), imag(a): a component of complex lanes, standing apart as the
// canonical vector member does.
TypedText component(FormulaTranslator& t, TypedText result, const std::string& name,
                    const TypedText& a) {
    if (!is_complex(a)) {
        if (name == "imag") return uniform(std::move(result), false);
        TypedText same = a;
        same.text = result.text;
        return same;
    }
    if (is_uniform(a)) return uniform(std::move(result), false);
    const std::string& part = a.parts[name == "real" ? 0 : 1];
    return varying(std::move(result), {is_atom(part) ? part : wide_temp(t, "realv_t", part)});
}

// sqr(a): csqr of complex lanes, the product of each part with itself.
TypedText square(FormulaTranslator& t, TypedText result, const TypedText& a) {
    if (is_complex(a)) {
        if (is_uniform(a)) return bound(t, std::move(result), "widen2_v(" + result.text + ")");
        return bound(t, std::move(result), "csqr_v(" + complex_struct(a) + ")");
    }
    if (is_uniform(a)) return uniform(std::move(result), a.lanes == Lanes::uniform_int);
    if (a.lanes == Lanes::integers || a.lanes == Lanes::mask) {
        std::string i = int_lanes(a);
        return lane_values(std::move(result), Lanes::integers, "((" + i + ") * (" + i + "))");
    }
    TypedText squared = std::move(result);
    squared.lanes = Lanes::varying;
    squared.parts.clear();
    for (const std::string& part : a.parts) {
        squared.parts.push_back("((" + part + ") * (" + part + "))");
    }
    return squared;
}

// cabs(a): the length of complex lanes, the absolute value of real ones.
TypedText magnitude(FormulaTranslator& t, TypedText result, const TypedText& a) {
    if (a.type == ValueType::color) {
        block_wide(t, "the length of a colour");
        return result;
    }
    if (is_uniform(a)) return varying(std::move(result), {"(realv_t)(" + result.text + ")"});
    if (is_complex(a)) return varying(std::move(result), {"length_v(" + complex_struct(a) + ")"});
    return varying(std::move(result), {"length_real_v(" + real_vector(a) + ")"});
}

// atan2(a, b) of real lanes, or the argument (angle) of complex lanes.
TypedText angle(FormulaTranslator& t, TypedText result, const std::vector<TypedText>& args) {
    const TypedText& a = args[0];
    const TypedText* b = args.size() >= 2 ? &args[1] : nullptr;
    if ((b && (!typed({b}) || b->type != ValueType::real || a.type != ValueType::real)) ||
        a.type == ValueType::color) {
        block_wide(t, "atan2 of complex or colour values");
        return result;
    }
    if (is_uniform(a) && (!b || is_uniform(*b))) {
        return varying(std::move(result), {"(realv_t)(" + result.text + ")"});
    }
    if (b) {
        return varying(std::move(result),
                       {"atan2_v(" + real_lanes(a) + ", " + real_lanes(*b) + ")"});
    }
    if (!is_complex(a)) return varying(std::move(result), {"atan2_v(" + real_lanes(a) + ", 0.0)"});
    return varying(std::move(result), {"atan2_v(" + a.parts[1] + ", " + a.parts[0] + ")"});
}

}  // namespace

// special-form = ("real" | "imag" | "sqr" | "cabs" | "atan2" | "oldz") "(" args ")"
TypedText WideRules::special_form(FormulaTranslator& t, TypedText result, const std::string& name,
                                  const std::vector<TypedText>& args) const {
    const TypedText& a = args[0];
    if (!typed({&a}) || (name == "sqr" && result.type == ValueType::unknown)) {
        block_wide(t, "an expression of unknown type");
        return result;
    }
    if (name == "real" || name == "imag") return component(t, std::move(result), name, a);
    if (name == "sqr") return square(t, std::move(result), a);
    if (name == "cabs") return magnitude(t, std::move(result), a);
    if (name == "atan2") return angle(t, std::move(result), args);
    return symbol_lanes(std::move(result));  // oldz: the orbit value
}

// color-call: fl_<name>_v of colour structures and real lanes; a complex
// value given for a scalar counts with its real part.
TypedText WideRules::color_call(FormulaTranslator& t, TypedText result, const std::string& function,
                                const std::vector<TypedText>& args) const {
    std::string_view signature = color_signature(function);
    if (signature.empty()) signature = "c";  // a colour component: red, hue, ...
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const TypedText& arg = args[i];
        bool color = signature[i] == 'c';
        if (!typed({&arg}) || (arg.type == ValueType::color) != color) {
            block_wide(t, "a colour function with arguments of other types");
            return result;
        }
        texts.push_back(color             ? color_struct(arg)
                        : is_complex(arg) ? components(arg, 2)[0]
                                          : real_lanes(arg));
    }
    std::string call = "fl_" + function + "_v(" + join(texts) + ")";
    if (result.type == ValueType::real) return varying(std::move(result), {call});
    return bound(t, std::move(result), call);
}

namespace {

// The lanes of each argument as the user function declares its parameter,
// after the caller's mask; nullopt when an argument has another type.
std::optional<std::vector<std::string>> user_call_arguments(FormulaTranslator& t,
                                                            const UserFunctionSignature& signature,
                                                            const std::vector<TypedText>& args) {
    std::vector<std::string> texts{current_mask(t)};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const TypedText& arg = args[i];
        ValueType param = signature.param_types[i];
        bool integer = i < signature.integer_params.size() && signature.integer_params[i];
        if (param == ValueType::complex) {
            if (arg.type == ValueType::color) return std::nullopt;
            texts.push_back(complex_struct(arg));
        } else if ((param == ValueType::color) != (arg.type == ValueType::color) ||
                   is_complex(arg)) {
            return std::nullopt;
        } else if (param == ValueType::color) {
            texts.push_back(color_struct(arg));
        } else {
            texts.push_back(integer ? int_vector(arg) : real_lanes(arg));
        }
    }
    return texts;
}

}  // namespace

// user-call: the user function of the layer with its caller's mask first;
// "random" is the prelude's pseudo-random step, which the canonical text
// calls like a user function.
TypedText WideRules::user_call(FormulaTranslator& t, TypedText result, const std::string& name,
                               const std::vector<TypedText>& args) const {
    if (!all_typed(args)) {
        block_wide(t, "an expression of unknown type");
        return result;
    }
    auto registered = t.user_funcs.find(name);
    if (registered == t.user_funcs.end()) {
        if (name == "random" && args.size() == 1 && args[0].type != ValueType::color) {
            return bound(t, std::move(result), "random_v(" + complex_struct(args[0]) + ")");
        }
        block_wide(t, "a function that the wide form does not know");
        return result;
    }
    const UserFunctionSignature& signature = registered->second;
    if (args.size() != signature.param_types.size()) {
        block_wide(t, "a user function called with another number of arguments");
        return result;
    }
    std::optional<std::vector<std::string>> texts = user_call_arguments(t, signature, args);
    if (!texts) {
        block_wide(t, "a user function called with another type");
        return result;
    }
    std::string call = signature.kernel_name + "(" + join(*texts) + ")";
    if (signature.integer_result) return lane_values(std::move(result), Lanes::integers, call);
    if (result.type == ValueType::real) return varying(std::move(result), {call});
    return bound(t, std::move(result), call);
}

}  // namespace spirelle
