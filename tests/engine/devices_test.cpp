/*
 * Checks how the engine picks an OpenCL device and judges its doubles. Vendor names rank
 * platforms, `choose_device` weighs the request, fp64 support and that rank, and
 * `first_capable_device` also accepts CPUs. Platform version text gives a major number, and on a
 * real CPU device the doubles decision is checked along with its override through
 * `SPIRELLE_DEVICE_DOUBLES`.
 */
#include "engine/devices.h"

#include <gtest/gtest.h>

#include "cpu_device.h"
#include "engine/command_queue.h"
#include "engine/device_doubles.h"

namespace spirelle {
namespace {

// NVIDIA names rank 0 and AMD or ATI names rank 1; anything else ranks 2. Matching is
// case-sensitive, so "nvidia corporation" ranks 2, as does "Advanced Micro Devices, Inc.", which
// starts with neither "AMD" nor "ATI".
TEST(VendorRank, PrefersNvidiaThenAmdAndMatchesCaseSensitively) {
    struct Case {
        const char* vendor;
        int rank;
    };
    const Case cases[] = {
        {"NVIDIA Corporation", 0},
        {"NVIDIA", 0},
        {"AMD Accelerated Parallel Processing", 1},
        {"ATI Technologies Inc.", 1},
        {"AMD", 1},
        {"nvidia corporation", 2},
        {"Advanced Micro Devices, Inc.", 2},
        {"The pocl project", 2},
        {"", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.vendor);
        EXPECT_EQ(vendor_rank(c.vendor), c.rank);
    }
}

// A device's name, its extension text and a GPU flag. kGpuDoubleInWord names fp64 only inside a
// longer word, and the cases count that as fp64.
const DeviceInfo kCpu{"Test CPU", "cl_khr_fp64 cl_khr_icd", false};
const DeviceInfo kGpuSingle{"Small GPU", "cl_khr_icd", true};
const DeviceInfo kGpuDouble{"Big GPU", "cl_khr_int64 cl_khr_fp64", true};
const DeviceInfo kGpuDoubleInWord{"Odd GPU", "cl_vendor_cl_khr_fp64_emulated", true};

// A request wins only if its device qualifies, and a device lacking fp64 fails when fp64 is asked
// for. Otherwise the best-ranked GPU is taken, by platform vendor and then loader order. CPUs are
// taken only by name, and nothing qualifying gives nullopt.
TEST(ChooseDevice, FollowsTheRequestThenTheBestGpu) {
    struct Case {
        const char* shows;
        std::vector<PlatformInfo> platforms;
        bool fp64;
        std::string requested;
        std::optional<DeviceIndex> chosen;
    };
    const Case cases[] = {
        {"no platforms, no device", {}, false, "", std::nullopt},
        {"a requested CPU is honoured",
         {{"Generic", {kCpu}}},
         false,
         "Test CPU",
         DeviceIndex{0, 0}},
        {"the automatic choice ignores CPUs", {{"Generic", {kCpu}}}, false, "", std::nullopt},
        {"an unknown name falls back to the first GPU",
         {{"Generic", {kCpu, kGpuSingle}}},
         false,
         "Missing",
         DeviceIndex{0, 1}},
        {"a requested GPU without fp64 yields to an fp64 GPU",
         {{"Generic", {kGpuSingle}}, {"Other", {kGpuDouble}}},
         true,
         "Small GPU",
         DeviceIndex{1, 0}},
        {"NVIDIA wins over AMD whatever the loader order",
         {{"AMD Accelerated Parallel Processing", {kGpuSingle}},
          {"NVIDIA Corporation", {kGpuDouble}}},
         false,
         "",
         DeviceIndex{1, 0}},
        {"a lower-case vendor keeps loader order",
         {{"Generic", {kGpuSingle}}, {"nvidia", {kGpuDouble}}},
         false,
         "",
         DeviceIndex{0, 0}},
        {"fp64 inside a longer word counts",
         {{"Generic", {kGpuSingle, kGpuDoubleInWord}}},
         true,
         "",
         DeviceIndex{0, 1}},
        {"no fp64 GPU means no device", {{"Generic", {kGpuSingle, kCpu}}}, true, "", std::nullopt},
        {"a later device of the requested name may qualify",
         {{"Generic", {kGpuSingle}}, {"Other", {{"Small GPU", "cl_khr_fp64", true}}}},
         true,
         "Small GPU",
         DeviceIndex{1, 0}},
        {"an empty platform is passed over",
         {{"NVIDIA Corporation", {}}, {"Generic", {kGpuSingle}}},
         false,
         "",
         DeviceIndex{1, 0}},
    };
    // The expected DeviceIndex is {platform, device}, e.g. {1, 0} is the first device of the
    // second platform.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        EXPECT_EQ(choose_device(c.platforms, c.fp64, c.requested), c.chosen);
    }
}

// Without fp64 the first device of any type wins ({0, 0}); with fp64 the pocl CPU on platform 1 is
// the only one.
TEST(FirstCapableDevice, TakesAnyTypeForHeadlessFallback) {
    std::vector<PlatformInfo> cpu_only{{"Generic", {kGpuSingle}}, {"The pocl project", {kCpu}}};
    EXPECT_EQ(first_capable_device(cpu_only, false), (DeviceIndex{0, 0}));
    EXPECT_EQ(first_capable_device(cpu_only, true), (DeviceIndex{1, 0}));
    EXPECT_EQ(first_capable_device({{"Generic", {kGpuSingle}}}, true), std::nullopt);
}

// The number after "OpenCL " is returned, and text without one gives 0.
TEST(PlatformVersion, ReadsTheMajorNumber) {
    EXPECT_EQ(platform_major_version("OpenCL 3.0 PoCL 3.1"), 3);
    EXPECT_EQ(platform_major_version("OpenCL 1.2 CUDA 12.2"), 1);
    EXPECT_EQ(platform_major_version("OpenCL 2.1 AMD-APP"), 2);
    EXPECT_EQ(platform_major_version("garbage"), 0);
}

// The CPU device's doubles are fast by rule, and the probe that decides for
// other devices runs there too; the environment overrides the decision.
TEST(DeviceDoubles, CpuDevicesAreFastAndTheEnvironmentOverrides) {
    const std::string name = testing::cpu_device_name();
    if (name.empty()) GTEST_SKIP() << "no OpenCL CPU device";
    const cl::Device device = select_device(false, name);
    EXPECT_EQ(device_doubles(device), DeviceDoubles::fast);
    // The bounds are wide because the ratio comes from timing on a loaded machine.
    const double ratio = double_time_ratio(device);
    EXPECT_GT(ratio, 0.1);
    EXPECT_LT(ratio, 50.0);

    for (auto [text, doubles] : {std::pair{"none", DeviceDoubles::none},
                                 {"slow", DeviceDoubles::slow},
                                 {"fast", DeviceDoubles::fast}}) {
        setenv("SPIRELLE_DEVICE_DOUBLES", text, 1);
        EXPECT_EQ(device_doubles(device), doubles) << text;
    }
    // Any value other than none, slow or fast throws, naming the accepted ones.
    setenv("SPIRELLE_DEVICE_DOUBLES", "half", 1);
    try {
        device_doubles(device);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "SPIRELLE_DEVICE_DOUBLES: expected none, slow or fast, not 'half'");
    }
    // Unsetting is needed because the last value, "half", would make every later device_doubles
    // call in the process throw.
    unsetenv("SPIRELLE_DEVICE_DOUBLES");
}

}  // namespace
}  // namespace spirelle
