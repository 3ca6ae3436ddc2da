// spirelle-cli extract end to end: the written file holds the one set, reads
// back to it, and a failure leaves nothing behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "cli/cli_runner.h"
#include "scenefile/reader.h"
#include "test_files.h"

namespace spirelle {
namespace {

namespace fs = std::filesystem;
using spirelle::testing::run_cli;
using spirelle::testing::TempDir;

const std::string kGallery = std::string(SPIRELLE_SOURCE_DIR) + "/examples/gallery.upr";

// Counts the entries in a folder. The tests use it to show that extract leaves no file beyond the
// one it was asked to write.
size_t file_count(const std::string& dir) {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ExtractCommand, WritesTheSetAloneAndWithItsFormulas) {
    // Unsetting the variable keeps the caller's environment out of how the extracted sets resolve.
    unsetenv("SPIRELLE_FORMULAS");
    const std::vector<Scene> sets = load_parameter_file(kGallery);
    ASSERT_GE(sets.size(), 2u);
    TempDir out;
    // Without formulas the set resolves where the gallery's formula files are.
    TempDir copy;
    // The formula folder is copied next to the output, so a set written without its formulas can
    // still be read back and compared with sets[1].
    fs::copy(std::string(SPIRELLE_SOURCE_DIR) + "/examples/formulas", copy.path() + "/formulas");
    const std::string beside = copy.path() + "/lanterns.upr";
    auto result = run_cli("extract " + kGallery + " --set 1 -o " + beside, true);
    ASSERT_EQ(result.status, 0) << result.out;
    std::vector<Scene> alone = load_parameter_file(beside);
    ASSERT_EQ(alone.size(), 1u);
    EXPECT_EQ(alone[0], sets[1]);

    const std::string carried = out.path() + "/petals.upr";
    // Without --set the first set is taken; with --with-formulas the file carries its formulas, so
    // it rereads equal to sets[0] in a folder with no formula files.
    result = run_cli("extract " + kGallery + " --with-formulas -o " + carried, true);
    ASSERT_EQ(result.status, 0) << result.out;
    std::vector<Scene> reread = load_parameter_file(carried);
    ASSERT_EQ(reread.size(), 1u);
    EXPECT_EQ(reread[0], sets[0]);
    // A count of 1 means only petals.upr exists in out, with nothing left over from writing it.
    EXPECT_EQ(file_count(out.path()), 1u) << "no temporary file is left";
}

TEST(ExtractCommand, FailuresSayWhyAndLeaveNoFile) {
    TempDir dir;
    const std::string missing_transform =
        dir.write("t.upr", "S {\nlayer:\ntransform:\nfilename=Gone.uxf entry=T\n}\n");
    const std::string out = dir.path() + "/out.upr";
    struct Case {
        const char* what;
        std::string args;
        std::string message;
    };
    // Every case must exit with 1, print exactly its message and write nothing. "unknown set" asks
    // for set 2 of a two-set gallery, whose last valid index is 1. The folder case ends the output
    // path in a slash.
    const Case cases[] = {
        {"unknown set", "extract " + kGallery + " --set 2 -o " + out,
         "extract: no set 2 in " + kGallery + " (it holds 2)\n"},
        {"unresolved entry", "extract " + missing_transform + " --with-formulas -o " + out,
         "extract: entry 'Gone.uxf:T' of layer 1 is not resolved\n"},
        {"missing folder", "extract " + kGallery + " -o " + dir.path() + "/no/such/x.upr",
         "extract: cannot write " + dir.path() + "/no/such/x.upr: No such file or directory\n"},
        {"folder as the output", "extract " + kGallery + " -o " + dir.path() + "/",
         "extract: cannot write " + dir.path() + "/: Is a directory\n"},
        {"unreadable input", "extract " + dir.path() + "/none.upr -o " + out,
         "parse: cannot open " + dir.path() + "/none.upr\n"},
    };
    for (const Case& c : cases) {
        auto result = run_cli(c.args, true);
        EXPECT_EQ(result.status, 1) << c.what;
        EXPECT_EQ(result.out, c.message) << c.what;
        // dir holds only t.upr, so a count of 1 shows that no out.upr, partial or complete, was
        // left behind.
        EXPECT_EQ(file_count(dir.path()), 1u) << c.what;
    }
    // Without --with-formulas the unresolved transform is only named.
    EXPECT_EQ(run_cli("extract " + missing_transform + " -o " + out).status, 0);
}

// The general help must mention extract, and the command's own help must mention --with-formulas.
TEST(ExtractCommand, IsListedInTheHelp) {
    auto result = run_cli("--help");
    EXPECT_NE(result.out.find("extract"), std::string::npos) << result.out;
    result = run_cli("extract --help");
    EXPECT_NE(result.out.find("--with-formulas"), std::string::npos) << result.out;
}

}  // namespace
}  // namespace spirelle
