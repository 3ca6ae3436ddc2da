// The reference orbit in MPFR. Every node of the step graph owns a complex
// register (two mpfr_t) allocated once, and each step evaluates the nodes in
// order into their registers, so that the inner loop allocates nothing: at
// a thousand bits a step of z^2 + c costs a few hundred nanoseconds.
#include "kernelgen/reference_orbit.h"

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "kernelgen/instantiate.h"

namespace spirelle {

namespace {

// Every MPFR operation in this file rounds to nearest, and so does each conversion of a Z to
// double.
constexpr mpfr_rnd_t kRound = MPFR_RNDN;
// give_way is asked when m is a multiple of this, at m = 0, 4096, 8192 and so on, so the
// std::function call is rare next to the MPFR arithmetic of a step.
constexpr int kStepsBetweenChecks = 4096;

// A plain pair of mpfr_t with no constructor or destructor: whoever holds one must init and clear
// both parts, which Registers does for its own and compute_reference_orbit does for z.
struct ComplexRegister {
    mpfr_t re, im;
};

// The registers of one graph, with scratch space for products.
class Registers {
  public:
    // Every node register and the three temporaries get the same precision `bits`, so copies
    // between registers are exact; the values stay unset until load_inputs, set_z or evaluate
    // write them.
    Registers(std::size_t count, long bits) : values_(count) {
        for (ComplexRegister& r : values_) mpfr_inits2(bits, r.re, r.im, nullptr);
        mpfr_inits2(bits, t1_, t2_, t3_, nullptr);
    }
    // Clears exactly what the constructor initialised; copying is deleted because a copy would
    // clear the same mpfr_t a second time.
    ~Registers() {
        for (ComplexRegister& r : values_) mpfr_clears(r.re, r.im, nullptr);
        mpfr_clears(t1_, t2_, t3_, nullptr);
    }
    Registers(const Registers&) = delete;
    Registers& operator=(const Registers&) = delete;

    // The index is a node index of the step graph; nothing checks it against the register count.
    ComplexRegister& operator[](std::size_t i) { return values_[i]; }

    // out = a * b, where out may be a or b.
    void multiply(ComplexRegister& out, const ComplexRegister& a, const ComplexRegister& b) {
        // All four products are formed before out is touched, and the fma for out.im reads a.im
        // and b.re in the same call that writes it, so out may be a or b; for example (1+2i)(3+4i)
        // gives t1 = 3, t2 = 8, t3 = 4, im = 2·3 + 4 = 10, re = 3 − 8 = −5.
        mpfr_mul(t1_, a.re, b.re, kRound);
        mpfr_mul(t2_, a.im, b.im, kRound);
        mpfr_mul(t3_, a.re, b.im, kRound);
        mpfr_fma(out.im, a.im, b.re, t3_, kRound);
        mpfr_sub(out.re, t1_, t2_, kRound);
    }

    // out = a / b, where out may be a or b.
    void divide(ComplexRegister& out, const ComplexRegister& a, const ComplexRegister& b) {
        // Computes a·conj(b)/|b|², with every read of a and b done before out is written, so out
        // may alias them; for example (1+2i)/(1+i) gives t1 = 2, t2 = 3, t3 = −1, so re = 1.5 and
        // im = 0.5.
        mpfr_sqr(t1_, b.re, kRound);
        mpfr_fma(t1_, b.im, b.im, t1_, kRound);  // |b|^2
        mpfr_mul(t2_, a.re, b.re, kRound);
        mpfr_fma(t2_, a.im, b.im, t2_, kRound);  // re(a conj b)
        mpfr_mul(t3_, a.im, b.re, kRound);
        mpfr_fms(t3_, a.re, b.im, t3_, kRound);  // -im(a conj b)
        mpfr_div(out.re, t2_, t1_, kRound);
        mpfr_div(out.im, t3_, t1_, kRound);
        mpfr_neg(out.im, out.im, kRound);
    }

