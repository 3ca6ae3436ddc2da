// The wide form of the translation: every value of a layer function holds one
// lane per pixel of a run of adjacent pixels, and control flow becomes masks.
//
// Types of the wide program (written by the kernel generator):
//   realv_t   a real per lane (float16, double8, ...)
//   intv_t    an integer per lane, also a mask: -1 where true, 0 where false
//   real2v_t  a complex per lane: a structure of two realv_t (x, y)
//   real4v_t  a colour per lane: a structure of four realv_t (x, y, z, w)
// Constants keep the canonical scalar text (real_t, real2_t, real4_t).
//
// The wide form must compute in every lane exactly what the canonical form
// computes for that pixel, down to the last bit in double precision. The
// OpenCL compiler fuses a multiplication with an addition into one rounding
// (contraction) only where both stand in one expression, so the wide text
// keeps the canonical expression shape component by component: a complex sum
// "z * 2 + c" becomes "z.x * 2 + c.x" and "z.y * 2 + c.y". Where the
// canonical form puts a value into a vector first (a promotion such as
// (real2_t)(a * b, 0.0), a real part, a scalar spread over a colour), that
// value is not fused with what surrounds it, so the wide form binds it to a
// temporary first. Results of calls become temporaries too, so that their
// components can be read without repeating the call.
//
// Statements assign only in the lanes of the current mask (_m0 at the top of
// a section, _m1, _m2, ... in nested blocks). An if chain keeps the lanes no
// branch has taken yet in _e<depth>; a loop runs while any lane still runs it,
// with the canonical loop guard; a user function takes its caller's mask and
// gathers its result in _result, retiring lanes as they return.
//
// The formula's loop section runs ahead of its mask: outside loops its
// statements assign in every lane, so that no mask stands in the chain of
// values from one iteration to the next (a masked update there would make
// every iteration wait for the bailout test of the one before). The layer
// function keeps each lane's values of the variables that outlive the
// section (wide_kept) as the lane's iterations end.
//
// Real builtins are called by their name with "_v" appended; the wide
// prelude makes each the vector builtin where that gives every lane the
// scalar bits, and the scalar builtin lane by lane elsewhere.
#include <algorithm>
#include <array>
#include <utility>

#include "formula/lanes.h"
#include "formula/lines.h"
#include "formula/translator.h"
#include "formula/translator_internal.h"
#include "scene/text.h"

