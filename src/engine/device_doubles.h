// How fast a device computes in double precision, which decides whether the
// automatic precision renders deep views with double or with single
// differences.
#pragma once

#include <string>

#include "engine/opencl.h"
#include "kernelgen/arithmetic.h"

namespace spirelle {

// Above this many times the time of the same work in single precision a
// device counts as slow at double (most consumer GPUs run doubles at 1/16
// to 1/64 of their float rate; CPUs at 1/2).
constexpr double kSlowDoubleRatio = 4.0;

// The device's double precision:
// - none without cl_khr_fp64,
// - fast on CPU devices,
// - on any other device, by measurement: chains of multiply-adds in double
//   against the same in float (double_time_ratio), slow above
//   kSlowDoubleRatio. Measured once per device name in a process.
// SPIRELLE_DEVICE_DOUBLES=none|slow|fast in the environment overrides all
// of it (to render a device's deep views as another device would); any
// other value throws.
DeviceDoubles device_doubles(const cl::Device& device);

// The time of a double multiply-add chain over that of the float one on the
// device (about 1 to 2 on CPUs). Throws a runtime error naming the OpenCL
// call that failed.
double double_time_ratio(const cl::Device& device);

// "none", "slow", "fast".
const char* device_doubles_name(DeviceDoubles doubles);

}  // namespace spirelle