  private:
    std::vector<ComplexRegister> values_;
    mpfr_t t1_, t2_, t3_;
};

// mpfr_set_str returns nonzero unless the whole string is a base-10 number, so trailing text also
// throws; `what` names the part in the message.
void set_decimal(mpfr_t target, const std::string& digits, const char* what) {
    if (mpfr_set_str(target, digits.c_str(), 10, kRound) != 0) {
        throw std::runtime_error(std::string("reference orbit: ") + what + " is not a number");
    }
}

// All registers share one precision, so this copy does not round.
void copy(ComplexRegister& out, const ComplexRegister& in) {
    mpfr_set(out.re, in.re, kRound);
    mpfr_set(out.im, in.im, kRound);
}

// Evaluates nodes [0, root] of the graph into the registers; the registers
// of z and the pixel hold their values already.
void evaluate(const StepGraph& graph, int root, Registers& r) {
    // Each node is computed after its operands only when every operand index is below the node's
    // own. Leaf ops are left as load_inputs and set_z wrote them, and every node up to root is
    // recomputed, including nodes root does not read.
    for (int i = 0; i <= root; ++i) {
        const StepNode& n = graph.nodes[static_cast<std::size_t>(i)];
        ComplexRegister& out = r[static_cast<std::size_t>(i)];
        // An operand index of −1 means no operand; the leaf cases never dereference a, and unary
        // cases never read b.
        ComplexRegister* a = n.a >= 0 ? &r[static_cast<std::size_t>(n.a)] : nullptr;
        ComplexRegister* b = n.b >= 0 ? &r[static_cast<std::size_t>(n.b)] : nullptr;
        switch (n.op) {
            case StepOp::z:
            case StepOp::pixel:
            case StepOp::constant:
                break;
            case StepOp::add:
                mpfr_add(out.re, a->re, b->re, kRound);
                mpfr_add(out.im, a->im, b->im, kRound);
                break;
            case StepOp::sub:
                mpfr_sub(out.re, a->re, b->re, kRound);
                mpfr_sub(out.im, a->im, b->im, kRound);
                break;
            case StepOp::neg:
                mpfr_neg(out.re, a->re, kRound);
                mpfr_neg(out.im, a->im, kRound);
                break;
            case StepOp::mul:
                r.multiply(out, *a, *b);
                break;
            case StepOp::div:
                r.divide(out, *a, *b);
                break;
            // Repeated multiplication, exponent − 1 products: exponent 3 copies a, then multiplies
            // by a twice; an exponent of 1 or less leaves a copy of a.
            case StepOp::power:
                copy(out, *a);
                for (int k = 1; k < n.exponent; ++k) r.multiply(out, out, *a);
                break;
            case StepOp::conj:
                mpfr_set(out.re, a->re, kRound);
                mpfr_neg(out.im, a->im, kRound);
                break;
            case StepOp::flip:
                mpfr_set(out.re, a->im, kRound);
                mpfr_set(out.im, a->re, kRound);
                break;
            case StepOp::abs:
                mpfr_abs(out.re, a->re, kRound);
                mpfr_abs(out.im, a->im, kRound);
                break;
            // real and imag give a complex value whose imaginary part is a positive zero.
            case StepOp::real:
                mpfr_set(out.re, a->re, kRound);
                mpfr_set_zero(out.im, 1);
                break;
            case StepOp::imag:
                mpfr_set(out.re, a->im, kRound);
                mpfr_set_zero(out.im, 1);
                break;
        }
    }
}

// Sets the pixel and constant registers; z stays as it is.
void load_inputs(const StepGraph& graph, Registers& r, const std::string& centre_re,
                 const std::string& centre_im) {
    // Every pixel node gets the centre, so the orbit is the one of the view's centre; constants
    // are parsed from their digits at full precision rather than through a double.
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        const StepNode& n = graph.nodes[i];
        if (n.op == StepOp::pixel) {
            set_decimal(r[i].re, centre_re, "the centre's real part");
            set_decimal(r[i].im, centre_im, "the centre's imaginary part");
        } else if (n.op == StepOp::constant) {
            set_decimal(r[i].re, n.re_digits, "a constant");
            set_decimal(r[i].im, n.im_digits, "a constant");
        }
    }
}

// Writes the current Z into each z node before the step graph is evaluated again.
void set_z(const StepGraph& graph, Registers& r, const ComplexRegister& value) {
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        if (graph.nodes[i].op == StepOp::z) copy(r[i], value);
    }
}

}  // namespace

// For example, a magnification of 1e30 (about 99.66 bits) and an edge of 1024 (10 bits) give
// ceil(109.66) + 64 = 174 bits; magnifications and edges below 1 count as 1.
long reference_bits(double magnification, int32_t image_edge) {
    const double magn_bits = std::log2(std::max(magnification, 1.0));
    const double edge_bits = std::log2(std::max<double>(image_edge, 1));
    return static_cast<long>(std::ceil(magn_bits + edge_bits)) + 64;
}

// Past 1e300 the magnification is taken from magn_log10 times log2(10) ≈ 3.32 instead of
// layer.magn; magn_log10 = 1000 with a 1024 edge gives ceil(3321.93 + 10) + 64 = 3396 bits.
long reference_bits(const Layer& layer, int32_t image_edge) {
    if (magn_log10(layer) < 300) return reference_bits(layer.magn, image_edge);
    const double magn_bits = std::max(magn_log10(layer), 0.0) * std::log2(10.0);
    const double edge_bits = std::log2(std::max<double>(image_edge, 1));
    return static_cast<long>(std::ceil(magn_bits + edge_bits)) + 64;
}

