// Save PNG and the range render: the files they write, their progress and
// errors, cancelling, and handing the interactive render back afterwards.
#include "app/range_render.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "kernelgen/gradient_table.h"
#include "kernelgen/kernel_source.h"
#include "render_scenes.h"
#include "test_files.h"
#include "worker_harness.h"

namespace spirelle {
namespace {

using testing::kBoundaryScene;
using testing::kQuadEntry;
using testing::kScenes;
using testing::TempDir;
using testing::wait_until;
using testing::WorkerHarness;

// Shorthand used to check which frame and video files exist.
bool exists(const std::string& path) { return std::filesystem::exists(path); }

class RangeRender : public ::testing::Test {
  protected:
    // The animated "Outside" set of the quad file.
    void load_outside() {
        // The base name "quad" becomes the prefix of every frame file these tests expect.
        set_path(h.ui, dir.write("quad.upr", kScenes + kQuadEntry));
        load_file(h.ui, h.worker);
        h.ui.selected_set = 1;
        // Sampling level 0 yields the "1 passes" line checked in the first test.
        h.ui.sampling_level = 0;
        apply_set(h.ui, h.worker);
    }
    // Joining is needed: destroying a std::thread that is still joinable calls std::terminate.
    void finish_range() {
        ASSERT_TRUE(wait_until([&] { return !h.worker.range_active; }));
        h.ui.range_thread.join();
    }