namespace spirelle {

namespace {

// The kinds of block that wide_statements keeps open. An if becomes if_after_else once its else is
// seen, so a later elseif or a second else no longer finds if_block on top and is reported as
// unbalanced, while endif accepts either kind.
enum class Block { if_block, if_after_else, while_block, repeat_block };

// The lane-wise form of a real builtin: the builtin's name with "_v". The
// wide prelude decides whether it calls the vector builtin or the scalar one
// lane by lane, whichever gives every lane the scalar bits.
std::string wide_real_function(std::string_view name) {
    // The real builtins that have a lane-wise "_v" form. Any name outside this table yields no
    // wide form, and the caller then blocks the wide translation.
    static const std::array<std::string_view, 20> kBuiltins = {
        "sin",   "cos",   "tan",  "sinh", "cosh", "tanh", "asin",  "acos", "atan",  "asinh",
        "acosh", "atanh", "sqrt", "log",  "exp",  "fabs", "floor", "ceil", "trunc", "round"};
    // A plain linear search over twenty names: "sqrt" gives "sqrt_v". "abs" is not in the table;
    // wide_math_call renames it to "fabs" before it asks.
    for (std::string_view builtin : kBuiltins) {
        if (builtin == name) return std::string(name) + "_v";
    }
    // An empty name tells wide_math_call that the function has no lane-wise form, and it records a
    // blocker.
    return "";
}

// The wide form of a predefined symbol, by its canonical text.
TypedText wide_symbol(TypedText result) {
    // Symbols are matched by their canonical text, not by their formula name. Any text not listed
    // below falls through to the uniform case at the end.
    const std::string& text = result.text;
    // These four are complex values held per lane, so they are read component by component as .x
    // and .y.
    if (text == "_pixel" || text == "z" || text == "_c_writable" || text == "z_old") {
        return varying(std::move(result), {text + ".x", text + ".y"});
    }
    // The colour override is a colour per lane, read as its four components.
    if (text == "_color_override") {
        return varying(std::move(result), {text + ".x", text + ".y", text + ".z", text + ".w"});
    }
    // color_index is already a real per lane and is used by its own name.
    if (text == "color_index") return varying(std::move(result), {text});
    // iter and _solid are used as they stand, as integer lanes, with no cast.
    if (text == "iter" || text == "_solid")
        return lane_values(std::move(result), Lanes::integers, text);
    // These scalar integers are spread over every lane by the intv_t cast, so they can meet
    // integer lanes in integer arithmetic.
    if (text == "maxiter" || text == "width" || text == "height") {
        return lane_values(std::move(result), Lanes::integers, "(intv_t)(" + text + ")");
    }
    // These scalar reals are spread over the lanes by a realv_t cast. gy is among them, while gx
    // below goes through to_real_v instead of a cast.
    if (text == "_layer_angle" || text == "_layer_magn" || text == "(real_t)gy" ||
        text == "(real_t)width" || text == "(real_t)height") {
        return varying(std::move(result), {"(realv_t)(" + text + ")"});
    }
    // gx is converted with to_real_v rather than spread by a cast, both alone and as the real part
    // of the pixel pair below.
    if (text == "(real_t)gx") return varying(std::move(result), {"to_real_v(gx)"});
    if (text == "(real2_t)((real_t)gx, (real_t)gy)") {
        return varying(std::move(result), {"to_real_v(gx)", "(realv_t)((real_t)gy)"});
    }
    if (text == "(real2_t)(center_re, center_im)") {
        return varying(std::move(result), {"(realv_t)(center_re)", "(realv_t)(center_im)"});
    }
    // Every other symbol keeps its canonical scalar text as a non-integer uniform value. The
    // second argument of uniform is the integer flag, as its other callers show.
    return uniform(std::move(result), false);  // pi, e, #i, #random, #randomrange
}

}  // namespace

// ---------------------------------------------------------------------------
// [SECTION] Temporaries, masks and blockers

void FormulaTranslator::block_wide(const std::string& construct) {
    // Only the first construct is recorded, so the message names the earliest reason the wide form
    // cannot be used; later calls leave it unchanged.
    if (wide_blocker.empty()) wide_blocker = construct;
}

// The counter is incremented before use, so the first temporary is the prefix followed by 1. The
// declaration goes into wide_setup_, which has to be emitted before the statement that reads the
// name.
std::string FormulaTranslator::wide_temp(const std::string& type, const std::string& value) {
    std::string name = wide_temp_prefix + std::to_string(++wide_temp_counter);
    wide_setup_ += "    " + type + " " + name + " = " + value + ";\n";
    return name;
}

// Returns the pending declarations and empties them in one step, so the same temporaries cannot be
// emitted twice.
std::string FormulaTranslator::take_wide_setup() { return std::exchange(wide_setup_, {}); }

// The mask of the current nesting depth: depth 0 gives "_m0", depth 2 gives "_m2".
std::string FormulaTranslator::current_mask() const { return "_m" + std::to_string(wide_depth_); }

// ---------------------------------------------------------------------------
// [SECTION] Expressions, level by level

// or-expr, and-expr: truth values per lane combine bit by bit.
TypedText FormulaTranslator::wide_logic(TypedText result, const TypedText& left,
                                        const std::string& op, const TypedText& right) {
    // An operand of unknown type blocks the wide form. The canonical result is returned unchanged
    // so that the scalar translation can go on.
    if (!typed({&left, &right})) {
        block_wide("an expression of unknown type");
        return result;
    }
    // When both sides are uniform, the canonical text serves every lane. It is marked integer
    // because a logical result is 0 or 1.
    if (is_uniform(left) && is_uniform(right)) return uniform(std::move(result), true);
    // Only real truth values have a mask form; a complex or colour operand blocks the wide form.
    if (left.type != ValueType::real || right.type != ValueType::real) {
        block_wide("a complex or colour truth value");
        return result;
    }
    // Turns each side into a mask. A uniform truth is spread as -1 or 0, an existing mask is used
    // as it is, and other real lanes are compared with 0, which in OpenCL vector code gives -1 or
    // 0 per lane.
    auto mask_of = [](const TypedText& v) {
        if (is_uniform(v)) return "((" + v.text + ") ? (intv_t)(-1) : (intv_t)(0))";
        if (v.lanes == Lanes::mask) return v.parts[0];
        return "(" + v.parts[0] + " != 0)";
    };
    // Masks hold all ones or zero in each lane, so bitwise | and & give the logical result: -1 | 0
    // is -1 and -1 & 0 is 0.
    std::string bitwise = op == "||" ? " | " : " & ";
    return lane_values(std::move(result), Lanes::mask,
                       "(" + mask_of(left) + bitwise + mask_of(right) + ")");
}

// Comparisons yield masks. Uniform pairs keep the canonical text, real pairs compare lanes
// directly, and complex operands compare both components for equality and only the real part for
// ordering.
TypedText FormulaTranslator::wide_comparison(TypedText result, const TypedText& left,
                                             const std::string& op, const TypedText& right) {
    if (!typed({&left, &right})) {
        block_wide("an expression of unknown type");
        return result;
    }
    // Both sides uniform: the canonical comparison is a scalar 0 or 1, marked integer.
    if (is_uniform(left) && is_uniform(right)) return uniform(std::move(result), true);
    if (left.type == ValueType::color || right.type == ValueType::color) {
        block_wide("a colour comparison");
        return result;
    }
    // For ordering comparisons a complex operand contributes its real part and a real operand its
    // lanes.
    auto real_of = [](const TypedText& v) {
        return v.type == ValueType::complex ? components(v, 2)[0] : real_lanes(v);
    };
    // With no complex side, both sides compare as integer lanes when both are integral, e.g. iter
    // < maxiter as intv_t against intv_t. If only one side is integral, both compare as real
    // lanes.
    if (!is_complex(left) && !is_complex(right)) {
        bool integers = is_integral(left) && is_integral(right);
        std::string a = integers ? int_lanes(left) : real_lanes(left);
        std::string b = integers ? int_lanes(right) : real_lanes(right);
        return lane_values(std::move(result), Lanes::mask, "(" + a + " " + op + " " + b + ")");
    }
    // Equality of complex values needs both components, and a real side counts as having imaginary
    // part 0.0. So z == 1 becomes ((z.x == 1) & (z.y == 0.0)).
    if (op == "==" || op == "!=") {
        auto parts = [](const TypedText& v) {
            if (is_complex(v)) return components(v, 2);
            return std::vector<std::string>{real_lanes(v), "0.0"};
        };
        std::vector<std::string> a = parts(left), b = parts(right);
        // == requires both components to match, so the two masks are joined with &. != holds when
        // either component differs, so they are joined with |.
        std::string join_op = op == "==" ? " & " : " | ";
        return lane_values(std::move(result), Lanes::mask,
                           "((" + a[0] + " " + op + " " + b[0] + ")" + join_op + "(" + a[1] + " " +
                               op + " " + b[1] + "))");
    }
    // <, >, <= and >= with a complex side compare only the real parts.
    return lane_values(std::move(result), Lanes::mask,
                       "(" + real_of(left) + " " + op + " " + real_of(right) + ")");
}

// The lanes of two real operands combined by an arithmetic operator, as C
// combines them: integers stay integers, anything else is real. Integer
// division goes through idiv_v, which never divides by zero, since a lane
// that the canonical form would not even compute must not stop the device.
static TypedText combine_reals(TypedText result, const TypedText& left, const std::string& op,
                               const TypedText& right) {
    // Integer lanes stay integer only when both operands are integral; a single real operand makes
    // the whole result real.
    if (is_integral(left) && is_integral(right)) {
        // Integer division goes through idiv_v on whole vectors rather than the bare "/" operator.
        if (op == "/") {
            return lane_values(std::move(result), Lanes::integers,
                               "idiv_v(" + int_vector(left) + ", " + int_vector(right) + ")");
        }
        // Integer +, - and * keep the operator between the two integer lane texts.
        return lane_values(std::move(result), Lanes::integers,
                           int_lanes(left) + " " + op + " " + int_lanes(right));
    }
    // The real case stays one expression, so the compiler can contract a product inside it just as
    // it does in the canonical form.
    return varying(std::move(result), {real_lanes(left) + " " + op + " " + real_lanes(right)});
}

// Sums and differences are built component by component, with the same shape as the canonical
// text. Reals are spread over complex or colour operands as the canonical promotion does.
TypedText FormulaTranslator::wide_additive(TypedText result, const TypedText& left,
                                           const std::string& op, const TypedText& right) {
    if (!typed({&left, &right})) {
        block_wide("an expression of unknown type");
        return result;
    }
    // Both sides uniform: the canonical text stands. It is integer only when both sides are
    // uniform integers.
    if (is_uniform(left) && is_uniform(right)) {
        return uniform(std::move(result),
                       left.lanes == Lanes::uniform_int && right.lanes == Lanes::uniform_int);
    }
    // A real that the canonical form first puts into a vector is bound to a temporary, unless it
    // is uniform or a single atom. For example, a*b + z becomes t = a*b followed by t + z.x, so
    // the product is not fused with the addition as it would not be in the canonical form.
    auto barrier = [&](const TypedText& v, const std::string& text) {
        return is_uniform(v) || is_atom(text) ? text : wide_temp("realv_t", text);
    };
    const bool left_complex = is_complex(left), right_complex = is_complex(right);
    // real op complex: the real meets the real part, and the imaginary part is written as "0.0 -
    // z.y" rather than a bare negation. This matters because 0.0 - 0.0 is +0.0 while -(0.0) is
    // -0.0, so the written form keeps the sign of zero that the promoted (a, 0.0) gives.
    if (left.type == ValueType::real && right_complex) {
        std::vector<std::string> r = components(right, 2);
        return varying(std::move(result), {barrier(left, real_lanes(left)) + " " + op + " " + r[0],
                                           "0.0 " + op + " " + r[1]});
    }
    // complex op real: the real meets the real part, and the imaginary part is combined with an
    // explicit 0.0, as the promoted operand would be.
    if (left_complex && right.type == ValueType::real) {
        std::vector<std::string> l = components(left, 2);
        return varying(
            std::move(result),
            {l[0] + " " + op + " " + barrier(right, real_lanes(right)), l[1] + " " + op + " 0.0"});
    }
    // A complex operand whose partner is neither real nor complex must be facing a colour, which
    // has no wide form.
    if (right_complex || left_complex) {
        if (!left_complex || !right_complex) {
            block_wide("colour and complex arithmetic");
            return result;
        }
        // Two complex operands are combined component by component, e.g. z*2 + c gives z.x*2 + c.x
        // and z.y*2 + c.y, which keeps the contraction of the canonical form.
        std::vector<std::string> l = components(left, 2), r = components(right, 2);
        return varying(std::move(result),
                       {l[0] + " " + op + " " + r[0], l[1] + " " + op + " " + r[1]});
    }
    // What is left is colour arithmetic, or reals alone.
    const bool left_color = left.type == ValueType::color,
               right_color = right.type == ValueType::color;
    // With no colour on either side, both operands are reals.
    if (!left_color && !right_color) return combine_reals(std::move(result), left, op, right);
    // A real beside a colour is spread over its four components.
    std::vector<std::string> l = left_color
                                     ? components(left, 4)
                                     : std::vector<std::string>(4, barrier(left, real_lanes(left)));
    // The right operand is spread the same way as the left, bound through barrier when it is a
    // real that is not an atom.
    std::vector<std::string> r =
        right_color ? components(right, 4)
                    : std::vector<std::string>(4, barrier(right, real_lanes(right)));
    // Each of the four colour components is combined with the operator, in x, y, z, w order.
    std::vector<std::string> parts;
    for (int i = 0; i < 4; ++i) parts.push_back(l[i] + " " + op + " " + r[i]);
    return varying(std::move(result), std::move(parts));
}

// Products, quotients and remainders. Uniform pairs keep the canonical text; complex products and
// quotients go through call helpers into temporaries; mixed real and complex keep the canonical
// operand order.
TypedText FormulaTranslator::wide_multiplicative(TypedText result, const TypedText& left,
                                                 const std::string& op, const TypedText& right) {
    if (!typed({&left, &right})) {
        block_wide("an expression of unknown type");
        return result;
    }
    const bool left_complex = is_complex(left), right_complex = is_complex(right);
    const bool left_color = left.type == ValueType::color,
               right_color = right.type == ValueType::color;
    // The remainder works on reals only. A complex operand contributes its real part, and a colour
    // blocks the wide form.
    if (op == "%") {
        if (left_color || right_color) {
            block_wide("a colour remainder");
            return result;
        }
        // Both sides uniform: the canonical remainder is spread over the lanes as a realv_t.
        if (is_uniform(left) && is_uniform(right)) {
            return varying(std::move(result), {"(realv_t)(" + result.text + ")"});
        }
        // Each operand becomes a real vector. A complex operand gives its real part, cast to
        // realv_t.
        auto real_of = [](const TypedText& v) {
            return is_complex(v) ? "(realv_t)(" + components(v, 2)[0] + ")" : real_vector(v);
        };
        // Lane by lane: the vector fmod of some devices does not return for
        // some mixes of lanes (those of retired pixels included).
        return varying(std::move(result),
                       {"fmod_v(" + real_of(left) + ", " + real_of(right) + ")"});
    }
    // Colour mixed with complex has no wide form.
    if ((left_complex && right_color) || (left_color && right_complex)) {
        block_wide("colour and complex arithmetic");
        return result;
    }
    // Both sides uniform. Each complex case below spreads the canonical text through widen2_v into
    // a temporary. A complex left with a real right falls to the plain uniform result at the end
    // of this branch.
    if (is_uniform(left) && is_uniform(right)) {
        // cmul and cdiv are calls: their result is spread over the lanes.
        if (left_complex && right_complex) {
            // Both complex: the canonical call is evaluated once and spread over the lanes, then
            // read through .x and .y.
            std::string t = wide_temp("real2v_t", "widen2_v(" + result.text + ")");
            return varying(std::move(result), {t + ".x", t + ".y"});
        }
        if (right_complex) {
            std::string t = wide_temp("real2v_t", "widen2_v(" + result.text + ")");
            return varying(std::move(result), {t + ".x", t + ".y"});
        }
        return uniform(std::move(result),
                       left.lanes == Lanes::uniform_int && right.lanes == Lanes::uniform_int);
    }
    // No complex operand: plain reals go to combine_reals, and a real beside a colour is spread
    // over its four components. Unlike the additive case, this spread uses the real's lanes
    // directly, with no barrier.
    if (!left_complex && !right_complex) {
        if (!left_color && !right_color) return combine_reals(std::move(result), left, op, right);
        std::vector<std::string> l =
            left_color ? components(left, 4) : std::vector<std::string>(4, real_lanes(left));
        std::vector<std::string> r =
            right_color ? components(right, 4) : std::vector<std::string>(4, real_lanes(right));
        std::vector<std::string> parts;
        for (int i = 0; i < 4; ++i) parts.push_back(l[i] + " " + op + " " + r[i]);
        return varying(std::move(result), std::move(parts));
    }
    // Binds a complex call to a real2v_t temporary and reads it through .x and .y, so the call
    // runs once for both components.
    auto call = [&](const std::string& text) {
        std::string t = wide_temp("real2v_t", text);
        return std::vector<std::string>{t + ".x", t + ".y"};
    };
    // complex times or over complex: cmul_v or cdiv_v on whole structures, with the result in a
    // temporary.
    if (left_complex && right_complex) {
        std::string function = op == "*" ? "cmul_v(" : "cdiv_v(";
        return varying(std::move(result),
                       call(function + complex_struct(left) + ", " + complex_struct(right) + ")"));
    }
    // complex op real: each component takes the real directly, e.g. z / 2 gives z.x / 2 and z.y /
    // 2.
    if (left_complex) {
        std::vector<std::string> l = components(left, 2);
        std::string r = real_lanes(right);
        return varying(std::move(result), {l[0] + " " + op + " " + r, l[1] + " " + op + " " + r});
    }
    // real * complex is written with the complex component first, e.g. 2 * z gives z.x * 2, in the
    // order the canonical text uses.
    if (op == "*") {  // the complex operand first, as the canonical text has it
        std::vector<std::string> r = components(right, 2);
        std::string l = real_lanes(left);
        return varying(std::move(result), {r[0] + " * " + l, r[1] + " * " + l});
    }
    // real / complex: the real operand reaches cdiv_v through complex_struct, alongside the
    // complex divisor.
    return varying(std::move(result),
                   call("cdiv_v(" + complex_struct(left) + ", " + complex_struct(right) + ")"));
}

// Powers: a complex result goes through a call into a temporary, while a real result uses pow_v or
// a spread uniform value. Colours have no wide form.
TypedText FormulaTranslator::wide_power(TypedText result, const TypedText& base,
                                        const TypedText& exponent) {
    if (!typed({&base, &exponent})) {
        block_wide("an expression of unknown type");
        return result;
    }
    if (base.type == ValueType::color || exponent.type == ValueType::color) {
        block_wide("a colour power");
        return result;
    }
    // The complex result takes one of three calls, depending on which operands vary by lane.
    if (is_complex(result)) {
        std::string call;
        // Both operands uniform: the canonical power is computed once and spread over the lanes by
        // widen2_v.
        if (is_uniform(base) && is_uniform(exponent)) {
            call = "widen2_v(" + result.text + ")";
        } else if (is_uniform(exponent)) {
            std::string w = is_complex(exponent) ? exponent.text : promote(exponent.text);
            call = "cpow_uv(" + complex_struct(base) + ", " + w + ")";
        } else {
            // Both operands vary by lane: cpow_v takes both as per-lane structures.
            call = "cpow_v(" + complex_struct(base) + ", " + complex_struct(exponent) + ")";
        }
        std::string t = wide_temp("real2v_t", call);
        return varying(std::move(result), {t + ".x", t + ".y"});
    }
    // Real power of two uniform operands: the canonical text is spread over the lanes as a
    // realv_t.
    if (is_uniform(base) && is_uniform(exponent)) {
        return varying(std::move(result), {"(realv_t)(" + result.text + ")"});
    }
    // pow_v over the real lanes of base and exponent.
    return varying(std::move(result),
                   {"pow_v(" + real_lanes(base) + ", " + real_lanes(exponent) + ")"});
}

// Logical not and negation. A negation keeps the operand's lane kind and negates each component
// separately.
TypedText FormulaTranslator::wide_unary(TypedText result, const std::string& op,
                                        const TypedText& operand) {
    if (!typed({&operand})) {
        block_wide("an expression of unknown type");
        return result;
    }
    if (op == "!") {
        if (is_uniform(operand)) return uniform(std::move(result), true);
        if (operand.type != ValueType::real) {
            block_wide("a complex or colour truth value");
            return result;
        }
        // The operand becomes a mask: an existing mask is used as it is, and real lanes are
        // compared with 0.
        std::string mask =
            operand.lanes == Lanes::mask ? operand.parts[0] : "(" + operand.parts[0] + " != 0)";
        // In OpenCL vector code, ! gives -1 where a lane is 0 and 0 elsewhere, so the result is
        // again a mask.
        return lane_values(std::move(result), Lanes::mask, "(!(" + mask + "))");
    }
    // A uniform operand keeps its canonical text and stays integer if it was a uniform integer.
    if (is_uniform(operand)) return uniform(std::move(result), operand.lanes == Lanes::uniform_int);
    // Negating a truth value yields integer lanes rather than a mask.
    if (operand.lanes == Lanes::mask) {
        return lane_values(std::move(result), Lanes::integers, "(- " + int_lanes(operand) + ")");
    }
    // Every other operand is negated component by component, keeping its lane kind; a complex -z
    // gives (- z.x) and (- z.y).
    TypedText negated = std::move(result);
    negated.lanes = operand.lanes;
    negated.parts.clear();
    for (const std::string& part : operand.parts) negated.parts.push_back("(- " + part + ")");
    return negated;
}

// Numbers are uniform. One counts as integer only when it is not imaginary and its text is an
// integer literal.
TypedText FormulaTranslator::wide_number(TypedText result, const Token& number) {
    return uniform(std::move(result), !number.imaginary && is_integer_literal(result.text));
}

// The modulus of a real or complex operand, spread over the lanes when the operand is uniform. A
// colour has no wide form.
TypedText FormulaTranslator::wide_modulus(TypedText result, const TypedText& operand) {
    if (!typed({&operand, &result})) {
        block_wide("an expression of unknown type");
        return result;
    }
    if (operand.type == ValueType::color) {
        block_wide("the modulus of a colour");
        return result;
    }
    // A uniform operand keeps the canonical modulus, spread as a realv_t.
    if (is_uniform(operand)) return varying(std::move(result), {"(realv_t)(" + result.text + ")"});
    // A complex operand goes through norm2_v on its per-lane structure.
    if (is_complex(operand))
        return varying(std::move(result), {"norm2_v(" + complex_struct(operand) + ")"});
    // A real operand uses fabs on its real vector.
    return varying(std::move(result), {"fabs(" + real_vector(operand) + ")"});
}

// Parentheses with one expression group each component of it; a pair (a, b) is a complex literal
// built from two reals.
TypedText FormulaTranslator::wide_parenthesized(TypedText result, const TypedText& first,
                                                const TypedText* second) {
    // A single expression gets parentheses around each component, so the grouping of the canonical
    // text is kept in every component.
    if (!second) {
        if (is_uniform(first)) return uniform(std::move(result), first.lanes == Lanes::uniform_int);
        TypedText grouped = std::move(result);
        grouped.lanes = first.lanes;
        grouped.parts.clear();
        for (const std::string& part : first.parts) grouped.parts.push_back("(" + part + ")");
        return grouped;
    }
    // Two parts make a complex literal, and both must have a known type.
    if (!typed({&first, second})) {
        block_wide("an expression of unknown type");
        return result;
    }
    // Only real parts can form a complex literal.
    if (first.type != ValueType::real || second->type != ValueType::real) {
        block_wide("a complex literal of complex parts");
        return result;
    }
    // Both parts uniform: the canonical literal is used as it is.
    if (is_uniform(first) && is_uniform(*second)) return uniform(std::move(result), false);
    // Each part lands in a vector in the canonical form.
    auto part = [&](const TypedText& v) {
        // Each part is its real lanes, bound to a temporary unless uniform or an atom, because the
        // canonical form stores it in a vector first.
        std::string text = real_lanes(v);
        return is_uniform(v) || is_atom(text) ? text : wide_temp("realv_t", text);
    };
    // The two parts become the x and y components of the complex value.
    return varying(std::move(result), {part(first), part(*second)});
}

// Names resolve to variables, predefined symbols, parameters or array elements, each with the
// lanes its kind has.
TypedText FormulaTranslator::wide_name(TypedText result, const std::string& name,
                                       const TypedText* index) {
    // An indexed name is an array element and is handled by wide_element.
    if (index) return wide_element(std::move(result), name, *index);
    if (result.type == ValueType::unknown) {
        block_wide("an unknown name");
        return result;
    }
    // true and false are uniform integers.
    if (name == "true" || name == "false") return uniform(std::move(result), true);
    // A name counts as a variable only when its canonical text is the name itself and one of the
    // three declaration tables knows it.
    const bool variable = result.text == name && (declared_vars.count(name) ||
                                                  typed_decls.count(name) || var_types.count(name));
    if (!variable) {
        // A predefined symbol is recognised only when the canonical text is still the symbol's own
        // text.
        const PredefinedSymbol* symbol = lookup_predefined(name);
        if (symbol && result.text == symbol->text) return wide_symbol(std::move(result));
        // A parameter: a checked literal.
        return uniform(std::move(result), is_integer_literal(result.text));
    }
    // A variable's name is written into the kernel as it stands, so it must be a kernel identifier
    // and must not clash with names the wide program uses itself.
    if (!is_kernel_identifier(name) || is_wide_reserved(name)) {
        block_wide("a variable name the wide program uses itself");
        return result;
    }
    // Integer variables are whole intv_t vectors.
    if (integer_vars.count(name)) return lane_values(std::move(result), Lanes::integers, name);
    // Complex and colour variables are read component by component.
    if (result.type == ValueType::complex)
        return varying(std::move(result), {name + ".x", name + ".y"});
    if (result.type == ValueType::color) {
        return varying(std::move(result), {name + ".x", name + ".y", name + ".z", name + ".w"});
    }
    return varying(std::move(result), {name});
}

// An array holds a vector per element; an element whose index differs by
// lane is gathered lane by lane (and scattered the same way when stored).
// An index outside the array reads a zero and stores nothing.
TypedText FormulaTranslator::wide_element(TypedText result, const std::string& name,
                                          const TypedText& index) {
    // Array elements are read directly when the index is the same in every lane, and gathered when
    // it differs by lane. Each read is recorded by its canonical text so that a later store can
    // find the array and index again.
    auto array = array_vars.find(name);
    // Only a known array with a real index has a wide element form.
    if (array == array_vars.end() || !typed({&index}) || index.type != ValueType::real) {
        block_wide("an element of something other than an array");
        return result;
    }
    // The array is integer when the integer table holds its name; otherwise array_vars gives the
    // element type.
    const bool integer = integer_vars.count(name) > 0;
    const ValueType element = array->second;
    // Splits an element's text into its components according to the element type.
    auto parts = [&](const std::string& text) {
        if (element == ValueType::complex)
            return std::vector<std::string>{text + ".x", text + ".y"};
        if (element == ValueType::color) {
            return std::vector<std::string>{text + ".x", text + ".y", text + ".z", text + ".w"};
        }
        return std::vector<std::string>{text};
    };
    // Uniform index: the element is read by its canonical text. It is recorded with the uniform
    // flag, so a later store blends it in place.
    if (is_uniform(index)) {
        wide_elements_[result.text] = {name, "", true};
        std::string text = result.text;
        if (integer) return lane_values(std::move(result), Lanes::integers, text);
        return varying(std::move(result), parts(text));
    }
    // Lane-varying index: the index lanes are recorded so that a later store scatters to the same
    // elements.
    std::string lanes = int_vector(index);
    wide_elements_[result.text] = {name, lanes, false};
    // The gather function is chosen by element type: integer, complex, colour or real.
    const char* gather = integer                         ? "gather_int_v("
                         : element == ValueType::complex ? "gather2_v("
                         : element == ValueType::color   ? "gather4_v("
                                                         : "gather_v(";
    // The array length is passed as sizeof of the array over sizeof of one element, so realv_t
    // a[10] passes 10.
    std::string call =
        gather + name + ", (int)(sizeof(" + name + ") / sizeof(" + name + "[0])), " + lanes + ")";
    // Integer and real gathers are used directly. Complex and colour gathers are bound to a
    // temporary and read by component.
    if (integer) return lane_values(std::move(result), Lanes::integers, call);
    if (element == ValueType::real) return varying(std::move(result), {call});
    return varying(std::move(result),
                   parts(wide_temp(element == ValueType::complex ? "real2v_t" : "real4v_t", call)));
}

// Wide arrays hold one vector per element, and their size must be a constant expression.
std::string FormulaTranslator::wide_array_declaration(const std::string& kernel_type,
                                                      const std::string& name,
                                                      const std::string& size) {
    if (!is_kernel_identifier(name) || is_wide_reserved(name)) {
        block_wide("a variable name the wide program uses itself");
        return "";
    }
    // The size may hold only number characters, signs, * / and parentheses. "10*2" passes, but a
    // size naming a variable such as "n" contains a letter other than e and is blocked.
    if (size.find_first_not_of("0123456789.eE+-*/() ") != std::string::npos) {
        block_wide("an array sized at run time");
        return "";
    }
    // Maps the kernel type to its wide type; any type other than the three named ones becomes
    // realv_t.
    std::string type = kernel_type == "int "       ? "intv_t"
                       : kernel_type == "real2_t " ? "real2v_t"
                       : kernel_type == "real4_t " ? "real4v_t"
                                                   : "realv_t";
    // For example, "real2_t ", "a" and "4" give "    real2v_t a[(int)(4)];".
    return "    " + type + " " + name + "[(int)(" + size + ")];\n";
}

// ---------------------------------------------------------------------------
// [SECTION] Calls

TypedText FormulaTranslator::wide_math_call(TypedText result, const std::string& function,
                                            const std::vector<TypedText>& args) {
    // A call with no arguments is a uniform, non-integer value.
    if (args.empty()) return uniform(std::move(result), false);
    const TypedText& a = args[0];
    for (const TypedText& arg : args) {
        if (!typed({&arg})) {
            block_wide("an expression of unknown type");
            return result;
        }
    }
    // Binds a complex call to a real2v_t temporary and returns its two components.
    auto complex_call = [&](const std::string& text) {
        std::string t = wide_temp("real2v_t", text);
        return varying(std::move(result), {t + ".x", t + ".y"});
    };
    // Two colour arguments go to fl_normal_v, and the result is read as four components of a
    // temporary.
    if (args.size() == 2 && a.type == ValueType::color && args[1].type == ValueType::color) {
        std::string t = wide_temp(
            "real4v_t", "fl_normal_v(" + color_struct(a) + ", " + color_struct(args[1]) + ")");
        return varying(std::move(result), {t + ".x", t + ".y", t + ".z", t + ".w"});
    }
    // Function names are matched in lower case, so ISNAN and isnan are the same function.
    const std::string name = to_lower(function);
    const bool test = name == "isinf" || name == "isnan";
    if (!is_math_function(name)) {
        block_wide("an unknown function");
        return result;
    }
    if (a.type == ValueType::color) {
        block_wide("a math function of a colour");
        return result;
    }
    // isinf and isnan give masks. A complex argument is true when either component is, so the two
    // component tests are joined with |.
    if (test) {
        if (is_uniform(a)) return uniform(std::move(result), true);
        if (is_complex(a)) {
            std::vector<std::string> p = components(a, 2);
            return lane_values(std::move(result), Lanes::mask,
                               "(" + name + "(" + p[0] + ") | " + name + "(" + p[1] + "))");
        }
        return lane_values(std::move(result), Lanes::mask, name + "(" + real_vector(a) + ")");
    }
    // A complex result calls the name taken from the canonical text up to its first parenthesis. A
    // canonical "cexp(z)" would give "cexp_v" applied to the argument's structure.
    if (is_complex(result)) {
        // The complex form, of a complex argument or of a promoted real.
        std::string form = result.text.substr(0, result.text.find('('));
        // A uniform argument: the canonical call is computed once and spread by widen2_v.
        if (is_uniform(a)) return complex_call("widen2_v(" + result.text + ")");
        return complex_call(form + "_v(" + complex_struct(a) + ")");
    }
    // A uniform argument with a real result is spread as a realv_t.
    if (is_uniform(a)) return varying(std::move(result), {"(realv_t)(" + result.text + ")"});
    // zero gives zero lanes whatever its argument.
    if (name == "zero") return varying(std::move(result), {"(realv_t)(0.0)"});
    // abs is translated as fabs; a name without an "_v" form blocks.
    std::string wide_name = wide_real_function(name == "abs" ? "fabs" : name);
    if (wide_name.empty()) {
        block_wide("an unknown function");
        return result;
    }
    return varying(std::move(result), {wide_name + "(" + real_vector(a) + ")"});
}

// Forms the parser treats specially: real and imag, sqr, cabs, atan2, and symbols such as oldz.
TypedText FormulaTranslator::wide_special_form(TypedText result, const std::string& name,
                                               const std::vector<TypedText>& args) {
    const TypedText& a = args[0];
    // sqr also needs a known result type, because the canonical result decides its shape.
    if (!typed({&a}) || (name == "sqr" && result.type == ValueType::unknown)) {
        block_wide("an expression of unknown type");
        return result;
    }
    // Binds a non-atom real expression to a temporary.
    auto bind = [&](const std::string& text) {
        return is_atom(text) ? text : wide_temp("realv_t", text);
    };
    auto complex_call = [&](const std::string& text) {
        std::string t = wide_temp("real2v_t", text);
        return varying(std::move(result), {t + ".x", t + ".y"});
    };
    // real and imag of a non-complex value: imag is a uniform zero by its canonical text, and real
    // is the operand itself carrying the canonical text.
    if (name == "real" || name == "imag") {
        if (!is_complex(a)) {
            if (name == "imag") return uniform(std::move(result), false);
            TypedText same = a;
            same.text = result.text;
            return same;
        }
        if (is_uniform(a)) return uniform(std::move(result), false);
        // A complex operand gives its chosen component, bound to a temporary unless it is an atom.
        return varying(std::move(result), {bind(a.parts[name == "real" ? 0 : 1])});
    }
    // sqr: a complex square goes through csqr_v, or through widen2_v when uniform. Integer lanes
    // square as integers, and real or colour lanes square each component.
    if (name == "sqr") {
        if (is_complex(a)) {
            if (is_uniform(a)) return complex_call("widen2_v(" + result.text + ")");
            return complex_call("csqr_v(" + complex_struct(a) + ")");
        }
        if (is_uniform(a)) return uniform(std::move(result), a.lanes == Lanes::uniform_int);
        // Integer lanes and masks square as integers: ((i) * (i)).
        if (a.lanes == Lanes::integers || a.lanes == Lanes::mask) {
            std::string i = int_lanes(a);
            return lane_values(std::move(result), Lanes::integers, "((" + i + ") * (" + i + "))");
        }
        // Every other operand squares each component by itself, giving real lanes per component.
        TypedText squared = std::move(result);
        squared.lanes = Lanes::varying;
        squared.parts.clear();
        for (const std::string& part : a.parts)
            squared.parts.push_back("((" + part + ") * (" + part + "))");
        return squared;
    }
    // cabs: a complex operand takes length_v, a real one length_real_v, and a uniform one keeps
    // the canonical value spread over the lanes.
    if (name == "cabs") {
        if (a.type == ValueType::color) {
            block_wide("the length of a colour");
            return result;
        }
        if (is_uniform(a)) return varying(std::move(result), {"(realv_t)(" + result.text + ")"});
        if (is_complex(a))
            return varying(std::move(result), {"length_v(" + complex_struct(a) + ")"});
        return varying(std::move(result), {"length_real_v(" + real_vector(a) + ")"});
    }
    // atan2 with two arguments needs two reals. With one argument a real a gives atan2(a, 0.0),
    // and a complex z gives atan2(z.y, z.x).
    if (name == "atan2") {
        const TypedText* b = args.size() >= 2 ? &args[1] : nullptr;
        if ((b && (!typed({b}) || b->type != ValueType::real || a.type != ValueType::real)) ||
            a.type == ValueType::color) {
            block_wide("atan2 of complex or colour values");
            return result;
        }
        // All arguments uniform: the canonical value is spread over the lanes.
        if (is_uniform(a) && (!b || is_uniform(*b))) {
            return varying(std::move(result), {"(realv_t)(" + result.text + ")"});
        }
        if (b)
            return varying(std::move(result),
                           {"atan2_v(" + real_lanes(a) + ", " + real_lanes(*b) + ")"});
        if (!is_complex(a))
            return varying(std::move(result), {"atan2_v(" + real_lanes(a) + ", 0.0)"});
        // For one complex argument the imaginary part goes first, as atan2(y, x) requires.
        return varying(std::move(result), {"atan2_v(" + a.parts[1] + ", " + a.parts[0] + ")"});
    }
    // Any other special form falls back to the symbol table by its canonical text.
    return wide_symbol(std::move(result));  // oldz: the orbit value
}

// Colour functions check each argument against a signature, then call "fl_" plus the name plus
// "_v". A real result is used directly, and a colour result is read through a temporary.
TypedText FormulaTranslator::wide_color_call(TypedText result, const std::string& function,
                                             const std::vector<TypedText>& args) {
    static const std::array<std::pair<std::string_view, std::string_view>, 8> kSignatures = {{
        {"rgb", "sss"},
        {"rgba", "ssss"},
        {"hsl", "sss"},
        {"hsla", "ssss"},
        {"gradient", "s"},
        {"compose", "ccs"},
        {"blend", "ccs"},
        {"normal", "cc"},
    }};
    // A name that is not in the table takes one colour argument.
    std::string_view signature = "c";  // a colour component: red, hue, ...
    for (const auto& [name, types] : kSignatures) {
        if (name == function) signature = types;
    }
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const TypedText& arg = args[i];
        // Each argument must be a colour exactly where its signature letter is 'c'; a scalar slot
        // rejects colours and a colour slot rejects scalars.
        bool color = signature[i] == 'c';
        if (!typed({&arg}) || (arg.type == ValueType::color) != color) {
            block_wide("a colour function with arguments of other types");
            return result;
        }
        // A complex argument in a scalar slot contributes its real part.
        texts.push_back(color             ? color_struct(arg)
                        : is_complex(arg) ? components(arg, 2)[0]
                                          : real_lanes(arg));
    }
    // For example, rgb(a, b, c) becomes fl_rgb_v(a, b, c) with each argument in its wide form.
    std::string call = "fl_" + function + "_v(" + join(texts) + ")";
    // A real result, such as a colour component, is used directly. A colour result goes into a
    // real4v_t temporary.
    if (result.type == ValueType::real) return varying(std::move(result), {call});
    std::string t = wide_temp("real4v_t", call);
    return varying(std::move(result), {t + ".x", t + ".y", t + ".z", t + ".w"});
}

