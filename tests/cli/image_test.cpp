// Images that carry their set, end to end: what spirelle-cli writes opens
// again with info and renders again to the same pixels, on a machine (here:
// a folder) without the scene file or its formulas.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli_runner.h"
#include "render_scenes.h"
#include "test_files.h"

namespace spirelle {
namespace {

using spirelle::testing::kQuadEntry;
using spirelle::testing::run_cli;
using spirelle::testing::TempDir;

// A small animated view whose entry the file carries, with a gradient that
// makes every pixel's count show.
const std::string kDrift = R"(Drift {
fractal:
  width=40 height=30 frames=3
layer:
mapping:
  center=-0.745/0.113@#0L-0.7436/0.1318@#320L magn=60@#0EL300@#320L
formula:
  maxiter=300 filename=Test.ufm entry=Quad
inside:
  transfer=none solid=4278190080
outside:
  transfer=linear entry=Smooth density=0.4
gradient:
  smooth=yes index=0 color=6697728 index=100 color=16777215
  index=200 color=39423 index=300 color=1710618
}
)" + kQuadEntry;

std::string bytes_of(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Pixels only: the PNG's own bytes differ by the settings in the text.
std::string pixels_of(const std::string& dir, const std::string& png) {
    std::string ppm = dir + "/pixels.rgba";
    std::string command = "convert '" + png + "' rgba:'" + ppm + "'";
    if (std::system(command.c_str()) != 0) return "convert failed for " + png;
    return bytes_of(ppm);
}

TEST(ImageCarriesItsSet, InfoAndRenderOfTheImageGiveTheSetAndThePixels) {
    TempDir scene_dir;
    TempDir elsewhere;
    std::string scene = scene_dir.write("drift.upr", kDrift);
    std::string first = scene_dir.path() + "/first.png";
    ASSERT_EQ(run_cli("render '" + scene + "' --frame 2 --sampling-level 1 --exposure 1.4 -o '" +
                      first + "'")
                  .status,
              0);

    // The image travels alone.
    std::string copy = elsewhere.path() + "/copy.png";
    std::filesystem::copy_file(first, copy);
    auto from_scene = run_cli("info '" + scene + "' --frame 2");
    auto from_image = run_cli("info '" + copy + "'");
    ASSERT_EQ(from_image.status, 0);
    EXPECT_EQ(from_image.out, from_scene.out);

    std::string again = elsewhere.path() + "/again.png";
    ASSERT_EQ(run_cli("render '" + copy + "' -o '" + again + "'").status, 0);
    EXPECT_TRUE(pixels_of(elsewhere.path(), again) == pixels_of(elsewhere.path(), first));
}

TEST(ImageCarriesItsSet, ASequenceFrameRendersAgainToItsPixels) {
    TempDir dir;
    std::string scene = dir.write("drift.upr", kDrift);
    ASSERT_EQ(run_cli("render '" + scene + "' --frames 3:3 --sampling-level 1 -o '" + dir.path() +
                      "/seq.png'")
                  .status,
              0);
    std::string frame = dir.path() + "/seq_f0003.png";
    std::string again = dir.path() + "/again.png";
    ASSERT_EQ(run_cli("render '" + frame + "' -o '" + again + "'").status, 0);
    EXPECT_TRUE(pixels_of(dir.path(), again) == pixels_of(dir.path(), frame));
}

TEST(ImageCarriesItsSet, AnImageWithoutASetIsRefusedByName) {
    TempDir dir;
    std::string bare = dir.path() + "/bare.png";
    ASSERT_EQ(std::system(("convert -size 4x4 xc:red '" + bare + "'").c_str()), 0);
    for (const char* command : {"info", "render"}) {
        auto result = run_cli(std::string(command) + " '" + bare + "'", true);
        EXPECT_EQ(result.status, 1) << command;
        EXPECT_NE(result.out.find("parse: " + bare + " holds no parameter set"), std::string::npos)
            << result.out;
    }
}

}  // namespace
}  // namespace spirelle
