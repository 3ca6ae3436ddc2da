// Navigation is checked against the generated kernel itself: the plane point
// under an image position is computed from the mapping constants that
// build_kernel_source writes into each layer function, before and after an
// edit. The kernel samples pixel i around coordinate i, so image position x
// is kernel coordinate x - 0.5.
#include "ui/navigation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>

#include "kernelgen/kernel_source.h"
#include "precise/big_real.h"

namespace spirelle {
namespace {

// Holds one layer's constants as read back from the kernel text, plus the image size, so a test
// can find the plane point under an image position without going through the navigation code it
// checks.
struct KernelMapping {
    double center_re = 0, center_im = 0, pixel_size = 0, a = 0, b = 0, c = 0, d = 0;
    double width = 0, height = 0;

    // Subtracts the half pixel and half the image size to get the offset from the view centre in
    // samples, scales it by pixel_size, then applies the linear map with b and d subtracted, as
    // the kernel does. In a 64-wide image, x = 32.5 gives dx = 0, so the result is the centre
    // itself.
    Complex at(ImagePoint p) const {
        double dx = (p.x - 0.5 - width * 0.5) * pixel_size;
        double dy = (p.y - 0.5 - height * 0.5) * pixel_size;
        return {center_re + a * dx - b * dy, center_im + c * dx - d * dy};
    }
};

// Returns capture group 1 of the first match of `pattern`, parsed by std::stod. When nothing
// matches it records a non-fatal failure and returns 0, so the remaining checks of the test still
// run.
double read_constant(const std::string& text, const std::string& pattern) {
    std::smatch match;
    if (!std::regex_search(text, match, std::regex(pattern))) {
        ADD_FAILURE() << "kernel text lacks " << pattern;
        return 0.0;
    }
    return std::stod(match[1].str());
}

// The mapping of layer `index` as the kernel generated for `scene` has it.
KernelMapping kernel_mapping(const Scene& scene, size_t index) {
    std::string text = build_kernel_source(scene);
    // Layers are numbered from 1 in the kernel text, so layer index 0 is found under the marker
    // for Layer 1.
    std::string marker = "----- Layer " + std::to_string(index + 1) + " -----";
    size_t start = text.find(marker);
    EXPECT_NE(start, std::string::npos) << marker;
    // Only the 2000 characters after the marker are searched, so the patterns below match this
    // layer's constants rather than a later layer's.
    std::string layer = text.substr(start, 2000);
    // Accepts inf, -inf and nan as well as decimal and exponent forms, so a kernel written for a
    // degenerate view still yields values instead of a failed match.
    const std::string number = R"(([-+0-9.eE]+|inf|-inf|nan))";
    KernelMapping m;
    m.center_re = read_constant(layer, "center_re = \\(real_t\\)" + number + ";");
    m.center_im = read_constant(layer, "center_im = \\(real_t\\)" + number + ";");
    m.pixel_size = read_constant(layer, "pixel_size = \\(real_t\\)" + number + ";");
    m.a = read_constant(layer, "re = center_re \\+ \\(real_t\\)" + number);
    // Since . does not cross a line feed, this stays on the line that starts with re = center_re.
    // The greedy .* picks the last subtracted coefficient on that line, which is taken as b; d is
    // read the same way below.
    m.b = read_constant(layer, "re = center_re .* - \\(\\(real_t\\)" + number);
    m.c = read_constant(layer, "im = center_im \\+ \\(real_t\\)" + number);
    m.d = read_constant(layer, "im = center_im .* - \\(\\(real_t\\)" + number);
    m.width = scene.width;
    m.height = scene.height;
    return m;
}

// A minimal escape-time formula, so each layer has something to compile.
FormulaEntry quadratic_formula() {
    FormulaEntry f;
    f.entry = "Quad";
    f.init = "z = 0\n";
    f.loop = "z = z*z + c\n";
    f.bailout = "|z| < 4\n";
    return f;
}

// Builds a layer with the quadratic formula and the given view; the angle is in degrees.
Layer camera(Complex center, double magn, double angle, double stretch, double skew) {
    Layer layer;
    layer.formula = quadratic_formula();
    layer.center = center;
    layer.magn = magn;
    layer.angle = angle;
    layer.stretch = stretch;
    layer.skew = skew;
    return layer;
}

struct SceneCase {
    const char* name;
    Scene scene;
};

Scene scene_of(int width, int height, std::vector<Layer> layers) {
    Scene scene;
    scene.width = width;
    scene.height = height;
    scene.layers = std::move(layers);
    return scene;
}

// Every scene has two layers with different cameras; both must keep their
// own plane point under the cursor.
std::vector<SceneCase> scene_cases() {
    // The three scenes cover landscape and portrait sizes, magnifications from 0.5 to 1e5,
    // negative angles and angles past 180, stretch below and above 1, and skew of both signs.
    return {
        {"landscape, plain and rotated", scene_of(64, 48,
                                                  {camera({-0.5, 0.0}, 1.0, 0.0, 1.0, 0.0),
                                                   camera({0.3, -0.2}, 3.0, 30.0, 1.0, 0.0)})},
        {"portrait, stretched and skewed", scene_of(40, 60,
                                                    {camera({-0.1, 0.65}, 12.0, -75.0, 1.7, 20.0),
                                                     camera({1.0, 1.0}, 0.5, 10.0, 0.4, -60.0)})},
        {"wide and deep, every distortion",
         scene_of(100, 30,
                  {camera({-0.743, 0.1314}, 1e5, 200.0, 0.6, -35.0),
                   camera({0.0, 0.0}, 2.0, 90.0, 2.5, 45.0)})},
    };
}

// The cursors include fractional positions and the image corner {0, 0}, which lies half a pixel
// before the first sample, so the half-pixel shift in at() is exercised.
const ImagePoint kCursors[] = {{10.25, 7.5}, {0.0, 0.0}, {30.0, 29.0}, {3.5, 17.75}};

void expect_same_point(Complex before, Complex after, double pixel_size) {
    // Well within a millionth of a pixel: the kernel text carries 17 digits.
    double tolerance = 1e-6 * std::abs(pixel_size);
    EXPECT_NEAR(after.re, before.re, tolerance);
    EXPECT_NEAR(after.im, before.im, tolerance);
}

// zoom_fractal edits its first scene and uses the second as the view on screen. With factor 2 the
// magnification doubles and pixel_size halves; with 0.5 the reverse. In either case every layer's
// plane point under the cursor must stay where it was.
TEST(ZoomFractal, KeepsThePlanePointUnderTheCursorInEveryLayer) {
    for (const SceneCase& c : scene_cases()) {
        for (double factor : {2.0, 0.5}) {
            for (ImagePoint cursor : kCursors) {
                SCOPED_TRACE(std::string(c.name) + ", factor " + std::to_string(factor) +
                             ", cursor " + std::to_string(cursor.x) + "," +
                             std::to_string(cursor.y));
                // The edit goes into a copy, so c.scene stays available as the before state for
                // the kernel comparison.
                Scene set = c.scene;
                ASSERT_TRUE(zoom_fractal(set, c.scene, cursor, factor));
                for (size_t i = 0; i < set.layers.size(); ++i) {
                    // Each call regenerates the whole kernel text, so the before and after
                    // mappings both come from the text that would be rendered.
                    KernelMapping before = kernel_mapping(c.scene, i);
                    KernelMapping after = kernel_mapping(set, i);
                    EXPECT_DOUBLE_EQ(set.layers[i].magn, c.scene.layers[i].magn * factor);
                    EXPECT_NEAR(after.pixel_size, before.pixel_size / factor,
                                1e-12 * before.pixel_size);
                    expect_same_point(before.at(cursor), after.at(cursor), before.pixel_size);
                }
            }
        }
    }
}

// A drag by (dx, dy) pixels must put the plane point that was under q under q + drag, and must
// leave the magnification unchanged.
TEST(MoveFractal, MovesEveryPlanePointByTheDrag) {
    const ImagePoint drags[] = {{5.0, -3.0}, {-17.5, 0.25}, {0.0, 40.0}};
    for (const SceneCase& c : scene_cases()) {
        for (ImagePoint drag : drags) {
            SCOPED_TRACE(std::string(c.name) + ", drag " + std::to_string(drag.x) + "," +
                         std::to_string(drag.y));
            Scene set = c.scene;
            ASSERT_TRUE(move_fractal(set, c.scene, drag.x, drag.y));
            for (size_t i = 0; i < set.layers.size(); ++i) {
                KernelMapping before = kernel_mapping(c.scene, i);
                KernelMapping after = kernel_mapping(set, i);
                EXPECT_EQ(set.layers[i].magn, c.scene.layers[i].magn);
                for (ImagePoint q : kCursors) {
                    ImagePoint moved{q.x + drag.x, q.y + drag.y};
                    expect_same_point(before.at(q), after.at(moved), before.pixel_size);
                }
            }
        }
    }
}

TEST(CenterFractal, BringsTheClickedPointToTheViewCentre) {
    for (const SceneCase& c : scene_cases()) {
        SCOPED_TRACE(c.name);
        Scene set = c.scene;
        ImagePoint click{7.0, 11.5};
        ASSERT_TRUE(center_fractal(set, c.scene, click));
        for (size_t i = 0; i < set.layers.size(); ++i) {
            KernelMapping before = kernel_mapping(c.scene, i);
            KernelMapping after = kernel_mapping(set, i);
            // The kernel puts `center` on the sample position width / 2,
            // which is image position width / 2 + 0.5.
            ImagePoint centre{set.width * 0.5 + 0.5, set.height * 0.5 + 0.5};
            expect_same_point(before.at(click), after.at(centre), before.pixel_size);
        }
    }
}

// Round-trips each cursor through image_to_plane and plane_to_image. The flat scene below has one
// layer with magnification 0 and one with stretch 0, and plane_to_image must return no value for
// either.
TEST(PlaneMapping, InverseFindsThePositionOfAPlanePoint) {
    for (const SceneCase& c : scene_cases()) {
        SCOPED_TRACE(c.name);
        for (const Layer& layer : c.scene.layers) {
            PlaneMapping m = plane_mapping(c.scene, layer);
            for (ImagePoint p : kCursors) {
                std::optional<ImagePoint> back = plane_to_image(m, image_to_plane(m, p));
                ASSERT_TRUE(back.has_value());
                EXPECT_NEAR(back->x, p.x, 1e-6);
                EXPECT_NEAR(back->y, p.y, 1e-6);
            }
        }
    }
    Scene flat =
        scene_of(10, 10, {camera({0, 0}, 0.0, 0.0, 1.0, 0.0), camera({0, 0}, 1.0, 0.0, 0.0, 0.0)});
    for (const Layer& layer : flat.layers) {
        EXPECT_FALSE(plane_to_image(plane_mapping(flat, layer), {1.0, 1.0}).has_value())
            << "magnification " << layer.magn << ", stretch " << layer.stretch;
    }
}

// Two keyframes 1600 time units apart, both with the interpolation code "L". A centre value is
// written as real/imaginary, as in "-0.5/0".
KeyframeTrack linear_track(const std::string& from, const std::string& to) {
    return {{0.0, from, "L"}, {1600.0, to, "L"}};
}

// Layer 0 has a driven centre, layer 1 a driven magnification and layer 2 no tracks. Navigation
// must leave the driven values alone and still change the free ones.
TEST(Navigation, LeavesValuesThatATrackDrivesAlone) {
    Scene set =
        scene_of(64, 48,
                 {camera({-0.5, 0.0}, 1.0, 0.0, 1.0, 0.0), camera({0.3, -0.2}, 3.0, 30.0, 1.0, 0.0),
                  camera({0.1, 0.1}, 2.0, 0.0, 1.0, 0.0)});
    set.layers[0].tracks["center"] = linear_track("-0.5/0", "-0.4/0.1");
    set.layers[1].tracks["magn"] = linear_track("3", "30");
    // These are the values shown at frame 1. The edits below are made on copies of `set`, which
    // holds the stored values, and are mapped through `shown`.
    Scene shown = shown_set(set, true, 1);

    Scene zoomed = set;
    EXPECT_TRUE(zoom_fractal(zoomed, shown, {5.0, 5.0}, 2.0));
    EXPECT_EQ(zoomed.layers[0].center.re, -0.5) << "driven centre kept";
    EXPECT_EQ(zoomed.layers[0].magn, 2.0) << "free magnification zoomed";
    EXPECT_EQ(zoomed.layers[1].magn, 3.0) << "driven magnification kept";
    EXPECT_EQ(zoomed.layers[1].center.re, 0.3) << "no zoom, so no recentring";
    // Layer 2 has no tracks, so it zooms fully and its magnification of 2 becomes 4.
    EXPECT_EQ(zoomed.layers[2].magn, 4.0);

    Scene moved = set;
    EXPECT_TRUE(move_fractal(moved, shown, 4.0, 2.0));
    EXPECT_EQ(moved.layers[0].center.re, -0.5);
    EXPECT_EQ(moved.layers[0].center.im, 0.0);
    EXPECT_NE(moved.layers[1].center.re, 0.3) << "a driven magnification does not stop a move";

    // The only layer here has a driven centre, so centring and moving have nothing they may
    // change, and both report false.
    Scene only_driven = scene_of(64, 48, {camera({0, 0}, 1.0, 0.0, 1.0, 0.0)});
    only_driven.layers[0].tracks["center"] = linear_track("0/0", "1/1");
    Scene before = only_driven;
    EXPECT_FALSE(center_fractal(only_driven, shown_set(before, true, 1), {1.0, 1.0}));
    EXPECT_FALSE(move_fractal(only_driven, shown_set(before, true, 1), 3.0, 3.0));
}

// The stored angle stays 0 while the shown angle is 45. A zoom computed from the stored values
// would therefore put a different point under the cursor.
TEST(Navigation, MapsThroughTheValuesShownAtTheCurrentFrame) {
    // The angle turns from 0 to 90 degrees; frame 6 (time 800) shows 45.
    Scene set = scene_of(64, 48, {camera({-0.5, 0.0}, 2.0, 0.0, 1.0, 0.0)});
    set.layers[0].tracks["angle"] = linear_track("0", "90");
    set.frames = 11;
    Scene shown = shown_set(set, true, 6);
    ASSERT_NEAR(shown.layers[0].angle, 45.0, 1e-9);

    ImagePoint cursor{50.0, 8.0};
    ASSERT_TRUE(zoom_fractal(set, shown, cursor, 2.0));
    // The before mapping uses the shown scene, and the after mapping re-evaluates the edited set
    // at the same frame. This is needed because the track, not the zoom, decides the angle that is
    // rendered.
    KernelMapping before = kernel_mapping(shown, 0);
    KernelMapping after = kernel_mapping(shown_set(set, true, 6), 0);
    expect_same_point(before.at(cursor), after.at(cursor), before.pixel_size);
}

// A magnification of 0 stays 0 after a zoom. 1e308 doubled overflows the doubles and is carried on
// as the exact text "2e308", and the call still reports a change.
TEST(Navigation, KeepsAViewThatWouldStopBeingFinite) {
    Scene set = scene_of(
        64, 48, {camera({0.0, 0.0}, 0.0, 0.0, 1.0, 0.0), camera({0.0, 0.0}, 1e308, 0.0, 1.0, 0.0)});
    Scene before = set;
    // The second layer goes on past the doubles (see DeepNavigation).
    EXPECT_TRUE(zoom_fractal(set, before, {3.0, 4.0}, 2.0));
    EXPECT_EQ(set.layers[0].magn, 0.0);
    EXPECT_EQ(set.layers[1].exact.magn, "2e308");

    Scene flat = scene_of(64, 48, {camera({0.5, 0.5}, 0.0, 0.0, 1.0, 0.0)});
    // With magnification 0, both move and centre report false, and the centre stays at 0.5.
    EXPECT_FALSE(move_fractal(flat, Scene(flat), 3.0, 4.0));
    EXPECT_FALSE(center_fractal(flat, Scene(flat), {3.0, 4.0}));
    EXPECT_EQ(flat.layers[0].center.re, 0.5);
}

// The kernel's offset of an image position from the view centre, after
// angle, stretch and skew, in the same operations as the kernel.
Complex plane_offset(const PlaneMapping& m, ImagePoint p) {
    // Does the same arithmetic as KernelMapping::at but without adding the centre, and takes its
    // constants from the PlaneMapping that navigation computes. This lets the exact centre be
    // added separately in BigReal.
    double u = (p.x - 0.5 - m.width * 0.5) * m.pixel_size;
    double v = (p.y - 0.5 - m.height * 0.5) * m.pixel_size;
    return {m.a * u - m.b * v, m.c * u - m.d * v};
}

// The plane point under `p`, exactly: the exact centre plus the offset.
struct ExactPoint {
    // Kept as BigReal, so an 80-digit centre plus a tiny offset is not rounded to the centre's
    // double.
    BigReal re, im;
};
// Adds the offset, converted from its double, to the centre parsed from exact_text of the double
// centre and its exact string.
ExactPoint exact_point(const Scene& scene, const Layer& layer, ImagePoint p) {
    Complex r = plane_offset(plane_mapping(scene, layer), p);
    return {exact_sum(BigReal::parse(exact_text(layer.center.re, layer.exact.center_re)),
                      BigReal(r.re)),
            exact_sum(BigReal::parse(exact_text(layer.center.im, layer.exact.center_im)),
                      BigReal(r.im))};
}

// |a - b| in pixels of the given size.
double pixels_apart(const ExactPoint& a, const ExactPoint& b, double pixel_size) {
    // Subtracts in BigReal first. The two points agree in dozens of leading digits, and only their
    // difference fits a double with its precision intact.
    double dre = (a.re - b.re).to_double();
    double dim = (a.im - b.im).to_double();
    return std::hypot(dre, dim) / std::abs(pixel_size);
}

// Forty zooms by 2 from 1e20 multiply the magnification by 2^40 = 1099511627776, giving
// 1.099511627776e32. The point under the cursor must then stay within a millionth of the final
// pixel, which is 2^40 times smaller than the first.
TEST(DeepNavigation, FortyZoomsKeepTheCursorsPointExact) {
    const char re80[] =
        "-0.74364388703715870475219150611477404126054917960323568376193814256781904576895343";
    const char im80[] =
        "0.13182590420531197049313205638513982935701438212190378562841839201463580127364918";
    Layer deep = camera({0, 0}, 1.0, 30.0, 1.2, 10.0);
    ASSERT_TRUE(set_exact_center(deep, re80, im80));
    ASSERT_TRUE(set_exact_magn(deep, "1e20"));
    Scene set = scene_of(64, 48, {deep});
    // The same camera with only the double centre, kept as a control for how far double arithmetic
    // drifts.
    Scene doubles_only = scene_of(64, 48, {camera(deep.center, 1e20, 30.0, 1.2, 10.0)});

    const ImagePoint cursor{10.25, 7.5};
    const ExactPoint target = exact_point(set, set.layers[0], cursor);
    for (int step = 0; step < 40; ++step) {
        ASSERT_TRUE(zoom_fractal(set, Scene(set), cursor, 2.0)) << "step " << step;
        // The result is not checked; only the drift of this control matters.
        zoom_fractal(doubles_only, Scene(doubles_only), cursor, 2.0);
    }
    const Layer& after = set.layers[0];
    EXPECT_EQ(after.exact.magn, "1.099511627776e32");
    EXPECT_EQ(after.magn, 1e20 * 1099511627776.0);
    double pixel_size = plane_mapping(set, after).pixel_size;
    EXPECT_LT(pixels_apart(exact_point(set, after, cursor), target, pixel_size), 1e-6);
    // Limits the growth of the exact text: each zoom may add digits for the finer pixel, but the
    // length must stay below 160 characters after 40 steps.
    EXPECT_LT(after.exact.center_re.size(), 160u) << "digits grow with the depth, no faster";
    // The double centre must be the exact text rounded, so the kernel's doubles stay in step with
    // the exact text.
    EXPECT_EQ(after.center.re, BigReal::parse(after.exact.center_re).to_double());

    // In doubles the same zooms lose the point: the test sees the difference.
    EXPECT_GT(
        pixels_apart(exact_point(doubles_only, doubles_only.layers[0], cursor), target, pixel_size),
        100.0);
}

// A centre and magnification without exact text are the doubles of the
// kernel's arithmetic, computed as navigation always has.
TEST(DeepNavigation, DoublesWithoutExactTextAreComputedAsBefore) {
    // Recomputes each edit from the mapping with the same operations in the same order, so
    // EXPECT_EQ can demand bit-for-bit equal doubles. Zoom keeps z under the cursor, move
    // subtracts the drag's offset, and centre places z at the view centre.
    for (const SceneCase& c : scene_cases()) {
        SCOPED_TRACE(c.name);
        for (ImagePoint at : kCursors) {
            for (size_t i = 0; i < c.scene.layers.size(); ++i) {
                const Layer& layer = c.scene.layers[i];
                PlaneMapping m = plane_mapping(c.scene, layer);
                Layer zoomed_layer = layer;
                zoomed_layer.magn = layer.magn * 2.0;
                Complex z = image_to_plane(m, at);
                Complex r_after = plane_offset(plane_mapping(c.scene, zoomed_layer), at);
                // A drag depends only on the difference of two positions, so the half-pixel and
                // half-size terms of plane_offset cancel. The offset is then just the drag times
                // pixel_size, passed through the same map.
                double u = at.x * m.pixel_size, v = at.y * m.pixel_size;
                Complex r_move{m.a * u - m.b * v, m.c * u - m.d * v};

                Scene zoomed = c.scene, moved = c.scene, centred = c.scene;
                zoom_fractal(zoomed, c.scene, at, 2.0);
                move_fractal(moved, c.scene, at.x, at.y);
                center_fractal(centred, c.scene, at);
                EXPECT_EQ(zoomed.layers[i].center.re, z.re - r_after.re);
                EXPECT_EQ(zoomed.layers[i].center.im, z.im - r_after.im);
                EXPECT_EQ(zoomed.layers[i].magn, layer.magn * 2.0);
                EXPECT_EQ(moved.layers[i].center.re, layer.center.re - r_move.re);
                EXPECT_EQ(moved.layers[i].center.im, layer.center.im - r_move.im);
                EXPECT_EQ(centred.layers[i].center.re, z.re);
                EXPECT_EQ(centred.layers[i].center.im, z.im);
                // None of the edits may create exact text when the input scene had none.
                for (const Scene* s : {&zoomed, &moved, &centred}) {
                    EXPECT_EQ(s->layers[i].exact.center_re, "");
                    EXPECT_EQ(s->layers[i].exact.magn, "");
                }
            }
        }
    }
}

// The plane point under `p` past the doubles, and distances there in
// pixels: the offsets are scaled by 2^scale of the mapping.
ExactPoint scaled_point(const Scene& scene, const Layer& layer, ImagePoint p) {
    const PlaneMapping m = plane_mapping(scene, layer);
    const Complex r = plane_offset(m, p);
    auto part = [&](double value, const std::string& exact, double offset) {
        BigReal o(offset);
        mpfr_mul_2si(o.get(), o.get(), -m.scale, MPFR_RNDN);
        return exact_sum(BigReal::parse(exact_text(value, exact), 60000), o);
    };
    return {part(layer.center.re, layer.exact.center_re, r.re),
            part(layer.center.im, layer.exact.center_im, r.im)};
}

// Multiplies the exact differences by 2^scale first, which brings them back into double range to
// match the scaled pixel_size before dividing.
double scaled_pixels_apart(const ExactPoint& a, const ExactPoint& b, const PlaneMapping& m) {
    BigReal dre = a.re - b.re, dim = a.im - b.im;
    mpfr_mul_2si(dre.get(), dre.get(), m.scale, MPFR_RNDN);
    mpfr_mul_2si(dim.get(), dim.get(), m.scale, MPFR_RNDN);
    return std::hypot(dre.to_double(), dim.to_double()) / std::abs(m.pixel_size);
}

// Ctrl+wheel keeps going past the largest double, and comes back: the
// magnification goes on as text, the point under the cursor stays put.
TEST(DeepNavigation, ZoomsPastTheDoublesKeepTheCursorsPoint) {
    std::string re = "-1.7400623825793399052208225340634", im = "0.0282";
    for (int i = 0; i < 40; ++i) re += "3179";  // 193 digits
    struct Case {
        const char* magn;
        double factor;
        int steps;
        const char* magn_after;
    };
    // 1.25e307 passes the largest double after four doublings and ends at 1.25 * 2^40 =
    // 1.37438953472e319. 1e1000 halved ten times is 9.765625e996. 6.4e308 halved eight times is
    // 2.5e306, which is back within the doubles.
    const Case cases[] = {
        {"1.25e307", 2.0, 40, "1.37438953472e319"},
        {"1e1000", 2.0, 40, "1.099511627776e1012"},
        {"1e1000", 0.5, 10, "9.765625e996"},
        {"6.4e308", 0.5, 8, "2.5e306"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.magn);
        Layer deep = camera({0, 0}, 1.0, 30.0, 1.2, 10.0);
        ASSERT_TRUE(set_exact_center(deep, re, im));
        ASSERT_TRUE(set_exact_magn(deep, c.magn));
        Scene set = scene_of(64, 48, {deep});
        const ImagePoint cursor{10.25, 7.5};
        const ExactPoint target = scaled_point(set, set.layers[0], cursor);
        for (int step = 0; step < c.steps; ++step) {
            ASSERT_TRUE(zoom_fractal(set, Scene(set), cursor, c.factor)) << "step " << step;
        }
        const Layer& after = set.layers[0];
        EXPECT_EQ(after.exact.magn, c.magn_after);
        // The double magnification stays finite even while the exact text lies beyond the doubles.
        EXPECT_TRUE(std::isfinite(after.magn));
        const PlaneMapping m = plane_mapping(set, after);
        EXPECT_LT(scaled_pixels_apart(scaled_point(set, after, cursor), target, m), 1e-6);
    }
}

// At 1e400 and 3e5000, centring and dragging must still move by image positions exactly. The
// clicked point (40.5, 20.5) must end at the view centre (32.5, 24.5), and a drag by (3, -2) must
// carry it to (43.5, 18.5).
TEST(DeepNavigation, DragAndCentrePastTheDoublesMoveByPixels) {
    for (const char* magn : {"1e400", "3e5000"}) {
        SCOPED_TRACE(magn);
        Layer deep = camera({0, 0}, 1.0, 0.0, 1.0, 0.0);
        ASSERT_TRUE(set_exact_center(deep, "-0.75", "0.1"));
        ASSERT_TRUE(set_exact_magn(deep, magn));
        const Scene before = scene_of(64, 48, {deep});
        const ExactPoint at = scaled_point(before, before.layers[0], {40.5, 20.5});
        const PlaneMapping m = plane_mapping(before, before.layers[0]);
        // A scale above 1000 shows that the mapping is in the scaled form that scaled_point
        // undoes.
        EXPECT_GT(m.scale, 1000);

        Scene centred = before;
        ASSERT_TRUE(center_fractal(centred, before, {40.5, 20.5}));
        const ExactPoint middle = scaled_point(centred, centred.layers[0], {32.5, 24.5});
        EXPECT_LT(scaled_pixels_apart(middle, at, m), 1e-6);

        Scene moved = before;
        ASSERT_TRUE(move_fractal(moved, before, 3.0, -2.0));
        const ExactPoint there = scaled_point(moved, moved.layers[0], {43.5, 18.5});
        EXPECT_LT(scaled_pixels_apart(there, at, m), 1e-6);
        // A drag must leave the exact magnification text unchanged.
        EXPECT_EQ(moved.layers[0].exact.magn, before.layers[0].exact.magn);
    }
}

}  // namespace
}  // namespace spirelle
