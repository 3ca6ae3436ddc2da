/*
 * Tests the parameter-file reader from its small text helpers up to whole files. Block splitting,
 * line joining, key=value and keyframe parsing and the strict number readers feed the layer and
 * scene fields that load_parameter_file fills. Most tests write text into a temporary scene.upr
 * and load it, so each runs the full path of splitting, section routing and entry resolution.
 * Error cases compare the exact runtime_error text. The ExactLocation tests check that deep
 * centres and magnifications keep their decimal text beside the double, with limits on digit count
 * and on magnifications past the largest double.
 */
#include "scenefile/reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "test_files.h"

namespace spirelle {
namespace {

using spirelle::testing::TempDir;

// Each call gets a fresh directory, so no file from an earlier case can sit beside scene.upr.
std::vector<Scene> load_text(const std::string& text) {
    TempDir dir;
    return load_parameter_file(dir.write("scene.upr", text));
}

// A parameter set with one layer whose sections hold the given lines,
// followed by the formula entries that the layer names.
Scene load_layer(const std::string& sections, const std::string& entries = "") {
    // A logic_error is not a runtime_error, so load_error-style catches cannot swallow it; a text
    // that yields another shape fails the test outright.
    std::vector<Scene> scenes = load_text("set {\nlayer:\n" + sections + "\n}\n" + entries);
    if (scenes.size() != 1 || scenes[0].layers.size() != 1) {
        throw std::logic_error("expected one scene with one layer");
    }
    return scenes[0];
}

std::string load_error(const std::string& text) {
    try {
        load_text(text);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    // An empty result means the load succeeded, so a test that expects a message shows it as
    // empty.
    return "";
}

TEST(SplitBlocks, NamesAndBodies) {
    // The line junk before the first name belongs to no block. In second, neither the quoted brace
    // nor the brace after ';' on the same line closes the block, so it ends at the brace on the
    // next line. A body gets a trailing line feed when it has none, as anon shows.
    auto blocks = split_blocks("junk\nfirst {\n a=1\n}\n  second{b=\"}\" ; }\n}\n{anon}");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].name, "first");
    EXPECT_EQ(blocks[0].text, "\n a=1\n");
    EXPECT_EQ(blocks[1].name, "second");
    EXPECT_EQ(blocks[1].text, "b=\"}\" ; }\n");
    EXPECT_EQ(blocks[2].name, "");
    EXPECT_EQ(blocks[2].text, "anon\n");
}

TEST(SplitBlocks, NestedBracesAndUnclosedBlock) {
    // Inner brace pairs stay in the body, and a block still open at the end of the text keeps its
    // body up to there.
    auto blocks = split_blocks("a { x { y } z }\nb { open");
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].text, " x { y } z \n");
    EXPECT_EQ(blocks[1].text, " open\n");
}

TEST(SplitBlocks, QuoteEndsAtLineFeedAndBackslashEscapes) {
    // The backslash keeps the escaped quote from ending the string, so the brace inside it is
    // text. The unclosed quote in b ends at the line feed, after which the brace closes b and c
    // starts.
    auto blocks = split_blocks("a { \"x\\\"}\" }\nb { \"open\n} c {}");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].text, " \"x\\\"}\" \n");
    EXPECT_EQ(blocks[1].text, " \"open\n");
    EXPECT_EQ(blocks[2].name, "c");
}

TEST(JoinContinuedLines, RemovesBackslashLineEndAndLeadingBlanks) {
    // A backslash right before LF or CR LF goes away with the line end and with the blanks and
    // tabs that open the next line. A backslash anywhere else, even as the last character, stays.
    EXPECT_EQ(join_continued_lines("a=1\\\n   \tb=2\nc"), "a=1b=2\nc");
    EXPECT_EQ(join_continued_lines("a\\\r\n  b"), "ab");
    EXPECT_EQ(join_continued_lines("a\\ b\\"), "a\\ b\\");
}

