// The perturbed step against arbitrary precision: for each family of
// iterations, the kernel text that perturbed_step_text writes runs on the
// OpenCL CPU device in double, and its result must match the finite
// difference P(Z + d, C + dc) - P(Z, C) computed with MPFR at 1200 bits.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <random>
#include <sstream>

#include "formula/perturbed.h"
#include "kernelgen/prelude.h"
#include "kernelgen/reference_orbit.h"
#include "opencl_build.h"

namespace spirelle {
namespace {

constexpr long kOracleBits = 1200;

// A complex number in MPFR for the oracle: values, not registers, since the
// oracle's speed does not matter.
class Big {
  public:
    Big() {
        mpfr_inits2(kOracleBits, re_, im_, nullptr);
        mpfr_set_zero(re_, 1);
        mpfr_set_zero(im_, 1);
    }
    Big(double re, double im) : Big() {
        mpfr_set_d(re_, re, MPFR_RNDN);
        mpfr_set_d(im_, im, MPFR_RNDN);
    }
    Big(const Big& other) : Big() {
        mpfr_set(re_, other.re_, MPFR_RNDN);
        mpfr_set(im_, other.im_, MPFR_RNDN);
    }
    Big& operator=(const Big& other) {
        mpfr_set(re_, other.re_, MPFR_RNDN);
        mpfr_set(im_, other.im_, MPFR_RNDN);
        return *this;
    }
    ~Big() { mpfr_clears(re_, im_, nullptr); }

    static Big from_digits(const std::string& re, const std::string& im) {
        Big b;
        mpfr_set_str(b.re_, re.c_str(), 10, MPFR_RNDN);
        mpfr_set_str(b.im_, im.c_str(), 10, MPFR_RNDN);
        return b;
    }
    double re() const { return mpfr_get_d(re_, MPFR_RNDN); }
    double im() const { return mpfr_get_d(im_, MPFR_RNDN); }

    friend Big operator+(const Big& a, const Big& b) {
        Big r;
        mpfr_add(r.re_, a.re_, b.re_, MPFR_RNDN);
        mpfr_add(r.im_, a.im_, b.im_, MPFR_RNDN);
        return r;
    }
    friend Big operator-(const Big& a, const Big& b) {
        Big r;
        mpfr_sub(r.re_, a.re_, b.re_, MPFR_RNDN);
        mpfr_sub(r.im_, a.im_, b.im_, MPFR_RNDN);
        return r;
    }
    friend Big operator*(const Big& a, const Big& b) {
        Big r, t;
        mpfr_mul(r.re_, a.re_, b.re_, MPFR_RNDN);
        mpfr_mul(t.re_, a.im_, b.im_, MPFR_RNDN);
        mpfr_sub(r.re_, r.re_, t.re_, MPFR_RNDN);
        mpfr_mul(r.im_, a.re_, b.im_, MPFR_RNDN);
        mpfr_mul(t.im_, a.im_, b.re_, MPFR_RNDN);
        mpfr_add(r.im_, r.im_, t.im_, MPFR_RNDN);
        return r;
    }
    friend Big operator/(const Big& a, const Big& b) {
        Big conj_b = b;
        mpfr_neg(conj_b.im_, conj_b.im_, MPFR_RNDN);
        Big n = a * conj_b, d = b * conj_b;
        mpfr_div(n.re_, n.re_, d.re_, MPFR_RNDN);
        mpfr_div(n.im_, n.im_, d.re_, MPFR_RNDN);
        return n;
    }
    Big operator-() const { return Big() - *this; }
    Big conj() const {
        Big r = *this;
        mpfr_neg(r.im_, r.im_, MPFR_RNDN);
        return r;
    }
    Big flip() const {
        Big r;
        mpfr_set(r.re_, im_, MPFR_RNDN);
        mpfr_set(r.im_, re_, MPFR_RNDN);
        return r;
    }
    Big abs_parts() const {
        Big r;
        mpfr_abs(r.re_, re_, MPFR_RNDN);
        mpfr_abs(r.im_, im_, MPFR_RNDN);
        return r;
    }
    Big part(bool imaginary) const {
        Big r;
        mpfr_set(r.re_, imaginary ? im_ : re_, MPFR_RNDN);
        return r;
    }

