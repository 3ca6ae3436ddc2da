// Rendering speed, in eleven parts:
//   throughput  whole renders of a few scenes, as spirelle-cli render runs them;
//   efficiency  the generated program of a plain Mandelbrot scene against a
//               minimal hand-written kernel computing the same iterations for
//               the same samples, on the same device in the same process;
//   prepare     where the time of a first prepare goes: kernel generation,
//               program build and tile measurement;
//   edit        a view edit on a warm engine: prepare and first pass, with
//               the view values in the program text and in a buffer;
//   forms       pixels in which the two forms of the program differ;
//   wide        the wide form of the program (several pixels per work item,
//               for CPU devices) on the efficiency scene, against the scalar
//               form, hand-written kernels and native C++ loops of the work;
//   wide-pixels pixels in which the wide and the scalar form differ;
//   animation   the cost per frame of a camera-only animation rendered like
//               spirelle-cli render --frames, a fresh engine per frame, with
//               the OpenCL implementation's program cache on (its own
//               process, since the other parts switch the cache off);
//   deep        deep zoom: the reference orbit's cost, perturbation against
//               double where both resolve, a zoom step deep and shallow,
//               deep views' iteration counts against direct orbits, and
//               skipping iterations against stepping through each (10^6
//               iterations at 2e252) with the skips' tolerance measured;
//   deep-skipping only the last two of deep;
//   deep-extended extended range against plain doubles at 1e200, and a
//               view at 1e1001 from a cold engine;
//   deep-single single-precision differences (devices whose doubles are
//               slow or absent) against double ones at 3.7e43;
//   video       what encoding a video adds to rendering a 640 x 480 animation.
// Every figure is the median of several runs unless it says otherwise.
//
// usage: spirelle_bench [--runs N] [--sampling-level L] [--device NAME] [--part NAME]
#include <mpfr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/frame_render.h"
#include "app/video.h"
#include "direct_orbit.h"
#include "engine/devices.h"
#include "engine/render_engine.h"
#include "kernelgen/arithmetic.h"
#include "kernelgen/instantiate.h"
#include "kernelgen/layer_view.h"
#include "kernelgen/reference_orbit.h"
#include "kernelgen/skip_table.h"
#include "native_mandelbrot.h"
#include "precise/big_real.h"
#include "reference_kernels.h"
#include "render_scenes.h"
#include "scenefile/reader.h"

