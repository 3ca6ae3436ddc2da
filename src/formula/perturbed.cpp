// Writing the perturbed step of a StepGraph as kernel text. Each node that
// depends on z or the pixel gets its difference <prefix><i>d; a node whose
// reference value a later rule needs gets <prefix><i>r, computed in hardware
// floats from the reference z (values of order 1, so that is exact enough:
// only the differences need the extra range).
#include "formula/perturbed.h"

#include <cstdint>
#include <string>
#include <utility>

namespace spirelle {

// diffabs decides by the signs of the reference X and of X + x. While both signs match, the result
// is x or -x. Once the sign flips, the result is 2X + x or its negation. Example: X = 3, x = -5
// gives X + x = -2 and the result -(6 - 5) = -1, which equals |-2| - |3|.
const char* const kPerturbedPrelude = R"CL(
// ----- perturbation -----
// |X + x| - |X| without subtracting two nearly equal values: by the signs of
// the reference X and of the sample's value X + x.
real_t diffabs(real_t X, real_t x) {
    if (X >= (real_t)0) return X + x >= (real_t)0 ? x : -((real_t)2 * X + x);
    return X + x > (real_t)0 ? (real_t)2 * X + x : -x;
}
)CL";

namespace {
// The words HEADROOM and FINER in this text are replaced with the numbers of one precision by
// extended_prelude before it is emitted. The functions keep a sample's scale s, u = 2^-s and the
// pixel's difference dc in step by changing all three only through set_scale_x. Example for
// rebase_x: h of size 0.25 has ilogb -2, so at scale 10 it takes t = min(10, max(1, 2)) = 2 and h
// becomes 1.
const char* const kExtendedPreludeText = R"CL(
// ----- extended range -----
// diffabs of x = 2^s times the difference, 2^s times the result. Where the
// sign changes, |X| is at most the difference, so 2^s X stays finite.
real_t diffabs_x(real_t X, real_t x, int s) {
    const real_t r = ldexp(x, -s);
    if (X >= (real_t)0) return X + r >= (real_t)0 ? x : -(ldexp((real_t)2 * X, s) + x);
    return X + r > (real_t)0 ? ldexp((real_t)2 * X, s) + x : -x;
}
// 2^-s (0 below the subnormals, where a term it scales cannot matter) and
// the pixel's difference at the scale s.
void set_scale_x(int s, int * scale, real_t * u, real2_t * dc, real2_t dc0, int s0) {
    *scale = s;
    *u = ldexp((real_t)1, -s);
    *dc = ldexp(dc0, s - s0);
}
// The scale that brings m, the larger part of 2^s times a difference, to
// [1, 2): at least `lowest` (0 once the difference is 1 or more), and at
// most 2^HEADROOM times the pixel's scale, beyond which the pixel's difference
// would overflow. The difference never returns to plain doubles below 1:
// near a critical point it shrinks again, and then its square and the
// pixel's difference, both far below it, decide the next steps.
int rescaled_x(real_t m, int s, int s0, int lowest) {
    return clamp(s - ilogb(m), lowest, s0 + HEADROOM);
}
// A step whose result fell near the subnormals (the reference passed near a
// critical point, where the linear term vanishes and the square of the
// difference and the pixel's difference, far below it, decide the result)
// is taken again finer: the difference brought to about 2^FINER, the pixel's
// difference no further than 2^HEADROOM beyond its own scale. False when no
// finer scale is left.
int finer_x(real2_t * d, int * s, real_t * u, real2_t * dc, real2_t dc0, int s0) {
    const real_t m = fmax(fabs(d->x), fabs(d->y));
    const int k = m > (real_t)0 ? min(s0 + HEADROOM - *s, FINER - ilogb(m)) : s0 + HEADROOM - *s;
    if (k <= 0) return 0;
    *d = ldexp(*d, k);
    set_scale_x(*s + k, s, u, dc, dc0, s0);
    return 1;
}
// Rebasing: the difference becomes h plus itself, h = Z_m - Z_0 in plain
// double, at a scale that holds h.
void rebase_x(real2_t h, real2_t * d, int * scale, real_t * u, real2_t * dc, real2_t dc0, int s0) {
    const real_t hm = fmax(fabs(h.x), fabs(h.y));
    if (hm == (real_t)0) return;
    const int t = min(*scale, max(min(*scale, 1), -ilogb(hm)));
    *d = ldexp(h, t) + ldexp(*d, t - *scale);
    set_scale_x(t, scale, u, dc, dc0, s0);
}
)CL";
}  // namespace

