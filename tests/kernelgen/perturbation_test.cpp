// The perturbed step against arbitrary precision: for each family of
// iterations, written as a formula author writes it, the translator derives
// a step graph, perturbed_step_text writes its difference as kernel text,
// that runs on the OpenCL CPU device in double, and its result must match
// the finite difference P(Z + d, C + dc) - P(Z, C) of the step written out
// by hand, computed with MPFR at 1200 bits.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>

#include "formula/perturbed.h"
#include "kernelgen/instantiate.h"
#include "kernelgen/prelude.h"
#include "kernelgen/reference_orbit.h"
#include "kernelgen/wide_prelude.h"
#include "opencl_build.h"

namespace spirelle {
namespace {

// Enough for differences down to 1e-280 beside values of order 1; the
// extended-range tests raise it for theirs.
long g_oracle_bits = 1200;

// A complex number in MPFR for the oracle: values, not registers, since the
// oracle's speed does not matter.
class Big {
  public:
    Big() {
        mpfr_inits2(g_oracle_bits, re_, im_, nullptr);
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
    // The value times 2^e.
    Big scaled(long e) const {
        Big r;
        mpfr_mul_2si(r.re_, re_, e, MPFR_RNDN);
        mpfr_mul_2si(r.im_, im_, e, MPFR_RNDN);
        return r;
    }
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

// Builds graphs by hand, for the orbit tests.
struct GraphBuilder {
    StepGraph g;
    int z = op(StepOp::z, -1);
    int pixel = op(StepOp::pixel, -1);
    int constant(const std::string& re, const std::string& im) {
        StepNode n;
        n.text = "(real2_t)(" + re + ", " + im + ")";
        n.re_digits = re;
        n.im_digits = im;
        return g.add(n);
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

// A family of iterations as a formula author writes it, the step graph the
// translator derives from that text, and the step written out by hand in
// MPFR: the truth that the derived difference must match.
struct Family {
    const char* name;
    const char* init;
    const char* loop;
    std::function<Big(const Big& z, const Big& c)> step;
    StepGraph graph = {};
};

Big square(const Big& a) { return a * a; }

std::vector<Family> families() {
    const Big half = Big::from_digits("0.5", "0"), k = Big::from_digits("0.5", "0.25"),
              seed = Big::from_digits("0.3", "-0.1");
    std::vector<Family> out = {
        {"z*z + #pixel", "z = 0", "z = z*z + #pixel",
         [](const Big& z, const Big& c) { return z * z + c; }},
        {"z^3 + c", "z = 0", "z = z^3 + c",
         [](const Big& z, const Big& c) { return z * z * z + c; }},
        {"z^7 - z + c", "z = 0", "z = z^7 - z + c",
         [](const Big& z, const Big& c) { return square(square(z) * z) * z - z + c; }},
        {"sqr(z) + c^3", "z = 0", "z = sqr(z) + c^3",
         [](const Big& z, const Big& c) { return z * z + c * c * c; }},
        {"a temporary, a complex literal and a division by a constant", "z = 0",
         "k = (0.5, 0.25)\nw = k*z*c\nz = w + z*z/2",
         [=](const Big& z, const Big& c) { return k * z * c + z * z * half; }},
        {"conj(z)^2 + c (tricorn)", "z = 0", "z = conj(z)^2 + c",
         [](const Big& z, const Big& c) { return square(z.conj()) + c; }},
        {"sqr(abs(z)) + #pixel (burning ship)", "z = 0", "z = sqr(abs(z)) + #pixel",
         [](const Big& z, const Big& c) { return square(z.abs_parts()) + c; }},
        {"(|re z| + i im z)^2 + c", "z = 0", "z = (abs(real(z)) + imag(z)*(0, 1))^2 + c",
         [](const Big& z, const Big& c) {
             return square(z.part(false).abs_parts() + z.part(true) * Big(0, 1)) + c;
         }},
        {"flip(z)^2 - z + c", "z = 0", "z = flip(z)^2 - z + c",
         [](const Big& z, const Big& c) { return square(z.flip()) - z + c; }},
        {"Julia z*z + @seed", "z = #pixel", "z = z*z + @seed",
         [=](const Big& z, const Big&) { return z * z + seed; }},
        {"a function parameter that selects sqr", "z = 0", "z = @fn1(z) + c",
         [](const Big& z, const Big& c) { return z * z + c; }},
    };
    for (Family& f : out) {
        Layer layer;
        layer.formula.init = f.init;
        layer.formula.loop = f.loop;
        layer.formula.params = {{"seed", "0.3/-0.1"}};
        layer.formula.funcs = {{"fn1", "sqr"}};
        FormulaInstance instance = instantiate_formula(layer, "L0_");
        EXPECT_TRUE(instance.step_graph) << f.name << ": " << instance.unperturbed_reason;
        if (instance.step_graph) f.graph = *instance.step_graph;
    }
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

// Runs kernel `name` of the program over `items` work items with the
// inputs (four complex values per sample) and returns each sample's result.
std::vector<double> run_step_kernel(const cl::Program& program, const std::string& name,
                                    const std::vector<double>& in, int items) {
    testing::ClDevice& d = testing::cpu_device();
    const std::size_t samples = in.size() / 8;
    cl::Buffer in_buf(d.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, in.size() * 8,
                      const_cast<double*>(in.data()));
    cl::Buffer out_buf(d.context, CL_MEM_WRITE_ONLY, 2 * samples * 8);
    cl::Kernel kernel(program, name.c_str());
    kernel.setArg(0, in_buf);
    kernel.setArg(1, out_buf);
    d.queue.enqueueNDRangeKernel(kernel, cl::NullRange, cl::NDRange(items));
    std::vector<double> out(2 * samples);
    d.queue.enqueueReadBuffer(out_buf, CL_TRUE, 0, out.size() * 8, out.data());
    return out;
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
        double values[8] = {unit(rng),     unit(rng),     dz * unit(rng), dz * unit(rng),
                            unit(rng) / 2, unit(rng) / 2, dc * unit(rng), dc * unit(rng)};
        std::copy(values, values + 8, in.begin() + 8 * i);
    }
    for (std::size_t f = 0; f < fams.size(); ++f) {
        SCOPED_TRACE(fams[f].name);
        const std::vector<double> out =
            run_step_kernel(built.program, "step" + std::to_string(f), in, kSamples);
        for (int i = 0; i < kSamples; ++i) {
            const double* v = &in[8 * static_cast<std::size_t>(i)];
            Big Z(v[0], v[1]), dz(v[2], v[3]), C(v[4], v[5]), dc(v[6], v[7]);
            Big exact = fams[f].step(Z + dz, C + dc) - fams[f].step(Z, C);
            double scale = std::max(std::hypot(exact.re(), exact.im()),
                                    std::max(std::hypot(v[2], v[3]), std::hypot(v[6], v[7])));
            EXPECT_NEAR(out[2 * i], exact.re(), 1e-13 * scale) << "sample " << i;
            EXPECT_NEAR(out[2 * i + 1], exact.im(), 1e-13 * scale) << "sample " << i;
        }
    }
}

// The extended-range step: differences held as a double times 2^s, one s
// per sample, with s from 900 to 16000 (differences from 1e-270 down to
// 1e-4800); the difference of the result, times 2^s, must match the
// MPFR oracle's as the plain step matches it. Terms that multiply two
// differences underflow to zero here where they cannot matter.
std::string extended_step_program(const std::vector<Family>& fams) {
    std::ostringstream src;
    src << "#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n"
           "typedef double real_t;\ntypedef double2 real2_t;\ntypedef double4 real4_t;\n"
        << kPreludeComplex << kPerturbedPrelude << extended_prelude(true);
    for (std::size_t f = 0; f < fams.size(); ++f) {
        src << "__kernel void step" << f
            << "(__global const double* in, __global double* out) {\n"
               "    int i = get_global_id(0);\n"
               "    real2_t Z = vload2(5 * i, in), _d = vload2(5 * i + 1, in);\n"
               "    real2_t C = vload2(5 * i + 2, in), _dc = vload2(5 * i + 3, in);\n"
               "    const int _s = (int)in[10 * i + 8];\n"
               "    const real_t _u = ldexp((real_t)1, -_s);\n"
               "    real2_t result;\n"
            << perturbed_step_text(fams[f].graph, fams[f].graph.step, "result", "Z", "C", "_q",
                                   StepAlgebra::scalar, {"_u", "_s"})
            << "    vstore2(result, i, out);\n}\n";
    }
    return src.str();
}

TEST(PerturbedStep, ExtendedRangeMatchesTheDifferenceInArbitraryPrecision) {
    if (!testing::cpu_device().available) GTEST_SKIP() << "no OpenCL CPU device";
    const std::vector<Family> fams = families();
    testing::BuildResult built = testing::build_program(extended_step_program(fams), true);
    ASSERT_TRUE(built.ok) << built.log;

    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> unit(-1.5, 1.5), exponent(-20, 0);
    std::uniform_int_distribution<int> scale(900, 16000);
    constexpr int kSamples = 48;
    std::vector<double> in(10 * kSamples);
    for (int i = 0; i < kSamples; ++i) {
        // Mantissas from 1e-20 to 1: the difference need not be the larger.
        const double dz = std::pow(10.0, exponent(rng)), dc = std::pow(10.0, exponent(rng));
        const double values[10] = {
            unit(rng),     unit(rng),      dz * unit(rng), dz * unit(rng),     unit(rng) / 2,
            unit(rng) / 2, dc * unit(rng), dc * unit(rng), double(scale(rng)), 0};
        std::copy(values, values + 10, in.begin() + 10 * i);
    }
    const long saved_bits = g_oracle_bits;
    g_oracle_bits = 16000 + 2000;
    for (std::size_t f = 0; f < fams.size(); ++f) {
        SCOPED_TRACE(fams[f].name);
        const std::vector<double> out =
            run_step_kernel(built.program, "step" + std::to_string(f), in, kSamples);
        for (int i = 0; i < kSamples; ++i) {
            const double* v = &in[10 * static_cast<std::size_t>(i)];
            const long s = static_cast<long>(v[8]);
            Big Z(v[0], v[1]), C(v[4], v[5]);
            Big dz = Big(v[2], v[3]).scaled(-s), dc = Big(v[6], v[7]).scaled(-s);
            Big exact = (fams[f].step(Z + dz, C + dc) - fams[f].step(Z, C)).scaled(s);
            double size = std::max(std::hypot(exact.re(), exact.im()),
                                   std::max(std::hypot(v[2], v[3]), std::hypot(v[6], v[7])));
            EXPECT_NEAR(out[2 * i], exact.re(), 1e-13 * size) << "sample " << i << ", s " << s;
            EXPECT_NEAR(out[2 * i + 1], exact.im(), 1e-13 * size) << "sample " << i << ", s " << s;
        }
    }
    g_oracle_bits = saved_bits;
}

// Renormalising and rebasing keep a difference's value (2^-s times its
// mantissa) while they move its mantissa to [1, 2), up to a double's
// rounding where a part drops below the subnormals and becomes zero.
TEST(PerturbedStep, RenormalisingAndRebasingKeepTheValue) {
    if (!testing::cpu_device().available) GTEST_SKIP() << "no OpenCL CPU device";
    const std::string program =
        std::string(
            "#pragma OPENCL EXTENSION cl_khr_fp64 : enable\n"
            "typedef double real_t;\ntypedef double2 real2_t;\n") +
        extended_prelude(true) +
        "__kernel void renormalize(__global const double* in, __global double* out) {\n"
        "    int i = get_global_id(0);\n"
        "    real2_t d = vload2(0, in + 8 * i), dc0 = vload2(1, in + 8 * i), h = vload2(2, in + "
        "8 * i);\n"
        "    int s = (int)in[8 * i + 6], s0 = (int)in[8 * i + 7];\n"
        "    real_t u;\n    real2_t dc;\n"
        "    if (h.x != 0 || h.y != 0) {\n"
        "        rebase_x(h, &d, &s, &u, &dc, dc0, s0);\n"
        "    } else {\n"
        "        const int t = rescaled_x(fmax(fabs(d.x), fabs(d.y)), s, s0, 0);\n"
        "        d = ldexp(d, t - s);\n"
        "        set_scale_x(t, &s, &u, &dc, dc0, s0);\n"
        "    }\n"
        "    vstore2(d, 0, out + 8 * i);\n    vstore2(dc, 1, out + 8 * i);\n"
        "    out[8 * i + 4] = s;\n    out[8 * i + 5] = u;\n}\n";
    testing::BuildResult built = testing::build_program(program, true);
    ASSERT_TRUE(built.ok) << built.log;
    struct Case {
        const char* shows;
        double d_re, d_im;
        int s;
        double h_re, h_im;
    };
    constexpr int kS0 = 3400;  // a pixel of about 1e-1023
    const Case cases[] = {
        {"a grown difference comes down", 3e30, -1e25, 3000, 0, 0},
        {"a shrunk difference goes up", 1e-30, 2e-31, 3000, 0, 0},
        {"a tiny part underflows to zero", 3e30, 1e-300, 3000, 0, 0},
        {"a difference of 1 or more is plain", 5e100, 1, 300, 0, 0},
        {"no more than 2^256 beyond the pixel's scale", 1e-300, 0, kS0, 0, 0},
        {"rebasing to a value of order 1", 1.5, 0.25, 2000, 0.75, -0.5},
        {"rebasing to a tiny value", 1.5, 0.25, 2000, 1e-310, 0},
    };
    std::vector<double> in;
    for (const Case& c : cases) {
        in.insert(in.end(), {c.d_re, c.d_im, 1.25, -0.5, c.h_re, c.h_im, double(c.s), kS0});
    }
    testing::ClDevice& d = testing::cpu_device();
    cl::Buffer in_buf(d.context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, in.size() * 8, in.data());
    cl::Buffer out_buf(d.context, CL_MEM_WRITE_ONLY, in.size() * 8);
    cl::Kernel kernel(built.program, "renormalize");
    kernel.setArg(0, in_buf);
    kernel.setArg(1, out_buf);
    d.queue.enqueueNDRangeKernel(kernel, cl::NullRange, cl::NDRange(std::size(cases)));
    std::vector<double> out(in.size());
    d.queue.enqueueReadBuffer(out_buf, CL_TRUE, 0, out.size() * 8, out.data());
    const long saved_bits = g_oracle_bits;
    g_oracle_bits = 8000;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.shows);
        const double* o = &out[8 * i];
        const int s = static_cast<int>(o[4]);
        // The value before, h + 2^-s d, and after, both times 2^s.
        Big before = (Big(c.h_re, c.h_im) + Big(c.d_re, c.d_im).scaled(-c.s)).scaled(s);
        const double part = std::max(std::abs(o[0]), std::abs(o[1]));
        EXPECT_NEAR(o[0], before.re(), 1e-15 * part);
        EXPECT_NEAR(o[1], before.im(), 1e-15 * part);
        EXPECT_EQ(o[5], std::ldexp(1.0, -s));
        // The pixel's difference follows the scale from its value at s0.
        EXPECT_EQ(o[2], std::ldexp(1.25, s - kS0));
        EXPECT_EQ(o[3], std::ldexp(-0.5, s - kS0));
        if (s > 0 && s < kS0 + 256) {
            EXPECT_GE(part, 1.0);
            EXPECT_LT(part, 2.0);
        }
        EXPECT_GE(s, 0);
        EXPECT_LE(s, kS0 + 256);
    }
    EXPECT_EQ(out[8 * 2 + 1], 0.0) << "underflows to zero";
    EXPECT_EQ(out[8 * 3 + 4], 0.0) << "plain";
    EXPECT_EQ(out[8 * 4 + 4], kS0 + 256) << "clamped";
    g_oracle_bits = saved_bits;
}

// Each family's step in both algebras in one program: kernel step<f> per
// sample, kernel lanes<f> over runs of kLanes samples, one per lane.
constexpr int kLanes = 8;

std::string scalar_and_lane_program(const std::vector<Family>& fams) {
    const std::string n = std::to_string(kLanes);
    std::ostringstream src;
    src << wide_prelude_source(true, kLanes, {}) << kPerturbedPrelude
        << wide_perturbed_prelude_source(true, kLanes);
    for (std::size_t f = 0; f < fams.size(); ++f) {
        const StepGraph& g = fams[f].graph;
        src << "__kernel void step" << f
            << "(__global const double* in, __global double* out) {\n"
               "    int i = get_global_id(0);\n"
               "    real2_t Z = vload2(4 * i, in), _d = vload2(4 * i + 1, in);\n"
               "    real2_t C = vload2(4 * i + 2, in), _dc = vload2(4 * i + 3, in);\n"
               "    real2_t result;\n"
            << perturbed_step_text(g, g.step, "result", "Z", "C", "_q")
            << "    vstore2(result, i, out);\n}\n"
            << "__kernel void lanes" << f
            << "(__global const double* in, __global double* out) {\n"
               "    int i = get_global_id(0);\n"
               "    real_t v[8]["
            << n << "];\n    for (int l = 0; l < " << n
            << "; l++) for (int c = 0; c < 8; c++) v[c][l] = in[8 * (i * " << n
            << " + l) + c];\n"
               "    real2v_t Z = cplx_v(load_real_v(v[0]), load_real_v(v[1]));\n"
               "    real2v_t _d = cplx_v(load_real_v(v[2]), load_real_v(v[3]));\n"
               "    real2v_t C = cplx_v(load_real_v(v[4]), load_real_v(v[5]));\n"
               "    real2v_t _dc = cplx_v(load_real_v(v[6]), load_real_v(v[7]));\n"
               "    real2v_t result;\n"
            << perturbed_step_text(g, g.step, "result", "Z", "C", "_q", StepAlgebra::lanes)
            << "    store_real_v(result.x, v[0]);\n    store_real_v(result.y, v[1]);\n"
               "    for (int l = 0; l < "
            << n << "; l++) vstore2((real2_t)(v[0][l], v[1][l]), i * " << n << " + l, out);\n}\n";
    }
    return src.str();
}

// The wide form renders the canonical pixels only if every lane of the lane
// step holds the bits of the scalar step; differences span the whole range
// and reference parts sit near zero, where diffabs changes branch.
TEST(PerturbedStep, EveryLaneComputesTheBitsOfTheScalarStep) {
    if (!testing::cpu_device().available) GTEST_SKIP() << "no OpenCL CPU device";
    const std::vector<Family> fams = families();
    testing::BuildResult built = testing::build_program(scalar_and_lane_program(fams), true);
    ASSERT_TRUE(built.ok) << built.log;

    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> unit(-1.5, 1.5), exponent(-300, 0);
    constexpr int kSamples = 32 * kLanes;
    std::vector<double> in(8 * kSamples);
    for (double& value : in) value = unit(rng);
    for (int i = 0; i < kSamples; ++i) {
        double* v = &in[8 * static_cast<std::size_t>(i)];
        for (int c : {2, 3, 6, 7}) v[c] *= std::pow(10.0, exponent(rng));
        if (i % 3 == 0) v[i % 2] = -v[2 + i % 2] / 2;  // X + x changes sign
    }
    auto run = [&](const std::string& name, int items) {
        return run_step_kernel(built.program, name, in, items);
    };
    for (std::size_t f = 0; f < fams.size(); ++f) {
        SCOPED_TRACE(fams[f].name);
        std::vector<double> scalar = run("step" + std::to_string(f), kSamples);
        std::vector<double> lanes = run("lanes" + std::to_string(f), kSamples / kLanes);
        EXPECT_EQ(std::memcmp(scalar.data(), lanes.data(), scalar.size() * 8), 0);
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

// What spirelle-cli and the desktop program show after "reset: " when a
// reference that never escapes outgrows its memory: how many steps fitted
// and what to do about it.
TEST(ReferenceOrbit, SaysWhyAnOrbitDoesNotFit) {
    GraphBuilder b;
    b.g.start = b.constant("0", "0");
    b.g.step = b.op(StepOp::add, b.op(StepOp::mul, b.z, b.z), b.pixel);
    try {
        compute_reference_orbit(b.g, "0", "1", 120, 1000000000, 1e10, 1 << 20);
        ADD_FAILURE() << "an orbit of a billion steps fitted in 1 MiB";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "reference orbit: more than 65536 iterations do not fit in 1 MiB; lower "
                     "maxiter");
    }
}

// The layer functions find their orbit through the table, and every step
// reads the value after Z[_m] before it tests for the orbit's end: an orbit
// that escapes at its start (or maxiter 0) must still have one to read.
TEST(ReferenceOrbit, BufferHoldsATableThenTheOrbitsWithAValueAfterEachStart) {
    ReferenceOrbit escaped_at_start, two_steps;
    escaped_at_start.values = {1e9, 0};
    two_steps.values = {0, 0, 0.5, -0.25};
    const std::vector<uint8_t> bytes =
        reference_orbit_buffer({two_steps, ReferenceOrbit{}, escaped_at_start});
    std::vector<double> v(bytes.size() / sizeof(double));
    std::memcpy(v.data(), bytes.data(), bytes.size());
    const std::vector<double> expected = {6, 2, 10, 0, 10, 1, 0, 0, 0.5, -0.25, 1e9, 0, 1e9, 0};
    EXPECT_EQ(v, expected);
}

}  // namespace
}  // namespace spirelle
