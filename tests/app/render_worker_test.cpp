// The UI thread's side of the job hand-over: what load_file and apply_set
// leave in UiState and in the RenderWorker, without any thread running.
#include "app/render_worker.h"

#include <gtest/gtest.h>

#include "app/export.h"
#include "render_scenes.h"
#include "scenefile/image_text.h"
#include "scenefile/reader.h"
#include "test_files.h"

namespace spirelle {
namespace {

using testing::kQuadEntry;
using testing::kScenes;
using testing::TempDir;

// Returns the pending job by value while holding scene_lock, so each test compares against a
// snapshot of pending_scene taken under the same lock that guards it elsewhere.
Scene pending(RenderWorker& worker) {
    std::lock_guard<std::mutex> lock(worker.scene_lock);
    return worker.pending_scene;
}

// Each case starts with range_a at 5 and set 1 selected, so that load_file must visibly reset
// them. It moves the selection to set 0, range_a to 1 and range_b to that set's frame count (1
// when the set names no frames, 24 in the second case). It also queues the first set as the
// pending job and raises reset_requested.
TEST(LoadFile, ReadsTheSetsAndHandsTheFirstOver) {
    struct Case {
        const char* shows;
        std::string file;
        int range_b;
    };
    const Case cases[] = {
        {"a first set without frames", kScenes + kQuadEntry, 1},
        {"a first set of 24 frames",
         "Long {\nfractal:\n  width=8 height=8 frames=24\nlayer:\n  opacity=100\nformula:\n"
         "  maxiter=10 filename=Test.ufm entry=Quad\n}\n" +
             kQuadEntry,
         24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        // A new TempDir, UiState and RenderWorker for each case keep flags and sets from the first
        // case out of the second.
        TempDir dir;
        UiState ui;
        RenderWorker worker;
        ui.range_a = 5;
        ui.selected_set = 1;
        set_path(ui, dir.write("scene.upr", c.file));
        load_file(ui, worker);
        EXPECT_EQ(ui.selected_set, 0);
        EXPECT_EQ(ui.range_a, 1);
        EXPECT_EQ(ui.range_b, c.range_b);
        EXPECT_TRUE(worker.has_scene);
        EXPECT_TRUE(worker.reset_requested);
        EXPECT_EQ(pending(worker).name, ui.sets[0].name);
    }
}

TEST(LoadFile, KeepsThePreviousSetsWhenTheFileFails) {
    TempDir dir;
    UiState ui;
    RenderWorker worker;
    set_path(ui, dir.write("good.upr", kScenes + kQuadEntry));
    load_file(ui, worker);
    ASSERT_EQ(ui.sets.size(), 2u);
    // Clearing the flag by hand is what lets the later check prove that a failed load raises no
    // new reset request.
    worker.reset_requested = false;

    set_path(ui, dir.path() + "/missing.upr");
    load_file(ui, worker);
    EXPECT_EQ(ui.sets.size(), 2u);
    // The sets of the good file stay, and the error text must begin with "parse: "; rfind at
    // position 0 returns 0 only when the text starts with that prefix.
    EXPECT_TRUE(worker.error_pending);
    EXPECT_EQ(worker.error_text_copy().rfind("parse: ", 0), 0u) << worker.error_text_copy();
    EXPECT_FALSE(worker.reset_requested);

    // An empty path is no request at all.
    worker.error_pending = false;
    set_path(ui, "");
    load_file(ui, worker);
    EXPECT_FALSE(worker.error_pending);
}

TEST(LoadFile, OpensAnImageAsItWasRendered) {
    TempDir dir;
    Scene set = load_parameter_text(
        "Long {\nfractal:\n  width=8 height=8 frames=24\nlayer:\nformula:\n"
        "  maxiter=10 filename=Test.ufm entry=Quad\n}\n" +
            kQuadEntry,
        dir.path())[0];
    // Writes a 2 x 2 PNG of bytes 200 whose embedded text is the 24-frame set plus the tuple that
    // the checks below read back as frame 9, sampling level 6, precision 1, exposure 1.5 and
    // contrast 0.5.
    std::string image = dir.path() + "/shot.png";
    ASSERT_TRUE(write_png_file(image, 2, 2, std::vector<uint8_t>(16, 200),
                               image_parameter_text(set, {9, 6, 1, 1.5f, 0.5f})));
    UiState ui;
    RenderWorker worker;
    set_path(ui, image);
    load_file(ui, worker);
    ASSERT_EQ(ui.sets.size(), 1u);
    EXPECT_EQ(ui.sets[0].frames, 24);
    EXPECT_EQ(ui.current_frame, 9);
    EXPECT_EQ(ui.sampling_level, 6);
    EXPECT_EQ(ui.precision, 1);
    EXPECT_EQ(ui.exposure, 1.5f);
    EXPECT_EQ(ui.contrast, 0.5f);
    // The restored settings also reach the worker: the pending job has sampling level 6 and the
    // worker's exposure is 1.5.
    EXPECT_EQ(pending(worker).sampling_level, 6);
    EXPECT_EQ(worker.exposure, 1.5f);
}

TEST(LoadFile, CutsOverlongPaths) {
    UiState ui;
    set_path(ui, std::string(5000, 'a'));
    // std::string(ui.path) stops at the first null, so a length of kPathCapacity - 1 shows the
    // 5000 characters were cut to leave room for the terminator.
    EXPECT_EQ(std::string(ui.path).size(), kPathCapacity - 1);
}

TEST(ApplySet, HandsOverTheLastRequestWithTheSettingsAndClearsTheError) {
    TempDir dir;
    UiState ui;
    RenderWorker worker;
    set_path(ui, dir.write("quad.upr", kScenes + kQuadEntry));
    load_file(ui, worker);
    worker.post_error("reset: something");

    ui.precision = 1;
    ui.sampling_level = 7;
    ui.device_name = "Some device";
    ui.selected_set = 0;
    // Two hand-overs in a row: only the second, set 1 ("Outside"), stays pending, carrying
    // precision and sampling level from UiState. The device name goes to pending_device, read
    // under scene_lock, and the error posted before is cleared.
    apply_set(ui, worker);
    ui.selected_set = 1;
    apply_set(ui, worker);

    Scene job = pending(worker);
    EXPECT_EQ(job.name, "Outside");
    EXPECT_EQ(job.precision, 1);
    EXPECT_EQ(job.sampling_level, 7);
    EXPECT_FALSE(worker.error_pending);
    std::lock_guard<std::mutex> lock(worker.scene_lock);
    EXPECT_EQ(worker.pending_device, "Some device");
}

TEST(ApplySet, MovesAnAnimatedSetToTheShownFrame) {
    // The "Outside" set runs its centre from 9/9 at time 0 to 8/8 at 480.
    struct Case {
        int frame;
        double center;
    };
    // With 4 frames over times 0 to 480, each frame is 160 apart. Frame 1 is time 0, centre 9.
    // Frame 3 is time 320, centre 9 - 320/480. Frame 99 is clamped to frame 4, time 480, centre 8.
    const Case cases[] = {{1, 9.0}, {3, 9.0 - 320.0 / 480.0}, {99, 9.0 - 480.0 / 480.0}};
    TempDir dir;
    UiState ui;
    RenderWorker worker;
    set_path(ui, dir.write("quad.upr", kScenes + kQuadEntry));
    load_file(ui, worker);
    ui.selected_set = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        ui.current_frame = c.frame;
        apply_set(ui, worker);
        EXPECT_TRUE(ui.animated);
        EXPECT_EQ(ui.frame_count, 4);
        Scene job = pending(worker);
        // Frame 99 of 4 is clamped to the last frame, time 480.
        EXPECT_NEAR(job.layers[0].center.re, c.center, 1e-12);
        EXPECT_EQ(ui.sets[1].layers[0].center.re, 9.0);  // the set itself stays
    }
    // The clamp is written back to UiState, so after the frame-99 case the shown frame is 4.
    EXPECT_EQ(ui.current_frame, 4);

    // Set 0 has no tracks, so it is not animated and counts one frame.
    ui.selected_set = 0;
    apply_set(ui, worker);
    EXPECT_FALSE(ui.animated);
    EXPECT_EQ(ui.frame_count, 1);
}

// Playback hands the set over on every frame; a rate the user typed must
// survive that, while switching sets takes the new set's own rate.
TEST(ApplySet, KeepsTheUsersFrameRateUntilAnotherSetIsShown) {
    TempDir dir;
    UiState ui;
    RenderWorker worker;
    set_path(ui, dir.write("quad.upr", kScenes + kQuadEntry));
    load_file(ui, worker);
    ui.selected_set = 1;
    apply_set(ui, worker);
    // Showing set 1 takes that set's own rate, 30.
    EXPECT_EQ(ui.fps, 30);
    ui.fps = 12;
    ui.current_frame = 2;
    // A new frame of the same set keeps the typed rate of 12.
    apply_set(ui, worker);
    EXPECT_EQ(ui.fps, 12);

    // Showing another set and then set 1 again restores the set's rate, 30.
    ui.selected_set = 0;
    apply_set(ui, worker);
    ui.selected_set = 1;
    apply_set(ui, worker);
    EXPECT_EQ(ui.fps, 30);
}

// request_retonemap copies exposure and contrast into the worker and raises retonemap_requested;
// the test reads the values under tonemap_lock, the lock that guards them.
TEST(Retonemap, StoresTheSettingsAndRaisesTheRequest) {
    UiState ui;
    RenderWorker worker;
    ui.exposure = 2.5f;
    ui.contrast = 0.5f;
    request_retonemap(ui, worker);
    EXPECT_TRUE(worker.retonemap_requested);
    std::lock_guard<std::mutex> lock(worker.tonemap_lock);
    EXPECT_EQ(worker.exposure, 2.5f);
    EXPECT_EQ(worker.contrast, 0.5f);
}

}  // namespace
}  // namespace spirelle
