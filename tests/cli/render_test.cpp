// spirelle-cli render end to end on the machine's OpenCL device: scenes whose
// every pixel is known (all inside with a solid colour, all outside with a
// one-colour gradient), the file names it writes, and how it fails.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stb_image.h>
#include <sys/wait.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cli/cli_runner.h"
#include "render_scenes.h"
#include "test_files.h"

namespace spirelle {
namespace {

using spirelle::testing::kBrokenScene;
using spirelle::testing::kQuadEntry;
using spirelle::testing::kScenes;
using spirelle::testing::run_cli;
using spirelle::testing::TempDir;

// The pixels are stored row by row, as RGBA channels from 0 to 255. A failed load leaves the size
// at 0 and the pixel list empty.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::array<int, 4>> pixels;
};

Image load_png(const std::string& path) {
    Image image;
    int channels = 0;
    // Asking for 4 channels makes stb_image return RGBA whatever the file holds. That is why pixel
    // i starts at data[4 * i], and why channels is never read.
    unsigned char* data = stbi_load(path.c_str(), &image.width, &image.height, &channels, 4);
    // On failure an empty Image is returned. expect_uniform then rejects it through its first
    // assertion.
    if (data == nullptr) return image;
    for (int i = 0; i < image.width * image.height; ++i) {
        image.pixels.push_back({data[4 * i], data[4 * i + 1], data[4 * i + 2], data[4 * i + 3]});
    }
    stbi_image_free(data);
    return image;
}

// Every channel of every pixel may differ from the expected colour by at most 1. The ASSERT macros
// return from this helper at the first mismatch, which reports one pixel instead of thousands. The
// calling test still runs on.
void expect_uniform(const Image& image, std::array<int, 4> colour) {
    ASSERT_FALSE(image.pixels.empty());
    for (size_t i = 0; i < image.pixels.size(); ++i) {
        for (int c = 0; c < 4; ++c) {
            // Averaging identical samples may land a hair below the value.
            ASSERT_LE(std::abs(image.pixels[i][c] - colour[c]), 1)
                << "pixel " << i << " channel " << c;
        }
    }
}

// Every case is rendered in both program forms. Each render must report "Wrote <path>", have the
// expected size, and be one uniform colour.
TEST(RenderCommand, RendersKnownPixels) {
    struct Case {
        const char* shows;
        std::string args;
        int width, height;
        std::array<int, 4> colour;
    };
    // Set 0 is all inside and set 1 all outside, as the case names show. In the exposure case the
    // expected colour is half the inside colour (255, 120, 0). 255 * 0.5 = 127.5 is taken as 127,
    // 120 * 0.5 = 60, and alpha stays at 255. The --size 7x5 option overrides the scene's own
    // size.
    const Case cases[] = {
        {"the solid inside colour", "--set 0 --sampling-level 2", 24, 16, {255, 120, 0, 255}},
        {"a one-colour gradient outside", "--set 1 --sampling-level 1", 20, 20, {0, 128, 192, 255}},
        {"in double precision",
         "--set 1 --precision double --sampling-level 0",
         20,
         20,
         {0, 128, 192, 255}},
        {"at another size, with exposure",
         "--set 0 --size 7x5 --exposure 0.5 --sampling-level 0",
         7,
         5,
         {127, 60, 0, 255}},
    };
    TempDir dir;
    std::string scene = dir.write("quad.upr", kScenes + kQuadEntry);
    for (const char* form : {"scalar", "wide"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.shows) + ", " + form);
            // Every case writes the same path. The status is asserted before loading, so a failed
            // render never leaves the previous case's image to be checked in its place.
            std::string out = dir.path() + "/out.png";
            auto result = run_cli(
                "render " + scene + " " + c.args + " --program-form " + form + " -o " + out, true);
            ASSERT_EQ(result.status, 0) << result.out;
            EXPECT_NE(result.out.find("Wrote " + out), std::string::npos) << result.out;
            Image image = load_png(out);
            EXPECT_EQ(image.width, c.width);
            EXPECT_EQ(image.height, c.height);
            expect_uniform(image, c.colour);
        }
    }
}

// Layers of one colour each, composited bottom-up (the first layer of a set
// is the top one) onto white paper. Solid inside colour: (255, 120, 0);
// gradient colour: (0, 128, 192).
const std::string kLayeredScenes = R"(Multiply {
fractal:
  width=12 height=8