// User functions are called through their kernel name, with the caller's current mask as the first
// argument. The result type of the signature then decides the lanes of the result.
TypedText FormulaTranslator::wide_user_call(TypedText result, const std::string& name,
                                            const std::vector<TypedText>& args) {
    for (const TypedText& arg : args) {
        if (!typed({&arg})) {
            block_wide("an expression of unknown type");
            return result;
        }
    }
    auto registered = user_funcs.find(name);
    // An unregistered name is accepted only as the one-argument random step, whose complex result
    // goes into a temporary.
    if (registered == user_funcs.end()) {
        // The prelude's pseudo-random step, which the canonical text calls
        // like a user function.
        if (name == "random" && args.size() == 1 && args[0].type != ValueType::color) {
            std::string t = wide_temp("real2v_t", "random_v(" + complex_struct(args[0]) + ")");
            return varying(std::move(result), {t + ".x", t + ".y"});
        }
        block_wide("an unknown function");
        return result;
    }
    const UserFunctionSignature& signature = registered->second;
    // The argument count must match the signature exactly.
    if (args.size() != signature.param_types.size()) {
        block_wide("a user function called with another number of arguments");
        return result;
    }
    // The current mask comes first, so the function assigns only in the caller's active lanes.
    std::vector<std::string> texts{current_mask()};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const TypedText& arg = args[i];
        ValueType param = signature.param_types[i];
        // integer_params may be shorter than the parameter list; a parameter beyond its end counts
        // as real.
        bool integer = i < signature.integer_params.size() && signature.integer_params[i];
        // A complex parameter takes any non-colour argument through complex_struct, so reals are
        // accepted too.
        if (param == ValueType::complex) {
            if (arg.type == ValueType::color) {
                block_wide("a user function called with another type");
                return result;
            }
            texts.push_back(complex_struct(arg));
        } else if ((param == ValueType::color) != (arg.type == ValueType::color) ||
                   is_complex(arg)) {
            block_wide("a user function called with another type");
            return result;
        } else if (param == ValueType::color) {
            texts.push_back(color_struct(arg));
        } else {
            // A real parameter takes integer vectors when it is marked integer, and real lanes
            // otherwise.
            texts.push_back(integer ? int_vector(arg) : real_lanes(arg));
        }
    }
    // An integer result becomes integer lanes and a real result is used directly. Complex and
    // colour results are bound to temporaries and read by component.
    std::string call = signature.kernel_name + "(" + join(texts) + ")";
    if (signature.integer_result) return lane_values(std::move(result), Lanes::integers, call);
    if (result.type == ValueType::real) return varying(std::move(result), {call});
    if (result.type == ValueType::complex) {
        std::string t = wide_temp("real2v_t", call);
        return varying(std::move(result), {t + ".x", t + ".y"});
    }
    std::string t = wide_temp("real4v_t", call);
    return varying(std::move(result), {t + ".x", t + ".y", t + ".z", t + ".w"});
}