ReferenceOrbit compute_reference_orbit(const StepGraph& graph, const std::string& centre_re,
                                       const std::string& centre_im, long bits, int32_t maxiter,
                                       double escape_radius, std::size_t max_bytes,
                                       const std::function<bool()>& give_way) {
    // start and step are node indices; a negative one means the graph has no such root.
    if (graph.start < 0 || graph.step < 0) {
        throw std::runtime_error("reference orbit: the formula has no perturbed form");
    }
    // Values Z_0 .. Z_maxiter, so maxiter + 1 of them; a negative maxiter allows Z_0 only.
    const std::size_t steps = static_cast<std::size_t>(std::max<int32_t>(maxiter, 0)) + 1;
    // Each complex value takes two doubles, so with kMaxOrbitBytes of 1 GiB this is 67,108,864
    // values.
    const std::size_t max_values = max_bytes / (2 * sizeof(double));
    // Keeps the precision between MPFR's minimum and 2^20 bits.
    bits = std::clamp<long>(bits, MPFR_PREC_MIN, 1L << 20);
    Registers r(graph.nodes.size(), bits);
    // z lives outside Registers, so it is initialised here and cleared by hand on both the normal
    // and the exception path.
    ComplexRegister z;
    mpfr_inits2(bits, z.re, z.im, nullptr);

    ReferenceOrbit orbit;
    orbit.bits = bits;
    // The reservation is capped at 2^20 values, so a huge maxiter does not reserve all its memory
    // up front; the vector grows past it if needed.
    orbit.values.reserve(2 * std::min<std::size_t>(steps, 1 << 20));
    const double radius2 = escape_radius * escape_radius;
    try {
        load_inputs(graph, r, centre_re, centre_im);
        // The start value comes from the pixel and constant registers; the z registers have not
        // been written yet.
        evaluate(graph, graph.start, r);
        copy(z, r[static_cast<std::size_t>(graph.start)]);
        for (std::size_t m = 0;; ++m) {
            // The escape test runs on the rounded doubles, and the value is stored before the
            // test, so an escaped orbit ends with its first value outside; the negated <= also
            // treats NaN or infinity as escaped.
            const double re = mpfr_get_d(z.re, kRound), im = mpfr_get_d(z.im, kRound);
            orbit.values.push_back(re);
            orbit.values.push_back(im);
            if (!(re * re + im * im <= radius2)) {
                orbit.escaped = true;
                break;
            }
            // Stops once all maxiter + 1 values are stored.
            if (m + 1 >= steps) break;
            // Throws before a value past max_values would be stored; the message gives the limit
            // in whole MiB.
            if (m + 1 >= max_values) {
                throw std::runtime_error("reference orbit: more than " + std::to_string(m + 1) +
                                         " iterations do not fit in " +
                                         std::to_string(max_bytes >> 20) + " MiB; lower maxiter");
            }
            // The orbit is emptied when give_way asks to stop, and callers read an empty orbit as
            // stopped, since otherwise Z_0 is always stored.
            if (m % kStepsBetweenChecks == 0 && give_way && give_way()) {
                orbit.values.clear();
                break;
            }
            // Order matters: load Z into the z nodes, evaluate the step, then take Z from the
            // step's register, which the next evaluation overwrites.
            set_z(graph, r, z);
            evaluate(graph, graph.step, r);
            copy(z, r[static_cast<std::size_t>(graph.step)]);
        }
    } catch (...) {
        mpfr_clears(z.re, z.im, nullptr);
        throw;
    }
    mpfr_clears(z.re, z.im, nullptr);
    return orbit;
}

namespace {

// |Z| beyond which the reference stops: far outside any bailout of the
// perturbed class, and far inside the double range.
constexpr double kEscapeRadius = 1e8;

}  // namespace

std::pair<std::string, std::string> centre_digits(const Layer& layer) {
    return {exact_text(layer.center.re, layer.exact.center_re),
            exact_text(layer.center.im, layer.exact.center_im)};
}