layer:
  mergemode=multiply opacity=50
mapping:
  center=9/9 magn=30
formula:
  maxiter=60 filename=Test.ufm entry=Quad
outside:
  entry=Smooth
gradient:
  index=0 color=12615680
layer:
  mergemode=screen
mapping:
  center=-0.1/0.05 magn=40
formula:
  maxiter=60 filename=Test.ufm entry=Quad
inside:
  transfer=none solid=4278221055
outside:
  entry=Smooth
}

Veil {
fractal:
  width=12 height=8
layer:
  mergemode=screen transparent=yes
mapping:
  center=-0.1/0.05 magn=40
formula:
  maxiter=60 filename=Test.ufm entry=Quad
outside:
  entry=Smooth
layer:
mapping:
  center=9/9 magn=30
formula:
  maxiter=60 filename=Test.ufm entry=Quad
outside:
  entry=Smooth
gradient:
  index=0 color=12615680
}

Paper {
fractal:
  width=12 height=8
layer:
  transparent=yes
mapping:
  center=-0.1/0.05 magn=40
formula:
  maxiter=60 filename=Test.ufm entry=Quad
inside:
  transfer=none solid=4278221055
outside:
  entry=Smooth
}

Order {
fractal:
  width=12 height=8
layer:
mapping:
  center=-0.1/0.05 magn=40
formula:
  maxiter=60 filename=Test.ufm entry=Quad
inside:
  transfer=none solid=4278221055
outside:
  entry=Smooth
layer:
  mergemode=difference
mapping:
  center=9/9 magn=30
formula:
  maxiter=60 filename=Test.ufm entry=Quad
outside:
  entry=Smooth
gradient:
  index=0 color=12615680
}

Faint {
fractal:
  width=12 height=8
layer:
mapping:
  center=9/9 magn=30
formula:
  maxiter=60 filename=Test.ufm entry=Quad
outside:
  entry=Smooth
gradient:
  index=0 color=12615680
opacity:
  smooth=no index=0 opacity=51
}

)";

// Five sets, two precisions and two program forms make 20 renders. Each must come out as one
// uniform colour.
TEST(RenderCommand, CompositesLayersBottomUpOntoWhitePaper) {
    struct Case {
        const char* shows;
        int set;
        std::array<int, 4> colour;
    };
    // Here is the trace for the multiply case's green channel. 120 * 128 / 255 is about 60.2, plus
    // 120 gives 180.2, and half of that, 90.1, becomes 90. For Faint: 0.2 * 0 + 204 = 204, 0.2 *
    // 128 + 204 = 229.6 → 229, and 0.2 * 192 + 204 = 242.4 → 242.
    const Case cases[] = {
        // 0.5 * multiply + 0.5 * bottom: (0.5, 0.5 * (120 * 128 / 255 + 120) / 255, 0).
        {"a half-opaque multiply over an opaque bottom layer", 0, {127, 90, 0, 255}},
        {"a transparent top layer over the bottom one", 1, {0, 128, 192, 255}},
        {"nothing opaque: the white paper", 2, {255, 255, 255, 255}},
        {"an opaque top layer hiding the bottom one", 3, {255, 120, 0, 255}},
        // Gradient opacity 51/255 = 0.2 over white: 0.2 * colour + 0.8.
        {"a faint gradient over the paper", 4, {204, 229, 242, 255}},
    };
    TempDir dir;
    std::string scene = dir.write("layers.upr", kLayeredScenes + kQuadEntry);
    for (const char* form : {"scalar", "wide"}) {
        for (const char* precision : {"single", "double"}) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.shows) + ", " + precision + ", " + form);
                std::string out = dir.path() + "/out.png";
                // --set picks a set by its order in the file. 0 is Multiply, 1 Veil, 2 Paper, 3
                // Order and 4 Faint.
                auto result = run_cli("render " + scene + " --set " + std::to_string(c.set) +
                                          " --sampling-level 2 --precision " + precision +
                                          " --program-form " + form + " -o " + out,
                                      true);
                ASSERT_EQ(result.status, 0) << result.out;
                expect_uniform(load_png(out), c.colour);
            }
        }
    }
}

