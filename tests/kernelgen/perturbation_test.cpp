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