// ---------------------------------------------------------------------------
// [SECTION] Statements

// The value an assignment stores, converted as the canonical form converts
// it (promotion to complex, packed colour, real part of a complex).
// A constant keeps the canonical conversion (`converted`), which unpacks a
// packed colour literal exactly even where a float cannot hold it.
void FormulaTranslator::wide_assignment(const TypedText& target, TypedText value,
                                        const std::string& converted, bool promoted, bool unpacked,
                                        bool real_part) {
    // The target and converted value are kept in members, and wide_simple_statement turns them
    // into a masked store.
    wide_target_ = target;
    if (!typed({&value})) {
        block_wide("an expression of unknown type");
    } else if ((promoted || unpacked || real_part) && is_uniform(value)) {
        ValueType type = promoted   ? ValueType::complex
                         : unpacked ? ValueType::color
                                    : ValueType::real;
        value = uniform({converted, type}, false);
    } else if (promoted) {
        // Promotion to complex: the real lanes with imaginary part 0.0.
        value = varying({"", ValueType::complex}, {real_lanes(value), "0.0"});
    } else if (unpacked) {
        // A packed colour in a real is unpacked lane by lane by fl_unpack_color_v into a colour
        // temporary.
        std::string t = wide_temp("real4v_t", "fl_unpack_color_v(" + real_vector(value) + ")");
        value = varying({"", ValueType::color}, {t + ".x", t + ".y", t + ".z", t + ".w"});
    } else if (real_part) {
        // Storing a complex into a real keeps its first component.
        value = varying({"", ValueType::real}, {value.parts[0]});
    }
    wide_value_ = std::move(value);
}

