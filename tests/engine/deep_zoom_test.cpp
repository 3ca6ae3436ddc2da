// Deep views on the CPU device against a reference of our own: for every
// pixel, the orbit of its exact point iterated directly in MPFR. The scene
// colours each escaped sample by its iteration count (red the low byte,
// green the high byte, blue half), so an image decodes back into counts.
// A pixel whose count changes when its point moves by 1e-9 of a pixel is
// chaotic at this precision and not counted.
#include <gtest/gtest.h>
#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <vector>

#include "cpu_device.h"
#include "direct_orbit.h"
#include "engine/render_engine.h"
#include "scenefile/reader.h"
#include "test_files.h"

namespace spirelle {
namespace {

constexpr int kWidth = 32, kHeight = 24;

// The quadratic formula and a colouring that writes the iteration count.
const std::string kEntries = std::string(testing::kDeepQuadEntry) + R"(
Deep.ucl:Count {
final:
  float n = #numiter
  float hi = floor(n / 256)
  #color = rgba((n - hi * 256 + 0.5) / 255, (hi + 0.5) / 255, 0.5, 1)
}
)";

// With `count_inside`, samples that stay inside are coloured by their count
// as well (which is then maxiter, or more if a sample went past it).
Scene deep_scene(const std::string& re, const std::string& im, const std::string& magn, int maxiter,
                 const char* loop = "z = z*z + #pixel", bool count_inside = false) {
    testing::TempDir dir;
    std::string entries = kEntries;
    entries.replace(entries.find("z = z*z + #pixel"), 16, loop);
    std::ofstream(dir.path() + "/deep.upr")
        << "Deep {\nfractal:\n  width=" << kWidth << " height=" << kHeight
        << "\nlayer:\n  opacity=100\nmapping:\n  center=" << re << "/" << im << " magn=" << magn
        << "\nformula:\n  maxiter=" << maxiter << " filename=Deep.ufm entry=Quad\ninside:\n  "
        << (count_inside ? "transfer=linear filename=Deep.ucl entry=Count"
                         : "transfer=none solid=4278190080")
        << "\noutside:\n  transfer=linear filename=Deep.ucl entry=Count\n"
           "gradient:\n  index=0 color=255 index=200 color=65280\n}\n"
        << entries;
    return load_parameter_file(dir.path() + "/deep.upr").front();
}

// Counts decoded from RGBA pixels; maxiter where a sample stayed inside.
std::vector<int> decode_counts(const std::vector<uint8_t>& rgba, int maxiter) {
    std::vector<int> counts;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        counts.push_back(rgba[i + 2] == 0 ? maxiter : rgba[i] + 256 * rgba[i + 1]);
    }
    return counts;
}

struct Render {
    std::vector<int> counts;
    std::string arithmetic;
    int lanes = 0;  // pixels per work item of the program
};

Render render(const Scene& scene, int maxiter, ProgramForm form = ProgramForm::scalar,
              IterationSkipping skipping = IterationSkipping::bilinear) {
    RenderEngine engine(default_kernel_generator(form, skipping));
    engine.set_requested_device_name(testing::cpu_device_name());
    testing::prepare_quietly(engine, scene);
    engine.run_pass(0);
    Render r;
    r.counts = decode_counts(engine.read_image(1, 1.0f, 1.0f), maxiter);
    r.arithmetic = engine.last_prepare().layer_arithmetic.at(0);
    r.lanes = engine.last_prepare().lanes;
    return r;
}

// Direct counts at every pixel centre (the one sample of sampling level 0),
// -1 where the pixel is chaotic.
std::vector<int> reference_counts(const std::string& re, const std::string& im, double magn,
                                  int maxiter) {
    const mpfr_prec_t bits = static_cast<mpfr_prec_t>(std::log2(magn)) + 128;
    const double pixel = 4.0 / (magn * kWidth);
    mpfr_t cre, cim, pre, pim;
    mpfr_inits2(bits, cre, cim, pre, pim, nullptr);
    mpfr_set_str(cre, re.c_str(), 10, MPFR_RNDN);
    mpfr_set_str(cim, im.c_str(), 10, MPFR_RNDN);
    std::vector<int> counts;
    for (int gy = 0; gy < kHeight; ++gy) {
        for (int gx = 0; gx < kWidth; ++gx) {
            const double dx = (gx - kWidth * 0.5) * pixel, dy = (gy - kHeight * 0.5) * pixel;
            mpfr_add_d(pre, cre, dx, MPFR_RNDN);
            mpfr_sub_d(pim, cim, dy, MPFR_RNDN);
            const int count = static_cast<int>(testing::direct_count(pre, pim, maxiter, bits));
            mpfr_add_d(pre, pre, 1e-9 * pixel, MPFR_RNDN);
            counts.push_back(testing::direct_count(pre, pim, maxiter, bits) == count ? count : -1);
        }
    }
    mpfr_clears(cre, cim, pre, pim, nullptr);
    return counts;
}