// In single precision a step taken finer lifts the difference to 2^100,
// whose square, scaled down by the scale of at least 100 that it then has,
// stays below 2^127; that reaches copies down to pixels of about 2^-400.
ExtendedLimits extended_limits(bool double_precision) {
    // The aggregate order is finer_target, headroom, finer_below, window. So double precision
    // lifts a finer step to 2^900, lets the scale run 256 orders past the pixel's, retakes a step
    // whose result is below 2^-960, and keeps differences within 2^-64 .. 2^64.
    if (double_precision) return {900, 256, -960, 64};
    return {100, 64, -90, 32};
}

std::string extended_prelude(bool double_precision) {
    // The limits are computed once here so that the text's constants and the values the host later
    // compares against come from the same extended_limits call.
    const ExtendedLimits limits = extended_limits(double_precision);
    std::string text = kExtendedPreludeText;
    // Every occurrence is replaced, in the prelude's comments as well as its code. Searching on
    // from the replaced position cannot loop, because the decimal digits written there never
    // contain either name.
    for (const auto& [name, value] : {std::pair<std::string, int>{"HEADROOM", limits.headroom},
                                      {"FINER", limits.finer_target}}) {
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
            text.replace(at, name.size(), std::to_string(value));
        }
    }
    return text;
}

// Returns the new node's index, which later nodes name as operand a or b. Adding a node only after
// its operands keeps the order the writer's index walks depend on.
int StepGraph::add(StepNode node) {
    nodes.push_back(std::move(node));
    return static_cast<int>(nodes.size()) - 1;
}

// Recomputes through the operands on every call. A leaf kind decides directly. Any other node
// varies when operand a varies, or when it has a second operand (b >= 0) that varies. Unary
// operations carry b = -1, so only a is consulted for them.
bool StepGraph::varies(int index) const {
    const StepNode& n = nodes[static_cast<std::size_t>(index)];
    switch (n.op) {
        case StepOp::z:
        case StepOp::pixel:
            return true;
        case StepOp::constant:
            return false;
        default:
            return varies(n.a) || (n.b >= 0 && varies(n.b));
    }
}

namespace {

// After step i the running value is binom(n - k + i, i), so each division by i is exact. Example:
// n = 4, k = 2 gives 1 * 3 / 1 = 3, then 3 * 4 / 2 = 6.
std::int64_t binomial(int n, int k) {
    std::int64_t result = 1;
    for (int i = 1; i <= k; ++i) result = result * (n - k + i) / i;
    return result;
}

// The texts of complex operations in one algebra. Scalar texts are OpenCL
// vector expressions of real2_t; lane texts call the lane-wise library,
// which computes each component with the expression the scalar text has,
// so that the compiler fuses multiplications and additions alike in both.
class Algebra {
  public:
    // Only StepAlgebra::lanes switches to the _v texts; the scalar kind writes plain real2_t
    // expressions with OpenCL vector operators.
    explicit Algebra(StepAlgebra kind) : lanes_(kind == StepAlgebra::lanes) {}