    TempDir dir;
    WorkerHarness h;
};

TEST_F(RangeRender, WritesEveryStepthFrameAndHandsTheRenderBack) {
    load_outside();
    h.ui.range_a = 3;
    h.ui.range_b = 9;
    // Frames 3 to 9 in steps of 3 give 3, 6 and 9, so three frames in all. The names pad the frame
    // number to four digits.
    h.ui.range_step = 3;
    ::testing::internal::CaptureStdout();
    start_range(h.ui, h.worker);
    // The interactive render is paused while the range runs. Afterwards it is unpaused and asked
    // to reset.
    EXPECT_TRUE(h.worker.render_paused);
    EXPECT_EQ(h.worker.range_frames_total, 3);
    finish_range();
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("1 passes\n"), std::string::npos) << out;
    for (const char* name : {"quad_f0003.png", "quad_f0006.png", "quad_f0009.png"})
        EXPECT_TRUE(exists(dir.path() + "/" + name)) << name;
    for (const char* name : {"quad_f0001.png", "quad_f0004.png", "quad_f0012.png"})
        EXPECT_FALSE(exists(dir.path() + "/" + name)) << name;
    EXPECT_EQ(h.worker.range_frames_done, 3);
    EXPECT_FALSE(h.worker.render_paused);
    EXPECT_TRUE(h.worker.reset_requested);
    EXPECT_TRUE(h.errors().empty());
}

TEST_F(RangeRender, RefusesABackwardRangeAndCountsStepZeroAsOne) {
    load_outside();
    h.ui.range_a = 4;
    h.ui.range_b = 2;
    start_range(h.ui, h.worker);
    // A backward range is refused before any thread starts.
    EXPECT_FALSE(h.ui.range_thread.joinable());
    EXPECT_FALSE(h.worker.range_active);
    EXPECT_EQ(h.worker.error_text_copy(), "range: B must be >= A");

    h.ui.range_a = h.ui.range_b = 2;
    // Step 0 counts as 1, so the range 2 to 2 renders one frame.
    h.ui.range_step = 0;
    start_range(h.ui, h.worker);
    finish_range();
    EXPECT_EQ(h.worker.range_frames_done, 1);
    EXPECT_TRUE(exists(dir.path() + "/quad_f0002.png"));
}

// A cancel during a frame lets that frame finish and be written.
TEST_F(RangeRender, CancelStopsBeforeTheNextFrame) {
    load_outside();
    h.ui.range_a = 1;
    h.ui.range_b = 10;
    std::atomic<int> frames{0};
    // The generator runs once per frame. Setting range_cancel during the second build lets frame 2
    // finish and be written, but frame 3 never starts.
    KernelGenerator generator{[&](const Scene& scene) {
                                  if (++frames == 2) h.worker.range_cancel = true;
                                  return build_kernel_source(scene);
                              },
                              build_gradient_table};
    start_range(h.ui, h.worker, generator);
    finish_range();
    EXPECT_TRUE(exists(dir.path() + "/quad_f0001.png"));
    EXPECT_TRUE(exists(dir.path() + "/quad_f0002.png"));
    EXPECT_FALSE(exists(dir.path() + "/quad_f0003.png"));
    EXPECT_EQ(h.worker.range_frames_done, 2);
    // The total keeps the requested ten frames; only the done count shows where the range stopped.
    EXPECT_EQ(h.worker.range_frames_total, 10);
}

TEST_F(RangeRender, ReportsEveryFrameItCannotWriteAndGoesOn) {
    load_outside();
    // A path in a missing directory makes every frame's write fail.
    set_path(h.ui, "/nonexistent-dir/quad.upr");
    h.ui.range_a = 1;
    h.ui.range_b = 2;
    start_range(h.ui, h.worker);
    finish_range();
    EXPECT_EQ(h.errors(), (std::vector<std::string>{
                              "seq frame 1: cannot write /nonexistent-dir/quad_f0001.png",
                              "seq frame 2: cannot write /nonexistent-dir/quad_f0002.png"}));
    // Frames whose file cannot be written still count as done, and the range goes on to the end.
    EXPECT_EQ(h.worker.range_frames_done, 2);
}

TEST_F(RangeRender, StopsAtAFrameThatFailsToBuild) {
    set_path(h.ui, dir.write("broken.upr",
                             "Broken {\nfractal:\n  width=8 height=8 frames=3\n"
                             "layer:\n  opacity=100\nformula:\n  maxiter=10 "
                             "filename=Test.ufm entry=Broken\n}\n\n"
                             "Test.ufm:Broken {\nloop:\n  z = nosuchcall(z)\n}\n"));
    load_file(h.ui, h.worker);
    h.ui.range_a = 1;
    h.ui.range_b = 3;
    start_range(h.ui, h.worker);
    finish_range();
    ASSERT_EQ(h.errors().size(), 1u);
    // The message starts with the failing frame's number, followed by the formula error.
    EXPECT_EQ(h.errors()[0].rfind("seq frame 1: Test.ufm:Broken, loop line 1: unknown function "
                                  "'nosuchcall'\n",
                                  0),
              0u)
        << h.errors()[0];
    // The first frame failed to build, so no frame is done and the range ends unpaused.
    EXPECT_EQ(h.worker.range_frames_done, 0);
    EXPECT_FALSE(h.worker.range_active);
    EXPECT_FALSE(h.worker.render_paused);
}

// The render thread idles during the range and renders its job again from
// the first sample afterwards.
TEST_F(RangeRender, TheInteractiveRenderRestartsAfterTheRange) {
    set_path(h.ui, dir.write("boundary.upr", kBoundaryScene + kQuadEntry));
    h.ui.sampling_level = 2;
    // The render thread runs before loading, so the load starts an interactive render.
    h.start_render_thread();
    load_file(h.ui, h.worker);
    ASSERT_TRUE(wait_until([&] { return h.published_at_target(); }));
    h.forget();
    start_range(h.ui, h.worker);
    finish_range();
    ASSERT_TRUE(wait_until([&] { return h.published_at_target(); }));
    // A restart from the first sample publishes sample counts 1, 2 and 4 again at sampling level
    // 2.
    EXPECT_EQ(h.published(), (std::vector<int>{1, 2, 4}));
    EXPECT_TRUE(exists(dir.path() + "/boundary_f0001.png"));
}

TEST_F(RangeRender, SavePngWritesTheShownImageNextToTheScene) {
    load_outside();
    save_png(h.ui, h.worker);  // nothing shown yet: no file, no message
    EXPECT_FALSE(h.worker.error_pending);
    {
        std::lock_guard<std::mutex> lock(h.worker.image_lock);
        // Sets the shown image directly under image_lock, as the render thread would publish it.
        h.worker.image = {std::vector<uint8_t>(2 * 2 * 4, 200), 2, 2, "single", {}, 0};
    }
    h.ui.current_frame = 3;
    save_png(h.ui, h.worker);
    // The name joins the file's base name, the set name and the current frame.
    EXPECT_TRUE(exists(dir.path() + "/quad_Outside_f3.png"));

    set_path(h.ui, "/nonexistent-dir/quad.upr");
    save_png(h.ui, h.worker);
    EXPECT_EQ(h.worker.error_text_copy(), "save: stbi_write_png failed");
    // With no path, the save is refused before any write.
    set_path(h.ui, "");
    save_png(h.ui, h.worker);
    EXPECT_EQ(h.worker.error_text_copy(), "save: no path loaded");
}

// At 16 bits the float image must come with the pixels: the first save asks
// the render thread for it, the one after it writes the 16-bit file.
TEST_F(RangeRender, SavePngAtSixteenBitsAsksForTheFloatImageFirst) {
    load_outside();
    h.ui.png_depth = 16;
    h.ui.current_frame = 2;
    const std::string path = dir.path() + "/quad_Outside_f2.png";
    {
        std::lock_guard<std::mutex> lock(h.worker.image_lock);
        h.worker.image = {std::vector<uint8_t>(2 * 2 * 4, 200), 2, 2, "single", {}, 0};
    }
    // The float image is missing, so nothing is written. Instead the worker is asked to keep the
    // float image and tone-map again.
    save_png(h.ui, h.worker);
    EXPECT_FALSE(exists(path));
    EXPECT_TRUE(h.worker.keep_float_image);
    EXPECT_TRUE(h.worker.retonemap_requested);
    EXPECT_EQ(h.worker.error_text_copy(), "save: the 16-bit image is not ready yet; save again");
    {
        std::lock_guard<std::mutex> lock(h.worker.image_lock);
        // Fills the float image and its sample count by hand, as the render thread would after the
        // request.
        h.worker.image.accumulation.assign(2 * 2 * 4, 1.5f);
        h.worker.image.samples = 2;
    }
    save_png(h.ui, h.worker);
    ASSERT_TRUE(exists(path));
    std::ifstream in(path, std::ios::binary);
    // The 8-byte signature, IHDR length, type, width and height come first. That puts the bit
    // depth at byte 24 and the colour type at byte 25, where PNG colour type 6 is RGBA.
    std::string head(26, '\0');
    in.read(head.data(), 26);
    EXPECT_EQ(head[24], 16) << "bit depth";
    EXPECT_EQ(head[25], 6) << "RGBA";
}

TEST_F(RangeRender, SavesTheRangeAsOneVideoWithoutFrameFiles) {
    load_outside();
    h.ui.range_a = 1;
    h.ui.range_b = 4;
    ::testing::internal::CaptureStdout();
    start_range(h.ui, h.worker, default_kernel_generator(), RangeOutput::video);
    finish_range();
    ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(h.errors().empty());
    EXPECT_EQ(h.worker.range_frames_done, 4);
    const std::string video = dir.path() + "/quad.mp4";
    EXPECT_EQ(range_video_path(dir.path() + "/quad.upr"), video);
    ASSERT_TRUE(exists(video));
    EXPECT_GT(std::filesystem::file_size(video), 0u);
    // Video output must leave neither frame PNGs nor ".partial-" files in the directory.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_NE(entry.path().extension(), ".png") << entry.path();
        EXPECT_EQ(entry.path().string().find(".partial-"), std::string::npos) << entry.path();
    }

    // A one-frame video range is refused before any thread starts.
    h.ui.range_b = 1;
    start_range(h.ui, h.worker, default_kernel_generator(), RangeOutput::video);
    EXPECT_FALSE(h.ui.range_thread.joinable());
    EXPECT_EQ(h.worker.error_text_copy(), "range: a video needs at least two frames");
}

}  // namespace
}  // namespace spirelle
