// The wide rules of the expression levels: the lanes of each level's value,
// built from the canonical result and the operands' lanes. Each rule is named
// after its level in expressions.cpp and follows the same typing table, so
// that the two read side by side.
//
// Every lane must compute exactly what the canonical form computes for its
// pixel, down to the last bit in double precision. The OpenCL compiler fuses a
// multiplication with an addition into one rounding (contraction) only where
// both stand in one expression, so the lane texts keep the canonical
// expression shape component by component: a complex sum "z * 2 + c" becomes
// "z.x * 2 + c.x" and "z.y * 2 + c.y". Where the canonical form puts a value
// into a vector first (a promotion such as (real2_t)(a * b, 0.0), a real part,
// a scalar spread over a colour), that value is not fused with what surrounds
// it, so the wide form binds it to a temporary first. Results of calls become
// temporaries too, so that their components can be read without repeating the
// call.
#include <utility>

#include "formula/lanes.h"
#include "formula/translator_internal.h"
#include "formula/wide.h"

namespace spirelle {

namespace {

// The lanes of two real operands combined by an arithmetic operator, as C
// combines them: integers stay integers, anything else is real. Integer
// division goes through idiv_v, which never divides by zero, since a lane
// that the canonical form would not even compute must not stop the device.
TypedText combine_reals(TypedText result, const TypedText& left, const std::string& op,
                        const TypedText& right) {
    if (is_integral(left) && is_integral(right)) {
        if (op == "/") {
            return lane_values(std::move(result), Lanes::integers,
                               "idiv_v(" + int_vector(left) + ", " + int_vector(right) + ")");
        }
        return lane_values(std::move(result), Lanes::integers,
                           int_lanes(left) + " " + op + " " + int_lanes(right));
    }
    return varying(std::move(result), {real_lanes(left) + " " + op + " " + real_lanes(right)});
}

// Operands of a colour operation component by component: a real beside a
// colour is spread over its four components. `spread` reads the real.
template <typename Spread>
TypedText combine_colors(TypedText result, const TypedText& left, const std::string& op,
                         const TypedText& right, Spread spread) {
    auto parts = [&](const TypedText& v) {
        if (v.type == ValueType::color) return components(v, 4);
        return std::vector<std::string>(4, spread(v));
    };
    std::vector<std::string> l = parts(left), r = parts(right);
    std::vector<std::string> combined;
    for (int i = 0; i < 4; ++i) combined.push_back(l[i] + " " + op + " " + r[i]);
    return varying(std::move(result), std::move(combined));
}

bool is_color(const TypedText& v) { return v.type == ValueType::color; }

}  // namespace

// or-expr, and-expr: truth values per lane combine bit by bit.
TypedText WideRules::logic(FormulaTranslator& t, TypedText result, const TypedText& left,
                           const std::string& op, const TypedText& right) const {
    if (!typed({&left, &right})) {
        block_wide(t, "an expression of unknown type");
        return result;
    }
    if (is_uniform(left) && is_uniform(right)) return uniform(std::move(result), true);
    if (left.type != ValueType::real || right.type != ValueType::real) {
        block_wide(t, "a complex or colour truth value");
        return result;
    }
    std::string bitwise = op == "||" ? " | " : " & ";
    return lane_values(std::move(result), Lanes::mask,
                       "(" + mask_lanes(left) + bitwise + mask_lanes(right) + ")");
}

// comparison: a mask; integers compare as integers, complex values as the
// canonical form compares them.
TypedText WideRules::comparison(FormulaTranslator& t, TypedText result, const TypedText& left,
                                const std::string& op, const TypedText& right) const {
    if (!typed({&left, &right})) {
        block_wide(t, "an expression of unknown type");
        return result;
    }
    if (is_uniform(left) && is_uniform(right)) return uniform(std::move(result), true);
    if (is_color(left) || is_color(right)) {
        block_wide(t, "a colour comparison");
        return result;
    }
    auto real_of = [](const TypedText& v) {
        return is_complex(v) ? components(v, 2)[0] : real_lanes(v);
    };
    if (!is_complex(left) && !is_complex(right)) {
        bool integers = is_integral(left) && is_integral(right);
        std::string a = integers ? int_lanes(left) : real_lanes(left);
        std::string b = integers ? int_lanes(right) : real_lanes(right);
        return lane_values(std::move(result), Lanes::mask, "(" + a + " " + op + " " + b + ")");
    }
    if (op == "==" || op == "!=") {
        auto parts = [](const TypedText& v) {
            if (is_complex(v)) return components(v, 2);
            return std::vector<std::string>{real_lanes(v), "0.0"};
        };
        std::vector<std::string> a = parts(left), b = parts(right);
        std::string join_op = op == "==" ? " & " : " | ";
        return lane_values(std::move(result), Lanes::mask,
                           "((" + a[0] + " " + op + " " + b[0] + ")" + join_op + "(" + a[1] + " " +
                               op + " " + b[1] + "))");
    }
    return lane_values(std::move(result), Lanes::mask,
                       "(" + real_of(left) + " " + op + " " + real_of(right) + ")");
}

// additive: component by component; a promoted real and a real spread over
// a colour stand apart as temporaries, as the canonical vector keeps them.
TypedText WideRules::additive(FormulaTranslator& t, TypedText result, const TypedText& left,
                              const std::string& op, const TypedText& right) const {
    if (!typed({&left, &right})) {
        block_wide(t, "an expression of unknown type");
        return result;
    }
    if (is_uniform(left) && is_uniform(right)) {
        return uniform(std::move(result),
                       left.lanes == Lanes::uniform_int && right.lanes == Lanes::uniform_int);
    }
    auto barrier = [&](const TypedText& v) {
        std::string text = real_lanes(v);
        return is_uniform(v) || is_atom(text) ? text : wide_temp(t, "realv_t", text);
    };
    const bool left_complex = is_complex(left), right_complex = is_complex(right);
    if (left.type == ValueType::real && right_complex) {
        std::vector<std::string> r = components(right, 2);
        return varying(std::move(result),
                       {barrier(left) + " " + op + " " + r[0], "0.0 " + op + " " + r[1]});
    }
    if (left_complex && right.type == ValueType::real) {
        std::vector<std::string> l = components(left, 2);
        return varying(std::move(result),
                       {l[0] + " " + op + " " + barrier(right), l[1] + " " + op + " 0.0"});
    }
    if (right_complex || left_complex) {
        if (!left_complex || !right_complex) {
            block_wide(t, "colour and complex arithmetic");
            return result;
        }
        std::vector<std::string> l = components(left, 2), r = components(right, 2);
        return varying(std::move(result),
                       {l[0] + " " + op + " " + r[0], l[1] + " " + op + " " + r[1]});
    }
    if (!is_color(left) && !is_color(right)) {
        return combine_reals(std::move(result), left, op, right);
    }
    return combine_colors(std::move(result), left, op, right, barrier);
}

namespace {

// L % R: fmod of the real parts, lane by lane, since the vector fmod of some
// devices does not return for some mixes of lanes (those of retired pixels
// included).
TypedText remainder(FormulaTranslator& t, TypedText result, const TypedText& left,
                    const TypedText& right) {
    if (is_color(left) || is_color(right)) {
        block_wide(t, "a colour remainder");
        return result;
    }
    if (is_uniform(left) && is_uniform(right)) {
        return varying(std::move(result), {"(realv_t)(" + result.text + ")"});
    }
    auto real_of = [](const TypedText& v) {
        return is_complex(v) ? "(realv_t)(" + components(v, 2)[0] + ")" : real_vector(v);
    };
    return varying(std::move(result), {"fmod_v(" + real_of(left) + ", " + real_of(right) + ")"});
}

// A product or quotient with a complex operand: cmul and cdiv become calls,
// a real factor or divisor scales each component.
TypedText complex_product(FormulaTranslator& t, TypedText result, const TypedText& left,
                          const std::string& op, const TypedText& right) {
    if (is_complex(left) && is_complex(right)) {
        std::string function = op == "*" ? "cmul_v(" : "cdiv_v(";
        return bound(t, std::move(result),
                     function + complex_struct(left) + ", " + complex_struct(right) + ")");
    }
    if (is_complex(left)) {
        std::vector<std::string> l = components(left, 2);
        std::string r = real_lanes(right);
        return varying(std::move(result), {l[0] + " " + op + " " + r, l[1] + " " + op + " " + r});
    }
    if (op == "*") {  // the complex operand first, as the canonical text has it
        std::vector<std::string> r = components(right, 2);
        std::string l = real_lanes(left);
        return varying(std::move(result), {r[0] + " * " + l, r[1] + " * " + l});
    }
    return bound(t, std::move(result),
                 "cdiv_v(" + complex_struct(left) + ", " + complex_struct(right) + ")");
}

}  // namespace

// multiplicative: see remainder and complex_product; constants stay scalar
// except where the canonical form calls cmul or cdiv, whose result is
// spread over the lanes.
TypedText WideRules::multiplicative(FormulaTranslator& t, TypedText result, const TypedText& left,
                                    const std::string& op, const TypedText& right) const {
    if (!typed({&left, &right})) {
        block_wide(t, "an expression of unknown type");
        return result;
    }
    if (op == "%") return remainder(t, std::move(result), left, right);
    const bool left_complex = is_complex(left), right_complex = is_complex(right);
    if ((left_complex && is_color(right)) || (is_color(left) && right_complex)) {
        block_wide(t, "colour and complex arithmetic");
        return result;
    }
    if (is_uniform(left) && is_uniform(right)) {
        if (right_complex) return bound(t, std::move(result), "widen2_v(" + result.text + ")");
        return uniform(std::move(result),
                       left.lanes == Lanes::uniform_int && right.lanes == Lanes::uniform_int);
    }
    if (left_complex || right_complex) {
        return complex_product(t, std::move(result), left, op, right);
    }
    if (!is_color(left) && !is_color(right)) {
        return combine_reals(std::move(result), left, op, right);
    }
    return combine_colors(std::move(result), left, op, right, real_lanes);
}

// power: cpow of lanes, cpow_uv for a constant exponent, pow of real lanes.
TypedText WideRules::power(FormulaTranslator& t, TypedText result, const TypedText& base,
                           const TypedText& exponent) const {
    if (!typed({&base, &exponent})) {
        block_wide(t, "an expression of unknown type");
        return result;
    }
    if (is_color(base) || is_color(exponent)) {
        block_wide(t, "a colour power");
        return result;
    }
    if (is_complex(result)) {
        if (is_uniform(base) && is_uniform(exponent)) {
            return bound(t, std::move(result), "widen2_v(" + result.text + ")");
        }
        if (is_uniform(exponent)) {
            std::string w = is_complex(exponent) ? exponent.text : promote(exponent.text);
            return bound(t, std::move(result), "cpow_uv(" + complex_struct(base) + ", " + w + ")");
        }
        return bound(t, std::move(result),
                     "cpow_v(" + complex_struct(base) + ", " + complex_struct(exponent) + ")");
    }
    if (is_uniform(base) && is_uniform(exponent)) {
        return varying(std::move(result), {"(realv_t)(" + result.text + ")"});
    }
    return varying(std::move(result),
                   {"pow_v(" + real_lanes(base) + ", " + real_lanes(exponent) + ")"});
}

// unary: "-" negates each component, "!" inverts a mask.
TypedText WideRules::unary(FormulaTranslator& t, TypedText result, const std::string& op,
                           const TypedText& operand) const {
    if (!typed({&operand})) {
        block_wide(t, "an expression of unknown type");
        return result;
    }
    if (op == "!") {
        if (is_uniform(operand)) return uniform(std::move(result), true);
        if (operand.type != ValueType::real) {
            block_wide(t, "a complex or colour truth value");
            return result;
        }
        return lane_values(std::move(result), Lanes::mask, "(!(" + mask_lanes(operand) + "))");
    }
    if (is_uniform(operand)) return uniform(std::move(result), operand.lanes == Lanes::uniform_int);
    if (operand.lanes == Lanes::mask) {
        return lane_values(std::move(result), Lanes::integers, "(- " + int_lanes(operand) + ")");
    }
    TypedText negated = std::move(result);
    negated.lanes = operand.lanes;
    negated.parts.clear();
    for (const std::string& part : operand.parts) negated.parts.push_back("(- " + part + ")");
    return negated;
}

// number: a constant; a plain integer literal is an int, as C reads it.
TypedText WideRules::number(FormulaTranslator&, TypedText result, const Token& number) const {
    return uniform(std::move(result), !number.imaginary && is_integer_literal(result.text));
}

// modulus: the squared magnitude of complex lanes, fabs of real ones.
TypedText WideRules::modulus(FormulaTranslator& t, TypedText result,
                             const TypedText& operand) const {
    if (!typed({&operand, &result})) {
        block_wide(t, "an expression of unknown type");
        return result;
    }
    if (is_color(operand)) {
        block_wide(t, "the modulus of a colour");
        return result;
    }
    if (is_uniform(operand)) return varying(std::move(result), {"(realv_t)(" + result.text + ")"});
    if (is_complex(operand)) {
        return varying(std::move(result), {"norm2_v(" + complex_struct(operand) + ")"});
    }
    return varying(std::move(result), {"fabs(" + real_vector(operand) + ")"});
}

// parenthesized: each component in parentheses; the parts of a complex
// literal land in a vector in the canonical form, so each stands apart.
TypedText WideRules::parenthesized(FormulaTranslator& t, TypedText result, const TypedText& first,
                                   const TypedText* second) const {
    if (!second) {
        if (is_uniform(first)) return uniform(std::move(result), first.lanes == Lanes::uniform_int);
        TypedText grouped = std::move(result);
        grouped.lanes = first.lanes;
        grouped.parts.clear();
        for (const std::string& part : first.parts) grouped.parts.push_back("(" + part + ")");
        return grouped;
    }
    if (!typed({&first, second})) {
        block_wide(t, "an expression of unknown type");
        return result;
    }
    if (first.type != ValueType::real || second->type != ValueType::real) {
        block_wide(t, "a complex literal of complex parts");
        return result;
    }
    if (is_uniform(first) && is_uniform(*second)) return uniform(std::move(result), false);
    auto part = [&](const TypedText& v) {
        std::string text = real_lanes(v);
        return is_uniform(v) || is_atom(text) ? text : wide_temp(t, "realv_t", text);
    };
    return varying(std::move(result), {part(first), part(*second)});
}

// assignment: the value to store, converted as the canonical form converts
// it (promotion to complex, packed colour, real part of a complex). A
// constant keeps the canonical conversion (`converted`), which unpacks a
// packed colour literal exactly even where a float cannot hold it. The
// statement rules store it (wide_statements.cpp).
void WideRules::assignment(FormulaTranslator& t, const TypedText& target, const TypedText& value,
                           const std::string& converted, Conversion conversion) const {
    t.wide_state.target = target;
    TypedText stored = value;
    const bool converts = conversion.promoted || conversion.unpacked || conversion.real_part;
    if (!typed({&value})) {
        block_wide(t, "an expression of unknown type");
    } else if (converts && is_uniform(value)) {
        ValueType type = conversion.promoted   ? ValueType::complex
                         : conversion.unpacked ? ValueType::color
                                               : ValueType::real;
        stored = uniform({converted, type}, false);
    } else if (conversion.promoted) {
        stored = varying({"", ValueType::complex}, {real_lanes(value), "0.0"});
    } else if (conversion.unpacked) {
        stored = bound(t, {"", ValueType::color}, "fl_unpack_color_v(" + real_vector(value) + ")");
    } else if (conversion.real_part) {
        stored = varying({"", ValueType::real}, {value.parts[0]});
    }
    t.wide_state.value = std::move(stored);
}

}  // namespace spirelle