    std::string type() const { return lanes_ ? "real2v_t" : "real2_t"; }
    std::string complex(const std::string& re, const std::string& im) const {
        // In the lanes algebra the pair is built by cplx_v; otherwise it is a real2_t vector
        // literal, so re and im must be real_t expressions in both.
        return (lanes_ ? "cplx_v(" : "(real2_t)(") + re + ", " + im + ")";
    }
    // A constant's real2_t text, the same in every lane.
    std::string constant(const std::string& text) const {
        return lanes_ ? "widen2_v(" + text + ")" : "(" + text + ")";
    }
    // A function of the prelude, or its lane-wise counterpart.
    std::string call(const std::string& name, const std::string& a) const {
        // The name is suffixed with _v in the lanes algebra, so each prelude function the text
        // calls needs a lane-wise counterpart of the same stem.
        return function(name) + "(" + a + ")";
    }
    std::string call(const std::string& name, const std::string& a, const std::string& b) const {
        return function(name) + "(" + a + ", " + b + ")";
    }
    // The scalar forms add no parentheses. The operands passed to them here are names, calls or
    // parenthesised constants, so no precedence changes the meaning.
    std::string sum(const std::string& a, const std::string& b) const {
        return lanes_ ? "cadd_v(" + a + ", " + b + ")" : a + " + " + b;
    }
    std::string difference(const std::string& a, const std::string& b) const {
        return lanes_ ? "csub_v(" + a + ", " + b + ")" : a + " - " + b;
    }
    std::string negation(const std::string& a) const {
        return lanes_ ? "cneg_v(" + a + ")" : "-" + a;
    }
    // k a + b for a real k: one multiply-add per component.
    std::string scaled_sum(const std::string& k, const std::string& a, const std::string& b) const {
        // Used as (real_t)2 * A + a for a square's difference and as binom * powers + inner * sum
        // in the power's Horner step.
        return lanes_ ? "caxpy_v(" + k + ", " + a + ", " + b + ")" : k + " * " + a + " + " + b;
    }
    // |x| of each component.
    std::string part_abs(const std::string& a) const {
        // OpenCL's fabs acts on each component of a real2_t, so the scalar text takes |re| and
        // |im| at once.
        return lanes_ ? "cabs_fl_v(" + a + ")" : "fabs(" + a + ")";
    }
    // diffabs of each component of the reference and the difference.
    std::string diffabs(const std::string& reference, const std::string& difference,
                        const std::string& exponent = "") const {
        // An empty exponent means plain doubles, giving diffabs(X, x). Otherwise diffabs_x also
        // receives the scale s, because the difference is held times 2^s.
        const std::string name = exponent.empty() ? "diffabs" : "diffabs_x";
        const std::string tail = exponent.empty() ? ")" : ", " + exponent + ")";
        auto part = [&](const char* member) {
            return function(name) + "((" + reference + ")" + member + ", (" + difference + ")" +
                   member + tail;
        };
        return complex(part(".x"), part(".y"));
    }
    // s / 2 of an integer s, rounded down.
    std::string half(const std::string& s) const {
        // Example: s = 7 gives 3, leaving 7 - 3 = 4 for the other factor in difference_product.
        return "(" + s + (lanes_ ? " >> (intv_t)1)" : " >> 1)");
    }
    // 2^-s a for an integer s.
    std::string scaled_down(const std::string& a, const std::string& s) const {
        // The exponent text passed here is always parenthesised by its callers, so the leading
        // minus applies to the whole expression.
        return lanes_ ? "ldexp2_v(" + a + ", -" + s + ")" : "ldexp(" + a + ", -" + s + ")";
    }
    // k a for a real k.
    std::string times(const std::string& k, const std::string& a) const {
        // The lanes form multiplies each component separately because real2v_t is a struct rather
        // than an OpenCL vector.
        return lanes_ ? "cplx_v(" + k + " * (" + a + ").x, " + k + " * (" + a + ").y)"
                      : k + " * " + a;
    }

  private:
    std::string function(const std::string& name) const { return lanes_ ? name + "_v" : name; }

    bool lanes_;
};

class StepWriter {
  public:
    // The graph is held by reference and must outlive the writer; perturbed_step_text keeps it
    // alive for the single write call.
    StepWriter(const StepGraph& graph, const std::string& reference_z,
               const std::string& reference_pixel, const std::string& prefix, StepAlgebra algebra,
               DifferenceScale scale)
        : algebra_(algebra),
          scale_(std::move(scale)),
          graph_(graph),
          reference_z_(reference_z),
          reference_pixel_(reference_pixel),
          prefix_(prefix),
          varies_(graph.nodes.size()),
          needs_reference_(graph.nodes.size()) {
        // varies_ starts as the graph's own answer for every node. mark_references then clears it
        // for nodes the root does not reach.
        for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
            varies_[i] = graph.varies(static_cast<int>(i));
        }
    }

