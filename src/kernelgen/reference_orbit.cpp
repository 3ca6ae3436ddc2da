// The reference orbit in MPFR. Every node of the step graph owns a complex
// register (two mpfr_t) allocated once, and each step evaluates the nodes in
// order into their registers, so that the inner loop allocates nothing: at
// a thousand bits a step of z^2 + c costs a few hundred nanoseconds.
#include "kernelgen/reference_orbit.h"

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace spirelle {

namespace {

constexpr mpfr_rnd_t kRound = MPFR_RNDN;
constexpr int kStepsBetweenChecks = 4096;

struct ComplexRegister {
    mpfr_t re, im;
};

// The registers of one graph, with scratch space for products.
class Registers {
  public:
    Registers(std::size_t count, long bits) : values_(count) {
        for (ComplexRegister& r : values_) mpfr_inits2(bits, r.re, r.im, nullptr);
        mpfr_inits2(bits, t1_, t2_, t3_, nullptr);
    }
    ~Registers() {
        for (ComplexRegister& r : values_) mpfr_clears(r.re, r.im, nullptr);
        mpfr_clears(t1_, t2_, t3_, nullptr);
    }
    Registers(const Registers&) = delete;
    Registers& operator=(const Registers&) = delete;

    ComplexRegister& operator[](std::size_t i) { return values_[i]; }

    // out = a * b, where out may be a or b.
    void multiply(ComplexRegister& out, const ComplexRegister& a, const ComplexRegister& b) {
        mpfr_mul(t1_, a.re, b.re, kRound);
        mpfr_mul(t2_, a.im, b.im, kRound);
        mpfr_mul(t3_, a.re, b.im, kRound);
        mpfr_fma(out.im, a.im, b.re, t3_, kRound);
        mpfr_sub(out.re, t1_, t2_, kRound);
    }

    // out = a / b, where out may be a or b.
    void divide(ComplexRegister& out, const ComplexRegister& a, const ComplexRegister& b) {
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

void set_decimal(mpfr_t target, const std::string& digits, const char* what) {
    if (mpfr_set_str(target, digits.c_str(), 10, kRound) != 0) {
        throw std::runtime_error(std::string("reference orbit: ") + what + " is not a number");
    }
}

void copy(ComplexRegister& out, const ComplexRegister& in) {
    mpfr_set(out.re, in.re, kRound);
    mpfr_set(out.im, in.im, kRound);
}

// Evaluates nodes [0, root] of the graph into the registers; the registers
// of z and the pixel hold their values already.
void evaluate(const StepGraph& graph, int root, Registers& r) {
    for (int i = 0; i <= root; ++i) {
        const StepNode& n = graph.nodes[static_cast<std::size_t>(i)];
        ComplexRegister& out = r[static_cast<std::size_t>(i)];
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

void set_z(const StepGraph& graph, Registers& r, const ComplexRegister& value) {
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        if (graph.nodes[i].op == StepOp::z) copy(r[i], value);
    }
}

}  // namespace

long reference_bits(double magnification, int32_t image_edge) {
    const double magn_bits = std::log2(std::max(magnification, 1.0));
    const double edge_bits = std::log2(std::max<double>(image_edge, 1));
    return static_cast<long>(std::ceil(magn_bits + edge_bits)) + 64;
}

ReferenceOrbit compute_reference_orbit(const StepGraph& graph, const std::string& centre_re,
                                       const std::string& centre_im, long bits, int32_t maxiter,
                                       double escape_radius, std::size_t max_bytes,
                                       const std::function<bool()>& give_way) {
    if (graph.start < 0 || graph.step < 0) {
        throw std::runtime_error("reference orbit: the formula has no perturbed form");
    }
    const std::size_t steps = static_cast<std::size_t>(std::max<int32_t>(maxiter, 0)) + 1;
    if (steps > max_bytes / (2 * sizeof(double))) {
        throw std::runtime_error("reference orbit: " + std::to_string(maxiter) +
                                 " iterations need more memory than the " +
                                 std::to_string(max_bytes >> 20) + " MiB allowed");
    }
    bits = std::clamp<long>(bits, MPFR_PREC_MIN, 1L << 20);
    Registers r(graph.nodes.size(), bits);
    ComplexRegister z;
    mpfr_inits2(bits, z.re, z.im, nullptr);

    ReferenceOrbit orbit;
    orbit.bits = bits;
    orbit.values.reserve(2 * std::min<std::size_t>(steps, 1 << 20));
    const double radius2 = escape_radius * escape_radius;
    try {
        load_inputs(graph, r, centre_re, centre_im);
        evaluate(graph, graph.start, r);
        copy(z, r[static_cast<std::size_t>(graph.start)]);
        for (std::size_t m = 0;; ++m) {
            const double re = mpfr_get_d(z.re, kRound), im = mpfr_get_d(z.im, kRound);
            orbit.values.push_back(re);
            orbit.values.push_back(im);
            if (!(re * re + im * im <= radius2)) {
                orbit.escaped = true;
                break;
            }
            if (m + 1 >= steps) break;
            if (m % kStepsBetweenChecks == 0 && give_way && give_way()) {
                orbit.values.clear();
                break;
            }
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

}  // namespace spirelle
