// The probe runs one kernel of independent multiply-add chains in float and
// the same in double, several times, and compares the fastest runs: long
// enough (a few milliseconds) that launch costs do not decide it, short
// enough to go unnoticed when the device is chosen.
#include "engine/device_doubles.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace spirelle {
namespace {

// Both kernels come from one macro, so they differ only in element type; each work item runs four
// independent fma chains so their latencies overlap and the time reflects throughput, and the sum
// is written out so the work is kept.
const char* const kProbeSource = R"CL(
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
#define CHAINS(T, NAME)                                                        \
__kernel void NAME(__global T * out, int n) {                                  \
    const T g = (T)get_global_id(0) * (T)1e-7;                                 \
    T a = g, b = g + (T)0.25, c = g + (T)0.5, d = g + (T)0.75;                 \
    for (int i = 0; i < n; i++) {                                              \
        a = fma(a, (T)0.999, (T)0.001); b = fma(b, (T)0.999, (T)0.001);        \
        c = fma(c, (T)0.999, (T)0.001); d = fma(d, (T)0.999, (T)0.001);        \
    }                                                                          \
    out[get_global_id(0)] = a + b + c + d;                                     \
}
CHAINS(float, chains_float)
CHAINS(double, chains_double)
)CL";

// Four runs, the first discarded as warm-up, so the result is the smallest of three; finish()
// makes each timing include the kernel's execution, not just its enqueue.
double fastest_run(cl::CommandQueue& queue, cl::Kernel& kernel, std::size_t items) {
    double best = 1e300;
    for (int run = 0; run < 4; ++run) {
        const auto start = std::chrono::steady_clock::now();
        queue.enqueueNDRangeKernel(kernel, cl::NullRange, cl::NDRange(items), cl::NullRange);
        queue.finish();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        if (run > 0) best = std::min(best, took.count());  // the first one warms up
    }
    return best;
}

// Unset or empty means no override; any other value than the three names throws, quoting at most
// 40 characters of it.
std::optional<DeviceDoubles> from_environment() {
    const char* text = std::getenv("SPIRELLE_DEVICE_DOUBLES");
    if (text == nullptr || *text == '\0') return std::nullopt;
    const std::string_view value(text);
    if (value == "none") return DeviceDoubles::none;
    if (value == "slow") return DeviceDoubles::slow;
    if (value == "fast") return DeviceDoubles::fast;
    throw std::runtime_error("SPIRELLE_DEVICE_DOUBLES: expected none, slow or fast, not '" +
                             std::string(value.substr(0, 40)) + "'");
}

}  // namespace

const char* device_doubles_name(DeviceDoubles doubles) {
    switch (doubles) {
        case DeviceDoubles::none:
            return "none";
        case DeviceDoubles::slow:
            return "slow";
        case DeviceDoubles::fast:
            return "fast";
    }
    // Reached only for a value outside the three enumerators.
    return "none";
}

double double_time_ratio(const cl::Device& device) {
    try {
        cl::Context context(device);
        cl::CommandQueue queue(context, device);
        cl::Program program(context, kProbeSource);
        program.build({device});
        const std::size_t units = device.getInfo<CL_DEVICE_MAX_COMPUTE_UNITS>();
        // Scales the launch with the device, e.g. 20 compute units give 20 × 1024 = 20480 items;
        // more than 256 units are counted as 256.
        const std::size_t items = std::clamp<std::size_t>(units, 1, 256) * 1024;
        // Sized for doubles, so the same buffer serves the float kernel too.
        cl::Buffer out(context, CL_MEM_WRITE_ONLY, items * sizeof(double));
        double seconds[2] = {0, 0};
        const char* names[2] = {"chains_float", "chains_double"};
        for (int k = 0; k < 2; ++k) {
            cl::Kernel kernel(program, names[k]);
            kernel.setArg(0, out);
            // Each chain does 2048 multiply-adds per item.
            kernel.setArg(1, 2048);
            seconds[k] = fastest_run(queue, kernel, items);
        }
        // Double time over float time, e.g. 0.012 s / 0.003 s = 4; the 1e-9 floor keeps a
        // near-zero float time from dividing by zero.
        return seconds[1] / std::max(seconds[0], 1e-9);
    } catch (const cl::Error& e) {
        throw cl_failure(e);
    }
}

// An environment override wins outright, even over a missing fp64 extension; CPU devices count as
// fast without probing.
DeviceDoubles device_doubles(const cl::Device& device) {
    if (std::optional<DeviceDoubles> forced = from_environment()) return *forced;
    if (device.getInfo<CL_DEVICE_EXTENSIONS>().find("cl_khr_fp64") == std::string::npos) {
        return DeviceDoubles::none;
    }
    if ((device.getInfo<CL_DEVICE_TYPE>() & CL_DEVICE_TYPE_CPU) != 0) return DeviceDoubles::fast;
    static std::mutex mutex;
    static std::map<std::string, DeviceDoubles> measured;
    const std::string name = device.getInfo<CL_DEVICE_NAME>();
    // The lock is held through the probe, so concurrent callers for the same device name wait and
    // the probe runs once per name for the whole process.
    std::lock_guard<std::mutex> lock(mutex);
    auto found = measured.find(name);
    if (found != measured.end()) return found->second;
    DeviceDoubles doubles = DeviceDoubles::fast;
    try {
        doubles = double_time_ratio(device) > kSlowDoubleRatio ? DeviceDoubles::slow
                                                               : DeviceDoubles::fast;
    } catch (const std::exception&) {
        // A device that cannot run the probe renders as it always has.
    }
    // A failed probe is cached as fast too, so it is not retried.
    measured.emplace(name, doubles);
    return doubles;
}

}  // namespace spirelle
