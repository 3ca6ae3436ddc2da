// spirelle-cli check end to end: every entry of a formula file translated and
// built on the machine's OpenCL device, one line each.
#include <gtest/gtest.h>

#include <string>

#include "cli/cli_runner.h"
#include "test_files.h"

namespace spirelle {
namespace {

using spirelle::testing::run_cli;
using spirelle::testing::TempDir;

// A translator error, a build error mapped back to the author's line, a
// sound entry and one the translator repairs with a warning.
const char* const kBrokenFormulas = R"(Unknown {
init:
  z = 0
loop:
  z = zap(z) + #pixel
bailout:
  |z| < 4
}

NeverAssigned {
init:
  z = 0
loop:
  ; q is never given a value
  z = z^2 + q + #pixel
bailout:
  |z| < 4
}

Sound {
init:
  z = 0
loop:
  z = z^2 + #pixel
bailout:
  |z| < 4
}

Unclosed {
init:
  z = 0
loop:
  z = z^2 + #pixel
  if |z| > 2
    z = z * 0.5
bailout:
  |z| < 4
}
)";

// A coloring entry that calls an unknown function in its final section; it is the fifth checked
// entry, and its expected report has no source excerpt.
const char* const kBrokenColoring = R"(Faded {
loop:
  float d = |z|
final:
  #index = fade(d, 2)
}
)";

// Checks both files in one run; status 1 means at least one entry failed. Each error names the
// file, entry, section and line within the section, then the source line with a caret under the
// column. Unclosed counts as ok and also prints a warning. Four formulas plus one coloring give
// the "2 of 5 ok" total. The OpenCL build log stays hidden without --verbose.
TEST(CheckCommand, ReportsEveryBrokenEntryAtItsLine) {
    TempDir dir;
    const std::string formulas = dir.write("Broken.ufm", kBrokenFormulas);
    const std::string coloring = dir.write("Broken.ucl", kBrokenColoring);
    auto result = run_cli("check " + formulas + " " + coloring);
    EXPECT_EQ(result.status, 1) << result.out;
    for (const char* expected : {
             "Broken.ufm:Unknown, loop line 1: unknown function 'zap'\n"
             "      z = zap(z) + #pixel\n"
             "          ^\n",
             "Broken.ufm:NeverAssigned, loop line 2: use of undeclared identifier 'q'\n"
             "      z = z^2 + q + #pixel\n"
             "                ^\n",
             "Broken.ufm:Sound: ok (",
             "Broken.ufm:Unclosed: ok (",
             "Broken.ufm:Unclosed, loop line 2: warning: 'if' without 'endif' is closed at the "
             "end of the section\n",
             "Broken.ucl:Faded, final line 1: unknown function 'fade'\n",
             "2 of 5 ok\n",
         }) {
        EXPECT_NE(result.out.find(expected), std::string::npos) << expected << "\n" << result.out;
    }
    EXPECT_EQ(result.out.find("OpenCL build log"), std::string::npos) << result.out;

    // --entry limits the check to one entry, and --verbose adds the OpenCL build log to the
    // failing entry's report.
    auto verbose = run_cli("check " + formulas + " --entry NeverAssigned --verbose");
    EXPECT_EQ(verbose.status, 1) << verbose.out;
    EXPECT_NE(verbose.out.find("OpenCL build log:\n"), std::string::npos) << verbose.out;

    auto sound = run_cli("check " + formulas + " --entry Sound");
    EXPECT_EQ(sound.status, 0) << sound.out;
    EXPECT_NE(sound.out.find("1 of 1 ok\n"), std::string::npos) << sound.out;

    // An --entry that matches nothing checks zero entries, which still ends with status 1.
    EXPECT_EQ(run_cli("check " + formulas + " --entry Missing").status, 1)
        << "checking nothing is no success";
}

// The shipped formula, coloring and transform files and both example scenes must all pass, 9
// entries in total, without a single warning.
TEST(CheckCommand, PassesTheExamples) {
    const std::string examples = std::string(SPIRELLE_SOURCE_DIR) + "/examples/";
    auto result = run_cli("check " + examples + "formulas/Gallery.ufm " + examples +
                          "formulas/Gallery.ucl " + examples + "formulas/Gallery.uxf " + examples +
                          "demo.upr " + examples + "gallery.upr");
    EXPECT_EQ(result.status, 0) << result.out;
    EXPECT_NE(result.out.find("9 of 9 ok\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("warning"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace spirelle