std::optional<std::vector<ReferenceOrbit>> compute_reference_orbits(
    const Scene& scene, const std::function<bool()>& give_way) {
    // Layers that are not perturbed or have no step graph keep a default orbit with no values.
    std::vector<ReferenceOrbit> orbits(scene.layers.size());
    for (std::size_t i = 0; i < scene.layers.size(); ++i) {
        const Layer& layer = scene.layers[i];
        if (!layer.perturbed) continue;
        // The same prefix as in reference_orbit_key and with_skip_tables, so all three see the
        // same step graph for a layer.
        FormulaInstance formula = instantiate_formula(layer, "L" + std::to_string(i) + "_");
        if (!formula.step_graph) continue;
        const auto [re, im] = centre_digits(layer);
        // Precision comes from the larger image edge.
        const long bits = reference_bits(layer, std::max(scene.width, scene.height));
        orbits[i] = compute_reference_orbit(*formula.step_graph, re, im, bits, layer.maxiter,
                                            kEscapeRadius, kMaxOrbitBytes, give_way);
        // An empty orbit here only comes from give_way, and then the whole scene's result is
        // dropped.
        if (orbits[i].values.empty()) return std::nullopt;
    }
    return orbits;
}

// Skips the same layers as compute_reference_orbits and records every input it passes to
// compute_reference_orbit except the escape radius and byte limit, which are constants.
std::string reference_orbit_key(const Scene& scene) {
    std::string key;
    for (std::size_t i = 0; i < scene.layers.size(); ++i) {
        const Layer& layer = scene.layers[i];
        if (!layer.perturbed) continue;
        FormulaInstance formula = instantiate_formula(layer, "L" + std::to_string(i) + "_");
        if (!formula.step_graph) continue;
        const auto [re, im] = centre_digits(layer);
        key += std::to_string(i) + ": " + re + " " + im + " " +
               std::to_string(reference_bits(layer, std::max(scene.width, scene.height))) + " " +
               std::to_string(layer.maxiter) + "\n";
        const StepGraph& g = *formula.step_graph;
        for (const StepNode& n : g.nodes) {
            key += std::to_string(static_cast<int>(n.op)) + " " + std::to_string(n.a) + " " +
                   std::to_string(n.b) + " " + std::to_string(n.exponent) + " " + n.re_digits +
                   " " + n.im_digits + "\n";
        }
        key += std::to_string(g.start) + " " + std::to_string(g.step) + "\n";
    }
    return key;
}

std::vector<uint8_t> reference_orbit_buffer(const std::vector<ReferenceOrbit>& orbits) {
    // Two header doubles per orbit; each offset is values.size() before that orbit is appended.
    // For orbits of 3 and 1 values: the header takes 4 doubles, orbit 0 is at 4 (length 3, six
    // doubles), orbit 1 is at 10 with its copy at 12, total 14.
    std::vector<double> values(2 * orbits.size());
    for (std::size_t i = 0; i < orbits.size(); ++i) {
        values[2 * i] = static_cast<double>(values.size());
        values[2 * i + 1] = static_cast<double>(orbits[i].length());
        values.insert(values.end(), orbits[i].values.begin(), orbits[i].values.end());
        // A step reads Z[1] before its rebasing test sees the end of the
        // orbit (and the wide form steps masked-off lanes even at maxiter 0),
        // so an orbit of one value gets a copy of it to read.
        if (orbits[i].length() == 1) {
            values.insert(values.end(), orbits[i].values.begin(), orbits[i].values.end());
        }
    }
    // The doubles are copied byte for byte in the host's byte order.
    std::vector<uint8_t> bytes(values.size() * sizeof(double));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

// The reference's values are of order 1 and its skips' coefficients are
// bounded for single precision when the table is built, so the conversion
// only rounds.
std::vector<uint8_t> single_precision_orbits(const std::vector<uint8_t>& doubles) {
    // count covers the header and any skip tables too; floats hold integers exactly only up to
    // 2^24, so larger offsets would be rounded.
    const std::size_t count = doubles.size() / sizeof(double);
    if (count > kSingleOrbitValues) {
        throw std::runtime_error(
            "deep zoom: the reference orbits and their skips hold " + std::to_string(count) +
            " values, more than a single-precision program indexes (" +
            std::to_string(kSingleOrbitValues) +
            "); lower maxiter, or render on a device with fast double precision");
    }
    std::vector<uint8_t> bytes(count * sizeof(float));
    for (std::size_t i = 0; i < count; ++i) {
        double value = 0;
        std::memcpy(&value, doubles.data() + i * sizeof(double), sizeof value);
        // Finite values in float range are rounded; larger finite values and infinities become a
        // signed HUGE_VALF instead of an out-of-range conversion, which C++ leaves undefined, and
        // NaN stays NaN.
        float single = std::numeric_limits<float>::quiet_NaN();
        if (std::abs(value) <= std::numeric_limits<float>::max()) {
            single = static_cast<float>(value);
        } else if (!std::isnan(value)) {
            single = value > 0 ? HUGE_VALF : -HUGE_VALF;
        }
        std::memcpy(bytes.data() + i * sizeof(float), &single, sizeof single);
    }
    return bytes;
}

}  // namespace spirelle
