// Saving one set into a file must leave every other byte as it was, find the
// right block however the file is written, and never leave a damaged file.
#include "scenefile/save.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "scenefile/reader.h"
#include "test_files.h"

namespace spirelle {
namespace {

using spirelle::testing::TempDir;

// The replacement every case writes ends in LF, yet the CRLF case expects CRLF endings and the
// indented case expects the two leading blanks kept, so the new block takes on the line ends and
// indentation of the block it replaces.
const char* const kNewBlock = "Fresh {\nfractal:\n  width=7 height=5\n}\n";

// set_index counts only sets and never formula entries such as F.ufm:E. Both -1 and an index past
// the last set append the new block.
struct ReplaceCase {
    const char* what;
    std::string file;
    int set_index;
    std::string expected;
};

// The new block takes over the old block's trailing line end, so a block that ended without one,
// because it closed at the end of the file or never closed, leaves a result without one. Appending
// ends the file's last line and then adds one blank line, as "A {\n}" and "A {\n}\n" both show,
// except in an empty file.
TEST(ReplaceParameterSet, ReplacesOnlyTheChosenBlock) {
    const ReplaceCase cases[] = {
        {"first of two, comments kept",
         "; a comment\nA {\nfractal:\n width=1\n}\n; between\nB {\n}\n", 0,
         "; a comment\nFresh {\nfractal:\n  width=7 height=5\n}\n; between\nB {\n}\n"},
        {"second set after an entry", "A {\n}\nF.ufm:E {\n init: }\nB {\n x }\ntrailing\n", 1,
         "A {\n}\nF.ufm:E {\n init: }\nFresh {\nfractal:\n  width=7 height=5\n}\ntrailing\n"},
        {"CRLF line ends", "A {\r\nfractal:\r\n}\r\nB {\r\n}\r\n", 0,
         "Fresh {\r\nfractal:\r\n  width=7 height=5\r\n}\r\nB {\r\n}\r\n"},
        {"braces in comments and quotes", "A {\n; }\n x=\"}\"\n}\nB {\n}\n", 1,
         "A {\n; }\n x=\"}\"\n}\nFresh {\nfractal:\n  width=7 height=5\n}\n"},
        {"continued lines before the block", "A {\n x=1\\\n   2 }\n\nB {\n}", 1,
         "A {\n x=1\\\n   2 }\n\nFresh {\nfractal:\n  width=7 height=5\n}"},
        {"indented name on the brace line", "  A   {\n}\n", 0,
         "  Fresh {\nfractal:\n  width=7 height=5\n}\n"},
        {"block never closed", "A {\n}\nB {\n x=1\n", 1,
         "A {\n}\nFresh {\nfractal:\n  width=7 height=5\n}"},
        {"a new set is appended", "A {\n}", -1,
         "A {\n}\n\nFresh {\nfractal:\n  width=7 height=5\n}\n"},
        {"an index past the last set appends", "A {\n}\n", 3,
         "A {\n}\n\nFresh {\nfractal:\n  width=7 height=5\n}\n"},
        {"into an empty file", "", -1, "Fresh {\nfractal:\n  width=7 height=5\n}\n"},
    };
    for (const ReplaceCase& c : cases) {
        // The case's what string labels any mismatch in the output.
        EXPECT_EQ(replace_parameter_set(c.file, c.set_index, kNewBlock), c.expected) << c.what;
    }
}

TEST(ReplaceParameterSet, TheSavedFileReadsBackWithTheNewSetInItsPlace) {
    TempDir dir;
    std::string original =
        "; three sets and an entry\r\nOne {\r\nfractal:\r\n  width=10 height=10\r\n}\r\n"
        "Two {\r\nfractal:\r\n  width=20 height=20\r\n}\r\nX.ufm:Y {\r\ninit:\r\n}\r\n"
        "Three {\r\nfractal:\r\n  width=30 \\\r\n     height=30\r\n}\r\n";
    // Index 1 picks Two, the second set, because the entry X.ufm:Y between Two and Three is not
    // counted as a set.
    std::string saved = replace_parameter_set(original, 1, kNewBlock);
    // Reading the result back checks that the CRLF endings and the continued width line in Three
    // still parse after the edit.
    std::vector<Scene> sets = load_parameter_text(saved, dir.path());
    ASSERT_EQ(sets.size(), 3u);
    EXPECT_EQ(sets[0].name, "One");
    EXPECT_EQ(sets[1].name, "Fresh");
    EXPECT_EQ(sets[1].width, 7);
    EXPECT_EQ(sets[2].height, 30);
}

std::string read_all(const std::string& path) {
    // Binary mode returns CR bytes exactly as written.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(WriteFileAtomically, ReplacesTheFileAndKeepsItsMode) {
    TempDir dir;
    std::string path = dir.write("scene.upr", "old");
    // The mode 0640 is set first so that keeping it shows up in the check below.
    chmod(path.c_str(), 0640);
    write_file_atomically(path, "new text");
    EXPECT_EQ(read_all(path), "new text");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Only scene.upr may be in the folder afterwards, so no temporary file is left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST(WriteFileAtomically, WritesThroughALinkAndKeepsTheLink) {
    TempDir dir;
    std::string target = dir.write("real.upr", "old");
    std::string link = dir.path() + "/link.upr";
    // The link must survive, and the new text must land in its target instead of a regular file
    // taking the link's place.
    std::filesystem::create_symlink(target, link);
    write_file_atomically(link, "new");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_all(target), "new");
}

TEST(WriteFileAtomically, FailsWithTheReasonAndLeavesNothing) {
    TempDir dir;
    std::string missing_dir = dir.path() + "/no/such/dir/scene.upr";
    try {
        write_file_atomically(missing_dir, "x");
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        // The message holds the path and the text of ENOENT.
        EXPECT_EQ(std::string(e.what()),
                  "cannot write " + missing_dir + ": No such file or directory");
    }
    std::filesystem::create_directory(dir.path() + "/adir");
    // A path that names a directory must throw as well rather than replace the directory.
    EXPECT_THROW(write_file_atomically(dir.path() + "/adir", "x"), std::runtime_error);
    // After both failures only adir is in the folder, so neither failed write left a partial file
    // behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

}  // namespace
}  // namespace spirelle
