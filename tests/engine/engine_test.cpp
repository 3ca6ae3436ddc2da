// The engine on a real OpenCL device: the CPU device of the test machine,
// named explicitly because the automatic choice only considers GPUs. The
// program is hand-written with the kernel signatures the engine drives, so
// that every pixel can be predicted on the host from the sample indices.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "cpu_device.h"
#include "engine/render_engine.h"
#include "reference_kernels.h"

namespace spirelle {
namespace {

// Each sample reads the gradient at the pixel's horizontal position plus its
// tent-filtered offset (red), shows its vertical position (green) and its
// raw sequence value (blue), so misplaced tiles, skipped or repeated sample
// indices and a wrong gradient buffer all change the pixels.
const char* const kRenderKernel = R"CL(
__kernel void render_scene(
    __global float4 * accum_buf,
    const int width, const int height,
    const int sample_base,
    __global const float * gradient_lut,
    const int spp_count
) {
    int gx = get_global_id(0), gy = get_global_id(1);
    if (gx >= width || gy >= height) return;
    int pixel = gy * width + gx;
    float4 pass_accum = (float4)(0.0f, 0.0f, 0.0f, 0.0f);
    for (int _si = 0; _si < spp_count; _si++) {
        int _gsi = sample_base + _si;
        float r2x = 0.5f + _gsi * 0.7548776662466927f; r2x -= floor(r2x);
        float r2y = 0.5f + _gsi * 0.5698402909980532f; r2y -= floor(r2y);
        float fox = r2x < 0.5f ? sqrt(2.0f * r2x) - 1.0f : 1.0f - sqrt(2.0f - 2.0f * r2x);
        float foy = r2y < 0.5f ? sqrt(2.0f * r2y) - 1.0f : 1.0f - sqrt(2.0f - 2.0f * r2y);
        float t = clamp((gx + 0.5f + fox) / width, 0.0f, 1.0f);
        int entry = min((int)(t * 3999.0f), 3999);
        float red = gradient_lut[entry * 4];
        pass_accum += (float4)(red, (gy + 0.5f + foy) / height, r2y, 1.0f);
    }
    accum_buf[pixel] += pass_accum;
}

)CL";

std::string program_text() { return std::string(kRenderKernel) + kReferenceImagingKernel; }

// A red ramp: entry k holds red k / 3999.
std::vector<float> ramp_table(const Scene&) {
    // The table holds 4000 entries of four floats each (16000 floats). The kernel reads only index
    // entry * 4, so only the first float of each entry is set and the other three stay zero.
    std::vector<float> table(16000, 0.0f);
    // Entry k holds k / 3999. For example, k = 0 gives 0 and k = 3999 gives 1.0.
    for (int k = 0; k < 4000; ++k) table[4 * k] = k / 3999.0f;
    return table;
}

// The lambda captures `text` by value and ignores the scene, so every prepare gets the same
// program. Tests that must change the text between prepares build their generator with a reference
// capture instead.
KernelGenerator program(std::string text) {
    return {[text](const Scene&) { return text; }, ramp_table};
}

// This is the host copy of the kernel's tent offset, which maps u in [0, 1) onto [-1, 1). For
// example, u = 0.125 gives sqrt(0.25) - 1 = -0.5, and u = 0.5 gives 0.
float tent(float u) {
    return u < 0.5f ? std::sqrt(2.0f * u) - 1.0f : 1.0f - std::sqrt(2.0f - 2.0f * u);
}

// What the program and the imaging step give for one pixel after `samples`
// samples with indices 0 .. samples - 1.
std::array<int, 4> expected_pixel(int gx, int gy, int width, int height, int samples,
                                  float exposure, float contrast) {
    float sum[3] = {0, 0, 0};
    // The loop repeats the kernel's per-sample arithmetic for indices 0 .. samples - 1. This
    // matches only when the passes started at 0 and covered each index once.
    for (int i = 0; i < samples; ++i) {
        float r2x = 0.5f + i * 0.7548776662466927f;
        r2x -= std::floor(r2x);
        float r2y = 0.5f + i * 0.5698402909980532f;
        r2y -= std::floor(r2y);
        float t = std::clamp((gx + 0.5f + tent(r2x)) / width, 0.0f, 1.0f);
        // The table lookup is folded in here as entry / 3999, truncated like the kernel's (int)
        // cast. For example, gx = 0, width 40 and offset 0 give t = 0.0125, entry 49 and red about
        // 0.01225.
        sum[0] += std::min(static_cast<int>(t * 3999.0f), 3999) / 3999.0f;
        sum[1] += (gy + 0.5f + tent(r2y)) / height;
        sum[2] += r2y;
    }
    std::array<int, 4> pixel{0, 0, 0, 255};
    // With zero samples the scale is 0 rather than a division by zero, so each channel becomes
    // (0.18 - 0.18 * contrast) * 255. That is 0 at contrast 1.
    float scale = (samples > 0 ? 1.0f / samples : 0.0f) * exposure;
    for (int c = 0; c < 3; ++c) {
        // Contrast pivots about 0.18. For example, a mean of 0.5 at contrast 1.5 gives (0.32 * 1.5
        // + 0.18) * 255 = 168.3, which is stored as 168.
        float v = ((sum[c] * scale - 0.18f) * contrast + 0.18f) * 255.0f;
        pixel[c] = static_cast<int>(std::clamp(v, 0.0f, 255.0f));
    }
    return pixel;
}

// Rounding of the device's float math may move a channel by a step.
void expect_image(const std::vector<uint8_t>& image, int width, int height, int samples,
                  float exposure, float contrast) {
    // ASSERT returns from this function on a size mismatch, so the loops below never index past
    // the end of the image.
    ASSERT_EQ(image.size(), static_cast<size_t>(width) * height * 4);
    int mismatches = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::array<int, 4> want =
                expected_pixel(x, y, width, height, samples, exposure, contrast);
            for (int c = 0; c < 4; ++c) {
                int got = image[(static_cast<size_t>(y) * width + x) * 4 + c];
                // Short-circuiting means `mismatches` counts every channel that is off by more
                // than one step, but only the first five are reported. The EXPECT below then fails
                // on any mismatch.
                if (std::abs(got - want[c]) > 1 && mismatches++ < 5) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << got
                                  << " != " << want[c];
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

// 40 x 24 pixels in 16-pixel tiles: three columns, the last one partial.
Scene small_scene(int sampling_level = 2) {
    // The 24 rows make two tile rows in 16-pixel tiles.
    Scene scene;
    scene.width = 40;
    scene.height = 24;
    scene.sampling_level = sampling_level;
    // Turning off automatic sizing keeps the tile size at 2^4 = 16 pixels, so the partial column
    // at the right edge is always rendered.
    scene.auto_tile_size = false;
    scene.tile_size_log2 = 4;
    scene.layers.resize(1);
    return scene;
}

// Renders the sample target in passes as the render thread does.
std::vector<uint8_t> render(RenderEngine& engine, int samples, float exposure = 1,
                            float contrast = 1) {
    // Only whole passes run, and each pass is given its first sample index. For example, if
    // samples_per_pass() were 2, a target of 8 would start passes at 0, 2, 4 and 6.
    for (int done = 0; done + engine.samples_per_pass() <= samples;
         done += engine.samples_per_pass()) {
        engine.run_pass(done);
    }
    return engine.read_image(samples, exposure, contrast);
}

class EngineTest : public ::testing::Test {
  protected:
    // The device name is looked up once for the suite. When it is empty no shared engine is made,
    // and SetUp skips every test before shared_ could be used.
    static void SetUpTestSuite() {
        device_ = testing::cpu_device_name();
        if (device_.empty()) return;
        shared_ = std::make_unique<RenderEngine>(program(program_text()));
        shared_->set_requested_device_name(device_);
        // The shared engine starts prepared, but its state carries over from test to test. Each
        // test therefore prepares it again before using it.
        shared_->prepare(small_scene());
    }
    static void TearDownTestSuite() { shared_.reset(); }

    void SetUp() override {
        if (device_.empty()) GTEST_SKIP() << "no CPU OpenCL device";
    }

    // A fresh, unprepared engine on the same device, for tests that need the report of a first
    // prepare or their own failures.
    std::unique_ptr<RenderEngine> engine_for(const std::string& text) {
        auto engine = std::make_unique<RenderEngine>(program(text));
        engine->set_requested_device_name(device_);
        return engine;
    }

    static inline std::string device_;
    static inline std::unique_ptr<RenderEngine> shared_;
};

TEST_F(EngineTest, PixelsAreTheAverageOfTheSamplesTonemapped) {
    shared_->prepare(small_scene(3));
    expect_image(render(*shared_, 8), 40, 24, 8, 1.0f, 1.0f);
}

TEST_F(EngineTest, RetonemappingNeedsNoPrepare) {
    // Both reads below use the same accumulation with different exposure and contrast, with no
    // pass or prepare in between.
    shared_->prepare(small_scene(2));
    render(*shared_, 4);
    expect_image(shared_->read_image(4, 0.5f, 1.5f), 40, 24, 4, 0.5f, 1.5f);
    expect_image(shared_->read_image(4, 2.0f, 0.8f), 40, 24, 4, 2.0f, 0.8f);
}

TEST_F(EngineTest, NoSamplesReadAsBlackAtContrastOne) {
    shared_->prepare(small_scene());
    // With no samples and contrast 1, every colour byte is 0 and every alpha byte is 255.
    std::vector<uint8_t> image = shared_->read_image(0, 1.0f, 1.0f);
    for (size_t i = 0; i < image.size(); ++i)
        ASSERT_EQ(image[i], i % 4 == 3 ? 255 : 0) << "byte " << i;
}

TEST_F(EngineTest, PrepareClearsWhatEarlierPassesAccumulated) {
    shared_->prepare(small_scene());
    render(*shared_, 4);
    // A prepare between renders must clear the four samples already accumulated. Otherwise the
    // two-sample image would carry their sums.
    shared_->prepare(small_scene());
    expect_image(render(*shared_, 2), 40, 24, 2, 1.0f, 1.0f);
}

// A pass asked to give way stops after its first batch of tiles; the
// half-updated accumulation cannot be shown or added to until a prepare.
TEST_F(EngineTest, APassThatGivesWayNeedsAPrepareBeforeMore) {
    shared_->prepare(small_scene());
    int asked = 0;
    // `++asked > 0` is true on the first call, so the pass gives way after its first batch and
    // run_pass returns false.
    EXPECT_FALSE(shared_->run_pass(0, [&] { return ++asked > 0; }));
    EXPECT_EQ(asked, 1);
    EXPECT_THROW(shared_->read_image(1, 1.0f, 1.0f), std::runtime_error);
    EXPECT_THROW(shared_->run_pass(0), std::runtime_error);
    shared_->prepare(small_scene());
    // A callback that never gives way lets the pass finish, and run_pass returns true.
    EXPECT_TRUE(shared_->run_pass(0, [] { return false; }));
    expect_image(shared_->read_image(1, 1.0f, 1.0f), 40, 24, 1, 1.0f, 1.0f);
}

TEST_F(EngineTest, UnchangedSourceKeepsDeviceProgramAndBuffers) {
    shared_->prepare(small_scene());
    // A second prepare with an identical scene redoes none of the three steps.
    shared_->prepare(small_scene());
    const PrepareReport& report = shared_->last_prepare();
    EXPECT_FALSE(report.device_chosen);
    EXPECT_FALSE(report.program_built);
    EXPECT_FALSE(report.buffers_allocated);
}

TEST_F(EngineTest, SizeChangeReallocatesBuffersOnly) {
    Scene scene = small_scene();
    // 37 is not a multiple of 16, and 50 leaves a partial tile row.
    scene.width = 37;
    scene.height = 50;
    ::testing::internal::CaptureStdout();
    shared_->prepare(scene);
    // Nothing is printed when only the buffers change. The device and config lines appear only
    // when a device is chosen or a program is built.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(shared_->last_prepare().device_chosen);
    EXPECT_FALSE(shared_->last_prepare().program_built);
    EXPECT_TRUE(shared_->last_prepare().buffers_allocated);
    expect_image(render(*shared_, 4), 37, 50, 4, 1.0f, 1.0f);
}

TEST_F(EngineTest, PrecisionChangeChoosesTheDeviceAndRebuilds) {
    std::unique_ptr<RenderEngine> engine = engine_for(program_text());
    Scene scene = small_scene();
    scene.auto_tile_size = true;
    ::testing::internal::CaptureStdout();
    engine->prepare(scene);
    std::string first = ::testing::internal::GetCapturedStdout();
    // Position 0 means the device line is the first thing printed.
    EXPECT_EQ(first.find("Using device: " + device_ + "\n"), 0u) << first;
    EXPECT_NE(first.find("Config: " + std::to_string(engine->samples_per_pass()) +
                         " samples/pass (auto), " + std::to_string(1 << engine->tile_size_log2()) +
                         "px tiles (auto)\n"),
              std::string::npos)
        << first;
    EXPECT_TRUE(engine->last_prepare().tile_size_measured);
    // The measured tile size lies between 32 and 512 pixels.
    EXPECT_GE(engine->tile_size_log2(), 5);
    EXPECT_LE(engine->tile_size_log2(), 9);

    // A precision change makes the engine choose the device again and rebuild the program.
    scene.precision = 1;
    ::testing::internal::CaptureStdout();
    engine->prepare(scene);
    std::string second = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(engine->last_prepare().device_chosen);
    EXPECT_TRUE(engine->last_prepare().program_built);
    EXPECT_NE(second.find("Using device: "), std::string::npos);
    EXPECT_NE(second.find("Config: "), std::string::npos);
    expect_image(render(*engine, 4), 40, 24, 4, 1.0f, 1.0f);
}

TEST_F(EngineTest, BuildErrorCarriesTheLogAndTheNextPrepareRetries) {
    std::string broken = program_text() + "\n__kernel void broken() { undeclared_name = 1; }\n";
    std::string text = broken;
    // Capturing `text` by reference lets the reassignment below change what the next prepare
    // builds.
    RenderEngine engine({[&text](const Scene&) { return text; }, ramp_table});
    engine.set_requested_device_name(device_);
    try {
        engine.prepare(small_scene());
        FAIL() << "the broken program built";
    } catch (const std::runtime_error& e) {
        std::string message = e.what();
        // rfind with position 0 tests that the message starts with this prefix.
        EXPECT_EQ(message.rfind("OpenCL build error in program line ", 0), 0u) << message;
        EXPECT_NE(message.find("undeclared_name"), std::string::npos) << message;
    }
    // After a failed build the engine refuses to run passes.
    EXPECT_THROW(engine.run_pass(0), std::runtime_error);

    text = program_text();
    engine.prepare(small_scene());
    EXPECT_TRUE(engine.last_prepare().program_built);
    expect_image(render(engine, 4), 40, 24, 4, 1.0f, 1.0f);
}

// After a failed build the last good program stays in use: a scene that
// returns to its text needs no build. A failed build right after a device
// change leaves nothing of the old context usable, so the next prepare
// builds and allocates again although text and size are unchanged.
TEST_F(EngineTest, FailedBuildKeepsWhatStillFitsTheContext) {
    std::string good = program_text();
    std::string text = good;
    RenderEngine engine({[&text](const Scene&) { return text; }, ramp_table});
    engine.set_requested_device_name(device_);
    Scene scene = small_scene();
    engine.prepare(scene);

    // `shows` labels the trace, and `precision` switches the device when it differs from the step
    // before. `built` and `allocated` are the report flags expected afterwards.
    struct Step {
        const char* shows;
        int precision;
        bool broken;
        bool built, allocated;
    };
    // The steps depend on their order, since each starts from the engine state the previous step
    // left.
    const Step steps[] = {
        {"a broken text fails", 0, true, false, false},
        {"the last good text needs no build", 0, false, false, false},
        {"a device change with a broken text fails", 1, true, false, false},
        {"the good text builds in the new context", 1, false, true, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.shows);
        text = step.broken ? good + "\n__kernel void broken() { undeclared_name = 1; }\n" : good;
        scene.precision = step.precision;
        ::testing::internal::CaptureStdout();
        if (step.broken) {
            EXPECT_THROW(engine.prepare(scene), std::runtime_error);
            ::testing::internal::GetCapturedStdout();
            continue;
        }
        engine.prepare(scene);
        std::string printed = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(engine.last_prepare().program_built, step.built);
        EXPECT_EQ(engine.last_prepare().buffers_allocated, step.allocated);
        // In this test "Config: " is printed exactly when the program was built.
        EXPECT_EQ(printed.find("Config: ") != std::string::npos, step.built) << printed;
        expect_image(render(engine, 4), 40, 24, 4, 1.0f, 1.0f);
    }
}

TEST_F(EngineTest, ImagesBeyondTheDeviceFailWithAMessage) {
    struct Case {
        const char* shows;
        int width, height;
        const char* message;
    };
    // 65536 * 65536 = 4294967296 pixels exceeds the int range. 46000 * 46000 = 2116000000 pixels
    // still fits in an int, but at 16 bytes per float4 the accumulation alone is about 34 GB.
    const Case cases[] = {
        {"more pixels than an int indexes", 65536, 65536,
         "more pixels than the kernels can address"},
        {"buffers larger than the device allocates", 46000, 46000,
         "more than the device can allocate"},
        {"an empty image", 0, 10, "is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        Scene scene = small_scene();
        scene.width = c.width;
        scene.height = c.height;
        try {
            shared_->prepare(scene);
            ADD_FAILURE() << "prepared";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // A failed prepare leaves even the shared engine unable to read an image. Later tests
        // prepare it again.
        EXPECT_THROW(shared_->read_image(1, 1, 1), std::runtime_error);
    }
}

TEST_F(EngineTest, PassesBeforePrepareAreRefused) {
    // This engine was never prepared and has no device name set, yet both calls are still refused.
    RenderEngine engine(program(program_text()));
    EXPECT_THROW(engine.run_pass(0), std::runtime_error);
    EXPECT_THROW(engine.read_image(1, 1, 1), std::runtime_error);
}

}  // namespace
}  // namespace spirelle