double share_equal(const std::vector<int>& rendered, const std::vector<int>& reference,
                   int* compared = nullptr) {
    int equal = 0, counted = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
        if (reference[i] < 0) continue;
        ++counted;
        equal += rendered[i] == reference[i];
    }
    if (compared) *compared = counted;
    return counted ? static_cast<double>(equal) / counted : 0.0;
}

// The view in both programs the engine builds: the scalar one, and the wide
// one of CPU devices, whose lanes must count what the scalar one counts, so
// that the scalar render that comes back stands for both.
Render render_both_forms(const Scene& scene, int maxiter) {
    Render scalar = render(scene, maxiter, ProgramForm::scalar);
    Render wide = render(scene, maxiter, ProgramForm::wide);
    EXPECT_EQ(scalar.lanes, 1);
    EXPECT_GT(wide.lanes, 1) << "took the scalar form";
    EXPECT_EQ(wide.arithmetic, scalar.arithmetic);
    EXPECT_EQ(wide.counts, scalar.counts);
    return scalar;
}

class DeepZoom : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testing::cpu_device_name().empty()) GTEST_SKIP() << "no OpenCL CPU device";
    }
};

// Where double still resolves the view, perturbation renders what the
// direct reference renders, at least as well as double does (double loses
// pixels near the set as the view deepens: 95 % left at 1e10 here).
TEST_F(DeepZoom, PerturbationIsAtLeastAsExactAsDoubleWhereDoubleResolves) {
    for (const char* magn : {"1e6", "1e10"}) {
        SCOPED_TRACE(magn);
        Scene scene = deep_scene("-0.7443", "0.1083", magn, 2000);
        scene.precision = 1;
        Render direct = render(scene, 2000);
        scene.layers[0].perturbed = true;
        Render perturbed = render_both_forms(scene, 2000);
        EXPECT_EQ(direct.arithmetic, "double");
        EXPECT_EQ(perturbed.arithmetic, "perturbation");
        std::vector<int> reference = reference_counts("-0.7443", "0.1083", std::atof(magn), 2000);
        EXPECT_GE(share_equal(perturbed.counts, reference), 0.98);
        EXPECT_GE(share_equal(perturbed.counts, reference), share_equal(direct.counts, reference));
    }
}

// Views far below what double resolves, around points given with more
// digits than a double holds, against the direct reference.
TEST_F(DeepZoom, DeepViewsMatchTheDirectOrbitsInArbitraryPrecision) {
    struct View {
        const char* re;
        const char* im;
        const char* magn;
        int maxiter;
    };
    const View views[] = {
        {"0", "1", "1e30", 1000},
        {"0.00000000000000000000000000000000000000000000700000000000000000000000000000000000013",
         "1.00000000000000000000000000000000000000000000300000000000000000000000000000000000007",
         "1e75", 1500},
        {"-0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000012",
         "1", "1e200", 2000},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.magn);
        Scene scene = deep_scene(v.re, v.im, v.magn, v.maxiter);
        scene.precision = kPrecisionAuto;
        Render r = render_both_forms(scene, v.maxiter);
        EXPECT_EQ(r.arithmetic, "perturbation");
        int compared = 0;
        double share = share_equal(
            r.counts, reference_counts(v.re, v.im, std::atof(v.magn), v.maxiter), &compared);
        EXPECT_GE(compared, kWidth * kHeight / 2);
        EXPECT_GE(share, 0.98);
    }
}

