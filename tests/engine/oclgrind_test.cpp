// The generated programs on Oclgrind's simulated device, which checks every
// memory access of every work item against the buffers it was given: deep
// views that read the reference orbits, and every example scene, in both
// program forms. Oclgrind interprets the program, so the images are tiny
// (8 x 6, one sample per pixel) and the deep views iterate little.
//
// ctest loads Oclgrind as the only OpenCL platform (OCL_ICD_VENDORS names
// its ICD library) and each case points Oclgrind's log (OCLGRIND_LOG) at a
// file of its own before it creates a context, for the engine in this
// process and for spirelle-cli started from here alike. Oclgrind writes only
// what it finds into that log, so a case passes when the log stays empty.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli_runner.h"
#include "cpu_device.h"
#include "direct_orbit.h"
#include "engine/devices.h"
#include "engine/render_engine.h"
#include "scenefile/reader.h"
#include "test_files.h"

namespace spirelle {
namespace {

const char* const kOclgrindDevice = "Oclgrind Simulator";

const std::string kDeepEntries = std::string(testing::kDeepQuadEntry) + R"(
Deep.ucl:Count {
final:
  #color = rgba(#numiter / 255, 0.5, 0.5, 1)
}
)";

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool oclgrind_present() {
    for (const PlatformInfo& platform : describe_platforms()) {
        for (const DeviceInfo& device : platform.devices) {
            if (device.name == kOclgrindDevice) return true;
        }
    }
    return false;
}

class Oclgrind : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!oclgrind_present()) GTEST_SKIP() << "Oclgrind is not an OpenCL platform here";
    }

    // Points Oclgrind at a fresh log for what the next context runs.
    std::string fresh_log(const std::string& name) {
        std::string path = dir_.path() + "/" + name + ".log";
        std::filesystem::remove(path);
        setenv("OCLGRIND_LOG", path.c_str(), 1);
        // A fault repeats in every work item; a few reports name it.
        setenv("OCLGRIND_MAX_ERRORS", "3", 1);
        return path;
    }

    testing::TempDir dir_;
};

const char* form_name(ProgramForm form) { return form == ProgramForm::wide ? "wide" : "scalar"; }

// Perturbed layers read the reference orbits through offsets the kernel
// computes from a table in the same buffer. Deep views, and a wide view
// whose reference escapes after a few steps while most of its samples never
// do, so that they run into the reference's end again and again.
TEST_F(Oclgrind, DeepViewsReadOnlyTheirBuffers) {
    struct View {
        const char* shows;
        const char* re;
        const char* im;
        const char* magn;
        int precision;
        bool force_perturbed;
    };
    const View views[] = {
        {"a view of a pre-periodic point at 1e30", "0", "1", "1e30", kPrecisionAuto, false},
        {"a view near the set's edge at 1e10, perturbed by hand", "-0.7443", "0.1083", "1e10", 1,
         true},
        {"a whole view about an escaping reference, perturbed by hand", "0.3", "0", "1", 1, true},
        {"a deep view whose samples skip to the end of a reference that escapes", "0", "1.0000001",
         "1e30", kPrecisionAuto, false},
        {"a deep view whose samples skip to maxiter", "0", "1", "1e60", kPrecisionAuto, false},
    };
    for (ProgramForm form : {ProgramForm::scalar, ProgramForm::wide}) {
        for (const View& v : views) {
            SCOPED_TRACE(std::string(v.shows) + ", " + form_name(form));
            std::ofstream(dir_.path() + "/deep.upr")
                << "Deep {\nfractal:\n  width=8 height=6\nlayer:\n  opacity=100\nmapping:\n"
                << "  center=" << v.re << "/" << v.im << " magn=" << v.magn
                << "\nformula:\n  maxiter=200 filename=Deep.ufm entry=Quad\n"
                   "inside:\n  transfer=none solid=4278190080\n"
                   "outside:\n  transfer=linear filename=Deep.ucl entry=Count\n"
                   "gradient:\n  index=0 color=255 index=200 color=65280\n}\n"
                << kDeepEntries;
            Scene scene = load_parameter_file(dir_.path() + "/deep.upr").front();
            scene.precision = v.precision;
            scene.layers[0].perturbed = v.force_perturbed;

            std::string log = fresh_log("deep");
            RenderEngine engine(default_kernel_generator(form));
            engine.set_requested_device_name(kOclgrindDevice);
            testing::prepare_quietly(engine, scene);
            engine.run_pass(0);
            EXPECT_EQ(engine.read_image(1, 1.0f, 1.0f).size(), 8u * 6u * 4u);
            EXPECT_EQ(engine.last_prepare().layer_arithmetic.at(0), "perturbation");
            EXPECT_EQ(read_text(log), "");
        }
    }
}

// Every example scene, the exercise of every statement and call form
// included (arrays among them), in both program forms. In double precision
// only: in single precision the programs lean on
// -cl-single-precision-constant to make their literals floats beside float
// vectors, and Oclgrind's compiler ignores that option (it types 1.0 as a
// double) and rejects them.
TEST_F(Oclgrind, ExampleScenesReadAndWriteOnlyTheirBuffers) {
    // Under the address sanitizer, the leak checker's tracer of a
    // spirelle-cli started from here can crash at exit while Oclgrind's
    // worker threads wind down ("Tracer caught signal 11"), which is not a
    // leak report; the command's leaks are checked by its own tests, so its
    // children here run without the leak check.
    if (const char* options = std::getenv("ASAN_OPTIONS")) {
        setenv("ASAN_OPTIONS", (std::string(options) + ":detect_leaks=0").c_str(), 1);
    }
    const std::string examples = std::string(SPIRELLE_SOURCE_DIR) + "/examples";
    int rendered = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(examples)) {
        if (entry.path().extension() != ".upr") continue;
        const std::string path = entry.path().string();
        const std::size_t sets = load_parameter_file(path).size();
        for (std::size_t set = 0; set < sets; ++set) {
            for (const char* form : {"scalar", "wide"}) {
                const std::string name =
                    entry.path().stem().string() + "-" + std::to_string(set) + "-" + form;
                SCOPED_TRACE(name);
                std::string log = fresh_log(name);
                auto result = testing::run_cli(
                    "render " + path + " --set " + std::to_string(set) +
                        " --size 8x6 --sampling-level 0 --precision double --program-form " + form +
                        " --device '" + kOclgrindDevice + "' -o " + dir_.path() + "/" + name +
                        ".png",
                    true);
                EXPECT_EQ(result.status, 0) << result.out;
                EXPECT_EQ(read_text(log), "");
                ++rendered;
            }
        }
    }
    EXPECT_GE(rendered, 10) << "five example sets in both forms";
}

}  // namespace
}  // namespace spirelle