// Wide declarations initialise every lane to zero, in the wide type that matches the kernel type.
std::string FormulaTranslator::wide_declaration(const std::string& kernel_type,
                                                const std::string& name) {
    if (!is_kernel_identifier(name) || is_wide_reserved(name)) {
        block_wide("a variable name the wide program uses itself");
        return "";
    }
    if (kernel_type == "int ") return "    intv_t " + name + " = (intv_t)0;\n";
    if (kernel_type == "real2_t ") return "    real2v_t " + name + " = cplx_v(0.0, 0.0);\n";
    if (kernel_type == "real4_t ")
        return "    real4v_t " + name + " = color_v(0.0, 0.0, 0.0, 0.0);\n";
    return "    realv_t " + name + " = (realv_t)0.0;\n";
}

// target = value in the lanes of `mask`; in every lane at the top level of
// a speculative section.
std::string FormulaTranslator::wide_masked_store(const TypedText& target, const TypedText& value,
                                                 const std::string& mask) {
    // Only a variable or an array element can be stored into: uniform values, masks and values
    // without parts block.
    if (!typed({&value}) || target.lanes == Lanes::uniform || target.lanes == Lanes::uniform_int ||
        target.lanes == Lanes::mask || target.parts.empty()) {
        block_wide("an assignment to something other than a variable");
        return "";
    }
    std::string name, type, blend, stored;
    // Array elements recorded by wide_element store through wide_element_store.
    auto element = wide_elements_.find(target.text);
    if (element != wide_elements_.end())
        return wide_element_store(element->second, target, value, mask);
    if (target.type == ValueType::complex || target.type == ValueType::color) {
        // whole_name gives the variable from its components; an empty name, or a complex target
        // given a colour (or a colour target given a complex), blocks.
        name = whole_name(target.parts);
        bool complex = target.type == ValueType::complex;
        if (name.empty() || value.type == (complex ? ValueType::color : ValueType::complex)) {
            block_wide("an assignment to something other than a variable");
            return "";
        }
        // A real stored into a complex or colour variable fills every component with the same
        // lanes.
        if (value.type == ValueType::real) {
            // A real spreads over every component, as in the canonical form.
            std::string lanes = real_vector(value);
            stored = complex
                         ? "cplx_v(" + lanes + ", " + lanes + ")"
                         : "color_v(" + lanes + ", " + lanes + ", " + lanes + ", " + lanes + ")";
        } else {
            stored = complex ? complex_struct(value) : color_struct(value);
        }
        type = complex ? "real2v_t" : "real4v_t";
        blend = complex ? "blend2_v(" : "blend4_v(";
    } else {
        name = target.parts[0];
        if (!is_kernel_identifier(name) || value.type != ValueType::real) {
            block_wide("an assignment to something other than a variable");
            return "";
        }
        // Integer targets store integer vectors with blend_int_v; real targets store real vectors
        // with blend_v.
        bool integer = target.lanes == Lanes::integers;
        stored = integer ? int_vector(value) : real_vector(value);
        type = integer ? "intv_t" : "realv_t";
        blend = integer ? "blend_int_v(" : "blend_v(";
    }
    // In a speculative section, a name declared before the section or not declared at all is
    // recorded in wide_kept with its type. A name declared inside the section is not recorded.
    if (wide_speculative) {
        // Kept lane by lane when it outlives the section.
        if (wide_declared_before_.count(name) || !declared_vars.count(name)) wide_kept[name] = type;
        // At the top of a speculative section the store is a plain assignment in every lane.
        if (mask == "_m0") return "    " + name + " = " + stored + ";\n";
    }
    // Elsewhere the old value is kept outside the mask, e.g. "    x = blend_v(x, y, _m1);".
    return "    " + name + " = " + blend + name + ", " + stored + ", " + mask + ");\n";
}