// The benchmark's small copies, down to 5e251 where the differences come
// within a few hundred powers of ten of double's smallest normal numbers,
// with fewer iterations than the benchmark gives them.
TEST_F(DeepZoom, TheBenchmarkCopiesMatchTheDirectOrbits) {
    const std::vector<Scene> sets =
        load_parameter_file(std::string(SPIRELLE_SOURCE_DIR) + "/bench/scenes/deep.upr");
    ASSERT_EQ(sets.size(), 3u);
    for (const Scene& set : sets) {
        SCOPED_TRACE(set.name);
        const Layer& layer = set.layers.at(0);
        const std::string magn = exact_text(layer.magn, layer.exact.magn);
        const auto [re, im] = std::pair(exact_text(layer.center.re, layer.exact.center_re),
                                        exact_text(layer.center.im, layer.exact.center_im));
        constexpr int kMaxiter = 4000;
        Scene scene = deep_scene(re, im, magn, kMaxiter);
        scene.precision = kPrecisionAuto;
        Render r = render_both_forms(scene, kMaxiter);
        EXPECT_EQ(r.arithmetic, "perturbation");
        int compared = 0;
        const double share =
            share_equal(r.counts, reference_counts(re, im, layer.magn, kMaxiter), &compared);
        EXPECT_GE(compared, kWidth * kHeight / 2);
        EXPECT_GE(share, 0.98);
    }
}

// The centre and magnification of benchmark copy `index` (deep.upr).
struct Copy {
    std::string re, im, magn;
    double magn_value;
};

Copy bench_copy(std::size_t index) {
    const std::vector<Scene> sets =
        load_parameter_file(std::string(SPIRELLE_SOURCE_DIR) + "/bench/scenes/deep.upr");
    const Layer& layer = sets.at(index).layers.at(0);
    return {exact_text(layer.center.re, layer.exact.center_re),
            exact_text(layer.center.im, layer.exact.center_im),
            exact_text(layer.magn, layer.exact.magn), layer.magn};
}

// True when the direct count of pixel `i` of the view changes as its point
// moves by 1e-9 of a pixel: no arithmetic short of the direct one decides it.
bool chaotic(const Copy& view, int maxiter, std::size_t i) {
    const mpfr_prec_t bits = static_cast<mpfr_prec_t>(std::log2(view.magn_value)) + 128;
    const double pixel = 4.0 / (view.magn_value * kWidth);
    const int gx = static_cast<int>(i % kWidth), gy = static_cast<int>(i / kWidth);
    mpfr_t re, im;
    mpfr_inits2(bits, re, im, nullptr);
    mpfr_set_str(re, view.re.c_str(), 10, MPFR_RNDN);
    mpfr_set_str(im, view.im.c_str(), 10, MPFR_RNDN);
    mpfr_add_d(re, re, (gx - kWidth * 0.5) * pixel, MPFR_RNDN);
    mpfr_sub_d(im, im, (gy - kHeight * 0.5) * pixel, MPFR_RNDN);
    const long count = testing::direct_count(re, im, maxiter, bits);
    mpfr_add_d(re, re, 1e-9 * pixel, MPFR_RNDN);
    const bool moved = testing::direct_count(re, im, maxiter, bits) != count;
    mpfr_clears(re, im, nullptr);
    return moved;
}

// Differences held as a double times a power of two of each sample's own
// count what plain doubles count where both work: at 1e200, near a copy
// and beside it, stepping and skipping, in both program forms.
TEST_F(DeepZoom, ExtendedRangeCountsWhatPlainDoublesCount) {
    constexpr int kMaxiter = 3000;
    const Copy spiral = bench_copy(0);
    struct View {
        std::string re, im, magn;
    };
    const View views[] = {
        {spiral.re, spiral.im, spiral.magn},
        {"-0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000012",
         "1", "1e200"},
    };
    for (const View& v : views) {
        for (IterationSkipping skipping : {IterationSkipping::none, IterationSkipping::bilinear}) {
            SCOPED_TRACE(v.magn +
                         (skipping == IterationSkipping::none ? " stepping" : " skipping"));
            Scene scene = deep_scene(v.re, v.im, v.magn, kMaxiter, "z = z*z + #pixel", true);
            scene.precision = kPrecisionAuto;
            const Render plain = render(scene, kMaxiter, ProgramForm::scalar, skipping);
            scene.layers[0].extended_range = true;
            const Render scalar = render(scene, kMaxiter, ProgramForm::scalar, skipping);
            const Render wide = render(scene, kMaxiter, ProgramForm::wide, skipping);
            EXPECT_EQ(scalar.arithmetic, "perturbation");
            EXPECT_EQ(scalar.counts, plain.counts);
            EXPECT_EQ(wide.counts, plain.counts);
            EXPECT_GT(std::set<int>(plain.counts.begin(), plain.counts.end()).size(), 10u);
        }
    }
}

