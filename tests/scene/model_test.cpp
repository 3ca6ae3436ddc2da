/*
 * Checks how keyframe tracks are evaluated and how evaluate_tracks writes their values into a
 * Scene's layers. evaluate_real_track and evaluate_complex_track are tested on hand-built tracks
 * covering linear, smoothstep, hold and exponential segments. animated_scene then gives one layer
 * tracks on its own fields, its formula, its outside colouring and a transform, and the tests
 * check the evaluated fields at a time between keys. The deep-zoom tests check that a layer's
 * exact text for centre and magnification is interpolated digit for digit while its doubles still
 * match the double evaluation. The last test checks that the setters keep each double and its
 * exact text in step.
 */
#include "scene/model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "precise/big_real.h"

namespace spirelle {
namespace {

// Builds a two-key track from position 0 to 100 in which only the first key carries flags; each
// key is a position, a value text and flags.
KeyframeTrack two_keys(const std::string& flags0, const std::string& v0, const std::string& v1) {
    return {{0.0, v0, flags0}, {100.0, v1, ""}};
}

struct RealCase {
    const char* what;
    KeyframeTrack track;
    double x;
    double expected;
};

TEST(KeyframeTrack, RealEvaluation) {
    // Worked values: smoothstep at a quarter gives 3t² − 2t³ = 0.15625, so the value is 1 + 2 ×
    // 0.15625 = 1.3125. Exponential from 1 to 100 at half is the geometric mean, 10. A key at or
    // below zero falls back to linear, and text that does not parse reads as 0, so 0 to 4 at half
    // gives 2.
    const RealCase cases[] = {
        {"empty track", {}, 5.0, 0.0},
        {"single key", {{10.0, "7", ""}}, 50.0, 7.0},
        {"linear midpoint", two_keys("", "1", "3"), 50.0, 2.0},
        {"before first key", two_keys("", "1", "3"), -10.0, 1.0},
        {"after last key", two_keys("", "1", "3"), 500.0, 3.0},
        {"smoothstep midpoint", two_keys("SS", "1", "3"), 50.0, 2.0},
        {"smoothstep quarter", two_keys("SS", "1", "3"), 25.0, 1.3125},
        {"hold", two_keys("NN", "1", "3"), 99.0, 1.0},
        {"single N does not hold", two_keys("N", "1", "3"), 50.0, 2.0},
        {"exponential midpoint", two_keys("E", "1", "100"), 50.0, 10.0},
        {"exponential flag on later key", {{0.0, "1", ""}, {100.0, "100", "E"}}, 50.0, 10.0},
        {"exponential with zero is linear", two_keys("E", "0", "100"), 50.0, 50.0},
        {"exponential with negative is linear", two_keys("E", "-2", "2"), 50.0, 0.0},
        {"unparsable value counts as zero", two_keys("", "abc", "4"), 50.0, 2.0},
        {"equal positions", {{0.0, "1", ""}, {0.0, "5", ""}, {10.0, "9", ""}}, 5.0, 7.0},
        {"first segment that holds x wins",
         {{0.0, "1", ""}, {100.0, "3", ""}, {50.0, "5", ""}, {200.0, "7", ""}},
         75.0,
         2.5},
    };
    // With two keys at 0, x = 5 lies only in the segment from 5 at 0 to 9 at 10, which gives 7.
    // With keys out of order, 75 lies in both the 0–100 and the 100–50 segments, and the first
    // segment gives 2.5.
    for (const RealCase& c : cases) {
        EXPECT_DOUBLE_EQ(evaluate_real_track(c.track, c.x), c.expected) << c.what;
    }
}

// Complex keys are written re/im and each part is interpolated on its own. A key with no slash
// reads as a real value with a zero imaginary part, and an empty track gives zero.
TEST(KeyframeTrack, ComplexEvaluationInterpolatesBothParts) {
    KeyframeTrack track = {{0.0, "0/1", ""}, {100.0, "2/3", ""}};
    Complex c = evaluate_complex_track(track, 50.0);
    EXPECT_DOUBLE_EQ(c.re, 1.0);
    EXPECT_DOUBLE_EQ(c.im, 2.0);
    Complex real_only = evaluate_complex_track({{0.0, "4", ""}}, 0.0);
    EXPECT_DOUBLE_EQ(real_only.re, 4.0);
    EXPECT_DOUBLE_EQ(real_only.im, 0.0);
    Complex none = evaluate_complex_track({}, 3.0);
    EXPECT_EQ(none.re, 0.0);
    EXPECT_EQ(none.im, 0.0);
}

// Names match without regard to case, and an empty or unknown name falls back to index 0, the same
// index as normal.
TEST(MergeMode, IndexOfName) {
    const std::pair<const char*, int> cases[] = {
        {"normal", 0}, {"multiply", 1}, {"hsladd", 15},     {"PASSTHROUGH", 19},
        {"", 0},       {"nonsense", 0}, {"Subtraction", 9},
    };
    for (const auto& [name, index] : cases) EXPECT_EQ(merge_mode_index(name), index) << name;
    ASSERT_EQ(kMergeModeNames.size(), 20u);
}

// Frames are 160 time units apart and frame 1 starts at 0, so frame 11 is at 10 × 160 = 1600.
TEST(FrameTime, CountsFromFrameOne) {
    EXPECT_EQ(frame_time(1), 0.0);
    EXPECT_EQ(frame_time(2), 160.0);
    EXPECT_EQ(frame_time(11), 1600.0);
}

// Builds one layer whose keys sit at 0 and 160, so time 80 is the midpoint of every track. Names
// with a p_ prefix target the formula parameter named by the rest, and unknown matches no field.
// The power parameter starts at 2, so its track replaces an existing value.
Scene animated_scene() {
    Scene scene;
    Layer layer;
    layer.tracks["center"] = {{0.0, "0/0", ""}, {160.0, "1/-1", ""}};
    layer.tracks["magn"] = {{0.0, "1", ""}, {160.0, "3", ""}};
    layer.tracks["opacity"] = {{0.0, "0", ""}, {160.0, "5", ""}};
    layer.tracks["maxiter"] = {{0.0, "100", ""}, {160.0, "201", ""}};
    layer.tracks["p_seed"] = {{0.0, "0.3/0.1", ""}, {160.0, "0.5/0.3", ""}};
    layer.tracks["p_power"] = {{0.0, "2", ""}, {160.0, "4", ""}};
    layer.tracks["unknown"] = {{0.0, "2", ""}, {160.0, "4", ""}};
    layer.formula.params["power"] = "2";
    layer.outside.tracks["density"] = {{0.0, "1", ""}, {160.0, "2", ""}};
    layer.outside.tracks["p_shift"] = {{0.0, "0", ""}, {160.0, "1", ""}};
    FormulaEntry transform;
    transform.tracks["p_angle"] = {{0.0, "0", ""}, {160.0, "90", ""}};
    layer.transforms.push_back(transform);
    scene.layers.push_back(layer);
    return scene;
}

// At the midpoint, integer fields round half away from zero and parameters are rewritten as text,
// with whole results carrying no fraction. A track with no matching field adds no parameter.
TEST(EvaluateTracks, AppliesEveryTrackAtTime) {
    Scene scene = animated_scene();
    evaluate_tracks(scene, 80.0);
    const Layer& layer = scene.layers[0];
    EXPECT_DOUBLE_EQ(layer.center.re, 0.5);
    EXPECT_DOUBLE_EQ(layer.center.im, -0.5);
    EXPECT_DOUBLE_EQ(layer.magn, 2.0);
    EXPECT_EQ(layer.opacity, 3);    // 2.5 rounds away from zero
    EXPECT_EQ(layer.maxiter, 151);  // 150.5 likewise
    EXPECT_EQ(layer.formula.params.at("seed"), "0.4/0.2");
    EXPECT_EQ(layer.formula.params.at("power"), "3");
    EXPECT_EQ(layer.formula.params.count("unknown"), 0u);
    EXPECT_DOUBLE_EQ(layer.outside_density, 1.5);
    EXPECT_EQ(layer.outside.params.at("shift"), "0.5");
    EXPECT_EQ(layer.transforms[0].params.at("angle"), "45");
}

// At time zero no track is applied. The magn track would read 9 there, because its first key is at
// 50, yet magn stays at 1.
TEST(EvaluateTracks, TimeZeroLeavesValuesAsRead) {
    Scene scene = animated_scene();
    scene.layers[0].tracks["magn"] = {{50.0, "9", ""}, {160.0, "3", ""}};
    evaluate_tracks(scene, 0.0);
    EXPECT_DOUBLE_EQ(scene.layers[0].magn, 1.0);
    EXPECT_EQ(scene.layers[0].formula.params.at("power"), "2");
}

// A layer with no tracks and the default frame count is still; setting frames to 2 or adding
// tracks makes the scene animated.
TEST(Scene, IsAnimated) {
    Scene still;
    still.layers.emplace_back();
    EXPECT_FALSE(is_animated(still));
    Scene frames = still;
    frames.frames = 2;
    EXPECT_TRUE(is_animated(frames));
    EXPECT_TRUE(is_animated(animated_scene()));
}

// Two deep keyframes of 60 digits each, 0.15625 and 0.5 of the way being
// points whose decimal digits are known exactly.
const char kDeepRe0[] = "-0.743643887037158704752191506114774012345678901234567890123457";
const char kDeepRe1[] = "-0.743643887037158704752191506114774012345678901234567890123914";
const char kDeepIm0[] = "0.131825904205311970493132056385139876543210987654321098765432";
const char kDeepIm1[] = "0.131825904205311970493132056385139876543210987654321098760005";

// Builds a centre track between the two deep points, running from time 0 to 160, with flags only
// on the first key.
KeyframeTrack deep_centre_track(const std::string& flags) {
    return {{0.0, std::string(kDeepRe0) + "/" + kDeepIm0, flags},
            {160.0, std::string(kDeepRe1) + "/" + kDeepIm1, ""}};
}

// Reads the text as a plain double, for the expected double centre.
double plain(const char* text) { return std::strtod(text, nullptr); }

// At x = 80 the linear t is 0.5. At x = 40 it is 0.25, which smoothstep shapes to 0.15625, and NN
// holds the first key all the way to 160. The real parts end in 123457 and 123914, whose mean of
// 123685.5 gives the expected ending 1236855.
TEST(ExactTracks, DeepCentresKeepEveryDigitAndTheDoublesStayAsBefore) {
    struct Case {
        const char* what;
        const char* flags;
        double x;
        double t;  // the shaped position the double evaluation uses
        const char* re;
        const char* im;
    };
    const Case cases[] = {
        {"linear midpoint", "", 80.0, 0.5,
         "-0.7436438870371587047521915061147740123456789012345678901236855",
         "0.1318259042053119704931320563851398765432109876543210987627185"},
        {"smoothstep quarter", "SS", 40.0, 0.15625,
         "-0.74364388703715870475219150611477401234567890123456789012352840625", nullptr},
        {"hold", "NN", 120.0, 0.0, kDeepRe0, kDeepIm0},
        {"before the first key", "", -5.0, 0.0, kDeepRe0, kDeepIm0},
        {"after the last key", "", 400.0, 1.0, kDeepRe1, kDeepIm1},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.layers.emplace_back();
        scene.layers[0].tracks["center"] = deep_centre_track(c.flags);
        evaluate_tracks(scene, c.x);
        const Layer& layer = scene.layers[0];
        EXPECT_EQ(layer.exact.center_re, c.re) << c.what;
        // The smoothstep case checks only the real part.
        if (c.im) {
            EXPECT_EQ(layer.exact.center_im, c.im) << c.what;
        }
        // The doubles must equal (1 − t) a + t b computed in doubles, so the exact path must not
        // change the double result.
        double expected_re = (1.0 - c.t) * plain(kDeepRe0) + c.t * plain(kDeepRe1);
        double expected_im = (1.0 - c.t) * plain(kDeepIm0) + c.t * plain(kDeepIm1);
        EXPECT_EQ(layer.center.re, expected_re) << c.what;
        EXPECT_EQ(layer.center.im, expected_im) << c.what;
    }
}

// With an E flag on either key, magnification is interpolated on a log scale: 1e10 to 1e50 at half
// gives 1e30, and at a quarter gives 1e20. A key of zero falls back to linear, so half of 0 to 8
// gives 4.
TEST(ExactTracks, ExponentialMagnificationInArbitraryPrecision) {
    const char deep0[] = "1.234567890123456789012345678901234567890e20";
    const char deep1[] = "9.876543210987654321098765432109876543210e60";
    struct Case {
        const char* what;
        KeyframeTrack track;
        double x;
        const char* exact;  // nullptr: compared with MPFR below
    };
    const Case cases[] = {
        {"powers of ten", {{0.0, "1e10", "E"}, {160.0, "1e50", ""}}, 80.0, "1e30"},
        {"flag on the later key", {{0.0, "1e10", ""}, {160.0, "1e50", "E"}}, 40.0, "1e20"},
        {"non-positive key is linear", {{0.0, "0", "E"}, {160.0, "8", ""}}, 80.0, "4"},
        {"forty digits", {{0.0, deep0, "E"}, {160.0, deep1, ""}}, 80.0, nullptr},
    };
    for (const Case& c : cases) {
        Scene scene;
        scene.layers.emplace_back();
        scene.layers[0].tracks["magn"] = c.track;
        evaluate_tracks(scene, c.x);
        const Layer& layer = scene.layers[0];
        // The double magnification must equal the plain double evaluation, whatever the exact text
        // holds.
        EXPECT_EQ(layer.magn, evaluate_real_track(c.track, c.x)) << c.what;
        if (c.exact) {
            EXPECT_EQ(layer.exact.magn, c.exact) << c.what;
            continue;
        }
        // exp((log(a) + log(b)) / 2) = sqrt(a * b), at ten times the digits
        BigReal a = BigReal::parse(deep0, 1500);
        BigReal b = BigReal::parse(deep1, 1500);
        BigReal expected(1500L);
        // The reference geometric mean is formed directly with MPFR at 1500 bits.
        mpfr_sqrt(expected.get(), (a * b).get(), MPFR_RNDN);
        BigReal got = BigReal::parse(layer.exact.magn, 1500);
        BigReal relative = (got - expected) / expected;
        // The relative error must stay below 1e-45, beyond a double's reach and past the keys'
        // forty digits.
        EXPECT_LT(std::abs(relative.to_double()), 1e-45) << c.what << ": " << layer.exact.magn;
    }
}

// A key that is not one literal leaves that part's exact text empty, while the double path still
// reads a leading number. So 1.5x and 2 give 1.75 at half, and abc reads as 0, which makes magn 2.
// The imaginary keys are literals and keep the exact text 0.5.
TEST(ExactTracks, KeyframesThatAreNotLiteralsLeaveNoExactText) {
    Scene scene;
    scene.layers.emplace_back();
    Layer& layer = scene.layers[0];
    layer.tracks["center"] = {{0.0, "1.5x/0.25", ""}, {160.0, "2/0.75", ""}};
    layer.tracks["magn"] = {{0.0, "abc", ""}, {160.0, "4", ""}};
    evaluate_tracks(scene, 80.0);
    EXPECT_EQ(layer.exact.center_re, "");
    EXPECT_EQ(layer.exact.center_im, "0.5");
    EXPECT_EQ(layer.center.re, 1.75);
    EXPECT_EQ(layer.exact.magn, "");
    EXPECT_EQ(layer.magn, 2.0);
    Scene real_only;
    real_only.layers.emplace_back();
    // A single key with no slash keeps the real text as written and gives an imaginary text of 0.
    real_only.layers[0].tracks["center"] = {{0.0, "0.25", ""}};
    evaluate_tracks(real_only, 10.0);
    EXPECT_EQ(real_only.layers[0].exact.center_re, "0.25");
    EXPECT_EQ(real_only.layers[0].exact.center_im, "0");
}

TEST(LocationSetters, KeepDoubleAndExactTextInStep) {
    Layer layer;
    // Accepted text is stored in normal form, here without the plus, and the doubles are read from
    // it.
    ASSERT_TRUE(set_exact_center(layer, "-0.10000000000000000000000001", "+2.50"));
    EXPECT_EQ(layer.exact.center_re, "-0.10000000000000000000000001");
    EXPECT_EQ(layer.exact.center_im, "2.50");
    EXPECT_EQ(layer.center.re, -0.1);
    EXPECT_EQ(layer.center.im, 2.5);

    // A refused text changes neither part, even when the other part is fine.
    EXPECT_FALSE(set_exact_center(layer, "0.3", "1e400"));
    EXPECT_FALSE(set_exact_center(layer, "1..2", "0"));
    EXPECT_EQ(layer.exact.center_re, "-0.10000000000000000000000001");
    EXPECT_EQ(layer.center.im, 2.5);

    // A double edit of one part clears that part's text only.
    set_center(layer, {0.125, layer.center.im});
    EXPECT_EQ(layer.exact.center_re, "");
    EXPECT_EQ(layer.center.re, 0.125);
    EXPECT_EQ(layer.exact.center_im, "2.50");

    // Magnification text is normalised the same way, so 1.25E+042 is kept as 1.25e42.
    ASSERT_TRUE(set_exact_magn(layer, "1.25E+042"));
    EXPECT_EQ(layer.exact.magn, "1.25e42");
    EXPECT_EQ(layer.magn, 1.25e42);
    // Beyond the doubles the text is kept beside the largest double; a
    // negative one or one that is not a literal changes nothing.
    EXPECT_FALSE(set_exact_magn(layer, "-1e400"));
    EXPECT_FALSE(set_exact_magn(layer, "1e400x"));
    EXPECT_EQ(layer.exact.magn, "1.25e42");
    ASSERT_TRUE(set_exact_magn(layer, "1E+400"));
    EXPECT_EQ(layer.exact.magn, "1e400");
    EXPECT_EQ(layer.magn, 1.7976931348623157e308);
    // magn_log10 reads the text, so it gives 400 even though the double is capped.
    EXPECT_EQ(magn_log10(layer), 400.0);
    // Setting the double alone clears the exact magnification text.
    set_magn(layer, 3.0);
    EXPECT_EQ(layer.exact.magn, "");

    // exact_text returns the stored text, and formats the double only when that text is empty.
    EXPECT_EQ(exact_text(layer.center.re, layer.exact.center_re), "0.125");
    EXPECT_EQ(exact_text(layer.center.im, layer.exact.center_im), "2.50");
}

}  // namespace
}  // namespace spirelle