namespace spirelle {
namespace {

struct Options {
    int runs = 3;
    int sampling_level = 2;
    std::string device;
    std::string part;  // empty: all parts
};

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

Scene load_set(const std::string& relative_path, size_t set) {
    return load_parameter_file(std::string(SPIRELLE_SOURCE_DIR) + "/" + relative_path).at(set);
}

// Like spirelle-cli render: the best GPU, else the first device of any type.
std::string pick_device(const Options& options) {
    if (!options.device.empty()) return options.device;
    std::vector<PlatformInfo> platforms = describe_platforms();
    if (auto gpu = choose_device(platforms, false, ""))
        return platforms[gpu->platform].devices[gpu->device].name;
    if (auto any = first_capable_device(platforms, false)) {
        return platforms[any->platform].devices[any->device].name;
    }
    throw std::runtime_error("no OpenCL device");
}

struct RenderTimes {
    double total = 0;   // from a fresh engine to the tonemapped pixels
    double passes = 0;  // the passes alone
};

// Renders the full sample target on a fresh engine, as spirelle-cli does.
RenderTimes render_times(const Scene& scene, const std::string& device,
                         KernelGenerator generator = default_kernel_generator()) {
    Clock::time_point start = Clock::now();
    RenderEngine engine(std::move(generator));
    engine.set_requested_device_name(device);
    engine.prepare(scene);
    Clock::time_point passes_start = Clock::now();
    int target = 1 << scene.sampling_level;
    int done = 0;
    for (; done + engine.samples_per_pass() <= target; done += engine.samples_per_pass())
        engine.run_pass(done);
    RenderTimes times;
    times.passes = seconds_since(passes_start);
    engine.read_image(done, 1.0f, 1.0f);
    times.total = seconds_since(start);
    return times;
}

void throughput(const Options& options, const std::string& device) {
    struct Entry {
        const char* label;
        const char* file;
        size_t set;
    };
    const Entry entries[] = {
        {"demo Seahorse (640x480, maxiter 600)", "examples/demo.upr", 0},
        {"demo Drift (320x240, maxiter 250)", "examples/demo.upr", 1},
        {"bench Mandel (512x512, maxiter 1000)", "bench/scenes/mandel.upr", 0},
    };
    std::printf("\n== throughput: whole renders at %d spp, median of %d\n",
                1 << options.sampling_level, options.runs);
    std::printf("%-40s %10s %10s %12s\n", "", "total s", "passes s", "Msamples/s");
    for (const Entry& entry : entries) {
        Scene scene = load_set(entry.file, entry.set);
        scene.sampling_level = options.sampling_level;
        std::vector<double> totals, passes;
        for (int run = 0; run < options.runs; ++run) {
            RenderTimes times = render_times(scene, device);
            totals.push_back(times.total);
            passes.push_back(times.passes);
        }
        double msamples = double(scene.width) * scene.height * (1 << scene.sampling_level) / 1e6;
        std::printf("%-40s %10.2f %10.2f %12.3f\n", entry.label, median(totals), median(passes),
                    msamples / median(passes));
    }
}

// The same samples as the generated program without blue noise: the R2
// sequence, the tent filter and the plane mapping, then the bare iteration.
// Inside samples are black, outside ones grey by iteration count, so the
// kernel does the iteration work and little else.
const char* const kHandWritten = R"CL(
__kernel void render_scene(
    __global float4 * accum_buf,
    const int width, const int height,
    const int sample_base,
    __global const float * gradient_lut,
    const int spp_count
) {
    int gx = get_global_id(0), gy = get_global_id(1);
    if (gx >= width || gy >= height) return;
    const float center_re = CENTER_RE, center_im = CENTER_IM, pixel_size = PIXEL_SIZE;
    const int maxiter = MAXITER;
    float4 pass_accum = (float4)(0.0f);
    for (int _si = 0; _si < spp_count; _si++) {
        int _gsi = sample_base + _si;
        float r2x = 0.5f + _gsi * 0.7548776662466927f; r2x -= floor(r2x);
        float r2y = 0.5f + _gsi * 0.5698402909980532f; r2y -= floor(r2y);
        float ox = r2x < 0.5f ? sqrt(2.0f * r2x) - 1.0f : 1.0f - sqrt(2.0f - 2.0f * r2x);
        float oy = r2y < 0.5f ? sqrt(2.0f * r2y) - 1.0f : 1.0f - sqrt(2.0f - 2.0f * r2y);
        float cr = center_re + (gx + ox - width * 0.5f) * pixel_size;
        float ci = center_im - (gy + oy - height * 0.5f) * pixel_size;
        float zr = 0.0f, zi = 0.0f;
        int iter = 0;
        while (iter < maxiter) {
            float t = zr * zr - zi * zi + cr;
            zi = 2.0f * zr * zi + ci;
            zr = t;
            if (!(zr * zr + zi * zi <= 4.0f)) break;
            iter++;
        }
        float v = iter >= maxiter ? 0.0f : (float)iter / maxiter;
        pass_accum += (float4)(v, v, v, 1.0f);
    }
    accum_buf[gy * width + gx] += pass_accum;
}

)CL";

std::string hand_written_source(const Scene& scene) {
    const Layer& layer = scene.layers.at(0);
    double aspect = double(scene.width) / scene.height;
    double pixel_size =
        aspect > 4.0 / 3.0 ? 3.0 / (layer.magn * scene.height) : 4.0 / (layer.magn * scene.width);
    char defines[256];
    std::snprintf(defines, sizeof defines,
                  "#define CENTER_RE ((float)%.9g)\n#define CENTER_IM ((float)%.9g)\n"
                  "#define PIXEL_SIZE ((float)%.9g)\n#define MAXITER %d\n",
                  layer.center.re, layer.center.im, pixel_size, layer.maxiter);
    return defines + std::string(kHandWritten) + kReferenceImagingKernel;
}

// Seconds of one pass of 16 samples per pixel over the whole image.
double pass_seconds(RenderEngine& engine, const Scene& scene) {
    engine.prepare(scene);
    Clock::time_point start = Clock::now();
    engine.run_pass(0);
    return seconds_since(start);
}

void efficiency(const Options& options, const std::string& device) {
    // 16 samples in one pass and one 512-pixel tile, without blue noise, so
    // that both programs place exactly the same samples.
    Scene scene = load_set("bench/scenes/mandel.upr", 0);
    scene.sampling_level = 0;
    scene.auto_pass_samples = false;
    scene.pass_samples_log2 = 4;
    scene.auto_tile_size = false;
    scene.tile_size_log2 = 9;

    RenderEngine generated(default_kernel_generator(ProgramForm::scalar));
    RenderEngine literal(literal_view_kernel_generator());
    RenderEngine hand(
        {hand_written_source, [](const Scene&) { return std::vector<float>(16000, 0.0f); }});
    generated.set_requested_device_name(device);
    literal.set_requested_device_name(device);
    hand.set_requested_device_name(device);
    std::vector<double> generated_times, literal_times, hand_times;
    for (int run = 0; run < options.runs; ++run) {
        generated_times.push_back(pass_seconds(generated, scene));
        literal_times.push_back(pass_seconds(literal, scene));
        hand_times.push_back(pass_seconds(hand, scene));
    }
    double g = median(generated_times), l = median(literal_times), h = median(hand_times);
    double msamples = 512.0 * 512.0 * 16 / 1e6;
    std::printf("\n== kernel efficiency: Mandelbrot 512x512, maxiter 1000, 16 spp, median of %d\n",
                options.runs);
    std::printf("%-40s %10s %12s\n", "", "pass s", "Msamples/s");
    std::printf("%-40s %10.3f %12.3f\n", "generated program", g, msamples / g);
    std::printf("%-40s %10.3f %12.3f\n", "generated, view in the text", l, msamples / l);
    std::printf("%-40s %10.3f %12.3f\n", "hand-written kernel", h, msamples / h);
    std::printf("%-40s %10.2f\n", "time ratio generated / hand-written", g / h);
}

void prepare_split(const Options& options, const std::string& device) {
    std::printf("\n== first prepare (fresh engine, program caches off), median of %d\n",
                options.runs);
    std::printf("%-40s %10s %10s %10s\n", "", "generate s", "build s", "measure s");
    const std::pair<const char*, std::pair<const char*, size_t>> entries[] = {
        {"demo Seahorse", {"examples/demo.upr", 0}},
        {"bench Mandel", {"bench/scenes/mandel.upr", 0}},
    };
    for (const auto& [label, where] : entries) {
        Scene scene = load_set(where.first, where.second);
        scene.sampling_level = options.sampling_level;
        std::vector<double> generate, build, measure;
        for (int run = 0; run < options.runs; ++run) {
            RenderEngine engine;
            engine.set_requested_device_name(device);
            engine.prepare(scene);
            generate.push_back(engine.last_prepare().generate_seconds);
            build.push_back(engine.last_prepare().build_seconds);
            measure.push_back(engine.last_prepare().measure_seconds);
        }
        std::printf("%-40s %10.4f %10.3f %10.3f\n", label, median(generate), median(build),
                    median(measure));
    }
}

// The two ways the engine can get a program: view values written into the
// text (every view edit rebuilds) and read from a buffer.
struct Form {
    const char* label;
    KernelGenerator generator;
};

std::vector<Form> forms() {
    return {{"view in the text", literal_view_kernel_generator()},
            {"view in a buffer", default_kernel_generator(ProgramForm::scalar)}};
}

// A warm engine on a 640 x 480 scene; each edit moves the centre by a few
// pixels or zooms by 10 %, as a mouse drag or wheel step does, and is
// followed by the first pass of one sample per pixel.
void edit_latency(const Options& options, const std::string& device) {
    Scene scene = load_set("examples/demo.upr", 0);
    scene.sampling_level = 0;
    std::printf(
        "\n== view edit on a warm engine: demo Seahorse 640x480, 1 spp pass, median of %d\n",
        options.runs * 2);
    std::printf("%-40s %10s %10s %10s\n", "", "prepare s", "pass s", "total s");
    for (Form& form : forms()) {
        RenderEngine engine(form.generator);
        engine.set_requested_device_name(device);
        engine.prepare(scene);
        engine.run_pass(0);
        std::vector<double> prepare, pass;
        for (int edit = 0; edit < options.runs * 2; ++edit) {
            Layer& layer = scene.layers[0];
            if (edit % 2 == 0) {
                set_center(layer, {layer.center.re + 8 * 3.0 / (layer.magn * scene.width),
                                   layer.center.im});
            } else {
                set_magn(layer, layer.magn * 1.1);
            }
            Clock::time_point start = Clock::now();
            engine.prepare(scene);
            prepare.push_back(seconds_since(start));
            start = Clock::now();
            engine.run_pass(0);
            pass.push_back(seconds_since(start));
        }
        std::printf("%-40s %10.4f %10.3f %10.3f\n", form.label, median(prepare), median(pass),
                    median(prepare) + median(pass));
    }
}

struct PixelDifference {
    long pixels = 0;  // pixels with any channel differing
    int largest = 0;  // largest difference of a channel, in 8-bit steps
};

PixelDifference compare_images(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    PixelDifference difference;
    for (size_t i = 0; i < a.size(); i += 4) {
        int largest = 0;
        for (size_t c = 0; c < 4; ++c) largest = std::max(largest, std::abs(a[i + c] - b[i + c]));
        difference.pixels += largest > 0;
        difference.largest = std::max(difference.largest, largest);
    }
    return difference;
}

std::vector<uint8_t> full_render(RenderEngine& engine, const Scene& scene) {
    engine.prepare(scene);
    const int target = 1 << scene.sampling_level;
    int done = 0;
    for (; done + engine.samples_per_pass() <= target; done += engine.samples_per_pass())
        engine.run_pass(done);
    return engine.read_image(done, 1.0f, 1.0f);
}

// Every set of the examples, the benchmark scenes and the render tests'
// scenes, at full size, with the file's name and the set's. Deep views are
// left out: these parts force single and double precision, which render
// them as a few flat blocks at great cost (all of deep.upr's maxiter).
std::vector<std::pair<std::string, Scene>> every_scene() {
    std::vector<std::filesystem::path> files;
    for (const char* dir : {"examples", "bench/scenes"}) {
        const std::filesystem::path root = std::filesystem::path(SPIRELLE_SOURCE_DIR) / dir;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
            if (entry.path().extension() == ".upr") files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                          ("spirelle-bench-scenes-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    files.push_back(scratch / "render_tests.upr");
    std::ofstream(files.back()) << testing::kScenes << testing::kBoundaryScene
                                << testing::kQuadEntry;
    std::vector<std::pair<std::string, Scene>> scenes;
    for (const std::filesystem::path& file : files) {
        std::vector<Scene> sets = load_parameter_file(file.string());
        for (Scene& set : sets) {
            const bool deep =
                std::any_of(set.layers.begin(), set.layers.end(), [&](const Layer& l) {
                    return arithmetic_for_view(set, l) == Arithmetic::perturbation;
                });
            if (!deep) scenes.emplace_back(file.filename().string() + " " + set.name, set);
        }
    }
    std::filesystem::remove_all(scratch);
    return scenes;
}

void form_differences(const Options& options, const std::string& device) {
    std::vector<std::pair<std::string, Scene>> scenes = every_scene();
    std::printf("\n== pixels that differ between the two forms, %d spp\n",
                1 << options.sampling_level);
    std::printf("%-40s %10s %16s %16s\n", "", "pixels", "single: differ", "double: differ");
    for (auto& [label, scene] : scenes) {
        scene.sampling_level = options.sampling_level;
        std::printf("%-40s %10ld", label.c_str(), static_cast<long>(scene.width) * scene.height);
        for (int precision : {0, 1}) {
            scene.precision = precision;
            std::vector<std::vector<uint8_t>> images;
            for (Form& form : forms()) {
                RenderEngine engine(form.generator);
                engine.set_requested_device_name(device);
                images.push_back(full_render(engine, scene));
            }
            PixelDifference d = compare_images(images[0], images[1]);
            std::printf(" %9ld (<=%2d)", d.pixels, d.largest);
        }
        std::printf("\n");
    }
}

// Frames of the demo's camera-only animation (centre and magnification
// tracks), one sample per pixel, each on a fresh engine as spirelle-cli
// render --frames renders them. The program cache is on and starts empty:
// frames whose text was built before take it from the cache.
void animation_frames(const Options& options, const std::string& device) {
    const int frames = std::max(options.runs * 2, 4);
    Scene scene = load_set("examples/demo.upr", 1);
    scene.sampling_level = 0;
    std::printf(
        "\n== camera-only animation: demo Drift 320x240, frames 1-%d, 1 spp, fresh engine "
        "per frame, program cache on\n",
        frames);
    std::printf("%-40s %10s %12s %14s\n", "", "frame 1 s", "frame s", "overhead s");
    for (Form& form : forms()) {
        RenderTimes first;
        std::vector<double> totals, overheads;
        for (int frame = 1; frame <= frames; ++frame) {
            Scene at_frame = scene;
            evaluate_tracks(at_frame, frame_time(frame));
            RenderTimes times = render_times(at_frame, device, form.generator);
            if (frame == 1) {
                first = times;
                continue;
            }
            totals.push_back(times.total);
            overheads.push_back(times.total - times.passes);
        }
        std::printf("%-40s %10.3f %12.3f %14.3f\n", form.label, first.total, median(totals),
                    median(overheads));
    }
    std::printf("(frame s and overhead s: median of frames 2-%d; overhead = frame - passes)\n",
                frames);
}

// The hand-written kernel's work in vectors of 16 floats with lane masks,
// one run of 16 pixels per work item: what a kernel written by hand for a
// CPU device reaches.
const char* const kHandWrittenLanes = R"CL(
__kernel void render_scene(
    __global float4 * accum_buf,
    const int width, const int height,
    const int sample_base,
    __global const float * gradient_lut,
    const int spp_count
) {
    int gx0 = get_global_id(0) * 16, gy = get_global_id(1);
    if (gx0 >= width || gy >= height) return;
    const float center_re = CENTER_RE, center_im = CENTER_IM, pixel_size = PIXEL_SIZE;
    const int maxiter = MAXITER;
    const int16 index = (int16)(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const int16 in_image = (int16)(gx0) + index < (int16)(width);
    float16 pass_accum = (float16)(0.0f);
    for (int _si = 0; _si < spp_count; _si++) {
        int _gsi = sample_base + _si;
        float r2x = 0.5f + _gsi * 0.7548776662466927f; r2x -= floor(r2x);
        float r2y = 0.5f + _gsi * 0.5698402909980532f; r2y -= floor(r2y);
        float ox = r2x < 0.5f ? sqrt(2.0f * r2x) - 1.0f : 1.0f - sqrt(2.0f - 2.0f * r2x);
        float oy = r2y < 0.5f ? sqrt(2.0f * r2y) - 1.0f : 1.0f - sqrt(2.0f - 2.0f * r2y);
        float16 cr = center_re + (convert_float16((int16)(gx0) + index) + ox - width * 0.5f) * pixel_size;
        float ci = center_im - (gy + oy - height * 0.5f) * pixel_size;
        float16 zr = (float16)(0.0f), zi = (float16)(0.0f);
        int16 iter = (int16)(0), active = in_image;
        for (int k = 0; k < maxiter; k++) {
            float16 t = zr * zr - zi * zi + cr;
            zi = 2.0f * zr * zi + ci;
            zr = t;
            active &= zr * zr + zi * zi <= 4.0f;
            if (!any(active)) break;
            iter -= active;
        }
        pass_accum += select(convert_float16(iter) / maxiter, (float16)(0.0f), iter >= maxiter);
    }
    float grey[16];
    vstore16(pass_accum, 0, grey);
    for (int l = 0; l < 16 && gx0 + l < width; l++) {
        accum_buf[gy * width + gx0 + l] += (float4)(grey[l], grey[l], grey[l], spp_count);
    }
}

)CL";

std::string hand_written_lanes_source(const Scene& scene) {
    std::string defines = hand_written_source(scene);
    defines = defines.substr(0, defines.find("\n__kernel"));
    return defines + kHandWrittenLanes + kReferenceImagingKernel;
}

// The wide form against the scalar one, the hand-written kernels and native
// C++ loops of the same work, on the efficiency scene.
void wide_form(const Options& options, const std::string& device) {
    Scene scene = load_set("bench/scenes/mandel.upr", 0);
    scene.sampling_level = 0;
    scene.auto_pass_samples = false;
    scene.pass_samples_log2 = 4;
    scene.auto_tile_size = false;
    scene.tile_size_log2 = 9;
    auto no_gradient = [](const Scene&) { return std::vector<float>(16000, 0.0f); };
    KernelGenerator hand_lanes{hand_written_source, no_gradient};
    hand_lanes.wide_source = [](const Scene& s, int) {
        return ProgramText{hand_written_lanes_source(s), 16, ""};
    };
    hand_lanes.form = ProgramForm::wide;
    struct Row {
        const char* label;
        std::unique_ptr<RenderEngine> engine;
        std::vector<double> seconds;
        double build_seconds = 0;
    };
    Row rows[] = {
        {"generated, wide form",
         std::make_unique<RenderEngine>(default_kernel_generator(ProgramForm::wide)),
         {}},
        {"generated, scalar form",
         std::make_unique<RenderEngine>(default_kernel_generator(ProgramForm::scalar)),
         {}},
        {"hand-written kernel, scalar",
         std::make_unique<RenderEngine>(KernelGenerator{hand_written_source, no_gradient}),
         {}},
        {"hand-written kernel, float16 lanes", std::make_unique<RenderEngine>(hand_lanes), {}},
    };
    for (Row& row : rows) row.engine->set_requested_device_name(device);
    {
        // The first build in a process starts the compiler; no row pays it.
        RenderEngine warm(KernelGenerator{hand_written_source, no_gradient});
        warm.set_requested_device_name(device);
        warm.prepare(scene);
    }
    for (int run = 0; run < options.runs; ++run) {
        for (Row& row : rows) {
            row.seconds.push_back(pass_seconds(*row.engine, scene));
            if (run == 0) row.build_seconds = row.engine->last_prepare().build_seconds;
        }
    }

    const Layer& layer = scene.layers.at(0);
    MandelbrotWork work;
    work.width = scene.width;
    work.height = scene.height;
    work.center_re = layer.center.re;
    work.center_im = layer.center.im;
    const double aspect = double(scene.width) / scene.height;
    work.pixel_size =
        aspect > 4.0 / 3.0 ? 3.0 / (layer.magn * scene.height) : 4.0 / (layer.magn * scene.width);
    work.maxiter = layer.maxiter;
    work.samples = 16;
    const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    struct NativeRow {
        NativeLoop loop;
        const char* label;
        std::vector<double> seconds;
        double checksum = 0;
    };
    NativeRow natives[] = {
        {NativeLoop::scalar, "native C++ scalar", {}},
        {NativeLoop::vectorised, "native C++ vectorised", {}},
        {NativeLoop::vectorised_two_chains, "native C++ 2 chains", {}},
    };
    for (int run = 0; run < options.runs; ++run) {
        for (NativeRow& native : natives) {
            native.seconds.push_back(
                native_mandelbrot_seconds(work, native.loop, threads, native.checksum));
        }
    }

    const double msamples = double(scene.width) * scene.height * 16 / 1e6;
    std::printf("\n== wide form: Mandelbrot 512x512, maxiter 1000, 16 spp, median of %d\n",
                options.runs);
    std::printf("%-44s %10s %12s %10s\n", "", "pass s", "Msamples/s", "build s");
    for (const Row& row : rows) {
        double t = median(row.seconds);
        std::string label = row.label;
        if (row.engine->last_prepare().lanes > 1) {
            label += " (" + std::to_string(row.engine->last_prepare().lanes) + " lanes)";
        }
        std::printf("%-44s %10.3f %12.3f %10.3f\n", label.c_str(), t, msamples / t,
                    row.build_seconds);
    }
    for (const NativeRow& native : natives) {
        char label[80];
        if (native.loop == NativeLoop::scalar) {
            std::snprintf(label, sizeof label, "%s, %d threads", native.label, threads);
        } else {
            std::snprintf(label, sizeof label, "%s (%d lanes), %d threads", native.label,
                          native_vector_lanes(), threads);
        }
        const double t = median(native.seconds);
        std::printf("%-44s %10.3f %12.3f\n", label, t, msamples / t);
    }
    const double wide = median(rows[0].seconds);
    std::printf("%-44s %10.2f\n", "speed wide / hand-written scalar",
                median(rows[2].seconds) / wide);
    std::printf("%-44s %10.2f\n", "speed wide / hand-written float16",
                median(rows[3].seconds) / wide);
    std::printf("%-44s %10.2f\n", "speed wide / native vectorised",
                median(natives[1].seconds) / wide);
    std::printf("%-44s %10.2f\n", "speed wide / native 2 chains",
                median(natives[2].seconds) / wide);
    std::printf("(native checksums: %.1f, %.1f, %.1f)\n", natives[0].checksum, natives[1].checksum,
                natives[2].checksum);

    // Whole renders as spirelle-cli render runs them, in both forms.
    struct Entry {
        const char* label;
        const char* file;
        size_t set;
    };
    const Entry entries[] = {
        {"demo Seahorse", "examples/demo.upr", 0},
        {"demo Drift", "examples/demo.upr", 1},
        {"gallery Petals", "examples/gallery.upr", 0},
        {"bench Mandel", "bench/scenes/mandel.upr", 0},
    };
    std::printf("\n== whole renders at %d spp, fresh engine, median of %d\n",
                1 << options.sampling_level, options.runs);
    std::printf("%-24s %12s %12s %14s %14s\n", "", "scalar total", "wide total", "scalar Ms/s",
                "wide Ms/s");
    for (const Entry& entry : entries) {
        Scene whole = load_set(entry.file, entry.set);
        whole.sampling_level = options.sampling_level;
        double totals[2], passes[2];
        int column = 0;
        for (ProgramForm form : {ProgramForm::scalar, ProgramForm::wide}) {
            std::vector<double> total, pass;
            for (int run = 0; run < options.runs; ++run) {
                RenderTimes times = render_times(whole, device, default_kernel_generator(form));
                total.push_back(times.total);
                pass.push_back(times.passes);
            }
            totals[column] = median(total);
            passes[column++] = median(pass);
        }
        double msamples = double(whole.width) * whole.height * (1 << whole.sampling_level) / 1e6;
        std::printf("%-24s %12.2f %12.2f %14.3f %14.3f\n", entry.label, totals[0], totals[1],
                    msamples / passes[0], msamples / passes[1]);
    }
}

// Pixels in which the wide form differs from the scalar one, over every
// scene of form_differences, and whether each scene took the wide form.
void wide_pixels(const Options& options, const std::string& device) {
    std::printf("\n== pixels that differ between the scalar and the wide form, %d spp\n",
                1 << options.sampling_level);
    std::printf("%-40s %10s %8s %16s %16s\n", "", "pixels", "lanes", "single: differ",
                "double: differ");
    for (auto& [label, scene] : every_scene()) {
        scene.sampling_level = options.sampling_level;
        std::printf("%-40s %10ld", label.c_str(), static_cast<long>(scene.width) * scene.height);
        std::string differences;
        int lanes = 0;
        for (int precision : {0, 1}) {
            scene.precision = precision;
            std::vector<std::vector<uint8_t>> images;
            for (ProgramForm form : {ProgramForm::scalar, ProgramForm::wide}) {
                RenderEngine engine(default_kernel_generator(form));
                engine.set_requested_device_name(device);
                images.push_back(full_render(engine, scene));
                if (form == ProgramForm::wide && precision == 0)
                    lanes = engine.last_prepare().lanes;
            }
            PixelDifference d = compare_images(images[0], images[1]);
            char cell[40];
            std::snprintf(cell, sizeof cell, " %9ld (<=%2d)", d.pixels, d.largest);
            differences += cell;
        }
        std::printf(" %8d%s\n", lanes, differences.c_str());
    }
}

// What encoding a video adds to rendering an animation: demo Drift at
// 640 x 480, frames 1 to 12, each rendered on a fresh engine as
// spirelle-cli render --frames does and handed to the video encoder as
// --video does; the encoding time includes finishing the file.
void video_overhead(const Options& options, const std::string& device) {
    Scene scene =
        load_parameter_file(std::string(SPIRELLE_SOURCE_DIR) + "/examples/demo.upr").at(1);
    scene.width = 640;
    scene.height = 480;
    scene.sampling_level = options.sampling_level;
    const int frames = 12;
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("spirelle-bench-" + std::to_string(getpid()) + ".mp4"))
                                 .string();
    std::vector<double> render_seconds, encode_seconds;
    for (int run = 0; run < options.runs; ++run) {
        VideoEncoder video(path, scene.width, scene.height, VideoOptions{scene.fps});
        double rendering = 0, encoding = 0;
        for (int n = 1; n <= frames; ++n) {
            Scene at_frame = scene;
            evaluate_tracks(at_frame, frame_time(n));
            Clock::time_point start = Clock::now();
            std::optional<std::vector<uint8_t>> pixels =
                render_frame(at_frame, device, FrameRenderOptions{});
            rendering += seconds_since(start);
            start = Clock::now();
            video.add_frame(*pixels);
            encoding += seconds_since(start);
        }
        Clock::time_point start = Clock::now();
        video.finish();
        encoding += seconds_since(start);
        render_seconds.push_back(rendering);
        encode_seconds.push_back(encoding);
    }
    std::filesystem::remove(path);
    const double rendering = median(render_seconds), encoding = median(encode_seconds);
    std::printf("\n== video encoding while rendering: demo Drift 640x480, %d frames, %d spp, %s\n",
                frames, 1 << options.sampling_level, video_codec_name().c_str());
    std::printf("%-24s %10.3f\n%-24s %10.3f\n%-24s %9.1f %%\n", "render s", rendering, "encode s",
                encoding, "encoding adds", 100.0 * encoding / rendering);
}

// Runs the animation part in a process of its own: the program cache is
// read from the environment when OpenCL starts, and the other parts want it
// off.
int run_animation_process(const char* self, const Options& options) {
    std::string command =
        "'" + std::string(self) + "' --part animation --runs " + std::to_string(options.runs);
    if (!options.device.empty()) command += " --device '" + options.device + "'";
    std::fflush(stdout);
    return std::system(command.c_str()) == 0 ? 0 : 1;
}

// An empty program cache of its own for the animation part, so that no
// earlier run can feed it; removed when the part is done.
class FreshProgramCache {
  public:
    FreshProgramCache()
        : path_(std::filesystem::temp_directory_path() /
                ("spirelle-bench-cache-" + std::to_string(getpid()))) {
        std::filesystem::create_directories(path_);
        setenv("POCL_KERNEL_CACHE", "1", 1);
        setenv("POCL_CACHE_DIR", path_.c_str(), 1);
        setenv("CUDA_CACHE_DISABLE", "0", 1);
        setenv("CUDA_CACHE_PATH", path_.c_str(), 1);
    }
    ~FreshProgramCache() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    FreshProgramCache(const FreshProgramCache&) = delete;
    FreshProgramCache& operator=(const FreshProgramCache&) = delete;

  private:
    std::filesystem::path path_;
};

// The small copy of period 20 beside i that the finder gives for depth
// 1e10, where double still resolves the view and perturbation is forced.
constexpr const char* kShallowCopyRe = "1.7314540152505282967554e-05";
constexpr const char* kShallowCopyIm = "1.0000009207121782422233";

// The small copy of period 138 that the finder gives for depth 1e100: a
// view at 1e100 centred on it has a reference orbit that never escapes.
constexpr const char* kZoomCopyRe =
    "1.57403857113799476233479997162798108452050122847646617476409793279407282686841178271191"
    "561025120191198402879533886e-51";
constexpr const char* kZoomCopyIm =
    "1.00000000000000000000000000000000000000000000000000348710018914355031381890959243559854"
    "417296654392842364941545822";

// Pixels whose colour (alpha aside) the two engines' images share.
int equal_pixels(RenderEngine& a, RenderEngine& b) {
    const std::vector<uint8_t> images[2] = {a.read_image(1, 1.0f, 1.0f),
                                            b.read_image(1, 1.0f, 1.0f)};
    int equal = 0;
    for (size_t i = 0; i + 3 < images[0].size() && i + 3 < images[1].size(); i += 4) {
        equal += std::equal(&images[0][i], &images[0][i] + 3, &images[1][i]);
    }
    return equal;
}

Scene deep_set(size_t set) { return load_set("bench/scenes/deep.upr", set); }

void set_location(Layer& layer, const std::string& re, const std::string& im,
                  const std::string& magn) {
    if (!set_exact_center(layer, re, im) || !set_exact_magn(layer, magn)) {
        throw std::runtime_error("deep: not a location: " + re + "/" + im + " " + magn);
    }
}

// 10^6 steps of the quadratic iteration at the precision a view at 1e200
// needs, from the centre of the copy at 2e121 (inside it, so the orbit
// never escapes and every step is computed).
void deep_orbit(const Options& options) {
    Scene scene = deep_set(1);
    const Layer& layer = scene.layers.at(0);
    const std::optional<StepGraph> graph = instantiate_formula(layer, "L0_").step_graph;
    if (!graph) throw std::runtime_error("deep: the quadratic formula has no perturbed form");
    const auto [re, im] = centre_digits(layer);
    const long bits = reference_bits(1e200, std::max(scene.width, scene.height));
    std::vector<double> seconds;
    std::size_t length = 0;
    for (int run = 0; run < options.runs; ++run) {
        Clock::time_point start = Clock::now();
        ReferenceOrbit orbit =
            compute_reference_orbit(*graph, re, im, bits, 1000000, 1e8, kMaxOrbitBytes);
        seconds.push_back(seconds_since(start));
        length = orbit.length();
    }
    std::printf("\n== deep: reference orbit, 10^6 steps at %ld bits (magnification 1e200)\n", bits);
    std::printf("%-44s %10.3f   (%zu values, median of %d)\n", "compute_reference_orbit s",
                median(seconds), length, options.runs);
}

// One scene in plain double and in perturbation forced in double, same
// (scalar) program form, several passes each.
void deep_throughput(const Options& options, const std::string& device) {
    Scene scene = deep_set(0);
    Layer& layer = scene.layers.at(0);
    set_location(layer, kShallowCopyRe, kShallowCopyIm, "1e10");
    layer.maxiter = 5000;
    scene.precision = 1;
    scene.sampling_level = 0;
    scene.auto_pass_samples = false;
    scene.pass_samples_log2 = 2;
    double seconds[2];
    std::string arithmetic[2];
    for (int perturbed : {0, 1}) {
        scene.layers[0].perturbed = perturbed == 1;
        RenderEngine engine(default_kernel_generator(ProgramForm::scalar));
        engine.set_requested_device_name(device);
        std::vector<double> runs;
        for (int run = 0; run < options.runs; ++run) runs.push_back(pass_seconds(engine, scene));
        seconds[perturbed] = median(runs);
        arithmetic[perturbed] = engine.last_prepare().layer_arithmetic.at(0);
    }
    const double msamples = double(scene.width) * scene.height * 4 / 1e6;
    std::printf(
        "\n== deep: perturbation against double at 1e10, 320x240, maxiter 5000, 4 spp, "
        "scalar form, median of %d\n",
        options.runs);
    std::printf("%-44s %10s %12s\n", "", "pass s", "Msamples/s");
    for (int perturbed : {0, 1}) {
        std::printf("%-44s %10.3f %12.3f\n", arithmetic[perturbed].c_str(), seconds[perturbed],
                    msamples / seconds[perturbed]);
    }
    std::printf("%-44s %10.2f\n", "speed perturbation / double (target >= 0.5)",
                seconds[0] / seconds[1]);
}

// Ctrl + wheel steps on a warm engine with the cursor on a small copy at
// the image's centre: each doubles the magnification, which asks for a new
// reference orbit (one more bit), then prepare and the first pass run as
// in the desktop program. The copy keeps the orbit from escaping, so every
// step computes all maxiter steps of it, the most a step can cost.
void deep_zoom_step(const Options& options, const std::string& device) {
    std::printf(
        "\n== deep: Ctrl+wheel step on a warm engine, 320x240, maxiter 60000, 1 spp, "
        "median of %d\n",
        options.runs);
    std::printf("%-24s %14s %10s %10s %10s %10s\n", "", "arithmetic", "orbit s", "prepare s",
                "pass s", "total s");
    for (const char* magn : {"1e5", "1e100"}) {
        Scene scene = deep_set(1);
        set_location(scene.layers.at(0), kZoomCopyRe, kZoomCopyIm, magn);
        scene.sampling_level = 0;
        scene.precision = kPrecisionAuto;
        RenderEngine engine;
        engine.set_requested_device_name(device);
        engine.prepare(scene);
        engine.run_pass(0);
        std::vector<double> orbit, prepare, pass;
        for (int step = 0; step < options.runs; ++step) {
            Layer& layer = scene.layers[0];
            set_location(
                layer, kZoomCopyRe, kZoomCopyIm,
                (BigReal::parse(exact_text(layer.magn, layer.exact.magn)) * 2.0).to_decimal());
            Clock::time_point begin = Clock::now();
            engine.prepare(scene);
            prepare.push_back(seconds_since(begin));
            orbit.push_back(engine.last_prepare().orbit_seconds);
            begin = Clock::now();
            engine.run_pass(0);
            pass.push_back(seconds_since(begin));
        }
        char label[40];
        std::snprintf(label, sizeof label, "from magnification %s", magn);
        std::printf("%-24s %14s %10.4f %10.4f %10.3f %10.3f\n", label,
                    engine.last_prepare().layer_arithmetic.at(0).c_str(), median(orbit),
                    median(prepare), median(pass), median(prepare) + median(pass));
    }
}

// A colouring that writes the iteration count into three bytes (red low,
// green middle, blue high plus one), so that an image decodes back into
// counts; inside samples are black.
const char* const kCountColoring = R"(
Count.ucl:Count {
final:
  float n = #numiter
  float q = floor(n / 256)
  float r = floor(q / 256)
  #color = rgba((n - q * 256 + 0.5) / 255, (q - r * 256 + 0.5) / 255, (r + 1.5) / 255, 1)
}
)";

// The set of deep.upr with the count colouring in place of its own, at a
// small size.
Scene counting_set(size_t set, int width, int height) {
    std::ifstream in(std::string(SPIRELLE_SOURCE_DIR) + "/bench/scenes/deep.upr");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto replace_all = [&](const std::string& from, const std::string& to) {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at))
            text.replace(at, from.size(), to), at += to.size();
    };
    replace_all("transfer=sqrt entry=Smooth density=1",
                "transfer=linear filename=Count.ucl entry=Count");
    replace_all("width=320 height=240",
                "width=" + std::to_string(width) + " height=" + std::to_string(height));
    const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                       ("spirelle-bench-deep-" + std::to_string(getpid()) + ".upr");
    std::ofstream(path) << text << kCountColoring;
    Scene scene = load_parameter_file(path.string()).at(set);
    std::filesystem::remove(path);
    return scene;
}