// Direct counts at every pixel centre of a view whose magnification may lie
// beyond the double range, the pixel offsets in MPFR as well.
std::vector<int> reference_counts_beyond(const std::string& re, const std::string& im,
                                         const std::string& magn, int maxiter) {
    mpfr_t m;
    mpfr_init2(m, 64);
    mpfr_set_str(m, magn.c_str(), 10, MPFR_RNDN);
    const mpfr_prec_t bits = static_cast<mpfr_prec_t>(mpfr_get_exp(m)) + 128;
    mpfr_t cre, cim, pre, pim, pixel, offset;
    mpfr_inits2(bits, cre, cim, pre, pim, pixel, offset, nullptr);
    mpfr_ui_div(pixel, 4, m, MPFR_RNDN);
    mpfr_div_ui(pixel, pixel, kWidth, MPFR_RNDN);
    mpfr_set_str(cre, re.c_str(), 10, MPFR_RNDN);
    mpfr_set_str(cim, im.c_str(), 10, MPFR_RNDN);
    std::vector<int> counts;
    auto at = [&](double gx, double gy) {
        mpfr_mul_d(offset, pixel, gx - kWidth * 0.5, MPFR_RNDN);
        mpfr_add(pre, cre, offset, MPFR_RNDN);
        mpfr_mul_d(offset, pixel, gy - kHeight * 0.5, MPFR_RNDN);
        mpfr_sub(pim, cim, offset, MPFR_RNDN);
        return static_cast<int>(testing::direct_count(pre, pim, maxiter, bits));
    };
    for (int gy = 0; gy < kHeight; ++gy) {
        for (int gx = 0; gx < kWidth; ++gx) {
            const int count = at(gx, gy);
            counts.push_back(at(gx + 1e-9, gy) == count ? count : -1);
        }
    }
    mpfr_clears(cre, cim, pre, pim, pixel, offset, m, nullptr);
    return counts;
}

// Beyond the double range (a copy of period 670 at 1e502, bench/scenes/
// deeper.upr; its samples count 6300 to 8000) the extended-range
// differences count what the direct orbits count, stepping and skipping, in
// both program forms.
TEST_F(DeepZoom, ViewsBeyondTheDoublesMatchTheDirectOrbits) {
    const std::vector<Scene> sets =
        load_parameter_file(std::string(SPIRELLE_SOURCE_DIR) + "/bench/scenes/deeper.upr");
    const Layer& layer = sets.at(0).layers.at(0);
    const std::string re = exact_text(layer.center.re, layer.exact.center_re);
    const std::string im = exact_text(layer.center.im, layer.exact.center_im);
    const std::string magn = exact_text(layer.magn, layer.exact.magn);
    ASSERT_EQ(magn, "1e502");
    constexpr int kMaxiter = 8000;
    Scene scene = deep_scene(re, im, magn, kMaxiter, "z = z*z + #pixel", true);
    scene.precision = kPrecisionAuto;
    const std::vector<int> reference = reference_counts_beyond(re, im, magn, kMaxiter);
    for (IterationSkipping skipping : {IterationSkipping::none, IterationSkipping::bilinear}) {
        SCOPED_TRACE(skipping == IterationSkipping::none ? "stepping" : "skipping");
        const Render scalar = render(scene, kMaxiter, ProgramForm::scalar, skipping);
        const Render wide = render(scene, kMaxiter, ProgramForm::wide, skipping);
        EXPECT_EQ(scalar.arithmetic, "perturbation");
        EXPECT_EQ(wide.counts, scalar.counts);
        int compared = 0;
        EXPECT_GE(share_equal(scalar.counts, reference, &compared), 0.98);
        EXPECT_GE(compared, kWidth * kHeight / 2);
        EXPECT_GT(std::set<int>(reference.begin(), reference.end()).size(), 10u);
    }
}