    // mark_references must run first. The loop then emits in index order, which places every
    // operand's declarations before any statement that names them. Within a node its reference
    // precedes its difference, and nodes after root are never written.
    std::string write(int root, const std::string& result) {
        mark_references(root);
        for (int i = 0; i <= root; ++i) {
            if (needs_reference_[static_cast<std::size_t>(i)]) write_reference(i);
            if (varies_[static_cast<std::size_t>(i)]) write_difference(i);
        }
        // A root that does not vary assigns a literal zero, and a root that is z itself assigns _d
        // directly.
        return out_ + "    " + result + " = " + difference(root) + ";\n";
    }

  private:
    const StepNode& node(int i) const { return graph_.nodes[static_cast<std::size_t>(i)]; }
    bool varies(int i) const { return varies_[static_cast<std::size_t>(i)]; }

    // Walks back from the root, operands always before their users: which
    // nodes the root depends on, which reference values their differences
    // need, and, to compute those, which of their operands'.
    void mark_references(int root) {
        // Because operands precede users, every user of node i has already been visited when the
        // walk reaches i. So reachable and needs_reference_ are final by then.
        std::vector<bool> reachable(graph_.nodes.size());
        reachable[static_cast<std::size_t>(root)] = true;
        auto need = [&](int k) {
            if (k >= 0) needs_reference_[static_cast<std::size_t>(k)] = true;
        };
        for (int i = root; i >= 0; --i) {
            if (!reachable[static_cast<std::size_t>(i)]) {
                // Clearing this for unreachable nodes stops write from declaring their
                // differences. No reachable node reads them, so nothing else changes.
                varies_[static_cast<std::size_t>(i)] = false;
                continue;
            }
            const StepNode& n = node(i);
            for (int operand : {n.a, n.b}) {
                if (operand >= 0) reachable[static_cast<std::size_t>(operand)] = true;
            }
            // A reference that is needed is computed from its operands' references, so the need
            // passes down. Leaves have a = b = -1, which need ignores.
            if (needs_reference_[static_cast<std::size_t>(i)]) {
                need(n.a);
                need(n.b);
            }
            if (!varies(i)) continue;
            // Products read both operand references in write_product_difference. Power and abs
            // read their single operand's reference. The linear operations need none.
            if (n.op == StepOp::mul || n.op == StepOp::div) {
                need(n.a);
                need(n.b);
            } else if (n.op == StepOp::power || n.op == StepOp::abs) {
                need(n.a);
            }
        }
    }

    // Example: prefix "p", node 7 and kind 'd' give p7d. The suffixes r, d, p, s and u keep one
    // node's locals apart.
    std::string name(int i, char kind) const { return prefix_ + std::to_string(i) + kind; }

    // Leaves are never declared: z and the pixel use the caller's names, and a constant is written
    // inline.
    std::string reference(int i) const {
        const StepNode& n = node(i);
        if (n.op == StepOp::z) return reference_z_;
        if (n.op == StepOp::pixel) return reference_pixel_;
        if (n.op == StepOp::constant) return algebra_.constant(n.text);
        return name(i, 'r');
    }

    std::string difference(int i) const {
        const StepNode& n = node(i);
        if (n.op == StepOp::z) return "_d";
        if (n.op == StepOp::pixel) return "_dc";
        // A node that does not vary contributes a literal zero, so its operand positions need no
        // declared difference.
        if (!varies(i)) return algebra_.complex("0.0", "0.0");
        return name(i, 'd');
    }

    // A difference's own value where it multiplies another difference.
    std::string unscaled(const std::string& difference) const {
        return scale_.extended() ? algebra_.times(scale_.unscale, difference) : difference;
    }
    // The product of two differences, each held times 2^s, as the product's
    // value times 2^s: each factor scaled by half of 2^-s before multiplying,
    // so that the product keeps its digits where 2^-s itself would underflow
    // and the factors, up to 2^900 in a step taken finer, do not overflow.
    std::string difference_product(const std::string& a, const std::string& b) const {
        const std::string half = algebra_.half(scale_.exponent);
        return algebra_.call("cmul", algebra_.scaled_down(a, half),
                             algebra_.scaled_down(b, "(" + scale_.exponent + " - " + half + ")"));
    }