struct CountCheck {
    int compared = 0;  // sampled pixels that are not chaotic
    int equal = 0;
    int chaotic = 0;
};

// Every `stride`-th pixel of the rendered counts against the direct orbit
// of its centre (the one sample of sampling level 0). A pixel whose count
// changes when its point moves by 1e-9 of a pixel is chaotic and left out.
CountCheck check_counts(const Scene& scene, const std::vector<uint8_t>& rgba, int stride) {
    const Layer& layer = scene.layers.at(0);
    const auto [re, im] = centre_digits(layer);
    const mpfr_prec_t bits = reference_bits(layer.magn, scene.width) + 64;
    const double pixel = 4.0 / (layer.magn * scene.width);
    mpfr_t cre, cim, pre, pim;
    mpfr_inits2(bits, cre, cim, pre, pim, nullptr);
    mpfr_set_str(cre, re.c_str(), 10, MPFR_RNDN);
    mpfr_set_str(cim, im.c_str(), 10, MPFR_RNDN);
    CountCheck check;
    for (int gy = stride / 2; gy < scene.height; gy += stride) {
        for (int gx = stride / 2; gx < scene.width; gx += stride) {
            mpfr_add_d(pre, cre, (gx - scene.width * 0.5) * pixel, MPFR_RNDN);
            mpfr_sub_d(pim, cim, (gy - scene.height * 0.5) * pixel, MPFR_RNDN);
            const long count = testing::direct_count(pre, pim, layer.maxiter, bits);
            mpfr_add_d(pre, pre, 1e-9 * pixel, MPFR_RNDN);
            if (testing::direct_count(pre, pim, layer.maxiter, bits) != count) {
                ++check.chaotic;
                continue;
            }
            const uint8_t* p = &rgba[4 * (size_t(gy) * scene.width + gx)];
            const long rendered =
                p[2] == 0 ? layer.maxiter : p[0] + 256 * p[1] + 65536 * (p[2] - 1);
            ++check.compared;
            check.equal += rendered == count;
        }
    }
    mpfr_clears(cre, cim, pre, pim, nullptr);
    return check;
}