// At 1e1001 (the second copy of deeper.upr, period 1335) the samples' orbits
// pass the critical point with differences near 1e-500, whose squares and
// the pixels' differences near 1e-1000 decide what follows: a few pixels
// against their direct orbits (14273 to 15473 steps).
TEST_F(DeepZoom, AViewAt1e1001MatchesTheDirectOrbits) {
    const std::vector<Scene> sets =
        load_parameter_file(std::string(SPIRELLE_SOURCE_DIR) + "/bench/scenes/deeper.upr");
    const Layer& layer = sets.at(1).layers.at(0);
    const std::string re = exact_text(layer.center.re, layer.exact.center_re);
    const std::string im = exact_text(layer.center.im, layer.exact.center_im);
    constexpr int kMaxiter = 20000;
    Scene scene = deep_scene(re, im, "1e1001", kMaxiter);
    scene.precision = kPrecisionAuto;
    const Render r = render(scene, kMaxiter);
    mpfr_t cre, cim, pixel, offset, pre, pim;
    mpfr_inits2(3500, cre, cim, pixel, offset, pre, pim, nullptr);
    mpfr_set_str(cre, re.c_str(), 10, MPFR_RNDN);
    mpfr_set_str(cim, im.c_str(), 10, MPFR_RNDN);
    mpfr_set_str(pixel, "1e1001", 10, MPFR_RNDN);
    mpfr_ui_div(pixel, 4, pixel, MPFR_RNDN);
    mpfr_div_ui(pixel, pixel, kWidth, MPFR_RNDN);
    for (auto [gx, gy] : {std::pair{0, 0}, {31, 23}, {16, 0}, {8, 6}}) {
        mpfr_mul_si(offset, pixel, gx - kWidth / 2, MPFR_RNDN);
        mpfr_add(pre, cre, offset, MPFR_RNDN);
        mpfr_mul_si(offset, pixel, gy - kHeight / 2, MPFR_RNDN);
        mpfr_sub(pim, cim, offset, MPFR_RNDN);
        EXPECT_EQ(r.counts[gy * kWidth + gx], testing::direct_count(pre, pim, kMaxiter, 3500))
            << gx << ", " << gy;
    }
    mpfr_clears(cre, cim, pixel, offset, pre, pim, nullptr);
}

// Skipping iterations renders what stepping through every one renders, in
// both program forms, except in chaotic samples.
TEST_F(DeepZoom, SkippingRendersWhatEveryStepRenders) {
    constexpr int kMaxiter = 4000;
    for (std::size_t index : {0u, 1u}) {
        const Copy view = bench_copy(index);
        SCOPED_TRACE(view.magn);
        Scene scene = deep_scene(view.re, view.im, view.magn, kMaxiter);
        scene.precision = kPrecisionAuto;
        const Render every = render(scene, kMaxiter, ProgramForm::scalar, IterationSkipping::none);
        const Render skipping = render_both_forms(scene, kMaxiter);
        EXPECT_EQ(skipping.arithmetic, "perturbation");
        int differing = 0;
        for (std::size_t i = 0; i < every.counts.size(); ++i) {
            if (skipping.counts[i] == every.counts[i]) continue;
            ++differing;
            EXPECT_TRUE(chaotic(view, kMaxiter, i))
                << "pixel " << i << ": " << skipping.counts[i] << " against " << every.counts[i];
        }
        EXPECT_LE(differing, kWidth * kHeight / 50);
    }
}

// Inside samples count maxiter exactly, whatever maxiter is against the
// skips' lengths; references that end early (escaping at once, or after
// a few dozen steps) and maxiter 1 render as stepping renders them.
TEST_F(DeepZoom, SkipsStopAtMaxiterAndAtTheReferencesEnd) {
    const Copy spiral = bench_copy(0);
    for (int maxiter : {3001, 2048}) {
        SCOPED_TRACE(maxiter);
        Scene scene =
            deep_scene(spiral.re, spiral.im, spiral.magn, maxiter, "z = z*z + #pixel", true);
        scene.precision = kPrecisionAuto;
        const Render r = render_both_forms(scene, maxiter);
        EXPECT_EQ(*std::max_element(r.counts.begin(), r.counts.end()), maxiter);
        EXPECT_EQ(r.counts,
                  render(scene, maxiter, ProgramForm::scalar, IterationSkipping::none).counts);
    }
    struct View {
        const char* shows;
        std::string re, im, magn;
        int maxiter;
    };
    const View views[] = {
        {"a reference that escapes at step 1", "1e9", "0", "1e30", 500},
        {"a reference that escapes after some 50 steps", "0", "1.0000001", "1e30", 3000},
        {"maxiter 1", spiral.re, spiral.im, spiral.magn, 1},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.shows);
        Scene scene = deep_scene(v.re, v.im, v.magn, v.maxiter, "z = z*z + #pixel", true);
        scene.precision = kPrecisionAuto;
        const Render r = render_both_forms(scene, v.maxiter);
        EXPECT_EQ(r.arithmetic, "perturbation");
        EXPECT_EQ(r.counts,
                  render(scene, v.maxiter, ProgramForm::scalar, IterationSkipping::none).counts);
    }
}