TEST(ParsePairs, Table) {
    struct Case {
        const char* text;
        std::map<std::string, std::string> expected;
    };
    // Quotes let a value hold blanks, and an unclosed quote runs to the end. A word without '=' is
    // skipped, and a later duplicate replaces the earlier value. Blanks around '=' yield no pair,
    // a leading '-' or '$' is dropped from the key, and k= keeps an empty value.
    const Case cases[] = {
        {"a=1 b=2", {{"a", "1"}, {"b", "2"}}},
        {"title=\"two words\" x=3", {{"title", "two words"}, {"x", "3"}}},
        {"open=\"runs to the end", {{"open", "runs to the end"}}},
        {"bare word=1", {{"word", "1"}}},
        {"a=1 a=2", {{"a", "2"}}},
        {"a = 1", {}},
        {"-x=1 $y=2", {{"x", "1"}, {"y", "2"}}},
        {"k=", {{"k", ""}}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_pairs(c.text), c.expected) << c.text;
}

TEST(ParseKeyframes, Table) {
    struct Case {
        const char* text;
        const char* static_value;
        KeyframeTrack track;
    };
    // The static value is the text before the first '@#'. Each key is value@#position followed by
    // its flag letters, and positions may be negative or fractional. Quotes around the whole value
    // are removed. Trailing text without '@#', such as ' 7', still becomes a key at position 0. An
    // unreadable position such as x reads as 0 and starts the next key.
    const Case cases[] = {
        {"1.5", "1.5", {}},
        {"1.5@#0L2.5@#100L", "1.5", {{0, "1.5", "L"}, {100, "2.5", "L"}}},
        {"\"0.3/0.1@#0SS0.5/0.2@#-20.5E\"",
         "0.3/0.1",
         {{0, "0.3/0.1", "SS"}, {-20.5, "0.5/0.2", "E"}}},
        {"1@#10 7  ", "1", {{10, "1", ""}, {0, " 7", ""}}},
        {"1@#x", "1", {{0, "1", ""}, {0, "x", ""}}},
        {"@", "@", {}},
    };
    for (const Case& c : cases) {
        KeyframeValue v = parse_keyframes(c.text);
        EXPECT_EQ(v.static_value, c.static_value) << c.text;
        ASSERT_EQ(v.track.size(), c.track.size()) << c.text;
        for (size_t i = 0; i < c.track.size(); ++i) {
            EXPECT_EQ(v.track[i].position, c.track[i].position) << c.text << " key " << i;
            EXPECT_EQ(v.track[i].value, c.track[i].value) << c.text << " key " << i;
            EXPECT_EQ(v.track[i].flags, c.track[i].flags) << c.text << " key " << i;
        }
    }
}

TEST(NumberReaders, ConversionsAndMessages) {
    // read_int skips leading blanks and a quote and stops where the number ends, so keyframed text
    // yields its static part. read_uint accepts -1 as its wrap-around, 4294967295.
    EXPECT_EQ(read_int("  \"12abc"), 12);
    EXPECT_EQ(read_int("-7@#0L3@#100"), -7);
    EXPECT_EQ(read_uint("4294967295"), 4294967295u);
    EXPECT_EQ(read_uint("-1"), 4294967295u);
    EXPECT_DOUBLE_EQ(read_double("1e5"), 100000.0);
    // The standard conversions throw invalid_argument and out_of_range, which are logic_errors.
    // These catches pass only because the readers throw runtime_error carrying these texts.
    const std::pair<std::function<void()>, const char*> failures[] = {
        {[] { read_int("abc"); }, "invalid stoi argument"},
        {[] { read_int("2147483648"); }, "stoi argument out of range"},
        {[] { read_uint(""); }, "invalid stoul argument"},
        {[] { read_uint("4294967296"); }, "stoul argument out of range"},
        {[] { read_uint("-4294967296"); }, "stoul argument out of range"},
        {[] { read_double("x1"); }, "invalid stod argument"},
        {[] { read_double("1e999"); }, "stod argument out of range"},
    };
    for (const auto& [call, message] : failures) {
        try {
            call();
            ADD_FAILURE() << "expected " << message;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST(ReadParameterSet, LayerFieldsFromSections) {
    // Layer and mapping values are lenient: skew=abc and solid=oops read as 0 without failing the
    // load. Parameter keys lose their p_ or P_ prefix and are lower-cased, and function keys lose
    // f_. The entries after the set let the formula and the inside coloring resolve.
    Scene scene = load_layer(
        "opacity=55 mergemode=Subtract transparent=yes\n"
        "mapping:\ncenter=-0.5/0.25 magn=1e5 angle=30 stretch=2 skew=abc\n"
        "formula:\nmaxiter=1000 filename=Std.ufm entry=Mandel p_Power=3 P_seed=0.1/0.2 f_fn1=sin\n"
        "inside:\ntransfer=sqrt filename=Std.ucl entry=Solid solid=255 density=2 p_x=1\n"
        "outside:\ntransfer=log repeat=no entry=Smooth solid=oops\n",
        "Std.ufm:Mandel {\nloop:\nz = z*z + #pixel\n}\nStd.ucl:Solid {\nfinal:\n#index = 0\n}\n");
    const Layer& l = scene.layers[0];
    EXPECT_EQ(l.opacity, 55);
    EXPECT_EQ(l.mergemode, "subtraction");
    EXPECT_TRUE(l.transparent);
    EXPECT_EQ(l.center.re, -0.5);
    EXPECT_EQ(l.center.im, 0.25);
    EXPECT_EQ(l.magn, 100000.0);
    EXPECT_EQ(l.angle, 30.0);
    EXPECT_EQ(l.stretch, 2.0);
    EXPECT_EQ(l.skew, 0.0);
    EXPECT_EQ(l.maxiter, 1000);
    EXPECT_EQ(l.formula.filename, "Std.ufm");
    EXPECT_EQ(l.formula.entry, "Mandel");
    EXPECT_EQ(l.formula.params,
              (std::map<std::string, std::string>{{"power", "3"}, {"seed", "0.1/0.2"}}));
    EXPECT_EQ(l.formula.funcs.at("fn1"), "sin");
    EXPECT_EQ(l.inside_transfer, "sqrt");
    EXPECT_EQ(l.inside.entry, "Solid");
    EXPECT_EQ(l.inside_solid, 255u);
    EXPECT_EQ(l.inside_density, 2.0);
    EXPECT_EQ(l.inside.params.at("x"), "1");
    EXPECT_EQ(l.outside_transfer, "log");
    EXPECT_FALSE(l.outside_repeat);
    EXPECT_EQ(l.outside_solid, 0u);
}

TEST(ReadParameterSet, MergeModeAliases) {
    // Known merge modes match in any case and map to a fixed name, while an unknown one is kept as
    // written.
    const std::pair<const char*, const char*> cases[] = {
        {"Subtract", "subtraction"}, {"ADD", "addition"}, {"Screen", "screen"}, {"weird", "weird"}};
    for (const auto& [written, stored] : cases) {
        EXPECT_EQ(load_layer(std::string("mergemode=") + written).layers[0].mergemode, stored);
    }
}

TEST(ReadParameterSet, CenterWithoutSlashSetsRealPartOnly) {
    // An unreadable real part before the slash reads as 0, and the imaginary part still counts.
    Scene scene = load_layer("mapping:\ncenter=2");
    EXPECT_EQ(scene.layers[0].center.re, 2.0);
    EXPECT_EQ(scene.layers[0].center.im, 0.0);
    scene = load_layer("mapping:\ncenter=x/3");
    EXPECT_EQ(scene.layers[0].center.re, 0.0);
    EXPECT_EQ(scene.layers[0].center.im, 3.0);
}

TEST(ReadParameterSet, AnimatedValuesRecordTracks) {
    // Each field takes its static value, and its keys go to a track named by the written key,
    // prefix included. A formula parameter keeps its whole text, keys and all. Tracks are kept on
    // the layer, on a coloring and on a transform alike.
    Scene scene = load_layer(
        "mapping:\nmagn=1.5@#0L2.5@#100L center=0/0@#0L1/1@#100L\n"
        "formula:\np_power=2@#0L4@#100L\n"
        "outside:\ndensity=1@#0L2@#100L p_shift=0@#0L1@#100L\n"
        "transform:\nentry=Rot p_angle=0@#0L90@#100L\n");
    const Layer& l = scene.layers[0];
    EXPECT_EQ(l.magn, 1.5);
    EXPECT_EQ(l.tracks.at("magn").size(), 2u);
    EXPECT_EQ(l.tracks.at("center")[1].value, "1/1");
    EXPECT_EQ(l.tracks.at("p_power")[1].value, "4");
    EXPECT_EQ(l.formula.params.at("power"), "2@#0L4@#100L");
    EXPECT_EQ(l.outside.tracks.count("density"), 1u);
    EXPECT_EQ(l.outside.tracks.count("p_shift"), 1u);
    EXPECT_EQ(l.transforms[0].tracks.count("p_angle"), 1u);
}

TEST(ReadParameterSet, TransformsKeepOrderAndEnabledFlag) {
    Scene scene = load_layer("transform:\nentry=A\ntransform:\nentry=B enabled=no p_k=1 f_g=cos\n");
    const auto& t = scene.layers[0].transforms;
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(t[0].entry, "A");
    EXPECT_TRUE(t[0].enabled);
    EXPECT_EQ(t[1].entry, "B");
    EXPECT_FALSE(t[1].enabled);
    EXPECT_EQ(t[1].params.at("k"), "1");
    EXPECT_EQ(t[1].funcs.at("g"), "cos");
}

TEST(LoadParameterFile, SetsLayersAndFractalSection) {
    // A line opened by ';' is skipped, and a block whose name holds ':' is a formula entry, not a
    // scene. An unreadable fps falls back to 30. The visible=no layer is dropped, so three headers
    // give two layers, and a set without any 'layer:' header has none.
    auto scenes = load_text(
        "; comment line\n"
        "First {\nfractal:\nwidth=320 height=200 frames=12 fps=x\n"
        "layer:\nopacity=10\nlayer:\nvisible=no\nlayer:\nopacity=30\n}\n"
        "Std.ufm:Julia(XAXIS) { init: z=0 }\n"
        "Second {\nformula:\nmaxiter=5\nmapping:\nmagn=3\n}\n");
    ASSERT_EQ(scenes.size(), 2u);
    EXPECT_EQ(scenes[0].name, "First");
    EXPECT_EQ(scenes[0].width, 320);
    EXPECT_EQ(scenes[0].height, 200);
    EXPECT_EQ(scenes[0].frames, 12);
    EXPECT_EQ(scenes[0].fps, 30);
    ASSERT_EQ(scenes[0].layers.size(), 2u);
    EXPECT_EQ(scenes[0].layers[0].opacity, 10);
    EXPECT_EQ(scenes[0].layers[1].opacity, 30);
    EXPECT_EQ(scenes[1].name, "Second");
    EXPECT_TRUE(scenes[1].layers.empty());
}

TEST(LoadParameterFile, SectionsBelongToTheNextLayerHeader) {
    // magn=7 comes before any header yet lands in the first layer, as does maxiter=9 after it.
    // Because 'layer :' is no header, opacity=11 never reaches an opacity, and the second layer
    // keeps maxiter 250. A fractal section after the last header still sets the scene width.
    auto scenes = load_text(
        "s {\nmapping:\nmagn=7\nlayer:\n; comment\nformula:\nmaxiter=9\n"
        "layer :\nopacity=11\nlayer:\nfractal:\nwidth=10\n}\n");
    ASSERT_EQ(scenes[0].layers.size(), 2u);
    EXPECT_EQ(scenes[0].layers[0].magn, 7.0);
    EXPECT_EQ(scenes[0].layers[0].maxiter, 9);
    EXPECT_EQ(scenes[0].layers[0].opacity, 100);  // "layer :" is not a layer header
    EXPECT_EQ(scenes[0].layers[1].maxiter, 250);
    EXPECT_EQ(scenes[0].width, 10);
}

TEST(LoadParameterFile, ContinuedLinesAreJoined) {
    auto scenes = load_text("s {\nlayer:\nmapping:\nmagn=1\\\n    23\n}\n");
    EXPECT_EQ(scenes[0].layers[0].magn, 123.0);
}

TEST(LoadParameterFile, Failures) {
    // Unlike mapping values, fractal-section numbers fail the load. A size that reads but is not
    // positive fails too, and 800 in the message is the width left at its default.
    EXPECT_EQ(load_error("s {\nfractal:\nwidth=abc\n}"), "invalid stoi argument");
    EXPECT_EQ(load_error("s {\nfractal:\nheight=99999999999\n}"), "stoi argument out of range");
    EXPECT_EQ(load_error("s {\nfractal:\nwidth=0 height=5\n}"), "invalid image size 0x5");
    EXPECT_EQ(load_error("s {\nfractal:\nheight=-3\n}"), "invalid image size 800x-3");
    EXPECT_EQ(load_error("s {\nlayer:\ngradient:\nindex=1 color=abc\n}"), "invalid stoul argument");
    TempDir dir;
    const std::string missing = dir.path() + "/missing.upr";
    // A missing path and a directory both fail with the same message naming the path.
    try {
        load_parameter_file(missing);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + missing);
    }
    try {
        load_parameter_file(dir.path());
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open " + dir.path());
    }
}

// Digits that do not repeat with a short period, so that a lost or shifted
// digit shows.
std::string digits(size_t count, unsigned seed) {
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        seed = seed * 1103515245u + 12345u;
        out += static_cast<char>('0' + (seed >> 16) % 10);
    }
    if (out.back() == '0') out.back() = '7';  // a written trailing zero would stay, but is no test
    return out;
}

TEST(ExactLocation, DeepCentresLoadWithEveryDigit) {
    struct Case {
        const char* what;
        std::string re, im;              // as written
        std::string exact_re, exact_im;  // normalised
    };
    const std::string d20 = digits(20, 1), d100 = digits(100, 2), d1000 = digits(1000, 3);
    const std::string e20 = digits(20, 4), e100 = digits(100, 5), e1000 = digits(1000, 6);
    // Normalising writes the exponent without '+' or leading zeros (E-01 becomes e-1) and drops a
    // '+' sign and leading zeros of the digits. It adds a 0 before a bare point, and every written
    // digit stays.
    const Case cases[] = {
        {"20 digits with exponents", "-7." + d20.substr(1) + "E-01", "+0" + e20 + "e-20",
         "-7." + d20.substr(1) + "e-1", e20.substr(e20.find_first_not_of('0')) + "e-20"},
        {"100 digits", "-0." + d100, "0." + e100, "-0." + d100, "0." + e100},
        {"1000 digits", "-1." + d1000, ".0" + e1000, "-1." + d1000, "0.0" + e1000},
    };
    for (const Case& c : cases) {
        Scene scene = load_layer("mapping:\ncenter=" + c.re + "/" + c.im + " magn=4.5e+11");
        const Layer& l = scene.layers[0];
        EXPECT_EQ(l.exact.center_re, c.exact_re) << c.what;
        EXPECT_EQ(l.exact.center_im, c.exact_im) << c.what;
        EXPECT_EQ(l.exact.magn, "4.5e11") << c.what;
        // The double is what strtod gives for the written text; the exact text sits beside it, not
        // in its place.
        EXPECT_EQ(l.center.re, std::strtod(c.re.c_str(), nullptr)) << c.what;
        EXPECT_EQ(l.center.im, std::strtod(c.im.c_str(), nullptr)) << c.what;
        EXPECT_EQ(l.magn, 4.5e11) << c.what;
    }
}

TEST(ExactLocation, KeyframedValuesKeepTheStaticPartsDigits) {
    const std::string deep = "-0." + digits(80, 7);
    Scene scene =
        load_layer("mapping:\ncenter=" + deep + "/0.5@#0L1/1@#100L magn=\"1e20@#0E1e30@#100\"");
    const Layer& l = scene.layers[0];
    EXPECT_EQ(l.exact.center_re, deep);
    EXPECT_EQ(l.exact.center_im, "0.5");
    EXPECT_EQ(l.exact.magn, "1e20");
    EXPECT_EQ(l.tracks.at("center")[0].value, deep + "/0.5");
}

// The double reading decides as it always has; the exact text is kept only
// for a whole decimal literal.
TEST(ExactLocation, MalformedNumbersLoadAsBefore) {
    struct Case {
        const char* what;
        std::string value;
        double re, im;
    };
    const std::string long_digits = digits(600, 8);
    const Case cases[] = {
        {"trailing letters", "0." + long_digits + "abc/2x",
         std::strtod(("0." + long_digits).c_str(), nullptr), 2.0},
        {"two points", "1.5.5/-.25.", 1.5, -0.25},
        {"double sign", "--5/+-1", 0.0, 0.0},
        {"bare exponent", "3e/4E+", 3.0, 4.0},
        {"hexadecimal", "0x1p3/0X10", 8.0, 16.0},
        {"infinity", "1e999/-inf", HUGE_VAL, -HUGE_VAL},
        {"exponent beyond any view", "1e-999999999999/2", 0.0, 2.0},
    };
    for (const Case& c : cases) {
        const Layer l = load_layer("mapping:\ncenter=" + c.value).layers[0];
        EXPECT_EQ(l.center.re, c.re) << c.what;
        EXPECT_EQ(l.center.im, c.im) << c.what;
        EXPECT_EQ(l.exact.center_re, "") << c.what;
        // In the last case the imaginary part 2 is a whole literal and keeps its text, so cases
        // with an imaginary 2 skip this check.
        if (c.im != 2.0) {
            EXPECT_EQ(l.exact.center_im, "") << c.what;
        }
    }
    // 1e-400 underflows to 0 as a double yet is a whole decimal literal, so its text is kept. An
    // underflowing magnification leaves magn at its default 1 and keeps no text.
    const Layer tiny = load_layer("mapping:\ncenter=1e-400/0 magn=1e-400").layers[0];
    EXPECT_EQ(tiny.exact.center_re, "1e-400") << "below the doubles, still a number";
    EXPECT_EQ(tiny.center.re, 0.0);
    EXPECT_EQ(tiny.magn, 1.0) << "an underflowing magnification is ignored, as before";
    EXPECT_EQ(tiny.exact.magn, "");
}

// Beyond the largest double a magnification keeps its text, and its double
// stops at the largest double; its logarithm comes from the text.
TEST(ExactLocation, MagnificationsBeyondTheDoublesAreKeptAsText) {
    constexpr double kLargest = 1.7976931348623157e308;
    const struct {
        const char* written;
        const char* exact;
        double magn;
        double log10;
    } cases[] = {
        {"1e308", "1e308", 1e308, 308},
        {"1.8e308", "1.8e308", kLargest, 308.25527250510330},
        {"1e309", "1e309", kLargest, 309},
        {"1E+5000", "1e5000", kLargest, 5000},
        {"0.000125e1003", "0.000125e1003", kLargest, 999.09691001300806},
        {"12345678901234567890123e400", "12345678901234567890123e400", kLargest,
         422.09151497751873},
    };
    for (const auto& c : cases) {
        const Layer layer = load_layer(std::string("mapping:\nmagn=") + c.written).layers[0];
        EXPECT_EQ(layer.exact.magn, c.exact) << c.written;
        EXPECT_EQ(layer.magn, c.magn) << c.written;
        // magn_log10 works from the text, giving results no clamped double can. For 1.8e308 it is
        // log10(1.8) + 308 = 308.2553, and for 0.000125e1003 it is -3.9031 + 1003 = 999.0969.
        EXPECT_NEAR(magn_log10(layer), c.log10, 1e-9) << c.written;
    }
    // Only the static part 1 becomes exact text, and the key beyond the doubles stays in the
    // track.
    const Layer moving = load_layer("mapping:\nmagn=1@#0E1e400@#100").layers[0];
    EXPECT_EQ(moving.exact.magn, "1");
    EXPECT_TRUE(moving.tracks.count("magn"));
}

TEST(ExactLocation, OversizedAndOverflowingNumbersFailTheLoad) {
    const std::string huge = "0." + digits(200'000, 9);
    // Each number's digits are counted on their own, keyframe values included. Past the doubles a
    // magnification must be a positive decimal, so a negative one fails, directly or in a key.
    // Trailing letters fail too, and the message quotes only the numeric prefix.
    const std::pair<std::string, std::string> cases[] = {
        {"center=" + huge + "/0", "center: a number has more than 100000 digits"},
        {"center=0/0@#0L" + huge + "/0@#100L", "center: a number has more than 100000 digits"},
        {"magn=" + huge, "magn: a number has more than 100000 digits"},
        {"magn=-1e400",
         "magn=-1e400 is beyond the doubles, where a magnification must be a positive decimal "
         "number"},
        {"magn=2.5E+999xyz",
         "magn=2.5E+999 is beyond the doubles, where a magnification must be a positive decimal "
         "number"},
        {"magn=1@#0E-1e400@#100",
         "magn=-1e400 is beyond the doubles, where a magnification must be a positive decimal "
         "number"},
    };
    for (const auto& [mapping, message] : cases) {
        EXPECT_EQ(load_error("s {\nlayer:\nmapping:\n" + mapping + "\n}"), message)
            << mapping.substr(0, 30);
    }
    // The literal 0. plus 99999 digits has 100000 digits counting the leading 0, exactly the
    // limit; the sign is not counted.
    const std::string limit = "0." + digits(100'000 - 1, 10);
    EXPECT_EQ(load_layer("mapping:\ncenter=-" + limit + "/0").layers[0].exact.center_re,
              "-" + limit)
        << "100000 digits are allowed";
}

}  // namespace
}  // namespace spirelle
