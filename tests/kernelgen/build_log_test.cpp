// Build logs mapped back to the formula that wrote the failing line.
#include "kernelgen/build_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace spirelle {
namespace {

TEST(FirstBuildError, ReadsTheLogFormsOfTheCompilers) {
    struct Case {
        const char* name;
        const char* log;
        int line;
        int column;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"location first", "<source>:12:5: error: use of undeclared identifier 'q'\n", 12, 5,
         "use of undeclared identifier 'q'"},
        {"error first, path with colons",
         "warning: /x/a.cl:3:1: unused\nerror: /home/a:b/kcache/t.cl:546:31: use of undeclared "
         "identifier 'foo'; did you mean 'fmod'?\n",
         546, 31, "use of undeclared identifier 'foo'; did you mean 'fmod'?"},
        {"no location", "error: something broke\n", 0, 0, "error: something broke"},
    };
    for (const Case& c : cases) {
        BuildLogError error = first_build_error(c.log);
        EXPECT_EQ(error.line, c.line) << c.name;
        EXPECT_EQ(error.column, c.column) << c.name;
        EXPECT_EQ(error.message, c.message) << c.name;
    }
}

// One layer whose outside coloring Mine.ucl:Glow has the final section "#index = s * k". The
// programs below name its translated variables _oc_s and _oc_k.
Scene scene_with_coloring() {
    Scene scene;
    Layer layer;
    layer.formula.filename = "Mine.ufm";
    layer.formula.entry = "Plain";
    layer.formula.source = "loop:\n  z = z^2 + c\nbailout:\n  |z| < 4\n";
    layer.outside.filename = "Mine.ucl";
    layer.outside.entry = "Glow";
    layer.outside.source = "init:\n  float s = 0\nloop:\n  s = s + |z|\nfinal:\n  #index = s * k\n";
    scene.layers.push_back(layer);
    return scene;
}

TEST(ExplainBuildFailure, NamesTheFormulasLineAndKeepsTheLog) {
    const std::string program =
        "// ----- Layer 1 -----\n    // coloring\n    color_index = _oc_s * _oc_k;\n";
    const std::string log = "<source>:3:27: error: use of undeclared identifier '_oc_k'\n";
    EXPECT_EQ(explain_build_failure(scene_with_coloring(), program, log),
              "Mine.ucl:Glow, final line 1: use of undeclared identifier '_oc_k'\n"
              "      #index = s * k\n"
              "                   ^\n"
              "\nOpenCL build log:\n" +
                  log);
}

TEST(ExplainBuildFailure, QuotesTheGeneratedLineOutsideTheFormulas) {
    const std::string program = "kernel void k() {\n    undeclared_name = 1;\n}\n";
    const std::string log = "<source>:2:5: error: use of undeclared identifier 'undeclared_name'\n";
    // With no formula banner above the failing line, the program line itself is quoted, indented
    // four more spaces, with the caret at column 5.
    EXPECT_EQ(explain_build_failure(scene_with_coloring(), program, log),
              "OpenCL build error in program line 2: use of undeclared identifier "
              "'undeclared_name'\n"
              "        undeclared_name = 1;\n"
              "        ^\n"
              "\nOpenCL build log:\n" +
                  log);
    // A log without a location yields only the heading followed by the raw log.
    EXPECT_EQ(explain_build_failure(Scene{}, program, "it broke\n"),
              "OpenCL build error:\nit broke\n");
}

}  // namespace
}  // namespace spirelle