    void declare(int i, char kind, const std::string& value) {
        out_ += "    " + algebra_.type() + " " + name(i, kind) + " = " + value + ";\n";
    }

    void write_reference(int i) {
        const StepNode& n = node(i);
        // Leaves need no declaration, since reference() writes their text directly.
        if (n.op == StepOp::z || n.op == StepOp::pixel || n.op == StepOp::constant) return;
        const std::string a = n.a >= 0 ? reference(n.a) : "";
        const std::string b = n.b >= 0 ? reference(n.b) : "";
        switch (n.op) {
            case StepOp::add:
                declare(i, 'r', algebra_.sum(a, b));
                break;
            case StepOp::sub:
                declare(i, 'r', algebra_.difference(a, b));
                break;
            case StepOp::neg:
                declare(i, 'r', algebra_.negation(a));
                break;
            case StepOp::mul:
                declare(i, 'r', algebra_.call("cmul", a, b));
                break;
            case StepOp::div:
                declare(i, 'r', algebra_.call("cdiv", a, b));
                break;
            case StepOp::power:
                write_power_reference(i, a);
                break;
            case StepOp::conj:
                declare(i, 'r', algebra_.call("cconj", a));
                break;
            case StepOp::flip:
                declare(i, 'r', algebra_.call("cflip", a));
                break;
            case StepOp::abs:
                declare(i, 'r', algebra_.part_abs(a));
                break;
            case StepOp::real:
                declare(i, 'r', algebra_.complex("(" + a + ").x", "0.0"));
                break;
            case StepOp::imag:
                declare(i, 'r', algebra_.complex("(" + a + ").y", "0.0"));
                break;
            default:
                break;
        }
    }

    // A^p is written as p - 1 nested multiplications. Exponent 3 gives cmul(cmul(A, A), A), and
    // exponent 1 leaves the base itself.
    void write_power_reference(int i, const std::string& base) {
        std::string value = base;
        for (int k = 1; k < node(i).exponent; ++k) value = algebra_.call("cmul", value, base);
        declare(i, 'r', value);
    }

    // write calls this only for nodes that vary, which requires an operand that varies. So in add
    // and sub at least one of va and vb holds.
    void write_difference(int i) {
        const StepNode& n = node(i);
        if (n.op == StepOp::z || n.op == StepOp::pixel) return;
        const std::string da = n.a >= 0 ? difference(n.a) : "";
        const std::string db = n.b >= 0 ? difference(n.b) : "";
        const bool va = n.a >= 0 && varies(n.a);
        const bool vb = n.b >= 0 && varies(n.b);
        switch (n.op) {
            case StepOp::add:
                declare(i, 'd', va && vb ? algebra_.sum(da, db) : (va ? da : db));
                break;
            case StepOp::sub:
                declare(i, 'd',
                        va && vb ? algebra_.difference(da, db) : (va ? da : algebra_.negation(db)));
                break;
            case StepOp::neg:
                declare(i, 'd', algebra_.negation(da));
                break;
            case StepOp::mul:
                write_product_difference(i);
                break;
            case StepOp::div:
                // (A + a) / B - A / B = a / B, which holds only because a divisor never varies;
                // multiplicative adds div nodes only for such right operands.
                declare(i, 'd', algebra_.call("cdiv", da, reference(n.b)));
                break;
            case StepOp::power:
                write_power_difference(i);
                break;
            case StepOp::conj:
                declare(i, 'd', algebra_.call("cconj", da));
                break;
            case StepOp::flip:
                declare(i, 'd', algebra_.call("cflip", da));
                break;
            case StepOp::abs:
                // With plain doubles, scale_.exponent is empty and the plain diffabs is written.
                declare(i, 'd', algebra_.diffabs(reference(n.a), da, scale_.exponent));
                break;
            case StepOp::real:
                declare(i, 'd', algebra_.complex("(" + da + ").x", "0.0"));
                break;
            case StepOp::imag:
                declare(i, 'd', algebra_.complex("(" + da + ").y", "0.0"));
                break;
            default:
                break;
        }
    }