// A coloring that paints every pixel with a colour parameter. Its packed
// value 0xFF123456 is beyond what a float holds exactly; rounding it would
// lose the red byte in single precision.
const char kPaintedScene[] = R"(Painted {
fractal:
  width=8 height=8
layer:
mapping:
  center=9/9 magn=30
formula:
  maxiter=60 filename=Test.ufm entry=Quad
outside:
  transfer=linear filename=Test.ucl entry=Paint p_paint=4279383126
gradient:
  index=0 color=65280
}

Test.ucl:Paint {
final:
  #color = @paint
default:
  color param paint
    default = 0
  endparam
}

Test.ufm:Quad {
builtin:
  type = 1
default:
  float param bailout
    default = 4.0
  endparam
}
)";

// The expected colour comes from the parameter, not from the gradient. 86 is 0x56, the lowest
// byte, and it lands in red; 52 is 0x34, 18 is 0x12, and alpha is 0xFF. 0xFF123456 needs 32
// significant bits, while a float keeps 24, so rounding would lose exactly that lowest byte.
TEST(RenderCommand, PaintsColourParametersExactlyInEitherPrecision) {
    TempDir dir;
    // The scene carries its own Test.ufm:Quad, so kQuadEntry is not appended.
    std::string scene = dir.write("painted.upr", kPaintedScene);
    for (const char* precision : {"single", "double"}) {
        SCOPED_TRACE(precision);
        std::string out = dir.path() + "/out.png";
        auto result = run_cli(
            "render " + scene + " --sampling-level 0 --precision " + precision + " -o " + out,
            true);
        ASSERT_EQ(result.status, 0) << result.out;
        expect_uniform(load_png(out), {86, 52, 18, 255});
    }
}