  private:
    mpfr_t re_, im_;
};

// What each node of the graph means, evaluated without any of the rules
// under test.
Big evaluate(const StepGraph& graph, int root, const Big& z, const Big& pixel) {
    std::vector<Big> v;
    for (int i = 0; i <= root; ++i) {
        const StepNode& n = graph.nodes[static_cast<std::size_t>(i)];
        auto at = [&](int k) -> const Big& { return v[static_cast<std::size_t>(k)]; };
        switch (n.op) {
            case StepOp::z: v.push_back(z); break;
            case StepOp::pixel: v.push_back(pixel); break;
            case StepOp::constant: v.push_back(Big::from_digits(n.re_digits, n.im_digits)); break;
            case StepOp::add: v.push_back(at(n.a) + at(n.b)); break;
            case StepOp::sub: v.push_back(at(n.a) - at(n.b)); break;
            case StepOp::neg: v.push_back(-at(n.a)); break;
            case StepOp::mul: v.push_back(at(n.a) * at(n.b)); break;
            case StepOp::div: v.push_back(at(n.a) / at(n.b)); break;
            case StepOp::power: {
                Big r = at(n.a);
                for (int k = 1; k < n.exponent; ++k) r = r * at(n.a);
                v.push_back(r);
                break;
            }
            case StepOp::conj: v.push_back(at(n.a).conj()); break;
            case StepOp::flip: v.push_back(at(n.a).flip()); break;
            case StepOp::abs: v.push_back(at(n.a).abs_parts()); break;
            case StepOp::real: v.push_back(at(n.a).part(false)); break;
            case StepOp::imag: v.push_back(at(n.a).part(true)); break;
        }
    }
    return v.back();
}

// Builds graphs by hand: the translator's own graphs are tested with the
// translator.
struct GraphBuilder {
    StepGraph g;
    int z = op(StepOp::z, -1);
    int pixel = op(StepOp::pixel, -1);
    int constant(const std::string& re, const std::string& im) {
        return g.add({StepOp::constant, -1, -1, 0, "(real2_t)(" + re + ", " + im + ")", re, im});
    }
    int op(StepOp o, int a, int b = -1, int exponent = 0) {
        StepNode n;
        n.op = o;
        n.a = a;
        n.b = b;
        n.exponent = exponent;
        return g.add(n);
    }
};

struct Family {
    const char* name;
    StepGraph graph;
};

std::vector<Family> families() {
    std::vector<Family> out;
    auto add = [&](const char* name, auto build) {
        GraphBuilder b;
        b.g.start = b.constant("0", "0");
        b.g.step = build(b);
        out.push_back({name, b.g});
    };
    add("z*z + c", [](GraphBuilder& b) {
        return b.op(StepOp::add, b.op(StepOp::mul, b.z, b.z), b.pixel);
    });
    add("z^3 + c", [](GraphBuilder& b) {
        return b.op(StepOp::add, b.op(StepOp::power, b.z, -1, 3), b.pixel);
    });
    add("z^7 - z + c", [](GraphBuilder& b) {
        int p = b.op(StepOp::sub, b.op(StepOp::power, b.z, -1, 7), b.z);
        return b.op(StepOp::add, p, b.pixel);
    });
    add("z^2 + c^3", [](GraphBuilder& b) {
        return b.op(StepOp::add, b.op(StepOp::power, b.z, -1, 2),
                    b.op(StepOp::power, b.pixel, -1, 3));
    });
    add("(0.5, 0.25) z c + z^2 / 2", [](GraphBuilder& b) {
        int k = b.constant("0.5", "0.25");
        int zc = b.op(StepOp::mul, b.op(StepOp::mul, k, b.z), b.pixel);
        return b.op(StepOp::add, zc, b.op(StepOp::div, b.op(StepOp::mul, b.z, b.z),
                                           b.constant("2", "0")));
    });
    add("conj(z)^2 + c (tricorn)", [](GraphBuilder& b) {
        int w = b.op(StepOp::conj, b.z);
        return b.op(StepOp::add, b.op(StepOp::mul, w, w), b.pixel);
    });
    add("abs(z)^2 + c (burning ship)", [](GraphBuilder& b) {
        return b.op(StepOp::add, b.op(StepOp::power, b.op(StepOp::abs, b.z), -1, 2), b.pixel);
    });
    add("(|re z| + i im z)^2 + c (celtic-like)", [](GraphBuilder& b) {
        int re = b.op(StepOp::abs, b.op(StepOp::real, b.z));
        int im = b.op(StepOp::mul, b.op(StepOp::imag, b.z), b.constant("0", "1"));
        int w = b.op(StepOp::add, re, im);
        return b.op(StepOp::add, b.op(StepOp::mul, w, w), b.pixel);
    });
    add("flip(z)^2 - z + c", [](GraphBuilder& b) {
        int w = b.op(StepOp::flip, b.z);
        return b.op(StepOp::add, b.op(StepOp::sub, b.op(StepOp::mul, w, w), b.z), b.pixel);
    });
    return out;
}

std::string step_program(const std::vector<Family>& fams) {
    std::ostringstream src;
    src << "#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n"
           "typedef double real_t;\ntypedef double2 real2_t;\ntypedef double4 real4_t;\n"
        << kPreludeComplex << kPerturbedPrelude;
    for (std::size_t f = 0; f < fams.size(); ++f) {
        src << "__kernel void step" << f
            << "(__global const double* in, __global double* out) {\n"
               "    int i = get_global_id(0);\n"
               "    real2_t Z = vload2(4 * i, in), _d = vload2(4 * i + 1, in);\n"
               "    real2_t C = vload2(4 * i + 2, in), _dc = vload2(4 * i + 3, in);\n"
               "    real2_t result;\n"
            << perturbed_step_text(fams[f].graph, fams[f].graph.step, "result", "Z", "C", "_q")
            << "    vstore2(result, i, out);\n}\n";
    }
    return src.str();
}

TEST(PerturbedStep, MatchesTheDifferenceInArbitraryPrecisionForEveryFamily) {
    if (!testing::cpu_device().available) GTEST_SKIP() << "no OpenCL CPU device";
    const std::vector<Family> fams = families();
    testing::BuildResult built = testing::build_program(step_program(fams), true);
    ASSERT_TRUE(built.ok) << built.log;

    // Reference values of order 1, differences from 1e-6 down to 1e-280
    // (a difference need not be smaller than the other).
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> unit(-1.5, 1.5), exponent(-280, -6);
    constexpr int kSamples = 64;
    std::vector<double> in(8 * kSamples);
    for (int i = 0; i < kSamples; ++i) {
        double dz = std::pow(10.0, exponent(rng)), dc = std::pow(10.0, exponent(rng));
        double values[8] = {unit(rng),      unit(rng),      dz * unit(rng), dz * unit(rng),
                            unit(rng) / 2, unit(rng) / 2, dc * unit(rng), dc * unit(rng)};
        std::copy(values, values + 8, in.begin() + 8 * i);
    }
    testing::ClDevice& d = testing::cpu_device();
    cl::Buffer in_buf(d.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, in.size() * 8, in.data());
    cl::Buffer out_buf(d.context, CL_MEM_WRITE_ONLY, 2 * kSamples * 8);

    for (std::size_t f = 0; f < fams.size(); ++f) {
        SCOPED_TRACE(fams[f].name);
        cl::Kernel kernel(built.program, ("step" + std::to_string(f)).c_str());
        kernel.setArg(0, in_buf);
        kernel.setArg(1, out_buf);
        d.queue.enqueueNDRangeKernel(kernel, cl::NullRange, cl::NDRange(kSamples));
        std::vector<double> out(2 * kSamples);
        d.queue.enqueueReadBuffer(out_buf, CL_TRUE, 0, out.size() * 8, out.data());
        const StepGraph& g = fams[f].graph;
        for (int i = 0; i < kSamples; ++i) {
            const double* v = &in[8 * static_cast<std::size_t>(i)];
            Big Z(v[0], v[1]), dz(v[2], v[3]), C(v[4], v[5]), dc(v[6], v[7]);
            Big exact = evaluate(g, g.step, Z + dz, C + dc) - evaluate(g, g.step, Z, C);
            double scale = std::max(std::hypot(exact.re(), exact.im()),
                                    std::max(std::hypot(v[2], v[3]), std::hypot(v[6], v[7])));
            EXPECT_NEAR(out[2 * i], exact.re(), 1e-13 * scale) << "sample " << i;
            EXPECT_NEAR(out[2 * i + 1], exact.im(), 1e-13 * scale) << "sample " << i;
        }
    }
}

TEST(ReferenceOrbit, FollowsTheIterationOfTheExactCentre) {
    GraphBuilder b;
    b.g.start = b.constant("0", "0");
    b.g.step = b.op(StepOp::add, b.op(StepOp::mul, b.z, b.z), b.pixel);
    // A centre whose digits beyond a double's decide the orbit: on the real
    // axis near -2 the iteration doubles every error, so the orbit of the
    // rounded centre departs from this one within about sixty steps, and
    // the orbit loses up to two bits a step.
    const std::string re = "-1.99999999999999999999999999999999999999913";
    ReferenceOrbit orbit = compute_reference_orbit(b.g, re, "0", 400, 120, 1e4, 1 << 20);
    ASSERT_GE(orbit.length(), 2u);
    Big z, c = Big::from_digits(re, "0");
    for (std::size_t m = 0; m < orbit.length(); ++m) {
        ASSERT_DOUBLE_EQ(orbit.values[2 * m], z.re()) << "step " << m;
        ASSERT_DOUBLE_EQ(orbit.values[2 * m + 1], z.im()) << "step " << m;
        z = z * z + c;
    }
    ReferenceOrbit rounded = compute_reference_orbit(b.g, "-2", "0", 400, 120, 1e4, 1 << 20);
    EXPECT_NE(rounded.values, orbit.values);
}

TEST(ReferenceOrbit, RefusesWhatDoesNotFitAndStopsWhenAsked) {
    GraphBuilder b;
    b.g.start = b.constant("0", "0");
    b.g.step = b.op(StepOp::add, b.op(StepOp::mul, b.z, b.z), b.pixel);
    EXPECT_THROW(compute_reference_orbit(b.g, "0", "0", 100, 1000000000, 4, 1 << 20),
                 std::runtime_error);
    EXPECT_THROW(compute_reference_orbit(b.g, "0.1x", "0", 100, 10, 4, 1 << 20),
                 std::runtime_error);
    ReferenceOrbit stopped =
        compute_reference_orbit(b.g, "0", "0", 100, 100000, 4, 1 << 30, [] { return true; });
    EXPECT_EQ(stopped.length(), 0u);
    ReferenceOrbit inside = compute_reference_orbit(b.g, "-0.1", "0.1", 100, 50, 4, 1 << 20);
    EXPECT_EQ(inside.length(), 51u);
    EXPECT_FALSE(inside.escaped);
}

}  // namespace
}  // namespace spirelle
