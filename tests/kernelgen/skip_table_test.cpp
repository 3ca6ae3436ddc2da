// The skip table against what it stands for: a single step's linear part
// against central differences of the step written out by hand, a merged
// skip against the product of its single steps, radii against the signs
// that absolute values must keep, and the buffer layout the programs read.
#include "kernelgen/skip_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>

#include "kernelgen/coloring.h"
#include "kernelgen/instantiate.h"

namespace spirelle {
namespace {

using Wide = std::complex<long double>;

// Takes the absolute value of each part on its own, so (-0.3, -0.7) becomes (0.3, 0.7); the
// burning ship squares this folded value.
Wide abs_parts(Wide z) { return {std::fabs(z.real()), std::fabs(z.imag())}; }

// One iteration formula given twice: as loop text for the kernel generator, and as a long double
// step that the tests differentiate and iterate by hand. analytic is the answer expected from
// analytic_step and SkipTable::analytic.
struct Family {
    const char* name;
    const char* loop;
    std::function<Wide(Wide z, Wide c)> step;
    bool analytic;
    Wide c = {0.1, 0.1};  // a pixel whose orbit stays bounded
};

// Three analytic polynomials and three formulas built from abs or conj, whose linear parts are
// real 2x2 matrices rather than complex multipliers; only the first family overrides the default
// c.
const Family kFamilies[] = {
    {"z^2 + c", "z = z*z + #pixel", [](Wide z, Wide c) { return z * z + c; }, true, {-0.12, 0.74}},
    {"z^5 + c", "z = z^5 + #pixel", [](Wide z, Wide c) { return z * z * z * z * z + c; }, true},
    {"z^3 - z + c (two terms)", "z = z^3 - z + #pixel",
     [](Wide z, Wide c) { return z * z * z - z + c; }, true},
    {"burning ship", "z = sqr(abs(z)) + #pixel",
     [](Wide z, Wide c) { return abs_parts(z) * abs_parts(z) + c; }, false},
    {"conj(z)^2 + c", "z = sqr(conj(z)) + #pixel",
     [](Wide z, Wide c) { return std::conj(z) * std::conj(z) + c; }, false},
    {"(|re z| + i im z)^2 + c", "z = (abs(real(z)) + imag(z)*(0, 1))^2 + #pixel",
     [](Wide z, Wide c) {
         Wide w{std::fabs(z.real()), z.imag()};
         return w * w + c;
     },
     false},
};

// Wraps the loop in a one-layer formula that starts at z = 0. A formula without a step graph
// records a test failure with the instantiation's reason, then yields an empty StepGraph so the
// calling test can still run.
StepGraph graph_of(const char* loop) {
    Layer layer;
    layer.formula.init = "z = 0";
    layer.formula.loop = loop;
    FormulaInstance instance = instantiate_formula(layer, "L0_");
    EXPECT_TRUE(instance.step_graph) << loop << ": " << instance.unperturbed_reason;
    return instance.step_graph.value_or(StepGraph{});
}

// Treats v as the column (re, im), with xx, xy as the first row and yx, yy as the second; for
// example apply({0, -1, 1, 0}, (1, 0)) gives (0, 1), multiplication by i.
Wide apply(const Matrix2& m, Wide v) {
    return {m.xx * v.real() + m.xy * v.imag(), m.yx * v.real() + m.yy * v.imag()};
}

// A wandering orbit of the family, in double, from c.
std::vector<double> orbit_of(const Family& f, Wide c, int length) {
    // Re and im are interleaved, one pair per iteration starting at z = 0, and there are length
    // pairs; the last computed z is dropped.
    std::vector<double> values;
    Wide z = 0;
    for (int i = 0; i < length; ++i) {
        values.push_back(static_cast<double>(z.real()));
        values.push_back(static_cast<double>(z.imag()));
        // The next step starts from the just-stored doubles, not from the long double z, so each
        // pair follows exactly from the rounded pair the skip table reads.
        z = f.step(Wide(values[values.size() - 2], values.back()), c);
    }
    return values;
}

// Largest entry-wise error over the largest entry of want. The 1e-300 floor keeps an all-zero want
// from dividing by zero.
double relative(const Matrix2& got, const Matrix2& want) {
    const double scale = std::max(
        {std::abs(want.xx), std::abs(want.xy), std::abs(want.yx), std::abs(want.yy), 1e-300});
    return std::max({std::abs(got.xx - want.xx), std::abs(got.xy - want.xy),
                     std::abs(got.yx - want.yx), std::abs(got.yy - want.yy)}) /
           scale;
}

// Checks that a single step's a is the Jacobian in z and b the Jacobian in the pixel. Central
// differences in long double with h = 1e-7 serve as the reference, so the tolerance is relative
// plus an absolute 1e-7.
TEST(SkipTable, SingleStepsAreTheDerivativesOfEveryFamily) {
    const Wide points[] = {{0.3, -0.7}, {-1.1, 0.4}, {0.05, 1.3}};
    const double pixel[2] = {-0.4, 0.6};
    const long double h = 1e-7L;
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        const StepGraph graph = graph_of(f.loop);
        EXPECT_EQ(analytic_step(graph), f.analytic);
        for (Wide z : points) {
            const double zz[2] = {static_cast<double>(z.real()), static_cast<double>(z.imag())};
            // The last argument is dc_max, here 0, so no pixel difference limits the radius.
            const LinearSkip skip = single_step_skip(graph, zz, pixel, 0);
            const Wide c(pixel[0], pixel[1]);
            // Column by column: the derivative along each unit direction.
            for (Wide unit : {Wide(1, 0), Wide(0, 1)}) {
                // Both columns are checked, because for non-analytic families the second column is
                // not the first rotated by i.
                const Wide by_z = (f.step(z + h * unit, c) - f.step(z - h * unit, c)) / (2 * h);
                const Wide by_c = (f.step(z, c + h * unit) - f.step(z, c - h * unit)) / (2 * h);
                EXPECT_NEAR(std::abs(apply(skip.a, unit) - by_z), 0, 1e-7 * (1 + std::abs(by_z)));
                EXPECT_NEAR(std::abs(apply(skip.b, unit) - by_c), 0, 1e-7 * (1 + std::abs(by_c)));
            }
            // None of the points has a zero part, so even abs-based families must allow some
            // radius.
            EXPECT_GT(skip.radius, 0);
        }
    }
}

// R = ε |A| for z^2 (here |δ|₁ against |δ|₂, a factor √2), and
// ε |Z| / (p - 1) · 2 / √2 for z^p, from its second-order term.
TEST(SkipTable, RadiiFollowTheSecondOrderTerm) {
    const double pixel[2] = {0, 0};
    const double z[2] = {0.6, -0.8};  // |Z| = 1
    // eps = 2^-30, an exact power of two, so the expected radii compare exactly.
    const double eps = 0x1p-30;
    EXPECT_DOUBLE_EQ(single_step_skip(graph_of("z = z*z + #pixel"), z, pixel, 0, eps).radius,
                     eps * 2 / std::sqrt(2.0));
    // With |Z| = 1 and p = 5: eps · 1/4 · 2/√2 = eps/(2√2), written here as eps · 5/(10√2).
    EXPECT_DOUBLE_EQ(single_step_skip(graph_of("z = z^5 + #pixel"), z, pixel, 0, eps).radius,
                     eps * 5 / (10 * std::sqrt(2.0)));
    const double zero[2] = {0, 0};
    // At Z = 0 the linear part vanishes, so the radius is 0.
    EXPECT_EQ(single_step_skip(graph_of("z = z*z + #pixel"), zero, pixel, 0).radius, 0);
}

// Absolute values: no difference within the radius may carry an argument
// across 0, pixel differences included, and an argument at 0 allows none.
TEST(SkipTable, AbsoluteValuesKeepTheirSigns) {
    // The burning ship with a real pixel; dc_max is 0 in every case, so only the parts of z bound
    // the radius.
    const StepGraph ship = graph_of("z = sqr(abs(z)) + #pixel");
    const double pixel[2] = {-1.7, 0};
    // at_most is an upper bound on the radius; the smaller part of z sets it.
    struct Case {
        const char* name;
        double z[2];
        double dc_max;
        double at_most;
    };
    const Case cases[] = {
        {"a small real part bounds it", {1e-12, 0.5}, 0, 1e-12},
        {"so does a small imaginary part", {-0.5, -3e-13}, 0, 3e-13},
        {"a real part at 0 allows nothing", {0, 0.5}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double radius = single_step_skip(ship, c.z, pixel, c.dc_max).radius;
        EXPECT_LE(radius, c.at_most);
        EXPECT_GE(radius, 0);
    }
}

// A skip of n steps is the product of its single steps: A = A_n ... A_1,
// B = A_n ... A_2 B_1 + ... + B_n; its radius never exceeds its first step's.
TEST(SkipTable, MergedSkipsAreProductsOfTheirSteps) {
    // A tiny pixel spread, so the radius comes almost entirely from the orbit.
    const double dc_max = 1e-20;
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.name);
        const StepGraph graph = graph_of(f.loop);
        const std::vector<double> orbit = orbit_of(f, f.c, 300);
        const double pixel[2] = {static_cast<double>(f.c.real()), static_cast<double>(f.c.imag())};
        const SkipTable table = build_skip_table(graph, orbit.data(), 300, pixel, dc_max);
        ASSERT_EQ(table.first_level, kFirstSkipLevel);
        ASSERT_GE(table.levels.size(), 5u);
        EXPECT_EQ(table.analytic, f.analytic);
        for (std::size_t k = 0; k < table.levels.size(); ++k) {
            // Level k holds skips of n = 2^(first_level + k) steps.
            const std::size_t n = std::size_t{1} << (table.first_level + k);
            // Integer division: 298 steps give, for n = 4, 74 entries and, for n = 64, 4.
            EXPECT_EQ(table.levels[k].size(), 298 / n) << "level " << k;
            // Only every third entry is rebuilt, to keep the test short.
            for (std::size_t j = 0; j < table.levels[k].size(); j += 3) {
                Matrix2 a{1, 0, 0, 1}, b{};
                double first_radius = 0;
                for (std::size_t s = 0; s < n; ++s) {
                    // Entry j of level k starts at orbit pair 1 + j·n, so the starting pair at z =
                    // 0 is never a step's origin.
                    const std::size_t m = 1 + j * n + s;
                    const LinearSkip step = single_step_skip(graph, &orbit[2 * m], pixel, dc_max);
                    if (s == 0) first_radius = step.radius;
                    const Matrix2& p = step.a;
                    // Left-multiplying puts each later step on the left, accumulating A_n ... A_1.
                    a = {p.xx * a.xx + p.xy * a.yx, p.xx * a.xy + p.xy * a.yy,
                         p.yx * a.xx + p.yy * a.yx, p.yx * a.xy + p.yy * a.yy};
                    // b ← A_s b + B_s is the Horner form of the sum in the comment above; it reads
                    // only the old b, so it does not matter that a has already been updated.
                    b = {p.xx * b.xx + p.xy * b.yx + step.b.xx,
                         p.xx * b.xy + p.xy * b.yy + step.b.xy,
                         p.yx * b.xx + p.yy * b.yx + step.b.yx,
                         p.yx * b.xy + p.yy * b.yy + step.b.yy};
                }
                const LinearSkip& merged = table.levels[k][j];
                EXPECT_LT(relative(merged.a, a), 1e-10) << "level " << k << " entry " << j;
                EXPECT_LT(relative(merged.b, b), 1e-10) << "level " << k << " entry " << j;
                // Merging may only shrink the radius below the first step's.
                EXPECT_LE(merged.radius, first_radius);
            }
        }
    }
}