// An array element stores in the lanes of the mask, also at the top level
// of a speculative section: the array then needs no kept copy.
std::string FormulaTranslator::wide_element_store(const WideElement& element,
                                                  const TypedText& target, const TypedText& value,
                                                  const std::string& mask) {
    // The suffix selects the blend or scatter variant for the element type: 2_v, 4_v, _int_v or
    // _v.
    std::string stored, suffix;
    if (target.type == ValueType::complex || target.type == ValueType::color) {
        bool complex = target.type == ValueType::complex;
        // The value must be real, which is then spread, or of the target's own type.
        if (value.type != ValueType::real && value.type != target.type) {
            block_wide("an assignment of another type");
            return "";
        }
        std::string lanes = value.type == ValueType::real ? real_vector(value) : "";
        stored =
            complex
                ? (lanes.empty() ? complex_struct(value) : "cplx_v(" + lanes + ", " + lanes + ")")
                : (lanes.empty()
                       ? color_struct(value)
                       : "color_v(" + lanes + ", " + lanes + ", " + lanes + ", " + lanes + ")");
        suffix = complex ? "2_v(" : "4_v(";
    } else if (value.type != ValueType::real) {
        block_wide("an assignment of another type");
        return "";
    } else if (target.lanes == Lanes::integers) {
        stored = int_vector(value);
        suffix = "_int_v(";
    } else {
        stored = real_vector(value);
        suffix = "_v(";
    }
    // With a uniform index the element is blended in place by its canonical text.
    if (element.uniform) {
        return "    " + target.text + " = blend" + suffix + target.text + ", " + stored + ", " +
               mask + ");\n";
    }
    const std::string& a = element.array;
    // A lane-varying index scatters to the recorded array and index lanes, passing the array
    // length computed from sizeof.
    return "    scatter" + suffix + a + ", (int)(sizeof(" + a + ") / sizeof(" + a + "[0])), " +
           element.index + ", " + stored + ", " + mask + ");\n";
}