// The burning ship's skips are real 2x2 matrices that stop where an
// absolute value's argument would change sign. Its orbits near the edge
// are chaotic in any hardware arithmetic (double and MPFR part within a
// few hundred steps at 1e6), so skipping is held against stepping, the
// same arithmetic, where the two may differ only by their rounding.
TEST_F(DeepZoom, BurningShipSkipsRenderWhatEveryStepRenders) {
    constexpr int kMaxiter = 3000;
    Scene scene = deep_scene("-1.7504162273168924", "-0.022232019762387596", "1e6", kMaxiter,
                             "z = sqr(abs(z)) + #pixel");
    scene.precision = 1;
    scene.layers[0].perturbed = true;
    const Render skipping = render_both_forms(scene, kMaxiter);
    EXPECT_EQ(skipping.arithmetic, "perturbation");
    const Render every = render(scene, kMaxiter, ProgramForm::scalar, IterationSkipping::none);
    int equal = 0;
    for (std::size_t i = 0; i < every.counts.size(); ++i) {
        equal += skipping.counts[i] == every.counts[i];
    }
    EXPECT_GE(equal, static_cast<int>(every.counts.size()) * 95 / 100);
    EXPECT_GT(std::set<int>(every.counts.begin(), every.counts.end()).size(), 20u)
        << "a view with structure";
}

// Treats the device as one whose doubles are slow, for the engines made
// while it lives.
class SlowDoubles {
  public:
    SlowDoubles() { setenv("SPIRELLE_DEVICE_DOUBLES", "slow", 1); }
    ~SlowDoubles() { unsetenv("SPIRELLE_DEVICE_DOUBLES"); }
    SlowDoubles(const SlowDoubles&) = delete;
    SlowDoubles& operator=(const SlowDoubles&) = delete;
};

// Where doubles are slow, deep views render with differences in single
// precision, held as a float times a power of two of the sample's own: from
// just beyond what single resolves to copies near 1e100, stepping and
// skipping, in both program forms, against the direct orbits. Floats carry
// 24 bits, so a pixel whose count turns on a few millionths of its size may
// differ.
TEST_F(DeepZoom, SinglePrecisionDifferencesMatchTheDirectOrbits) {
    const SlowDoubles slow;
    const Copy spiral = bench_copy(0);
    struct View {
        std::string re, im, magn;
        int maxiter;
    };
    const View views[] = {
        {"-0.7436438870371587", "0.1318259042053120", "2e6", 2000},
        {"0", "1", "1e30", 1000},
        {spiral.re, spiral.im, spiral.magn, 3000},
        // A copy of period 133 (spirelle_deep_locations --near 0/1 --depth 1e95).
        {"3.32917496487880265723684148088534978671300865371794245872991545144312624651393247888919"
         "8932062344826059387411e-48",
         "0.999999999999999999999999999999999999999999999999710585193711982506823656194730515"
         "4313310030996946180514063534",
         "2e98", 4000},
    };
    for (const View& v : views) {
        SCOPED_TRACE(v.magn);
        Scene scene = deep_scene(v.re, v.im, v.magn, v.maxiter, "z = z*z + #pixel", true);
        scene.precision = kPrecisionAuto;
        const std::vector<int> reference = reference_counts_beyond(v.re, v.im, v.magn, v.maxiter);
        for (IterationSkipping skipping : {IterationSkipping::none, IterationSkipping::bilinear}) {
            SCOPED_TRACE(skipping == IterationSkipping::none ? "stepping" : "skipping");
            const Render scalar = render(scene, v.maxiter, ProgramForm::scalar, skipping);
            const Render wide = render(scene, v.maxiter, ProgramForm::wide, skipping);
            EXPECT_EQ(scalar.arithmetic, "perturbation in single");
            EXPECT_GT(wide.lanes, 1);
            int compared = 0;
            EXPECT_GE(share_equal(scalar.counts, reference, &compared), 0.95);
            EXPECT_GE(share_equal(wide.counts, reference), 0.95);
            EXPECT_GE(compared, kWidth * kHeight / 2);
        }
    }
}