// Orbits too short for the shortest stored skip give an empty table.
TEST(SkipTable, ShortOrbitsHaveNoSkips) {
    const StepGraph graph = graph_of("z = z*z + #pixel");
    // Only the length passed below matters here; the pairs are not checked as iterates.
    const double orbit[12] = {0, 0, 5, 0, 25, 0, 625, 0, 4e5, 0, 1.6e11, 0};
    const double pixel[2] = {5, 0};
    // The shortest skip spans 4 steps and length points give length - 2 steps, so 5 points give 3
    // steps and no level.
    for (std::size_t length : {1u, 2u, 3u, 5u}) {
        EXPECT_TRUE(build_skip_table(graph, orbit, length, pixel, 0).levels.empty()) << length;
    }
    // Six points give exactly 4 steps: one level with one entry.
    const SkipTable six = build_skip_table(graph, orbit, 6, pixel, 0);
    ASSERT_EQ(six.levels.size(), 1u);
    EXPECT_EQ(six.levels[0].size(), 1u);
}

// Two identical z^2 layers at magnification 1e20, of which only the second is perturbed, so only
// it gets a table.
Scene two_layer_scene() {
    Scene scene;
    scene.width = 40;
    scene.height = 30;
    for (int i = 0; i < 2; ++i) {
        Layer layer;
        layer.formula.init = "z = 0";
        layer.formula.loop = "z = z*z + #pixel";
        layer.formula.bailout = "|z| <= 4";
        layer.magn = 1e20;
        scene.layers.push_back(layer);
    }
    scene.layers[1].perturbed = true;
    return scene;
}