void deep_correctness(const std::string& device) {
    constexpr int kWidth = 64, kHeight = 48, kStride = 4;
    std::printf(
        "\n== deep: iteration counts against direct MPFR orbits, %dx%d, 1 spp, every "
        "%dth pixel (target >= 98 %%)\n",
        kWidth, kHeight, kStride);
    std::printf("%-24s %10s %14s %10s %8s %8s %8s %10s\n", "", "magn", "arithmetic", "maxiter",
                "sampled", "chaotic", "equal", "share");
    for (size_t set = 0; set < 3; ++set) {
        Scene scene = counting_set(set, kWidth, kHeight);
        scene.precision = kPrecisionAuto;
        scene.sampling_level = 0;
        scene.auto_pass_samples = false;
        scene.pass_samples_log2 = 0;
        RenderEngine engine(default_kernel_generator(ProgramForm::scalar));
        engine.set_requested_device_name(device);
        engine.prepare(scene);
        engine.run_pass(0);
        const CountCheck check = check_counts(scene, engine.read_image(1, 1.0f, 1.0f), kStride);
        const Layer& layer = scene.layers[0];
        std::printf("%-24s %10.3g %14s %10d %8d %8d %8d %9.1f%%\n", scene.name.c_str(), layer.magn,
                    engine.last_prepare().layer_arithmetic.at(0).c_str(), layer.maxiter,
                    check.compared + check.chaotic, check.chaotic, check.equal,
                    check.compared ? 100.0 * check.equal / check.compared : 0.0);
    }
}

