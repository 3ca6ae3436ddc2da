// The perturbed form of an iteration: a formula's step as a graph of
// operations over z, the pixel and constants, from which the reference orbit
// is computed in arbitrary precision on the CPU and the step of a sample's
// difference from that orbit is written as kernel text.
//
// Notation: capital letters are reference values (Z, the reference's z; C,
// the reference's pixel), small letters the sample's differences from them
// (_d for z, _dc for the pixel). For every operation the difference of the
// result is written so that each term carries a difference as a factor and
// no two large, nearly equal values are subtracted:
//   (A + a) + (B + b) - (A + B) = a + b
//   (A + a)(B + b) - AB        = A b + a (B + b),  and (2A + a) a for a square
//   (A + a)^p - A^p            = a (p A^(p-1) + a (binom(p,2) A^(p-2) + ...))
//   conj, flip and real/imag parts are linear
//   |X + x| - |X|              = diffabs(X, x), by the signs of X and X + x
// Division by a value without a difference is linear as well. Anything else
// (division by z, exp, non-integer powers, ...) has no such exact form, and
// a formula that uses it on z or the pixel stays outside the perturbed class.
#pragma once

#include <string>
#include <vector>

namespace spirelle {

enum class StepOp {
    z,         // the iterated value
    pixel,     // the sample's point of the plane
    constant,  // a number or a parameter
    add,
    sub,
    neg,
    mul,
    div,    // by a value without a difference
    power,  // a whole exponent of 1 or more
    conj,
    flip,
    abs,   // of each component
    real,  // the real part, as a complex number with imaginary part 0
    imag,  // the imaginary part, likewise
};

struct StepNode {
    StepOp op = StepOp::constant;
    int a = -1;  // operands: earlier nodes of the graph
    int b = -1;
    int exponent = 0;
    // A constant's kernel text (a real_t or real2_t expression) and its
    // decimal digits for the arbitrary-precision reference.
    std::string text;
    std::string re_digits = "0";
    std::string im_digits = "0";
};

// z's start value and z's next value as nodes of one graph; operands always
// precede the nodes that use them.
struct StepGraph {
    std::vector<StepNode> nodes;
    int start = -1;  // over the pixel and constants
    int step = -1;   // over z, the pixel and constants

    int add(StepNode node);
    // True when the value of node `index` depends on z or on the pixel.
    bool varies(int index) const;
};

// The largest whole exponent written out as a product.
constexpr int kMaxPerturbedPower = 16;

// The values a step's text computes with: one sample's complex numbers
// (real2_t), or the lanes of the wide form (real2v_t, a struct whose
// arithmetic goes through the lane-wise library, cmul_v, cadd_v, ...).
enum class StepAlgebra { scalar, lanes };

// How the differences of an extended-range step are held: each is its value
// times 2^s, with s chosen per sample so that differences far below the
// smallest double keep a double's digits. `unscale` names the real (or lane
// vector) 2^-s, 0 where that underflows, and `exponent` the int s. A term
// that multiplies two differences takes one of them unscaled, so every term
// of a difference carries the factor 2^s once. Empty names: plain doubles.
struct DifferenceScale {
    std::string unscale;
    std::string exponent;

    bool extended() const { return !unscale.empty(); }
};

// Kernel statements that compute the difference of node `root` into
// `result` (a variable of the algebra's complex type that the caller
// declares), reading the reference z from `reference_z`, the reference pixel
// from `reference_pixel`, the sample's differences from `_d` and `_dc`, all
// of that type. Local names start with `prefix`. Both algebras write the
// same expressions component by component, so that every lane rounds as the
// scalar text rounds for its sample.
std::string perturbed_step_text(const StepGraph& graph, int root, const std::string& result,
                                const std::string& reference_z, const std::string& reference_pixel,
                                const std::string& prefix,
                                StepAlgebra algebra = StepAlgebra::scalar,
                                const DifferenceScale& scale = {});

// OpenCL functions that perturbed steps call (diffabs); emitted once per
// program that has a perturbed layer. The wide form's counterparts are in
// kernelgen/wide_prelude.h.
extern const char* const kPerturbedPrelude;

// The bounds of extended range in one precision: the size 2^finer_target
// that a step taken finer lifts the difference to, how many binary orders
// (headroom) its scale may run past the pixel's, the size 2^finer_below
// under which a step's result is taken again finer, and the window
// 2^-window .. 2^window that a scaled difference keeps before it is
// renormalised. In single precision they are small enough that a product of
// two differences, a skip's coefficient times a difference, and the pixel's
// difference at the largest scale stay below float's 2^128.
struct ExtendedLimits {
    int finer_target;
    int headroom;
    int finer_below;
    int window;
};
ExtendedLimits extended_limits(bool double_precision);

// diffabs of a difference held times 2^s and the scale functions; emitted
// once per program that has an extended-range layer.
std::string extended_prelude(bool double_precision);

}  // namespace spirelle