// Reinterprets the byte buffer as doubles.
std::vector<double> doubles(const std::vector<uint8_t>& bytes) {
    std::vector<double> values(bytes.size() / sizeof(double));
    std::memcpy(values.data(), bytes.data(), bytes.size());
    return values;
}

// The layout the layer functions read: orbit pairs, then table pairs, the
// orbits unchanged at their new offsets, and each table's first level and
// level offsets in front of its entries.
TEST(SkipTable, TheBufferPutsTablesAfterTheOrbits) {
    const Scene scene = two_layer_scene();
    std::vector<ReferenceOrbit> orbits(2);
    // Layer 0 keeps an empty orbit; layer 1 gets 100 pairs.
    orbits[1].values = orbit_of(kFamilies[0], Wide(-0.12, 0.74), 100);
    const std::vector<double> plain = doubles(reference_orbit_buffer(orbits));
    const std::vector<double> out =
        doubles(with_skip_tables(scene, reference_orbit_buffer(orbits)));

    ASSERT_GE(out.size(), 8u);
    // The header holds per layer an (offset, length) orbit pair, then an (offset, level count)
    // table pair; the four new header values move layer 0's orbit offset up by 4.
    EXPECT_EQ(out[0], plain[0] + 4);
    EXPECT_EQ(out[3], 100);
    const auto orbit = static_cast<std::size_t>(out[2]);
    // 100 pairs are 200 doubles, compared bit for bit at the new offset.
    for (std::size_t i = 0; i < 200; ++i) EXPECT_EQ(out[orbit + i], orbits[1].values[i]);
    EXPECT_EQ(out[5], 0) << "a layer without perturbation has no levels";
    const auto table = static_cast<std::size_t>(out[6]);
    // The level count of layer 1's table; layer 0's sits at out[5].
    const auto levels = static_cast<std::size_t>(out[7]);
    ASSERT_EQ(levels, 5u);  // skips of 4 .. 64 within 98 steps
    // A table starts with its first level, then one offset per level.
    EXPECT_EQ(out[table], kFirstSkipLevel);
    const double pixel[2] = {0, 0};
    const SkipTable expected =
        build_skip_table(graph_of("z = z*z + #pixel"), orbits[1].values.data(), 100, pixel,
                         largest_pixel_difference(scene, scene.layers[1]));
    for (std::size_t k = 0; k < levels; ++k) {
        const auto at = static_cast<std::size_t>(out[table + 1 + k]);
        // Each entry takes 5 doubles, beginning with the radius, a.xx and a.yx; only the first
        // entry of each level is compared.
        ASSERT_LE(at + 5 * expected.levels[k].size(), out.size());
        EXPECT_EQ(out[at], expected.levels[k][0].radius);
        EXPECT_EQ(out[at + 1], expected.levels[k][0].a.xx);
        EXPECT_EQ(out[at + 2], expected.levels[k][0].a.yx);
    }
}