std::string FormulaTranslator::wide_simple_statement(const std::string& kernel_type,
                                                     const std::string& target,
                                                     const TypedText& statement,
                                                     const std::string& snapshot) {
    // The temporaries of the statement come first, ahead of the stores that read them.
    std::string out = take_wide_setup();
    // Reads a declared name back as a wide variable, typed as variable_type gives it.
    auto variable = [this](const std::string& name) {
        return wide_name({name, variable_type(name)}, name, nullptr);
    };
    // A declaration emits the zeroed wide variable, then stores the initial value if the statement
    // also assigned one.
    if (!kernel_type.empty()) {
        out += wide_declaration(kernel_type, target);
        if (last_was_assignment)
            out += wide_masked_store(variable(target), wide_value_, current_mask());
    } else if (last_was_assignment) {
        out += wide_masked_store(wide_target_, wide_value_, current_mask());
        // When color_override_snapshot yields a source, the emitted line sets _color_override.w to
        // -1 in the masked lanes where _color_override equals that source's _init copy.
        std::string source = color_override_snapshot(statement.text);
        if (!source.empty()) {
            out += "    _color_override.w = blend_v(_color_override.w, (realv_t)(-1.0f), " +
                   current_mask() + " & equal4_v(_color_override, " + source + "_init));\n";
        }
    }
    // A snapshot declares a colour named after it with "_init" and copies the current value into
    // it in the masked lanes.
    if (!snapshot.empty()) {
        out += wide_declaration("real4_t ", snapshot + "_init");
        out += wide_masked_store(
            {snapshot + "_init",
             ValueType::color,
             Lanes::varying,
             {snapshot + "_init.x", snapshot + "_init.y", snapshot + "_init.z",
              snapshot + "_init.w"}},
            {snapshot,
             ValueType::color,
             Lanes::varying,
             {snapshot + ".x", snapshot + ".y", snapshot + ".z", snapshot + ".w"}},
            current_mask());
    }
    return out;
}

// Conditions translate to a setup string of temporaries and a mask; an empty or unusable condition
// gives the all-false mask.
FormulaTranslator::WideCondition FormulaTranslator::translate_wide_condition(
    const std::string& text) {
    std::string condition = trim(text);
    // Clearing first means the setup returned holds only this condition's temporaries.
    wide_setup_.clear();
    if (condition.empty()) return {"", "(intv_t)(0)"};
    set_tokens(tokenize(condition));
    TypedText value = or_expr();
    WideCondition result;
    // A condition that is not real blocks the wide form and becomes a mask that is false in every
    // lane.
    if (!typed({&value}) || value.type != ValueType::real) {
        block_wide(value.type == ValueType::unknown ? "an expression of unknown type"
                                                    : "a complex or colour truth value");
        result.mask = "(intv_t)(0)";
    } else if (is_uniform(value)) {
        // A uniform condition is spread as -1 or 0 over all lanes.
        result.mask = "((" + value.text + ") ? (intv_t)(-1) : (intv_t)(0))";
    } else if (value.lanes == Lanes::mask) {
        result.mask = value.parts[0];
    } else {
        result.mask = "(" + value.parts[0] + " != 0)";
    }
    result.setup = take_wide_setup();
    return result;
}