struct SkipCounts {
    double iterations = 0;  // per sample
    double passes = 0;      // loop passes per sample: single steps and skips
    double skipped = 0;     // iterations per sample that skips left out
};

// What the layer function does with the skip table, replayed on the host
// for the quadratic step over every `stride`-th pixel: the kernel keeps no
// statistics, and the figures of a replay of the same rules in the same
// arithmetic are those of the device up to its fused multiply-adds.
SkipCounts replay_skips(Scene scene, int stride) {
    scene.layers.at(0).perturbed = true;
    const Layer& layer = scene.layers.at(0);
    const std::optional<std::vector<ReferenceOrbit>> orbits = compute_reference_orbits(scene);
    const std::vector<uint8_t> bytes = with_skip_tables(scene, reference_orbit_buffer(*orbits));
    std::vector<double> b(bytes.size() / sizeof(double));
    std::memcpy(b.data(), bytes.data(), bytes.size());
    const double* ref = &b[static_cast<size_t>(b[0])];
    const long length = static_cast<long>(b[1]);
    const double* table = &b[static_cast<size_t>(b[2])];
    const int levels = static_cast<int>(b[3]);
    const LayerView v = layer_view(scene, layer);
    const long maxiter = layer.maxiter;
    SkipCounts counts;
    int samples = 0;
    for (int gy = stride / 2; gy < scene.height; gy += stride) {
        for (int gx = stride / 2; gx < scene.width; gx += stride) {
            const double dx = (gx - scene.width * 0.5) * v.pixel_size;
            const double dy = (gy - scene.height * 0.5) * v.pixel_size;
            const double cx = v.a * dx - v.b * dy, cy = v.c * dx - v.d * dy;
            double x = 0, y = 0;  // the difference from the reference
            long m = 0, iter = 0, cap = maxiter, passes = 0, skipped = 0;
            while (iter < maxiter) {
                const double before_x = x, before_y = y;
                const long before_m = m;
                long n = 1;
                const double* e = nullptr;
                for (int k = 0; k < levels && m >= 1; ++k) {
                    const int level = static_cast<int>(table[0]) + k;
                    const long len = 1L << level;
                    if (((m - 1) & (len - 1)) != 0 || len > length - 1 - m ||
                        len > maxiter - iter || len > cap)
                        break;
                    const double* entry = &b[static_cast<size_t>(table[1 + k]) +
                                             static_cast<size_t>((m - 1) >> level) * 5];
                    if (!(entry[0] > std::abs(x) + std::abs(y))) break;
                    e = entry;
                    n = len;
                }
                if (n > 1) {
                    const double nx = e[1] * x - e[2] * y + e[3] * cx - e[4] * cy;
                    y = e[1] * y + e[2] * x + e[3] * cy + e[4] * cx;
                    x = nx;
                    m += n;
                    iter += n - 1;
                } else {
                    const double zx = ref[2 * m], zy = ref[2 * m + 1];
                    // (2Z + d) d + dc
                    const double px = 2 * zx + x, py = 2 * zy + y;
                    const double nx = px * x - py * y + cx;
                    y = px * y + py * x + cy;
                    x = nx;
                    ++m;
                }
                double zx = ref[2 * m] + x, zy = ref[2 * m + 1] + y;
                if (m >= length - 1 ||
                    std::max(std::abs(zx), std::abs(zy)) < std::max(std::abs(x), std::abs(y))) {
                    x = zx - ref[0];
                    y = zy - ref[1];
                    m = 0;
                }
                if (!(zx * zx + zy * zy <= 4)) {
                    if (n > 1) {
                        x = before_x, y = before_y, m = before_m;
                        iter -= n - 1;
                        cap = n / 2;
                        continue;
                    }
                    break;
                }
                ++passes;
                skipped += n - 1;
                ++iter;
            }
            counts.iterations += static_cast<double>(iter);
            counts.passes += static_cast<double>(passes);
            counts.skipped += static_cast<double>(skipped);
            ++samples;
        }
    }
    counts.iterations /= samples;
    counts.passes /= samples;
    counts.skipped /= samples;
    return counts;
}

