/*
 * Runs spirelle-cli info on small scene files written to temporary folders and checks the JSON it
 * prints with nlohmann::json. The checks cover scene and layer fields, values at a chosen frame,
 * the section keys and resolved contents of formula, coloring and transform entries, exact decimal
 * strings beside their doubles, and the messages of failed loads. Each test writes its scene text,
 * runs the command and compares single fields or sorted key lists. kAnimated and kResolved are
 * shared by several tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "test_files.h"

namespace spirelle {
namespace {

using nlohmann::json;
using spirelle::testing::run_cli;
using spirelle::testing::TempDir;

// Centre runs linearly from 0/0 at time 0 to 1/-1 at time 320, and maxiter from 100 to 300. Frame
// 2 of 3 falls at time 160, halfway: centre 0.5/-0.5, maxiter 200.
const char kAnimated[] =
    "Anim {\nfractal:\nwidth=64 height=32 frames=3\n"
    "layer:\nmergemode=screen\nmapping:\ncenter=0/0@#0L1/-1@#320L magn=0.1\n"
    "formula:\nmaxiter=100@#0L300@#320L p_power=2\n"
    "gradient:\nsmooth=no index=0 color=255 index=200 color=16711680\n"
    "opacity:\nindex=0 opacity=128\n}\n";

// Without --frame the values at time 0 are printed (centre 0/0, maxiter 100). Each track point
// appears under tracks as time, value text and mode.
TEST(InfoCommand, PrintsScenesAsJson) {
    TempDir dir;
    auto result = run_cli("info " + dir.write("a.upr", kAnimated));
    ASSERT_EQ(result.status, 0) << result.out;
    json doc = json::parse(result.out);
    ASSERT_EQ(doc["scenes"].size(), 1u);
    const json& scene = doc["scenes"][0];
    EXPECT_EQ(scene["name"], "Anim");
    EXPECT_EQ(scene["width"], 64);
    EXPECT_EQ(scene["frames"], 3);
    const json& layer = scene["layers"][0];
    EXPECT_EQ(layer["center"], json::array({0.0, 0.0}));
    EXPECT_EQ(layer["magn"].get<double>(), 0.1);
    EXPECT_EQ(layer["maxiter"], 100);
    EXPECT_EQ(layer["mergemode"], "screen");
    EXPECT_EQ(layer["formula"]["params"]["power"], "2");
    EXPECT_EQ(layer["gradient"]["color_smooth"], false);
    EXPECT_EQ(layer["gradient"]["color_points"][1], json::array({200, 0, 0, 255}));
    EXPECT_EQ(layer["gradient"]["opacity_points"][0], json::array({0, 128}));
    EXPECT_EQ(layer["tracks"]["maxiter"][1], json::array({320.0, "300", "L"}));
}

// --frame 2 places the layer at time 160, halfway along both tracks.
TEST(InfoCommand, FrameAppliesTracks) {
    TempDir dir;
    auto result = run_cli("info --frame 2 " + dir.write("a.upr", kAnimated));
    ASSERT_EQ(result.status, 0);
    json doc = json::parse(result.out);
    const json& layer = doc["scenes"][0]["layers"][0];
    EXPECT_EQ(layer["center"], json::array({0.5, -0.5}));
    EXPECT_EQ(layer["maxiter"], 200);
}

// A scene whose formula, coloring and transform are carried in the file
// itself, so that the printed entries show what resolution filled in.
const char kResolved[] =
    "Set {\nlayer:\n"
    "formula:\nfilename=My.ufm entry=Fract p_test=real\n"
    "outside:\nfilename=My.ucl entry=Dist\n"
    "transform:\nfilename=My.uxf entry=Move\n}\n"
    "My.ufm:Fract {\ninit:\nz = 0\nif @test == 1\nz = 1\nelse\nz = 2\nendif\n"
    "float func half(const complex a)\nreturn a / 2\nendfunc\n"
    "loop:\nz = half(z) + #pixel\nbailout:\n|z| < 4\n"
    "default:\nparam test\nenum = \"mod\" \"real\"\nendparam\n}\n"
    "My.ucl:Dist {\nglobal:\nfloat g = 1\ninit:\nfloat d = 0\nloop:\nd = d + 1\n"
    "final:\n#index = d\n}\n"
    "My.uxf:Move {\ntransform:\n#pixel = #pixel + @shift\n"
    "default:\ncomplex param shift\ndefault = (1, 0)\nendparam\n}\n";

// nlohmann::json objects keep their keys sorted, so the list comes back in sorted order; the
// expected list is sorted to match.
std::vector<std::string> keys_of(const json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

// Every entry shows the eight common keys plus only the sections of its own kind: a formula has
// bailout, init, loop and user_functions, a coloring has final, init and loop, and a transform has
// transform.
TEST(InfoCommand, EntriesShowTheSectionsOfTheirKind) {
    TempDir dir;
    auto result = run_cli("info " + dir.write("r.upr", kResolved));
    ASSERT_EQ(result.status, 0) << result.out;
    const json layer = json::parse(result.out)["scenes"][0]["layers"][0];
    using Keys = std::vector<std::string>;
    const Keys common = {"enabled", "entry",  "filename",    "funcs",
                         "global",  "params", "param_decls", "tracks"};
    struct Case {
        const char* what;
        json entry;
        Keys own;
    };
    const Case cases[] = {
        {"fractal formula", layer["formula"], {"bailout", "init", "loop", "user_functions"}},
        {"coloring", layer["outside"], {"final", "init", "loop"}},
        {"transform", layer["transforms"][0], {"transform"}},
    };
    for (const Case& c : cases) {
        Keys expected = common;
        expected.insert(expected.end(), c.own.begin(), c.own.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(keys_of(c.entry), expected) << c.what;
    }
}

// The set chooses "real", index 1 of test's enum "mod"/"real", so folding the if on @test leaves
// only z = 1 after z = 0. The function half is moved out of init into user_functions. Shift's
// default (1, 0) is merged into the params as "1/0".
TEST(InfoCommand, EntriesShowWhatResolutionFilledIn) {
    TempDir dir;
    auto result = run_cli("info " + dir.write("r.upr", kResolved));
    ASSERT_EQ(result.status, 0) << result.out;
    const json layer = json::parse(result.out)["scenes"][0]["layers"][0];
    const json& formula = layer["formula"];
    EXPECT_EQ(formula["init"], "z = 0\nz = 1") << "folded, function lifted";
    EXPECT_EQ(formula["loop"], "z = half(z) + #pixel");
    EXPECT_EQ(formula["bailout"], "|z| < 4");
    EXPECT_EQ(formula["param_decls"], json::parse(R"({"test": ["mod", "real"]})"));
    EXPECT_EQ(formula["user_functions"], json::parse(R"([{"name": "half", "return_type": "float",
                               "params": [["complex", "a"]], "body": "return a / 2\n"}])"));
    EXPECT_EQ(layer["bailout_test_index"], 1);
    EXPECT_EQ(layer["outside"]["global"], "float g = 1");
    EXPECT_EQ(layer["outside"]["final"], "#index = d");
    EXPECT_EQ(layer["transforms"][0]["transform"], "#pixel = #pixel + @shift");
    EXPECT_EQ(layer["transforms"][0]["params"], json::parse(R"({"shift": "1/0"})"))
        << "defaults merged into the values";
}

// width=x fails with std::stoi's exception text after "parse: ", and a missing file names its
// path; both runs exit with status 1.
TEST(InfoCommand, FailedLoadReportsParseError) {
    TempDir dir;
    auto bad = run_cli("info " + dir.write("bad.upr", "s {\nfractal:\nwidth=x\n}"), true);
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "parse: invalid stoi argument\n");
    auto missing = run_cli("info " + dir.path() + "/none.upr", true);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "parse: cannot open " + dir.path() + "/none.upr\n");
}

// The centre text keeps every digit in center_exact, and the leading "+" on the imaginary part is
// dropped. magn 1.25E+042 is normalised to "1.25e42". The double fields equal strtod of the same
// text. A set with no centre prints "0"/"0", and frame 2 of kAnimated prints "0.5"/"-0.5".
TEST(InfoCommand, ShowsTheExactLocationBesideTheDoubles) {
    const std::string re =
        "-0.743643887037158704752191506114774012345678901234567890123456789012345678901234567890"
        "123456789";
    const std::string im = "0.131825904205311970493132056385139";
    TempDir dir;
    std::string path = dir.write(
        "deep.upr", "Deep {\nfractal:\nwidth=64 height=32\nlayer:\nmapping:\ncenter=" + re + "/+" +
                        im + " magn=1.25E+042\n}\nPlain {\nlayer:\nmapping:\nmagn=3\n}\n");
    auto result = run_cli("info " + path);
    ASSERT_EQ(result.status, 0) << result.out;
    json doc = json::parse(result.out);
    const json& deep = doc["scenes"][0]["layers"][0];
    EXPECT_EQ(deep["center_exact"], json::array({re, im}));
    EXPECT_EQ(deep["magn_exact"], "1.25e42");
    EXPECT_EQ(deep["center"],
              json::array({std::strtod(re.c_str(), nullptr), std::strtod(im.c_str(), nullptr)}));
    EXPECT_EQ(deep["magn"].get<double>(), 1.25e42);
    const json& plain = doc["scenes"][1]["layers"][0];
    EXPECT_EQ(plain["center_exact"], json::array({"0", "0"})) << "the default centre's digits";
    EXPECT_EQ(plain["magn_exact"], "3");

    auto framed = run_cli("info --frame 2 " + dir.write("a.upr", kAnimated));
    ASSERT_EQ(framed.status, 0);
    json moving = json::parse(framed.out);
    EXPECT_EQ(moving["scenes"][0]["layers"][0]["center_exact"], json::array({"0.5", "-0.5"}));
}

// Beyond the doubles, magn_exact has every digit and magn is the largest
// double; a negative one is refused.
TEST(InfoCommand, ShowsMagnificationsBeyondTheDoubles) {
    // 1e400 exceeds the double range, so magn_exact keeps "1e400" while magn is the largest
    // double. -1e400 makes the load fail with status 1.
    TempDir dir;
    auto far = run_cli("info " + dir.write("far.upr", "F {\nlayer:\nmapping:\nmagn=1e400\n}\n"));
    EXPECT_EQ(far.status, 0) << far.out;
    json layer = json::parse(far.out)["scenes"][0]["layers"][0];
    EXPECT_EQ(layer["magn_exact"], "1e400");
    EXPECT_EQ(layer["magn"], 1.7976931348623157e308);
    auto negative =
        run_cli("info " + dir.write("neg.upr", "F {\nlayer:\nmapping:\nmagn=-1e400\n}\n"), true);
    EXPECT_EQ(negative.status, 1);
    EXPECT_NE(negative.out.find("parse: magn=-1e400 is beyond the doubles"), std::string::npos)
        << negative.out;
}

}  // namespace
}  // namespace spirelle