// On the chaotic orbit of c = -1.9 the coefficients of long skips grow past
// what a scaled difference may be multiplied by in single precision (2^40)
// and, over longer orbits, in double (2^700): such skips are never taken.
TEST(SkipTable, SkipsWhoseCoefficientsWouldOverflowAreNeverTaken) {
    std::vector<ReferenceOrbit> orbits(2);
    // A 1200-point orbit of c = -1.9, long enough for the coefficients to reach both limits.
    orbits[1].values = orbit_of(kFamilies[0], Wide(-1.9, 0.0), 1200);
    // Precision 0 is single and 1 is double, each with its own limit on a skip's coefficients.
    for (int precision : {0, 1}) {
        SCOPED_TRACE(precision);
        Scene scene = two_layer_scene();
        scene.precision = precision;
        const double limit = precision == 1 ? 0x1p700 : 0x1p40;
        const std::vector<double> out =
            doubles(with_skip_tables(scene, reference_orbit_buffer(orbits)));
        const auto table = static_cast<std::size_t>(out[6]);
        const auto levels = static_cast<std::size_t>(out[7]);
        const double pixel[2] = {0, 0};
        const SkipTable expected =
            build_skip_table(graph_of("z = z*z + #pixel"), orbits[1].values.data(), 1200, pixel,
                             largest_pixel_difference(scene, scene.layers[1]));
        int refused = 0, kept = 0;
        for (std::size_t k = 0; k < levels; ++k) {
            const auto at = static_cast<std::size_t>(out[table + 1 + k]);
            for (std::size_t j = 0; j < expected.levels[k].size(); ++j) {
                const LinearSkip& skip = expected.levels[k][j];
                // A skip's size is the larger length of the first columns of a and b.
                const double size =
                    std::max(std::hypot(skip.a.xx, skip.a.yx), std::hypot(skip.b.xx, skip.b.yx));
                const double radius = out[at + 5 * j];
                // Only sizes a factor of 2 away from the limit are judged, so the exact cut-off is
                // left free; in between, nothing is asserted.
                if (size > 2 * limit) {
                    EXPECT_EQ(radius, 0) << "level " << k << " entry " << j;
                    ++refused;
                } else if (size < 0.5 * limit) {
                    EXPECT_EQ(radius, skip.radius) << "level " << k << " entry " << j;
                    // Only entries with a non-zero radius count as kept.
                    kept += skip.radius > 0;
                }
            }
        }
        // Both outcomes must occur, or the orbit did not test the limit.
        EXPECT_GT(refused, 0);
        EXPECT_GT(kept, 0);
    }
}