// The Abyss copy with 10^6 iterations, rendered by each program form on
// the same device once stepping through every iteration and once skipping
// by the table; the counts of both compared pixel by pixel.
void deep_skipping(const Options& options, const std::string& device) {
    constexpr int kWidth = 64, kHeight = 48;
    Scene scene = counting_set(2, kWidth, kHeight);
    // The copy at twice its size instead of half: two fifths of the samples
    // inside, each iterating maxiter times.
    Layer& layer = scene.layers[0];
    const auto [re, im] = centre_digits(layer);
    set_location(layer, re, im,
                 (BigReal::parse(exact_text(layer.magn, layer.exact.magn)) * 4.0).to_decimal());
    layer.maxiter = 1000000;
    scene.precision = kPrecisionAuto;
    scene.sampling_level = 0;
    scene.auto_pass_samples = false;
    scene.pass_samples_log2 = 0;
    std::printf(
        "\n== deep: skipping iterations, %s at %.3g, %dx%d, maxiter %d, 1 spp, median of %d\n",
        scene.name.c_str(), layer.magn, kWidth, kHeight, layer.maxiter, options.runs);
    std::printf("%-32s %8s %10s %10s %10s %8s %8s\n", "", "lanes", "orbit s", "table s", "pass s",
                "speed", "equal");
    // The two engines of a form take turns, so that the load of the shared
    // machine falls on both alike.
    for (ProgramForm form : {ProgramForm::scalar, ProgramForm::wide}) {
        std::unique_ptr<RenderEngine> engines[2];
        PrepareReport first[2];
        std::vector<double> runs[2];
        for (int skipping : {0, 1}) {
            engines[skipping] = std::make_unique<RenderEngine>(default_kernel_generator(
                form, skipping ? IterationSkipping::bilinear : IterationSkipping::none));
            engines[skipping]->set_requested_device_name(device);
            engines[skipping]->prepare(scene);
            first[skipping] = engines[skipping]->last_prepare();
        }
        for (int run = 0; run < options.runs; ++run) {
            for (int skipping : {0, 1})
                runs[skipping].push_back(pass_seconds(*engines[skipping], scene));
        }
        const double pass[2] = {median(runs[0]), median(runs[1])};
        const int equal = equal_pixels(*engines[0], *engines[1]);
        const char* name = form == ProgramForm::wide ? "wide" : "scalar";
        for (int skipping : {0, 1}) {
            char label[64];
            std::snprintf(label, sizeof label, "%s, %s", name,
                          skipping ? "skipping" : "every iteration");
            std::printf("%-32s %8d %10.3f %10.3f %10.3f", label, first[skipping].lanes,
                        first[skipping].orbit_seconds, first[skipping].skip_table_seconds,
                        pass[skipping]);
            if (skipping) std::printf(" %7.1fx %8d", pass[0] / pass[1], equal);
            std::printf("\n");
        }
    }
    const SkipCounts counts = replay_skips(scene, 4);
    std::printf("%-44s %10.0f\n", "iterations per sample (replayed)", counts.iterations);
    std::printf("%-44s %10.0f\n", "iterations skipped per sample", counts.skipped);
    std::printf("%-44s %10.0f\n", "loop passes per sample", counts.passes);
}