// log10 |re + i im| for values far outside the double range.
double log10_abs(const mpfr_t re, const mpfr_t im) {
    long e_re = 0, e_im = 0;
    const double m_re = mpfr_get_d_2exp(&e_re, re, MPFR_RNDN);
    const double m_im = mpfr_get_d_2exp(&e_im, im, MPFR_RNDN);
    const long e = std::max(e_re, e_im);
    return std::log10(std::hypot(std::ldexp(m_re, static_cast<int>(e_re - e)),
                                 std::ldexp(m_im, static_cast<int>(e_im - e)))) +
           static_cast<double>(e) * std::log10(2.0);
}

// Each benchmark view is centred on the nucleus of a small copy: after its
// period, the Newton step z_p / (dz_p/dc) from the centre to the nucleus is
// far within the copy's size, and for no lower period is a nucleus that
// close.
TEST(DeepLocations, TheBenchmarkCentresAreNucleiOfTheirPeriods) {
    const std::vector<Scene> sets =
        load_parameter_file(std::string(SPIRELLE_SOURCE_DIR) + "/bench/scenes/deep.upr");
    const struct {
        const char* name;
        int period;
    } copies[] = {{"Spiral", 59}, {"Filament", 166}, {"Abyss", 340}};
    ASSERT_EQ(sets.size(), std::size(copies));
    for (std::size_t i = 0; i < sets.size(); ++i) {
        SCOPED_TRACE(copies[i].name);
        EXPECT_EQ(sets[i].name, copies[i].name);
        const Layer& layer = sets[i].layers.at(0);
        const mpfr_prec_t bits = static_cast<mpfr_prec_t>(std::log2(layer.magn)) + 256;
        mpfr_t cre, cim, x, y, dx, dy, t, u;
        mpfr_inits2(bits, cre, cim, x, y, dx, dy, t, u, nullptr);
        mpfr_set_str(cre, exact_text(layer.center.re, layer.exact.center_re).c_str(), 10,
                     MPFR_RNDN);
        mpfr_set_str(cim, exact_text(layer.center.im, layer.exact.center_im).c_str(), 10,
                     MPFR_RNDN);
        mpfr_set_zero(x, 1);
        mpfr_set_zero(y, 1);
        mpfr_set_zero(dx, 1);
        mpfr_set_zero(dy, 1);
        // log10 of the distance to a nucleus of period k, by one Newton step.
        std::vector<double> newton;
        for (int k = 1; k <= copies[i].period; ++k) {
            // dz <- 2 z dz + 1
            mpfr_mul(t, x, dx, MPFR_RNDN);
            mpfr_mul(u, y, dy, MPFR_RNDN);
            mpfr_sub(t, t, u, MPFR_RNDN);
            mpfr_mul(u, x, dy, MPFR_RNDN);
            mpfr_fma(dy, y, dx, u, MPFR_RNDN);
            mpfr_mul_2ui(dy, dy, 1, MPFR_RNDN);
            mpfr_mul_2ui(dx, t, 1, MPFR_RNDN);
            mpfr_add_ui(dx, dx, 1, MPFR_RNDN);
            // z <- z^2 + c
            mpfr_mul(t, x, y, MPFR_RNDN);
            mpfr_mul_2ui(t, t, 1, MPFR_RNDN);
            mpfr_sqr(u, y, MPFR_RNDN);
            mpfr_sqr(x, x, MPFR_RNDN);
            mpfr_sub(x, x, u, MPFR_RNDN);
            mpfr_add(x, x, cre, MPFR_RNDN);
            mpfr_add(y, t, cim, MPFR_RNDN);
            newton.push_back(log10_abs(x, y) - log10_abs(dx, dy));
        }
        mpfr_clears(cre, cim, x, y, dx, dy, t, u, nullptr);
        const double copy_size = std::log10(0.5 / layer.magn);
        EXPECT_LT(newton.back(), copy_size - 5);
        for (int k = 0; k + 1 < copies[i].period; ++k) EXPECT_GT(newton[k], copy_size) << k + 1;
    }
}

}  // namespace
}  // namespace spirelle