// A single-precision program reads the buffer as floats, whose offsets
// stay exact to 2^24 values; beyond the float range values become infinite.
TEST(SkipTable, SinglePrecisionBuffersRoundTheirValues) {
    // 4 and 3 stay exact as offsets, 0.1 rounds, -2.5e300 overflows to -inf, 1e-50 underflows to
    // 0, and NaN stays NaN.
    const std::vector<double> values = {4, 3, 0.1, -2.5e300, 1e-50, std::nan("")};
    std::vector<uint8_t> bytes(values.size() * sizeof(double));
    std::memcpy(bytes.data(), values.data(), bytes.size());
    const std::vector<uint8_t> single = single_precision_orbits(bytes);
    ASSERT_EQ(single.size(), values.size() * sizeof(float));
    float out[6];
    std::memcpy(out, single.data(), sizeof out);
    EXPECT_EQ(out[0], 4.0f);
    EXPECT_EQ(out[2], 0.1f);
    EXPECT_EQ(out[3], -HUGE_VALF);
    EXPECT_EQ(out[4], 0.0f);
    EXPECT_TRUE(std::isnan(out[5]));
    try {
        // One value over the count a float index still reaches exactly must throw.
        single_precision_orbits(std::vector<uint8_t>((kSingleOrbitValues + 1) * sizeof(double)));
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("more than a single-precision program indexes"),
                  std::string::npos)
            << e.what();
    }
}

TEST(SkipTable, BuffersThatDoNotHoldTheOrbitsAreRefused) {
    const Scene scene = two_layer_scene();
    // Layer 1 claims an orbit of 1e9 values at offset 4 in a six-value buffer.
    std::vector<double> broken = {4, 0, 4, 1e9, 0, 0};
    std::vector<uint8_t> bytes(broken.size() * sizeof(double));
    std::memcpy(bytes.data(), broken.data(), bytes.size());
    EXPECT_THROW(with_skip_tables(scene, bytes), std::runtime_error);
    // A single double cannot even hold the header.
    EXPECT_THROW(with_skip_tables(scene, std::vector<uint8_t>(8)), std::runtime_error);
}

// Only the final z and the count may reach the colour of a layer that
// skips.
TEST(SkipTable, SkippingOnlyWhereTheImageCannotChange) {
    // keeps is the expected answer of skipping_keeps_image.
    struct Case {
        const char* name;
        const char* loop;
        const char* final;
        bool keeps;
    };
    const Case cases[] = {
        {"final z and count", "", "#color = rgba(#numiter / 100, cabs(#z), 0, 1)", true},
        {"a sum over the orbit", "s = s + cabs(#z)", "#index = s", false},
        {"the previous z", "", "#index = cabs(#z - z_old)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FormulaEntry coloring;
        coloring.loop = c.loop;
        coloring.final = c.final;
        // Each case is instantiated as the outside coloring, beside an empty formula and an empty
        // inside coloring.
        const ColoringInstance outside = instantiate_coloring(coloring, "_oc_iter", "_oc_");
        EXPECT_EQ(skipping_keeps_image(FormulaInstance{}, ColoringInstance{}, outside), c.keeps);
    }
}

}  // namespace
}  // namespace spirelle