// The tolerance of the skips' radii against direct MPFR orbits and speed:
// the Filament copy's counts (60000 iterations, every 4th pixel, chaotic
// ones left out) and the pass time of the Abyss view of deep_skipping,
// scalar form, for tolerances around the one the table uses.
void deep_skip_tolerance(const Options& options, const std::string& device) {
    constexpr int kWidth = 64, kHeight = 48, kStride = 4;
    Scene filament = counting_set(1, kWidth, kHeight);
    Scene abyss = counting_set(2, kWidth, kHeight);
    Layer& layer = abyss.layers[0];
    const auto [re, im] = centre_digits(layer);
    set_location(layer, re, im,
                 (BigReal::parse(exact_text(layer.magn, layer.exact.magn)) * 4.0).to_decimal());
    layer.maxiter = 1000000;
    for (Scene* scene : {&filament, &abyss}) {
        scene->precision = kPrecisionAuto;
        scene->sampling_level = 0;
        scene->auto_pass_samples = false;
        scene->pass_samples_log2 = 0;
    }
    std::printf(
        "\n== deep: skip tolerance, Filament counts against direct MPFR orbits (every %dth "
        "pixel), Abyss 10^6 pass, scalar form, median of %d\n",
        kStride, options.runs);
    std::printf("%-24s %8s %8s %10s %12s\n", "tolerance", "sampled", "chaotic", "equal",
                "Abyss pass s");
    for (int exponent : {-16, -20, -24, -30, -36, -44}) {
        KernelGenerator generator = default_kernel_generator(ProgramForm::scalar);
        const double epsilon = std::ldexp(1.0, exponent);
        generator.skip_tables = [epsilon](const Scene& scene, const std::vector<uint8_t>& orbits) {
            return with_skip_tables(scene, orbits, epsilon);
        };
        RenderEngine engine(generator);
        engine.set_requested_device_name(device);
        engine.prepare(filament);
        engine.run_pass(0);
        const CountCheck check = check_counts(filament, engine.read_image(1, 1.0f, 1.0f), kStride);
        std::vector<double> runs;
        for (int run = 0; run < options.runs; ++run) runs.push_back(pass_seconds(engine, abyss));
        char label[24];
        std::snprintf(label, sizeof label, "2^%d%s", exponent,
                      epsilon == kSkipTolerance ? " (used)" : "");
        std::printf("%-24s %8d %8d %9.1f%% %12.3f\n", label, check.compared + check.chaotic,
                    check.chaotic, check.compared ? 100.0 * check.equal / check.compared : 0.0,
                    median(runs));
    }
}

// Extended range against plain double perturbation where both work: the
// Abyss copy's centre at 1e200, 320x240, maxiter 20000, 1 spp, in both
// program forms, the two engines of a form taking turns pass by pass.
void deep_extended_cost(const Options& options, const std::string& device) {
    Scene scene = deep_set(2);
    Layer& layer = scene.layers.at(0);
    const auto [re, im] = centre_digits(layer);
    set_location(layer, re, im, "1e200");
    layer.maxiter = 20000;
    scene.precision = kPrecisionAuto;
    scene.sampling_level = 0;
    scene.auto_pass_samples = false;
    scene.pass_samples_log2 = 0;
    std::printf(
        "\n== deep: extended range against plain double perturbation at 1e200, 320x240, "
        "maxiter 20000, 1 spp, skipping, median of %d\n",
        options.runs);
    std::printf("%-32s %8s %10s %10s %8s\n", "", "lanes", "pass s", "cost", "equal");
    for (ProgramForm form : {ProgramForm::scalar, ProgramForm::wide}) {
        std::unique_ptr<RenderEngine> engines[2];
        Scene scenes[2] = {scene, scene};
        scenes[1].layers[0].extended_range = true;
        std::vector<double> runs[2];
        for (int extended : {0, 1}) {
            engines[extended] = std::make_unique<RenderEngine>(default_kernel_generator(form));
            engines[extended]->set_requested_device_name(device);
            engines[extended]->prepare(scenes[extended]);
        }
        for (int run = 0; run < options.runs; ++run) {
            for (int extended : {0, 1})
                runs[extended].push_back(pass_seconds(*engines[extended], scenes[extended]));
        }
        const double pass[2] = {median(runs[0]), median(runs[1])};
        const int equal = equal_pixels(*engines[0], *engines[1]);
        const char* name = form == ProgramForm::wide ? "wide" : "scalar";
        for (int extended : {0, 1}) {
            char label[64];
            std::snprintf(label, sizeof label, "%s, %s", name,
                          extended ? "extended range" : "plain double");
            std::printf("%-32s %8d %10.3f", label, engines[extended]->last_prepare().lanes,
                        pass[extended]);
            if (extended) std::printf(" %9.2fx %8d", pass[1] / pass[0], equal);
            std::printf("\n");
        }
    }
}

