// The engine keeps every OpenCL object in one record whose members are
// declared in creation order, so that destruction releases them in reverse:
// layer view, gradient, output and accumulation buffers, the two kernels,
// program, queue, context and device. Replacing a member releases its
// predecessor.
//
// The wrapper throws cl::Error for any failed call; each public operation
// turns that into a runtime error naming the call and its error code.
#include "engine/render_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>

#include "engine/command_queue.h"
#include "engine/device_doubles.h"
#include "engine/devices.h"
#include "engine/opencl.h"
#include "engine/schedule.h"
#include "kernelgen/arithmetic.h"
#include "kernelgen/build_log.h"
#include "kernelgen/gradient_table.h"
#include "kernelgen/kernel_source.h"
#include "kernelgen/layer_view.h"
#include "kernelgen/reference_orbit.h"

namespace spirelle {

struct RenderEngine::OpenClState {
    cl::Device device;
    cl::Context context;
    cl::CommandQueue queue;
    cl::Program program;
    cl::Kernel render_scene;
    cl::Kernel imaging;
    cl::Buffer accumulation;
    cl::Buffer output;
    cl::Buffer gradient;
    cl::Buffer layer_view;
    cl::Buffer orbits;
    cl::Buffer layer_accumulation;  // allocated only while layer images are asked for
    // What the gradient and layer view buffers hold, so that a prepare
    // writes them only when the Scene changed them.
    std::vector<uint8_t> gradient_bytes;
    std::vector<uint8_t> layer_view_bytes;
    std::string orbit_key;  // what the orbits on the device were computed for
    int buffer_width = 0;
    int buffer_height = 0;
    int precision = 0;                            // 1 double, 0 single
    bool fp64 = false;                            // the device has double precision
    DeviceDoubles doubles = DeviceDoubles::none;  // and how fast it is
    bool automatic = false;  // the device was chosen for the automatic precision
    bool cpu = false;
    int wide_lanes = 1;  // lanes of a wide program for this device and precision
    std::string source;
    int lanes = 1;  // pixels per work item of the program built from source
    // False after a device change until a build succeeds in the new
    // context, so that the next prepare builds even when the text equals
    // the last one built.
    bool program_current = false;
    std::string requested_device_name;
    std::string device_name;
    int tiles_per_batch = 1;
    int tile_exponent_measured = -1;
    double time_per_pixel = 0;  // nanoseconds per pixel and pass
};

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs an engine step, reporting a failed OpenCL call as a runtime error.
template <typename Step>
auto checked(Step step) {
    try {
        return step();
    } catch (const cl::Error& e) {
        throw cl_failure(e);
    }
}

// The kernels index pixels with an int, and a buffer must fit the device's
// largest allocation; a scene that breaks either is refused up front
// instead of failing somewhere inside the driver.
void check_image_fits(const cl::Device& device, int width, int height) {
    if (width < 1 || height < 1) {
        throw std::runtime_error("image size " + std::to_string(width) + " x " +
                                 std::to_string(height) + " is empty");
    }
    uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (pixels > static_cast<uint64_t>(std::numeric_limits<int>::max())) {
        throw std::runtime_error("image " + size + " has more pixels than the kernels can address");
    }
    uint64_t accumulation_bytes = pixels * 16;
    uint64_t max_alloc = device.getInfo<CL_DEVICE_MAX_MEM_ALLOC_SIZE>();
    uint64_t global_memory = device.getInfo<CL_DEVICE_GLOBAL_MEM_SIZE>();
    if (accumulation_bytes > max_alloc || accumulation_bytes + pixels * 4 > global_memory) {
        throw std::runtime_error("image " + size + " needs " +
                                 std::to_string(accumulation_bytes + pixels * 4) +
                                 " bytes of image buffers, more than the device can allocate (" +
                                 std::to_string(max_alloc) + " bytes per buffer, " +
                                 std::to_string(global_memory) + " in all)");
    }
}

// Brings a read-only buffer to hold `bytes`, where `held` is what it holds
// now. Unchanged contents cost nothing; a new size creates a new buffer.
// Returns whether anything was written.
bool refresh_read_only(const cl::Context& context, const cl::CommandQueue& queue,
                       cl::Buffer& buffer, std::vector<uint8_t>& held, std::vector<uint8_t> bytes) {
    // A buffer may not be empty; a scene without layers never reads it.
    if (bytes.empty()) bytes.resize(16, 0);
    if (buffer() != nullptr && bytes == held) return false;
    if (buffer() != nullptr && bytes.size() == held.size()) {
        queue.enqueueWriteBuffer(buffer, CL_TRUE, 0, bytes.size(), bytes.data());
    } else {
        buffer = cl::Buffer(context, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, bytes.size(),
                            bytes.data());
    }
    held = std::move(bytes);
    return true;
}

// A scene that has to stay scalar says so once per process and construct,
// not on every edit or frame.
void note_scalar_program(const std::string& reason) {
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> lock(mutex);
    if (told.insert(reason).second) std::cerr << scalar_program_note(reason) << "\n";
}

// What the precision setting could not give a layer, once per process.
void note_deep_zoom(const std::string& note) {
    static std::mutex mutex;
    static std::set<std::string> told;
    std::lock_guard<std::mutex> lock(mutex);
    if (told.insert(note).second) std::cerr << note << "\n";
}

std::vector<uint8_t> bytes_of(const std::vector<float>& values) {
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    if (!bytes.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

}  // namespace

namespace {

KernelGenerator generator(ViewValues view_values, ProgramForm form, IterationSkipping skipping) {
    KernelGenerator g;
    g.source = [view_values, skipping](const Scene& scene) {
        return build_kernel_source(scene, view_values, skipping);
    };
    g.gradient_table = build_gradient_table;
    if (view_values == ViewValues::buffer) g.layer_views = layer_view_buffer;
    g.wide_source = [view_values, skipping](const Scene& scene, int lanes) {
        ProgramSource program = build_wide_kernel_source(scene, view_values, lanes, skipping);
        return ProgramText{std::move(program.text), program.lanes,
                           std::move(program.scalar_reason)};
    };
    g.reference_orbits = [](const Scene& scene, const std::function<bool()>& give_way) {
        std::optional<std::vector<ReferenceOrbit>> orbits =
            compute_reference_orbits(scene, give_way);
        return orbits ? reference_orbit_buffer(*orbits) : std::vector<uint8_t>{};
    };
    g.reference_orbit_key = reference_orbit_key;
    g.layer_image_source = [view_values, skipping](const Scene& scene) {
        return build_kernel_source(scene, view_values, skipping, LayerImages::accumulate);
    };
    if (skipping == IterationSkipping::bilinear) {
        g.skip_tables = [](const Scene& scene, const std::vector<uint8_t>& orbits) {
            return with_skip_tables(scene, orbits);
        };
        g.reference_orbit_key = [](const Scene& scene) {
            return reference_orbit_key(scene) + skip_table_key(scene);
        };
    }
    g.form = form;
    return g;
}

}  // namespace

KernelGenerator default_kernel_generator(ProgramForm form, IterationSkipping skipping) {
    return generator(ViewValues::buffer, form, skipping);
}

KernelGenerator literal_view_kernel_generator(ProgramForm form, IterationSkipping skipping) {
    return generator(ViewValues::literals, form, skipping);
}

RenderEngine::RenderEngine() : RenderEngine(default_kernel_generator()) {}

RenderEngine::RenderEngine(KernelGenerator generator)
    : state_(std::make_unique<OpenClState>()), generator_(std::move(generator)) {}

RenderEngine::~RenderEngine() = default;

void RenderEngine::set_requested_device_name(const std::string& name) {
    state_->requested_device_name = name;
}

int RenderEngine::samples_per_pass() const {
    return 1 << std::clamp(scene_.pass_samples_log2, 0, 20);
}

int RenderEngine::tiles_per_batch() const { return state_->tiles_per_batch; }

const std::string& RenderEngine::device_name() const { return state_->device_name; }

void RenderEngine::require_ready(const char* operation) const {
    if (!ready_) throw std::runtime_error(std::string(operation) + ": the engine is not prepared");
}

// The gradient table and the view values, written only where they changed.
void RenderEngine::upload_tables() {
    OpenClState& s = *state_;
    report_.gradient_written = refresh_read_only(s.context, s.queue, s.gradient, s.gradient_bytes,
                                                 bytes_of(generator_.gradient_table(scene_)));
    if (generator_.layer_views) {
        refresh_read_only(s.context, s.queue, s.layer_view, s.layer_view_bytes,
                          generator_.layer_views(scene_));
    }
}

// The arguments of render_scene that stay fixed from pass to pass.
void RenderEngine::bind_render_arguments() {
    OpenClState& s = *state_;
    s.render_scene.setArg(0, s.accumulation);
    s.render_scene.setArg(1, scene_.width);
    s.render_scene.setArg(2, scene_.height);
    s.render_scene.setArg(4, s.gradient);
    s.render_scene.setArg(5, samples_per_pass());
    if (generator_.layer_views) s.render_scene.setArg(6, s.layer_view);
    cl_uint next = generator_.layer_views ? 7 : 6;
    if (has_perturbed_layer(scene_)) s.render_scene.setArg(next++, s.orbits);
    if (layer_images_) s.render_scene.setArg(next, s.layer_accumulation);
}

// The precision setting for the device. A forced precision chooses a
// device for it, as before; the automatic one takes the device that the
// automatic choice makes for single precision (the best GPU, not one picked
// for a double it may run slowly) and uses double where that device has it
// and the view needs it.
void RenderEngine::resolve_precision() {
    OpenClState& s = *state_;
    const bool renamed =
        !s.requested_device_name.empty() && s.requested_device_name != s.device_name;
    if (scene_.precision != kPrecisionAuto) {
        const int precision = scene_.precision == 1 ? 1 : 0;
        if (!initialized_ || renamed || s.automatic || precision != s.precision) {
            choose_device(precision == 1, false);
        }
        use_precision(precision);
        // A layer marked perturbed by hand keeps the mark in double, where
        // its differences live; single has no room for them.
        for (Layer& layer : scene_.layers) {
            layer.perturbed = layer.perturbed && precision == 1;
            report_.layer_arithmetic.push_back(layer.perturbed  ? "perturbation"
                                               : precision == 1 ? "double"
                                                                : "single");
        }
        return;
    }
    if (!initialized_ || renamed || !s.automatic) choose_device(false, true);
    const PrecisionChoice choice = choose_precision(scene_, s.doubles);
    apply_precision(scene_, choice);
    use_precision(scene_.precision);
    for (const std::string& note : choice.notes) note_deep_zoom(note);
    for (Arithmetic a : choice.layers) {
        const bool in_single = a == Arithmetic::perturbation && scene_.precision == 0;
        report_.layer_arithmetic.push_back(in_single ? "perturbation in single"
                                                     : arithmetic_name(a));
    }
}

// The program's arithmetic on the chosen device, and the lanes of a wide
// program in it.
void RenderEngine::use_precision(int precision) {
    OpenClState& s = *state_;
    s.precision = precision;
    s.wide_lanes =
        wide_lanes_for(precision == 1 ? s.device.getInfo<CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE>()
                                      : s.device.getInfo<CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT>());
}

// The reference orbits of the perturbed layers, computed only when what
// they depend on changed. False when `give_way` stopped the computation.
bool RenderEngine::upload_reference_orbits(const std::function<bool()>& give_way) {
    OpenClState& s = *state_;
    if (!has_perturbed_layer(scene_) || !generator_.reference_orbits) return true;
    std::string key = generator_.reference_orbit_key ? generator_.reference_orbit_key(scene_) : "";
    if (!key.empty() && scene_.precision == 0) key += "in single precision\n";
    if (s.orbits() != nullptr && !key.empty() && key == s.orbit_key) return true;
    Clock::time_point start = Clock::now();
    std::vector<uint8_t> bytes = generator_.reference_orbits(scene_, give_way);
    report_.orbit_seconds = seconds_since(start);
    if (bytes.empty()) return false;
    if (generator_.skip_tables) {
        start = Clock::now();
        bytes = generator_.skip_tables(scene_, bytes);
        report_.skip_table_seconds = seconds_since(start);
    }
    if (scene_.precision == 0) bytes = single_precision_orbits(bytes);
    std::vector<uint8_t> held;
    s.orbits = cl::Buffer();
    refresh_read_only(s.context, s.queue, s.orbits, held, std::move(bytes));
    s.orbit_key = std::move(key);
    return true;
}

// The tile size: measured once per device when automatic; the first batch
// size follows from it and the measured time per pixel.
void RenderEngine::choose_tile_size() {
    OpenClState& s = *state_;
    if (scene_.auto_tile_size) {
        if (s.tile_exponent_measured < 0) {
            Clock::time_point start = Clock::now();
            time_tile_kernel();
            report_.measure_seconds = seconds_since(start);
            report_.tile_size_measured = true;
        }
        scene_.tile_size_log2 = s.tile_exponent_measured;
    }
    s.tiles_per_batch = initial_tiles_per_batch(scene_.tile_size_log2, s.time_per_pixel);
}

bool RenderEngine::prepare(const Scene& scene, const std::function<bool()>& give_way) {
    return checked([&] {
        OpenClState& s = *state_;
        scene_ = scene;
        report_ = {};
        ready_ = false;
        resolve_precision();
        check_image_fits(s.device, scene_.width, scene_.height);
        bool reallocate = report_.device_chosen || scene_.width != s.buffer_width ||
                          scene_.height != s.buffer_height;

        if (scene_.auto_pass_samples) {
            bool unified = s.device.getInfo<CL_DEVICE_HOST_UNIFIED_MEMORY>() != CL_FALSE;
            scene_.pass_samples_log2 = auto_pass_samples_log2(scene_.sampling_level, unified);
        }

        Clock::time_point start = Clock::now();
        ProgramText program = generate_program();
        report_.generate_seconds = seconds_since(start);
        if (!s.program_current || program.text != s.source) build_program(program);
        report_.lanes = s.lanes;
        upload_tables();
        if (!upload_reference_orbits(give_way)) return false;
        if (reallocate) allocate_image_buffers();
        allocate_layer_buffer();
        bind_render_arguments();
        choose_tile_size();
        if (report_.program_built) {
            std::cout << "Config: " << samples_per_pass() << " samples/pass"
                      << (scene_.auto_pass_samples ? " (auto)" : "") << ", "
                      << tile_edge(scene_.tile_size_log2) << "px tiles"
                      << (scene_.auto_tile_size ? " (auto)" : "") << "\n"
                      << std::flush;
        }

        // Not waited for: the in-order queue clears before the next pass.
        s.queue.enqueueFillBuffer(s.accumulation, cl_uint{0}, 0,
                                  static_cast<size_t>(scene_.width) * scene_.height * 16);
        if (layer_images_ && layer_buffer_bytes() > 0) {
            s.queue.enqueueFillBuffer(s.layer_accumulation, cl_uint{0}, 0, layer_buffer_bytes());
        }
        initialized_ = true;
        ready_ = true;
        return true;
    });
}

ProgramText RenderEngine::generate_program() {
    const OpenClState& s = *state_;
    const ProgramForm form = generator_.form;
    if (layer_images_) {
        if (!generator_.layer_image_source)
            throw std::runtime_error("this program cannot accumulate layer images");
        return {generator_.layer_image_source(scene_), 1, ""};
    }
    const bool wide = generator_.wide_source &&
                      (form == ProgramForm::wide || (form == ProgramForm::automatic && s.cpu));
    if (!wide) return {generator_.source(scene_), 1, ""};
    ProgramText program = generator_.wide_source(scene_, s.wide_lanes);
    if (!program.scalar_reason.empty()) note_scalar_program(program.scalar_reason);
    return program;
}

// `automatic`: for the automatic precision, which then uses double where
// the device has it.
void RenderEngine::choose_device(bool fp64, bool automatic) {
    OpenClState& s = *state_;
    s.orbits = cl::Buffer();
    s.orbit_key.clear();
    cl::Device device = select_render_device(fp64, s.requested_device_name);
    cl::Context context(device);
    cl::CommandQueue queue = create_profiling_queue(context, device);
    s.device = device;
    s.context = context;
    s.queue = queue;
    s.automatic = automatic;
    s.fp64 = device.getInfo<CL_DEVICE_EXTENSIONS>().find("cl_khr_fp64") != std::string::npos;
    s.doubles = device_doubles(device);
    s.device_name = device.getInfo<CL_DEVICE_NAME>();
    s.cpu = (device.getInfo<CL_DEVICE_TYPE>() & CL_DEVICE_TYPE_CPU) != 0;
    // Everything built in the old context is useless now, even if the build
    // that follows fails and a later prepare finds size and text unchanged.
    s.program_current = false;
    s.gradient = cl::Buffer();
    s.layer_view = cl::Buffer();
    s.buffer_width = 0;
    s.buffer_height = 0;
    report_.device_chosen = true;
    std::cout << "Using device: " << s.device_name << "\n" << std::flush;
}

void RenderEngine::build_program(const ProgramText& program) {
    OpenClState& s = *state_;
    const std::string& text = program.text;
    Clock::time_point start = Clock::now();
    // A failed build keeps the last good kernels and the text they came
    // from, so a scene that goes back to that text needs no build.
    s.program = cl::Program(s.context, text);
    const std::string options = program_build_options(s.precision);
    try {
        s.program.build({s.device}, options.c_str());
    } catch (const cl::Error& e) {
        if (e.err() != CL_BUILD_PROGRAM_FAILURE) throw;
        throw std::runtime_error(explain_build_failure(
            scene_, text, s.program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(s.device)));
    }
    report_.build_seconds = seconds_since(start);
    s.render_scene = cl::Kernel(s.program, "render_scene");
    s.imaging = cl::Kernel(s.program, "imaging");
    s.source = text;
    s.lanes = program.lanes;
    s.program_current = true;
    s.tile_exponent_measured = -1;
    s.time_per_pixel = 0;
    report_.program_built = true;
}

void RenderEngine::allocate_image_buffers() {
    OpenClState& s = *state_;
    size_t pixels = static_cast<size_t>(scene_.width) * scene_.height;
    s.accumulation = cl::Buffer(s.context, CL_MEM_READ_WRITE, pixels * 16);
    s.output = cl::Buffer(s.context, CL_MEM_WRITE_ONLY, pixels * 4);
    s.buffer_width = scene_.width;
    s.buffer_height = scene_.height;
    report_.buffers_allocated = true;
}

size_t RenderEngine::layer_buffer_bytes() const {
    return static_cast<size_t>(scene_.width) * scene_.height * 16 * scene_.layers.size();
}

// The layer planes follow the image size and the number of layers; without
// layer images no memory is held for them.
void RenderEngine::allocate_layer_buffer() {
    OpenClState& s = *state_;
    if (!layer_images_) {
        s.layer_accumulation = cl::Buffer();
        return;
    }
    // A buffer may not be empty; a scene without layers never writes it.
    const size_t bytes = std::max<size_t>(layer_buffer_bytes(), 16);
    if (s.layer_accumulation() != nullptr && s.layer_accumulation.getInfo<CL_MEM_SIZE>() == bytes &&
        !report_.device_chosen) {
        return;
    }
    if (bytes > s.device.getInfo<CL_DEVICE_MAX_MEM_ALLOC_SIZE>()) {
        throw std::runtime_error("the layer images need " + std::to_string(bytes) +
                                 " bytes, more than the device can allocate in one buffer");
    }
    s.layer_accumulation = cl::Buffer(s.context, CL_MEM_READ_WRITE, bytes);
}

void RenderEngine::set_layer_images(bool on) {
    // The program and its arguments change, so passes wait for a prepare.
    if (on != layer_images_) ready_ = false;
    layer_images_ = on;
}

bool RenderEngine::run_pass(int sample_base, const std::function<bool()>& give_way) {
    require_ready("run_pass");
    return checked([&] {
        OpenClState& s = *state_;
        const int width = scene_.width, height = scene_.height;
        // A tile holds whole runs of a wide program's pixels.
        const int edge = std::max(tile_edge(scene_.tile_size_log2), s.lanes);
        const int total = tile_grid(width, height, edge).total();
        s.render_scene.setArg(3, sample_base);
        int waiting = 0;
        // 64-bit positions: the last tile may end beyond INT_MAX for huge tiles.
        for (int64_t y = 0; y < height; y += edge) {
            for (int64_t x = 0; x < width; x += edge) {
                TileRange columns = tile_columns(width, static_cast<int>(x), edge, s.lanes);
                cl::NDRange offset(columns.offset, static_cast<size_t>(y));
                cl::NDRange global(columns.extent,
                                   tile_global_extent(height, static_cast<int>(y), edge));
                s.queue.enqueueNDRangeKernel(s.render_scene, offset, global,
                                             cl::NDRange(columns.local, kLocalSize));
                if (++waiting < s.tiles_per_batch) continue;
                Clock::time_point start = Clock::now();
                s.queue.finish();
                int64_t elapsed_us =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start)
                        .count();
                s.tiles_per_batch =
                    adapt_tiles_per_batch(s.tiles_per_batch, waiting, elapsed_us, total);
                waiting = 0;
                if (give_way && give_way()) {
                    ready_ = false;
                    return false;
                }
            }
        }
        if (waiting > 0) s.queue.finish();
        return true;
    });
}

void RenderEngine::measure_tile_size() {
    require_ready("measure_tile_size");
    checked([&] { time_tile_kernel(); });
}

void RenderEngine::time_tile_kernel() {
    OpenClState& s = *state_;
    s.render_scene.setArg(3, 0);
    double shortest = std::numeric_limits<double>::max();
    for (int run = 0; run < 2; ++run) {
        cl::Event done;
        TileRange columns = tile_columns(kMeasureEdge, 0, kMeasureEdge, s.lanes);
        s.queue.enqueueNDRangeKernel(s.render_scene, cl::NullRange,
                                     cl::NDRange(columns.extent, kMeasureEdge),
                                     cl::NDRange(columns.local, kLocalSize), nullptr, &done);
        done.wait();
        cl_ulong begin = done.getProfilingInfo<CL_PROFILING_COMMAND_START>();
        cl_ulong end = done.getProfilingInfo<CL_PROFILING_COMMAND_END>();
        shortest = std::min(shortest, static_cast<double>(end) - static_cast<double>(begin));
    }
    s.time_per_pixel = shortest / (kMeasureEdge * kMeasureEdge);
    s.tile_exponent_measured = tile_exponent_for(s.time_per_pixel);
}

std::vector<uint8_t> RenderEngine::read_image(int total_samples, float exposure, float contrast) {
    require_ready("read_image");
    return checked([&] {
        OpenClState& s = *state_;
        const int width = scene_.width, height = scene_.height;
        s.imaging.setArg(0, s.accumulation);
        s.imaging.setArg(1, s.output);
        s.imaging.setArg(2, width);
        s.imaging.setArg(3, height);
        s.imaging.setArg(4, inverse_samples(total_samples));
        s.imaging.setArg(5, exposure);
        s.imaging.setArg(6, contrast);
        s.queue.enqueueNDRangeKernel(
            s.imaging, cl::NullRange,
            cl::NDRange(round_up_to_local(width), round_up_to_local(height)),
            cl::NDRange(kLocalSize, kLocalSize));
        s.queue.finish();
        std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
        s.queue.enqueueReadBuffer(s.output, CL_TRUE, 0, pixels.size(), pixels.data());
        return pixels;
    });
}

std::vector<float> RenderEngine::read_accumulation() {
    require_ready("read_accumulation");
    return checked([&] {
        OpenClState& s = *state_;
        std::vector<float> sums(static_cast<size_t>(scene_.width) * scene_.height * 4);
        s.queue.enqueueReadBuffer(s.accumulation, CL_TRUE, 0, sums.size() * sizeof(float),
                                  sums.data());
        return sums;
    });
}

std::vector<float> RenderEngine::read_layer_accumulation() {
    require_ready("read_layer_accumulation");
    if (!layer_images_ || state_->layer_accumulation() == nullptr)
        throw std::runtime_error("read_layer_accumulation: layer images were not asked for");
    return checked([&] {
        OpenClState& s = *state_;
        std::vector<float> sums(layer_buffer_bytes() / sizeof(float));
        if (!sums.empty()) {
            s.queue.enqueueReadBuffer(s.layer_accumulation, CL_TRUE, 0, sums.size() * sizeof(float),
                                      sums.data());
        }
        return sums;
    });
}

}  // namespace spirelle
