// Building programs for spirelle-cli check (see program_check.h).
#include "engine/program_check.h"

#include <map>
#include <utility>

#include "engine/devices.h"
#include "engine/opencl.h"
#include "engine/schedule.h"

namespace spirelle {

// One device and context for the checker's whole life; every build reuses them.
struct ProgramChecker::State {
    cl::Device device;
    cl::Context context;
    std::string name;
    bool fp64 = false;
    // (text, precision) -> the log of its failed build, or nullopt
    std::map<std::pair<std::string, int>, std::optional<std::string>> built;
};

ProgramChecker::ProgramChecker(const std::string& device_name) : state_(std::make_unique<State>()) {
    // A device with double precision is asked for first; if that selection throws a runtime error,
    // the same name is tried without it. Other exceptions propagate.
    try {
        state_->device = select_render_device(true, device_name);
    } catch (const std::runtime_error&) {
        state_->device = select_render_device(false, device_name);
    }
    state_->context = cl::Context(state_->device);
    state_->name = state_->device.getInfo<CL_DEVICE_NAME>();
    state_->fp64 =
        state_->device.getInfo<CL_DEVICE_EXTENSIONS>().find("cl_khr_fp64") != std::string::npos;
}

ProgramChecker::~ProgramChecker() = default;

const std::string& ProgramChecker::device_name() const { return state_->name; }

bool ProgramChecker::fp64() const { return state_->fp64; }

int ProgramChecker::wide_lanes(int precision) const {
    const cl::Device& device = state_->device;
    // Any precision other than 1 reads the float width.
    return wide_lanes_for(precision == 1
                              ? device.getInfo<CL_DEVICE_PREFERRED_VECTOR_WIDTH_DOUBLE>()
                              : device.getInfo<CL_DEVICE_PREFERRED_VECTOR_WIDTH_FLOAT>());
}

std::optional<std::string> ProgramChecker::build(const std::string& text, int precision) {
    auto key = std::make_pair(text, precision);
    // A known (text, precision) pair returns its stored result, a failure log included, without
    // building again. Precision is part of the key because it changes the build options.
    if (auto known = state_->built.find(key); known != state_->built.end()) return known->second;
    const std::string options = program_build_options(precision);
    cl::Program program(state_->context, text);
    std::optional<std::string> log;
    try {
        program.build({state_->device}, options.c_str());
    } catch (const cl::Error& e) {
        // Only a failed compile counts as a fault of the formula and comes back as a log. Any
        // other error is thrown as a runtime error naming the call and is not cached.
        if (e.err() != CL_BUILD_PROGRAM_FAILURE) throw cl_failure(e);
        log = program.getBuildInfo<CL_PROGRAM_BUILD_LOG>(state_->device);
    }
    // Successes (nullopt) and failure logs are both cached.
    state_->built.emplace(std::move(key), log);
    return log;
}

}  // namespace spirelle
