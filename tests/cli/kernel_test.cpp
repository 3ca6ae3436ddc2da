// spirelle-cli kernel as a formula author runs it.
#include <gtest/gtest.h>

#include "cli/cli_runner.h"
#include "test_files.h"

namespace spirelle {
namespace {

using testing::run_cli;

// The demo scene is found through SPIRELLE_SOURCE_DIR, which is fixed at build time. Every case
// below depends on examples/demo.upr having exactly two parameter sets, as the "--set 5" failure
// message expects.
const std::string kDemo = std::string(SPIRELLE_SOURCE_DIR) + "/examples/demo.upr";

// This is a plain substring test. An empty part always counts as present, because find("") returns
// 0.
bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Each case appends its arguments to "kernel <demo>". The arguments start with a space, so the
// empty string of the first case gives the defaults. Every string in present must appear in the
// printed program, and no string in absent may.
TEST(KernelCommand, PrintsTheProgramOfTheChosenSet) {
    const struct {
        const char* name;
        std::string args;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    } cases[] = {
        {"defaults: first set, single, no blue noise",
         "",
         {"typedef float real_t;", "// ----- Layer 1 -----", "__kernel void imaging("},
         {"blue_noise_0", "cl_khr_fp64"}},
        {"double precision",
         " --precision double",
         {"#pragma OPENCL EXTENSION cl_khr_fp64 : enable\ntypedef double real_t;"},
         {}},
        {"sampling level switches blue noise on",
         " --sampling-level 2",
         {"__constant uchar blue_noise_0[4096] = {"},
         {}},
        {"second set at a late frame", " --set 1 --frame 48", {"const int maxiter = 250;"}, {}},
        {"the wide form, sixteen lanes in single precision",
         " --program-form wide",
         {"typedef float16 realv_t;", "float4v_t eval_layer_0(intv_t gx, int gy,"},
         {"float4 eval_layer_0("}},
        {"the wide form, eight lanes in double precision",
         " --program-form wide --precision double",
         {"typedef double8 realv_t;"},
         {}},
        {"auto at the demo's shallow view is single",
         " --precision auto",
         {"typedef float real_t;"},
         {"ref_orbits"}},
    };
    for (const auto& c : cases) {
        // run_cli is called here without its second argument. The failure tests below pass true.
        testing::CliResult result = run_cli("kernel " + kDemo + c.args);
        // Each expectation streams the case name, so a failure says which case broke.
        EXPECT_EQ(result.status, 0) << c.name;
        for (const std::string& part : c.present) EXPECT_TRUE(contains(result.out, part)) << c.name;
        for (const std::string& part : c.absent) EXPECT_FALSE(contains(result.out, part)) << c.name;
    }
}

// A formula author reads the perturbed program of a deep view: the
// difference step derived from the formula, the reference orbit argument.
TEST(KernelCommand, ShowsThePerturbedProgramOfADeepView) {
    // The deep scene comes from the benchmark scenes. At its view, --precision auto has to choose
    // double precision and the perturbed program.
    const std::string deep = std::string(SPIRELLE_SOURCE_DIR) + "/bench/scenes/deep.upr";
    for (const char* form : {"scalar", "wide"}) {
        SCOPED_TRACE(form);
        testing::CliResult result =
            run_cli("kernel " + deep + " --precision auto --program-form " + form);
        EXPECT_EQ(result.status, 0);
        // The fragments "_orbits" and "_dc" are matched loosely. They only require that the orbit
        // argument and the difference step appear somewhere in the output.
        for (const char* part : {"typedef double", "__global const real_t * ref_orbits", "_orbits",
                                 "diffabs", "_dc"}) {
            EXPECT_TRUE(contains(result.out, part)) << part;
        }
    }
}

// Each case here holds the whole command line, including the word "kernel". The status only has to
// be nonzero, and the message only has to occur somewhere in the output.
TEST(KernelCommand, FailsWithAMessage) {
    const struct {
        const char* name;
        std::string args;
        std::string message;
    } cases[] = {
        {"missing file", "kernel /nonexistent/x.upr", "parse: "},
        {"no such set", "kernel " + kDemo + " --set 5",
         "kernel: no parameter set 5 (the file has 2)"},
        {"unknown precision", "kernel " + kDemo + " --precision half", "precision"},
        {"unknown program form", "kernel " + kDemo + " --program-form vector", "program-form"},
    };
    for (const auto& c : cases) {
        testing::CliResult result = run_cli(c.args, true);
        EXPECT_NE(result.status, 0) << c.name;
        EXPECT_TRUE(contains(result.out, c.message)) << c.name << ": " << result.out;
    }
}

// A formula with an error has no program: the error is reported at the
// formula's line, as a render reports it, and nothing aborts.
TEST(KernelCommand, ReportsAFormulaErrorAtItsLine) {
    testing::TempDir dir;
    const std::string scene =
        dir.write("oops.upr",
                  "Oops {\nfractal:\n  width=8 height=8\nlayer:\n  opacity=100\nformula:\n"
                  "  maxiter=10 filename=Mine.ufm entry=Oops\n}\n\n"
                  "Mine.ufm:Oops {\nloop:\n  z = z^2 + c\n  z = foo(z)\nbailout:\n  |z| < 4\n}\n");
    for (const char* form : {"scalar", "wide"}) {
        testing::CliResult result =
            run_cli("kernel " + scene + " --program-form " + std::string(form), true);
        // The status must be exactly 1, and the output must match in full. Any extra line fails
        // the test. In the echoed line "      z = foo(z)", the caret's ten spaces put it at column
        // 10, under the 'f' of foo.
        EXPECT_EQ(result.status, 1) << form;
        EXPECT_EQ(result.out,
                  "kernel: Mine.ufm:Oops, loop line 2: unknown function 'foo'\n"
                  "      z = foo(z)\n"
                  "          ^\n")
            << form;
    }
}

}  // namespace
}  // namespace spirelle