TEST(RenderCommand, NamesFilesAfterTheSceneSetAndFrame) {
    TempDir dir;
    std::string scene = dir.write("quad.upr", kScenes + kQuadEntry);
    // A single image with no -o is named <stem>_<set name>_rendered.png, next to the scene.
    auto result = run_cli("render " + scene + " --set 0 --sampling-level 0");
    ASSERT_EQ(result.status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/quad_Inside_rendered.png"));

    // A single frame adds _f and the frame number without zero padding.
    result = run_cli("render " + scene + " --set 1 --frame 3 --sampling-level 0");
    ASSERT_EQ(result.status, 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/quad_Outside_f3.png"));

    // A range drops the set name and pads the frame number to four digits. With step 2, the range
    // 2:4:2 renders frames 2 and 4 and skips 3. At sampling level 1 the output reports its passes.
    result = run_cli("render " + scene + " --set 1 --frames 2:4:2 --sampling-level 1");
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find(" passes\n"), std::string::npos) << result.out;
    for (const char* name : {"quad_f0002.png", "quad_f0004.png"}) {
        SCOPED_TRACE(name);
        Image image = load_png(dir.path() + "/" + name);
        expect_uniform(image, {0, 128, 192, 255});
    }
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/quad_f0003.png"));

    // An output naming only a directory keeps the scene's stem.
    std::filesystem::create_directory(dir.path() + "/frames");
    // The -o value ends in a slash, so it names a directory. The file name still comes from the
    // scene's stem.
    result = run_cli("render " + scene + " --set 1 --frames 3:3 --sampling-level 0 -o " +
                     dir.path() + "/frames/");
    ASSERT_EQ(result.status, 0) << result.out;
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/frames/quad_f0003.png")) << result.out;
}

// Every failure must exit with status exactly 1, and its output must contain the given message.
TEST(RenderCommand, FailuresExitWithAMessage) {
    struct Case {
        const char* shows;
        std::string args;
        const char* message;
    };
    const Case cases[] = {
        {"an unwritable image", "--sampling-level 0 -o /nonexistent-dir/x.png",
         "save: cannot write"},
        {"an unwritable sequence frame",
         "--set 1 --frames 1:1 --sampling-level 0 -o /nonexistent-dir/x.png",
         "seq frame 1: cannot write"},
        {"a backwards range", "--frames 5:2", "range: B must be >= A"},
        {"a malformed range", "--frames 5", "--frames wants"},
        {"a malformed size", "--size 10by10", "--size wants"},
        {"a set that does not exist", "--set 2", "set 2 does not exist"},
    };
    TempDir dir;
    std::string scene = dir.write("quad.upr", kScenes + kQuadEntry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        auto result = run_cli("render " + scene + " " + c.args, true);
        EXPECT_EQ(result.status, 1) << result.out;
        EXPECT_NE(result.out.find(c.message), std::string::npos) << result.out;
    }
    auto missing = run_cli("render " + dir.path() + "/missing.upr", true);
    EXPECT_EQ(missing.status, 1);
    // rfind with position 0 tests for a prefix: the output must begin with "parse: ".
    EXPECT_EQ(missing.out.rfind("parse: ", 0), 0u) << missing.out;
}

// Engine failures carry the prefix that the desktop program gives the same
// step: a program that does not build fails the reset, with the build log.
TEST(RenderCommand, BuildErrorsFailTheResetWithTheLog) {
    TempDir dir;
    std::string scene = dir.write("broken.upr", kBrokenScene);
    // The broken program is only found when the engine resets, not when the scene is read, so the
    // message carries the "reset: " prefix.
    auto result = run_cli("render " + scene + " --sampling-level 0", true);
    EXPECT_EQ(result.status, 1) << result.out;
    EXPECT_NE(result.out.find("reset: Test.ufm:Broken, loop line 1: use of undeclared identifier "
                              "'nosuchvalue'\n      z = nosuchvalue + #pixel\n          ^\n"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("OpenCL build log:\n"), std::string::npos) << result.out;
}

// A deep view about a point whose orbit never escapes, with a billion
// iterations: its reference orbit would take minutes and gigabytes. Ctrl+C
// stops it within moments, as it stops a pass.
TEST(RenderCommand, SigintStopsAReferenceOrbitThatWouldNotEnd) {
    TempDir dir;
    // The orbit of c = i runs 0, i, -1+i, -i, -1+i and then repeats. |z| stays at most √2, so no
    // bailout ever ends the billion iterations. The magnification of 1e15 makes the view deep.
    std::string scene = dir.write("endless.upr", R"(Endless {
fractal:
  width=32 height=24
layer:
mapping:
  center=0/1 magn=1e15
formula:
  maxiter=1000000000 filename=Test.ufm entry=Quad
inside:
  transfer=none solid=4278190080
outside:
  transfer=linear entry=Smooth
gradient:
  index=0 color=255 index=200 color=65280
}
)" + kQuadEntry);
    // Only stderr is redirected, to a file the test reads after the program exits. stdout is
    // inherited.
    const std::string errors = dir.path() + "/stderr.txt";
    std::vector<std::string> args = {SPIRELLE_CLI_PATH,          "render", scene,
                                     "--sampling-level",         "0",      "-o",
                                     dir.path() + "/endless.png"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t streams;
    posix_spawn_file_actions_init(&streams);
    posix_spawn_file_actions_addopen(&streams, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    // posix_spawn does not search PATH, so SPIRELLE_CLI_PATH must be a usable path. The test's
    // environment is passed on unchanged.
    ASSERT_EQ(posix_spawn(&pid, argv[0], &streams, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&streams);

    // Long enough for the program to have been built and the orbit begun.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Timing starts at the signal, so the time spent building the program and starting the orbit
    // is not counted in the 10-second limit.
    auto start = std::chrono::steady_clock::now();
    kill(pid, SIGINT);
    int raw = 0;
    waitpid(pid, &raw, 0);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::stringstream err;
    err << std::ifstream(errors).rdbuf();
    // WIFEXITED must hold. The program has to catch SIGINT and exit by itself with status 128 +
    // SIGINT, not die from the signal.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), 128 + SIGINT) << err.str();
    EXPECT_NE(err.str().find("render: stopped by SIGINT"), std::string::npos) << err.str();
    EXPECT_LT(seconds, 10.0) << "the orbit did not give way";
    // A stopped render must leave no image behind.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/endless.png"));
}

TEST(DevicesCommand, ListsTheDeviceThatRendersTheTests) {
    // Only success and non-empty output are checked. The listing's format is not.
    auto result = run_cli("devices");
    EXPECT_EQ(result.status, 0);
    EXPECT_FALSE(result.out.empty());
}

}  // namespace
}  // namespace spirelle