    // A b + a (B + b); (2A + a) a when both factors are the same value.
    void write_product_difference(int i) {
        const StepNode& n = node(i);
        const std::string ra = reference(n.a), rb = reference(n.b);
        const std::string da = difference(n.a), db = difference(n.b);
        const Algebra& x = algebra_;
        // In extended range, A a already carries 2^s once, but a times a would carry 2^(2s). The
        // square term therefore goes through difference_product, which returns it to 2^s, instead
        // of the factored (2A + a) a form.
        if (scale_.extended() && n.a == n.b) {
            const std::string linear = x.call("cmul", ra, da);
            declare(i, 'd', x.sum(x.sum(linear, linear), difference_product(da, da)));
        } else if (scale_.extended() && varies(n.a) && varies(n.b)) {
            declare(i, 'd',
                    x.sum(x.sum(x.call("cmul", ra, db), x.call("cmul", da, rb)),
                          difference_product(da, db)));
        } else if (n.a == n.b) {
            declare(i, 'd', x.call("cmul", x.scaled_sum("(real_t)2", ra, da), da));
        } else if (varies(n.a) && varies(n.b)) {
            declare(i, 'd', x.sum(x.call("cmul", ra, db), x.call("cmul", da, x.sum(rb, db))));
        } else if (varies(n.a)) {
            declare(i, 'd', x.call("cmul", da, rb));
        } else {
            declare(i, 'd', x.call("cmul", ra, db));
        }
    }

    // a (p A^(p-1) + a (binom(p,2) A^(p-2) + ... + a)), by Horner's rule in a.
    void write_power_difference(int i) {
        const StepNode& n = node(i);
        const int p = n.exponent;
        const std::string a = difference(n.a);
        const std::string base = reference(n.a);
        std::string powers = prefix_ + std::to_string(i) + "p";
        std::string sum = prefix_ + std::to_string(i) + "s";
        const std::string one = algebra_.complex("1.0", "0.0");
        std::string inner = a;
        // In extended range the inner factor is the unscaled difference. That keeps sum a plain
        // value, and the final multiplication by the scaled a carries 2^s exactly once.
        if (scale_.extended()) {
            inner = prefix_ + std::to_string(i) + "u";
            out_ += "    " + algebra_.type() + " " + inner + " = " + unscaled(a) + ";\n";
        }
        out_ += "    " + algebra_.type() + " " + sum + " = " + one + ";\n";
        out_ += "    " + algebra_.type() + " " + powers + " = " + one + ";\n";
        // Going down from k = p - 1, A^(p-k) grows by one factor per step.
        for (int k = p - 1; k >= 1; --k) {
            out_ += "    " + powers + " = " + algebra_.call("cmul", powers, base) + ";\n";
            out_ += "    " + sum + " = " +
                    algebra_.scaled_sum("(real_t)" + std::to_string(binomial(p, k)), powers,
                                        algebra_.call("cmul", inner, sum)) +
                    ";\n";
        }
        declare(i, 'd', algebra_.call("cmul", a, sum));
    }

    Algebra algebra_;
    DifferenceScale scale_;
    const StepGraph& graph_;
    std::string reference_z_;
    std::string reference_pixel_;
    std::string prefix_;
    std::vector<bool> varies_;
    std::vector<bool> needs_reference_;
    // All statements accumulate here in emission order. A writer is used for one write.
    std::string out_;
};

}  // namespace

std::string perturbed_step_text(const StepGraph& graph, int root, const std::string& result,
                                const std::string& reference_z, const std::string& reference_pixel,
                                const std::string& prefix, StepAlgebra algebra,
                                const DifferenceScale& scale) {
    // A fresh writer per call, so out_ and the marks start empty each time.
    return StepWriter(graph, reference_z, reference_pixel, prefix, algebra, scale)
        .write(root, result);
}

}  // namespace spirelle