// Differences in single precision (what a device with slow or no doubles
// renders) against double ones, on the device at hand: the spiral copy at
// 3.7e43 (deep.upr), 320x240, maxiter 20000, 1 spp, skipping. On a CPU
// device this shows the cost of the scaled floats, not a GPU's gain.
void deep_single_differences(const Options& options, const std::string& device) {
    Scene scene = deep_set(0);
    scene.width = 320;
    scene.height = 240;
    scene.layers.at(0).maxiter = 20000;
    scene.precision = kPrecisionAuto;
    scene.sampling_level = 0;
    scene.auto_pass_samples = false;
    scene.pass_samples_log2 = 0;
    std::printf(
        "\n== deep: single-precision differences against double ones at 3.7e43, 320x240, "
        "maxiter 20000, 1 spp, skipping, median of %d\n",
        options.runs);
    std::printf("%-40s %8s %10s %10s %8s\n", "", "lanes", "pass s", "ratio", "equal");
    // The engine asks the environment what the device's doubles are.
    auto as_slow = [](bool slow, const std::function<void()>& work) {
        if (slow) setenv("SPIRELLE_DEVICE_DOUBLES", "slow", 1);
        work();
        if (slow) unsetenv("SPIRELLE_DEVICE_DOUBLES");
    };
    for (ProgramForm form : {ProgramForm::scalar, ProgramForm::wide}) {
        std::unique_ptr<RenderEngine> engines[2];
        std::vector<double> runs[2];
        for (int slow : {0, 1}) {
            engines[slow] = std::make_unique<RenderEngine>(default_kernel_generator(form));
            engines[slow]->set_requested_device_name(device);
            as_slow(slow, [&] { engines[slow]->prepare(scene); });
        }
        for (int run = 0; run < options.runs; ++run) {
            for (int slow : {0, 1}) {
                as_slow(slow, [&] { runs[slow].push_back(pass_seconds(*engines[slow], scene)); });
            }
        }
        const double pass[2] = {median(runs[0]), median(runs[1])};
        const int equal = equal_pixels(*engines[0], *engines[1]);
        for (int slow : {0, 1}) {
            char label[80];
            std::snprintf(label, sizeof label, "%s, %s",
                          form == ProgramForm::wide ? "wide" : "scalar",
                          engines[slow]->last_prepare().layer_arithmetic.at(0).c_str());
            std::printf("%-40s %8d %10.3f", label, engines[slow]->last_prepare().lanes, pass[slow]);
            if (slow) std::printf(" %9.2fx %8d", pass[1] / pass[0], equal);
            std::printf("\n");
        }
    }
}

// The 1e1001 views of bench/scenes/deeper.upr (a copy of period 1335),
// 640x480, maxiter 10^5, 1 spp, automatic precision and program form: the
// reference orbit, the skip table, the program and one pass, from a cold
// engine as a first render. Depth1000 sums over every step of the orbit
// (no skips); Depth1000Count colours by the smooth count and skips.
void deep_beyond_doubles(const Options& options, const std::string& device) {
    std::printf(
        "\n== deep: beyond the doubles, 1e1001, 640x480, maxiter 100000, 1 spp, median "
        "of %d\n",
        options.runs);
    std::printf("%-16s %-24s %8s %10s %10s %10s %10s %10s\n", "set", "", "lanes", "orbit s",
                "table s", "prepare s", "pass s", "total s");
    for (std::size_t set : {1u, 2u}) {
        Scene scene = load_set("bench/scenes/deeper.upr", set);
        scene.precision = kPrecisionAuto;
        scene.sampling_level = 0;
        scene.auto_pass_samples = false;
        scene.pass_samples_log2 = 0;
        std::vector<double> totals, passes, prepares;
        PrepareReport report;
        for (int run = 0; run < options.runs; ++run) {
            RenderEngine engine(default_kernel_generator());
            engine.set_requested_device_name(device);
            Clock::time_point start = Clock::now();
            engine.prepare(scene);
            prepares.push_back(seconds_since(start));
            Clock::time_point pass = Clock::now();
            engine.run_pass(0);
            engine.read_image(1, 1.0f, 1.0f);
            passes.push_back(seconds_since(pass));
            totals.push_back(seconds_since(start));
            report = engine.last_prepare();
        }
        std::printf("%-16s %-24s %8d %10.3f %10.3f %10.3f %10.3f %10.3f\n", scene.name.c_str(),
                    report.layer_arithmetic.at(0).c_str(), report.lanes, report.orbit_seconds,
                    report.skip_table_seconds, median(prepares), median(passes), median(totals));
    }
}

void deep_zoom(const Options& options, const std::string& device) {
    deep_orbit(options);
    deep_throughput(options, device);
    deep_zoom_step(options, device);
    deep_correctness(device);
    deep_skipping(options, device);
}

}  // namespace
}  // namespace spirelle

int main(int argc, char** argv) {
    using namespace spirelle;
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--runs")) options.runs = std::max(1, std::atoi(argv[i + 1]));
        if (!std::strcmp(argv[i], "--sampling-level"))
            options.sampling_level = std::atoi(argv[i + 1]);
        if (!std::strcmp(argv[i], "--device")) options.device = argv[i + 1];
        if (!std::strcmp(argv[i], "--part")) options.part = argv[i + 1];
    }
    // Program caches would hide the build time that the prepare figures
    // show; the animation part, run on its own, wants a cache.
    std::optional<FreshProgramCache> cache;
    if (options.part == "animation") {
        cache.emplace();
    } else {
        setenv("POCL_KERNEL_CACHE", "0", 0);
        setenv("CUDA_CACHE_DISABLE", "1", 0);
    }
    auto wanted = [&](const char* part) { return options.part.empty() || options.part == part; };
    try {
        std::string device = pick_device(options);
        // The engine's "Using device" and "Config" lines would drown the figures.
        std::streambuf* console = std::cout.rdbuf(nullptr);
        if (options.part != "animation") std::printf("device: %s\n", device.c_str());
        if (wanted("throughput")) throughput(options, device);
        if (wanted("efficiency")) efficiency(options, device);
        if (wanted("prepare")) prepare_split(options, device);
        if (wanted("edit")) edit_latency(options, device);
        if (wanted("forms")) form_differences(options, device);
        if (wanted("wide")) wide_form(options, device);
        if (wanted("wide-pixels")) wide_pixels(options, device);
        if (wanted("deep")) deep_zoom(options, device);
        if (wanted("video")) video_overhead(options, device);
        if (options.part == "deep-skipping") deep_skipping(options, device);
        if (options.part == "deep-skipping" || options.part == "deep") {
            deep_skip_tolerance(options, device);
        }
        if (options.part == "deep-extended") {
            deep_extended_cost(options, device);
            deep_beyond_doubles(options, device);
        }
        if (options.part == "deep-single") deep_single_differences(options, device);
        if (options.part == "animation") animation_frames(options, device);
        std::cout.rdbuf(console);
        if (options.part.empty()) {
            std::fflush(stdout);
            return run_animation_process(argv[0], options);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