// Translates a block of formula lines into masked wide code. A stack of open blocks decides which
// masks each line uses, and blocks still open at the end are closed for it.
std::string FormulaTranslator::wide_statements(const std::string& normalized) {
    std::vector<std::string> lines = split_lines(normalized);
    std::vector<Block> blocks;
    std::vector<std::string> guards;  // per open block: its loop guard, if any
    std::string out;
    // Nested translation numbers its masks on from the caller's depth; the depth is restored
    // before returning.
    const int base_depth = wide_depth_;
    auto mask = [&](std::size_t depth) { return "_m" + std::to_string(base_depth + depth); };
    // The mask a new block starts from. Ahead of its mask, a speculative
    // section's branches take every lane in the image (whose values it
    // keeps apart), its loops only the lanes still iterating.
    auto parent = [&](std::size_t depth, bool loop) {
        // Outside a speculative section a block starts from its parent's mask. At depth 0 of a
        // speculative section, branches start from _live and loops from _m0; deeper down, loops
        // also keep only the lanes of _m0.
        if (!wide_speculative) return mask(depth);
        if (depth == 0) return loop ? mask(0) : std::string("_live");
        return loop ? mask(depth) + " & " + mask(0) : mask(depth);
    };
    auto rest = [&](std::size_t depth) { return "_e" + std::to_string(base_depth + depth); };
    // Condition at the given depth: its temporaries and its mask.
    auto condition = [&](const std::string& text, std::size_t depth) {
        // Setting the depth first makes any mask used inside the condition, such as one passed to
        // a user function, the mask of that level.
        wide_depth_ = base_depth + static_cast<int>(depth);
        WideCondition c = translate_wide_condition(text);
        return c;
    };
    auto top_is = [&](std::initializer_list<Block> kinds) {
        return !blocks.empty() &&
               std::find(kinds.begin(), kinds.end(), blocks.back()) != kinds.end();
    };
    // An unbalanced block only records a blocker; translation goes on with the next line.
    auto unbalanced = [&] { block_wide("unbalanced blocks"); };

    for (std::size_t index = 0; index < lines.size();) {
        std::string first = trim(lines[index]);
        // Blank lines and lines starting with ';' are skipped.
        if (first.empty() || first.front() == ';') {
            ++index;
            continue;
        }
        std::string line = trim(lines[index++]);
        // A trailing backslash joins the next line with a space, so "if a \" followed by "&& b"
        // gives "if a && b".
        while (!line.empty() && line.back() == '\\') {
            line = trim(line.substr(0, line.size() - 1));
            if (index < lines.size()) line += " " + trim(lines[index++]);
        }
        // Text after the first ';' is dropped as a comment.
        line = trim(line.substr(0, line.find(';')));
        std::string lower = to_lower(line);
        // Tabs become spaces so that "if\tx" still starts with the word "if".
        std::replace(lower.begin(), lower.end(), '\t', ' ');
        const std::size_t depth = blocks.size();
        wide_depth_ = base_depth + static_cast<int>(depth);

        // print statements have no wide form and are dropped.
        if (starts_with_word(lower, "print")) {
            continue;
        } else if (starts_with_word(lower, "if")) {
            // At depth 0 with base 0, an if emits _e1 = parent, _m1 = _e1 & cond and _e1 &= ~_m1.
            // _e1 keeps the lanes no branch has taken, and the body runs only if any lane is in
            // _m1.
            WideCondition c = condition(line.substr(2), depth);
            const std::size_t d = depth + 1;
            out += "    {\n    intv_t " + rest(d) + " = " + parent(depth, false) + ";\n" + c.setup +
                   "    intv_t " + mask(d) + " = " + rest(d) + " & " + c.mask + ";\n    " +
                   rest(d) + " = " + rest(d) + " & ~" + mask(d) + ";\n    if (any(" + mask(d) +
                   ")) {\n";
            blocks.push_back(Block::if_block);
            guards.emplace_back();
        } else if (starts_with_word(lower, "elseif")) {
            if (!top_is({Block::if_block})) unbalanced();
            // The elseif condition is translated one level up, at the enclosing if's own level.
            // Subtracting only when depth is above zero keeps the unsigned depth from wrapping.
            WideCondition c = condition(line.substr(6), depth - (depth > 0));
            // The previous branch is closed, and the same _m and _e of this level are reused,
            // taking lanes only from those not yet taken.
            out += "    }\n" + c.setup + "    " + mask(depth) + " = " + rest(depth) + " & " +
                   c.mask + ";\n    " + rest(depth) + " = " + rest(depth) + " & ~" + mask(depth) +
                   ";\n    if (any(" + mask(depth) + ")) {\n";
        } else if (lower == "else") {
            if (!top_is({Block::if_block})) unbalanced();
            if (!blocks.empty()) blocks.back() = Block::if_after_else;
            // else takes every lane no branch has taken.
            out += "    }\n    " + mask(depth) + " = " + rest(depth) + ";\n    if (any(" +
                   mask(depth) + ")) {\n";
        } else if (lower == "endif") {
            if (!top_is({Block::if_block, Block::if_after_else})) unbalanced();
            // Closes both the branch and the block that holds the if's mask variables.
            out += "    }\n    }\n";
            if (!blocks.empty()) {
                blocks.pop_back();
                guards.pop_back();
            }
        } else if (starts_with_word(lower, "while")) {
            // The loop mask starts from the parent and shrinks by the condition on each pass, so a
            // lane that leaves never returns. The loop breaks when no lane is left or, with
            // bounded loops, when the guard reaches MAX_FORMULA_LOOP_ITERS.
            const std::size_t d = depth + 1;
            WideCondition c = condition(line.substr(5), d);
            // Guard names come from the same counter as next_loop_guard, so each guard is unique.
            std::string guard =
                bounded_loops ? "_wg" + std::to_string(loop_guard_counter++) : std::string();
            out += "    {\n";
            if (!guard.empty()) out += "    int " + guard + " = 0;\n";
            out += "    intv_t " + mask(d) + " = " + parent(depth, true) + ";\n    while (1) {\n" +
                   c.setup + "    " + mask(d) + " = " + mask(d) + " & " + c.mask +
                   ";\n    if (!any(" + mask(d) + ")";
            if (!guard.empty()) out += " || !(" + guard + "++ < MAX_FORMULA_LOOP_ITERS)";
            out += ") break;\n";
            blocks.push_back(Block::while_block);
            guards.push_back(guard);
        } else if (lower == "endwhile") {
            if (!top_is({Block::while_block})) unbalanced();
            // Closes the while (1) loop and the block holding its mask and guard.
            out += "    }}\n";
            if (!blocks.empty()) {
                blocks.pop_back();
                guards.pop_back();
            }
        } else if (lower == "repeat") {
            // repeat runs as do-while. The guard is checked at the top of every pass, so with
            // bounded loops the loop ends after MAX_FORMULA_LOOP_ITERS passes.
            const std::size_t d = depth + 1;
            std::string guard =
                bounded_loops ? "_wg" + std::to_string(loop_guard_counter++) : std::string();
            out += "    {\n";
            if (!guard.empty()) out += "    int " + guard + " = 0;\n";
            out += "    intv_t " + mask(d) + " = " + parent(depth, true) + ";\n    do {\n";
            if (!guard.empty()) {
                out += "    if (" + guard + "++ >= MAX_FORMULA_LOOP_ITERS) break;\n";
            }
            blocks.push_back(Block::repeat_block);
            guards.push_back(guard);
        } else if (starts_with_word(lower, "until")) {
            if (!top_is({Block::repeat_block})) unbalanced();
            // until retires the lanes where its condition holds. The loop repeats while any lane
            // remains, and the condition is translated at the repeat's own level.
            WideCondition c = condition(line.substr(5), depth);
            out += c.setup + "    " + mask(depth) + " = " + mask(depth) + " & ~" + c.mask +
                   ";\n    } while (any(" + mask(depth) + "));\n    }\n";
            if (!blocks.empty()) {
                blocks.pop_back();
                guards.pop_back();
            }
        } else if (lower.rfind("return ", 0) == 0) {
            // The returned expression is translated like the right side of an assignment, starting
            // from fresh temporaries.
            set_tokens(tokenize(line.substr(7)));
            wide_setup_.clear();
            TypedText value = translate_assignment();
            // Only a user function sets wide_result_type, so a return elsewhere blocks.
            if (wide_result_type.empty()) {
                block_wide("return outside a user function");
                continue;
            }
            // _result takes the function's result type: integer, complex, colour or real lanes.
            TypedText result_var{"_result", ValueType::real, Lanes::varying, {"_result"}};
            if (wide_result_type == "int ") result_var.lanes = Lanes::integers;
            if (wide_result_type == "real2_t ") {
                result_var.type = ValueType::complex;
                result_var.parts = {"_result.x", "_result.y"};
            } else if (wide_result_type == "real4_t ") {
                result_var.type = ValueType::color;
                result_var.parts = {"_result.x", "_result.y", "_result.z", "_result.w"};
            }
            out += take_wide_setup();
            // _done is the set of lanes returning here. _result is stored in those lanes, and then
            // those lanes are removed from every mask from the base level down to this one, so no
            // later statement assigns in them.
            out += "    {\n    intv_t _done = " + mask(depth) + ";\n";
            out += wide_masked_store(result_var, value, "_done");
            for (std::size_t k = 0; k <= depth; ++k) {
                out += "    " + mask(k) + " = " + mask(k) + " & ~_done;\n";
            }
            out += "    }\n";
        } else {
            // Other statements start with no pending temporaries and no recorded elements, so
            // element reads from an earlier line cannot steer this line's store.
            wide_setup_.clear();
            wide_elements_.clear();
            out += simple_statement(line, lower);
        }
    }
    // Blocks still open are closed innermost first. A repeat cannot be closed without its until
    // condition, so it blocks the wide form instead.
    for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
        if (*block == Block::repeat_block) {
            block_wide("repeat without until");
        } else if (*block == Block::while_block) {
            out += "    }}\n";
        } else {
            out += "    }\n    }\n";
        }
    }
    // Restores the caller's depth, so current_mask is the same after the block as before.
    wide_depth_ = base_depth;
    return out;
}

}  // namespace spirelle
