/*
 * Checks the pure helpers behind the control panel, each against a table of inputs and expected
 * results. They cover how values are shown (sampling levels, magnifications, error messages, combo
 * labels), how edited text and colours are taken back (parameter rows, centre digits, packed
 * colours) and how counts are kept in range (frame rate, progress, image zoom). No ImGui context
 * is used: where a helper returns a format string, the test applies it with snprintf itself.
 */
#include "ui/panel_logic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "ui/image_zoom.h"

namespace spirelle {
namespace {

// Level n stands for 2^n samples per pixel, so level 4 reads 16 spp and level 10 reads 1024 spp.
TEST(SamplingLevelFormat, ReadsAsLevelAndSamplesPerPixel) {
    struct Case {
        int level;
        const char* shown;
    };
    const Case cases[] = {{0, "0 (= 1 spp)"}, {4, "4 (= 16 spp)"}, {10, "10 (= 1024 spp)"}};
    for (const Case& c : cases) {
        // The slider prints the level through the format, as ImGui does.
        char shown[64];
        // The returned text is a printf format with one conversion, which takes the level. The spp
        // count must therefore already be written into the format as literal text.
        std::snprintf(shown, sizeof shown, sampling_level_format(c.level).c_str(), c.level);
        EXPECT_STREQ(shown, c.shown);
    }
}

// Packing the unpacked channels together with the old value must give the old value back,
// including the top byte. Opening and saving a colour without edits thus changes nothing.
TEST(SolidColour, UnpacksAndPacksBackToTheSameValue) {
    // Red in the low byte; the top byte (often 0xFF in files) is kept.
    const uint32_t packed[] = {0u, 0x00FFFFFFu, 4278221055u, 12615680u, 0x00123456u, 0xFF000000u};
    for (uint32_t value : packed) {
        SCOPED_TRACE(value);
        EXPECT_EQ(pack_solid(unpack_solid(value), value), value);
    }
    // Red comes from the low byte 0xFF, green from the next byte 0x78 = 120, and blue from 0.
    std::array<float, 3> orange = unpack_solid(4278221055u);  // 0xFF0078FF
    EXPECT_FLOAT_EQ(orange[0], 1.0f);
    EXPECT_FLOAT_EQ(orange[1], 120.0f / 255.0f);
    EXPECT_FLOAT_EQ(orange[2], 0.0f);
}

TEST(SolidColour, RoundsAndClampsEditedValues) {
    struct Case {
        const char* shows;
        std::array<float, 3> rgb;
        uint32_t packed;
    };
    const Case cases[] = {
        {"half rounds up", {0.5f, 0.0f, 0.0f}, 128u},
        {"out of range clamps", {1.5f, -0.2f, 2.0f}, 0x00FF00FFu},
        {"a NaN counts as black", {NAN, 1.0f, 0.0f}, 0x0000FF00u},
        {"nearest byte", {0.1f, 0.2f, 0.3f}, (77u << 16) | (51u << 8) | 26u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        EXPECT_EQ(pack_solid(c.rgb, 0u), c.packed);
    }
}

// A row is numeric only when its whole text is one number, and leading blanks are allowed. A slash
// pair, a name, trailing letters and empty text all stay text rows.
TEST(ParamRows, OnlyAWholeNumberBecomesADrag) {
    struct Case {
        const char* text;
        bool numeric;
        double value;
    };
    const Case cases[] = {
        {"4", true, 4.0},    {"-0.25", true, -0.25}, {"1e3", true, 1000.0},
        {" 2", true, 2.0},   {"0/0", false, 0.0},    {"1.5/-2", false, 0.0},
        {"sin", false, 0.0}, {"4x", false, 0.0},     {"", false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ParamRow row = classify_param(c.text);
        EXPECT_EQ(row.numeric, c.numeric);
        if (c.numeric) {
            EXPECT_DOUBLE_EQ(row.value, c.value);
        }
    }
}

// Values are written with ten significant digits and trailing zeros dropped, so -12345678901
// becomes -1.23456789e+10 and 4 becomes 4.
TEST(ParamRows, DraggedValuesAreWrittenWithTenSignificantDigits) {
    EXPECT_EQ(format_param(0.1), "0.1");
    EXPECT_EQ(format_param(1.0 / 3.0), "0.3333333333");
    EXPECT_EQ(format_param(-12345678901.0), "-1.23456789e+10");
    EXPECT_EQ(format_param(4.0), "4");
    // The written text is again a number row.
    EXPECT_TRUE(classify_param(format_param(2.0 / 3.0)).numeric);
}

// Values out of range, including 0 and negatives, go to the nearer end of 1 to 240.
TEST(Fps, IsKeptWithinOneTo240) {
    const int cases[][2] = {{0, 1}, {-5, 1}, {1, 1}, {30, 30}, {240, 240}, {500, 240}};
    for (const auto& c : cases) EXPECT_EQ(clamp_fps(c[0]), c[1]) << c[0];
}

// progress_fraction divides done by total, clamps the result to 0..1 and gives 0 for a zero total.
// elapsed_seconds takes two nanosecond stamps, so 500000000 to 2000000000 is 1.5 seconds, and a
// start later than the end gives 0.
TEST(Progress, FractionAndElapsedTime) {
    EXPECT_EQ(progress_fraction(0, 1), 0.0f) << "before any render";
    EXPECT_EQ(progress_fraction(8, 16), 0.5f);
    EXPECT_EQ(progress_fraction(20, 16), 1.0f);
    EXPECT_EQ(progress_fraction(-3, 16), 0.0f);
    EXPECT_EQ(progress_fraction(5, 0), 0.0f);
    EXPECT_EQ(elapsed_seconds(0, 0), 0.0);
    EXPECT_EQ(elapsed_seconds(2000000000, 500000000), 0.0) << "never negative";
    EXPECT_DOUBLE_EQ(elapsed_seconds(500000000, 2000000000), 1.5);
}

// Index 0 is the automatic choice. A listed device sits one past its place in `names`, and an
// empty or unknown name falls back to 0.
TEST(DeviceCombo, ShowsAutoUnlessTheNamedDeviceIsListed) {
    const std::vector<std::string> names = {"GPU A", "CPU B"};
    EXPECT_EQ(device_combo_index(names, ""), 0);
    EXPECT_EQ(device_combo_index(names, "GPU A"), 1);
    EXPECT_EQ(device_combo_index(names, "CPU B"), 2);
    EXPECT_EQ(device_combo_index(names, "unplugged"), 0);
    EXPECT_EQ(device_combo_index({}, "GPU A"), 0);
}

TEST(ComboLabels, NameSetsAndLayers) {
    Scene named;
    named.name = "Blue";
    EXPECT_EQ(set_label(named), "Blue");
    EXPECT_EQ(set_label(Scene{}), "(unnamed)");
    Layer layer;
    layer.formula.entry = "Mandelbrot";
    EXPECT_EQ(layer_label(2, layer), "layer 2 (Mandelbrot)");
}

// A parameter's track is looked up under its prefixed name, so the "p_bailout" entry drives the
// parameter bailout.
TEST(Tracks, FormulaParametersAreDrivenByTheirPrefixedTrack) {
    TrackMap tracks;
    tracks["p_bailout"] = {{0.0, "4", ""}};
    tracks["magn"] = {{0.0, "1", ""}};
    EXPECT_TRUE(has_track(tracks, param_track_name("bailout")));
    EXPECT_FALSE(has_track(tracks, param_track_name("start")));
    EXPECT_TRUE(has_track(tracks, "magn"));
    EXPECT_FALSE(has_track(tracks, "center"));
}

// Each call moves one power of two in the wheel's direction, whatever the wheel's size, and stops
// at 16 or 1/16. A wheel of 0 leaves the zoom at 1:1.
TEST(ImageZoom, StepsByPowersOfTwoBetweenOneSixteenthAndSixteen) {
    struct Case {
        float wheel;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {1.0f, {"2:1", "4:1", "8:1", "16:1", "16:1"}},
        {-1.0f, {"1:2", "1:4", "1:8", "1:16", "1:16"}},
        {0.0f, {"1:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wheel);
        float zoom = 1.0f;
        for (const std::string& label : c.labels) {
            zoom = image_zoom_step(zoom, c.wheel);
            EXPECT_EQ(image_zoom_label(zoom), label);
        }
    }
    EXPECT_EQ(image_zoom_step(16.0f, -3.0f), 8.0f) << "one step per wheel event";
}

// The image point under the cursor is (scroll + cursor) / zoom, and after zooming by ratio the new
// scroll must give the same point. With zoom 1, ratio 2, cursor 100 and scroll 0, the point is
// 100, so the new scroll must be 100.
TEST(ImageZoom, ScrollKeepsTheImagePointUnderTheCursor) {
    struct Case {
        float zoom, ratio, cursor, scroll;
    };
    const Case cases[] = {
        {1.0f, 2.0f, 100.0f, 0.0f}, {2.0f, 0.5f, 37.0f, 120.0f}, {0.25f, 2.0f, 5.0f, 0.0f}};
    for (const Case& c : cases) {
        float before = (c.scroll + c.cursor) / c.zoom;
        float scroll = scroll_for_zoom(c.cursor, c.scroll, c.ratio);
        EXPECT_FLOAT_EQ((scroll + c.cursor) / (c.zoom * c.ratio), before);
    }
}

// An accepted part is stored trimmed, with a lower-case exponent, and its double equals strtod of
// that text. A rejected part returns a hint and leaves both parts as they were; 1e400 is refused
// as well.
TEST(CameraEdits, CentreDigitsAreTakenOnlyAsADecimalNumber) {
    struct Case {
        const char* what;
        const char* text;
        bool imaginary;
        bool taken;
        const char* exact;  // the part's text afterwards
    };
    const Case cases[] = {
        {"deep real part", "-0.74364388703715870475219150611477401", false, true,
         "-0.74364388703715870475219150611477401"},
        {"blanks around, exponent", "  1.5E-3 ", true, true, "1.5e-3"},
        {"letters", "0.5abc", false, false, "0.25"},
        {"empty", "", true, false, "-0.125"},
        {"two numbers", "0.1/0.2", false, false, "0.25"},
        {"beyond the doubles", "1e400", true, false, "-0.125"},
    };
    for (const Case& c : cases) {
        Layer layer;
        ASSERT_TRUE(set_exact_center(layer, "0.25", "-0.125"));
        std::string hint = edit_center_part(layer, c.imaginary, c.text);
        EXPECT_EQ(hint.empty(), c.taken) << c.what;
        const std::string& exact = c.imaginary ? layer.exact.center_im : layer.exact.center_re;
        double value = c.imaginary ? layer.center.im : layer.center.re;
        EXPECT_EQ(exact, c.exact) << c.what;
        EXPECT_EQ(value, std::strtod(c.exact, nullptr)) << c.what;
        EXPECT_EQ(c.imaginary ? layer.exact.center_re : layer.exact.center_im,
                  c.imaginary ? "0.25" : "-0.125")
            << c.what << ": the other part is untouched";
    }
}

// Exponent form with at most six decimals, two exponent digits at least, and trailing zeros
// dropped; 123456789 rounds to 1.234568e+08.
TEST(CameraEdits, MagnificationShowsItsExponent) {
    const std::pair<double, const char*> cases[] = {
        {1.25e42, "1.25e+42"},         {4.0, "4e+00"}, {0.0025, "2.5e-03"}, {1e300, "1e+300"},
        {123456789.0, "1.234568e+08"},
    };
    for (const auto& [magn, text] : cases) EXPECT_EQ(format_magnification(magn), text) << text;
}

// Beyond the doubles the panel shows and edits the magnification's exact
// text; below, its double as before.
TEST(PanelLogic, MagnificationsBeyondTheDoublesAreShownAndEdited) {
    const struct {
        double log10;
        const char* shown;
        const char* exact;
    } cases[] = {
        {10, "1e+10", ""},           {308, "1e+308", "1e308"},
        {309, "1e+309", "1e309"},    {1000.3, "1.995262e+1000", "1.9952623149686706e1000"},
        {5000, "1e+5000", "1e5000"},
    };
    for (const auto& c : cases) {
        Layer layer;
        set_magn_log10(layer, c.log10);
        EXPECT_EQ(shown_magnification(layer), c.shown) << c.log10;
        EXPECT_NEAR(magn_log10(layer), c.log10, 1e-9) << c.log10;
        if (c.log10 >= 300) {
            EXPECT_EQ(layer.exact.magn, c.exact) << c.log10;
        }
    }
    Layer deep;
    ASSERT_TRUE(set_exact_magn(deep, "2.5e1000"));
    EXPECT_EQ(shown_magnification(deep), "2.5e+1000");
    EXPECT_TRUE(centre_drags_resolve(1e5));
    EXPECT_FALSE(centre_drags_resolve(1e12));
}

// The summary is the text up to the first line feed. The details start after any blank lines that
// follow it, and a lone trailing line feed leaves them empty.
TEST(ErrorLine, ShowsTheFirstLineAndKeepsTheRestForDetails) {
    struct Case {
        const char* name;
        const char* message;
        const char* summary;
        const char* details;
    };
    const Case cases[] = {
        {"one line", "reset: no OpenCL GPU found", "reset: no OpenCL GPU found", ""},
        {"formula error", "reset: A.ufm:B, loop line 2: unknown function 'f'\n    z = f(z)\n",
         "reset: A.ufm:B, loop line 2: unknown function 'f'", "    z = f(z)\n"},
        {"blank lines before the log", "reset: x\n\nOpenCL build log:\nerror", "reset: x",
         "OpenCL build log:\nerror"},
        {"nothing after the line feed", "reset: x\n", "reset: x", ""},
    };
    for (const Case& c : cases) {
        const ErrorParts parts = split_error(c.message);
        EXPECT_EQ(parts.summary, c.summary) << c.name;
        EXPECT_EQ(parts.details, c.details) << c.name;
    }
}

}  // namespace
}  // namespace spirelle
