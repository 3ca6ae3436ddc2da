// Save, Save as, Copy set and Paste set on the headless state: what reaches
// the disk, what stays as it was, and when the sets count as saved.
#include "app/keep_work.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "render_scenes.h"
#include "scenefile/reader.h"
#include "test_files.h"

namespace spirelle {
namespace {

using testing::kBoundaryScene;
using testing::kQuadEntry;
using testing::kScenes;
using testing::TempDir;

// Reads in binary mode, so CR bytes reach the comparisons exactly as written on disk.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Each LF becomes CRLF. A CR already in the text is kept, so "\r\n" would turn into "\r\r\n".
std::string with_crlf(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// A file as people keep them: comments before, between and after the sets,
// CRLF line ends, three sets, and the formula entry after the sets.
const std::string kKeptFile =
    with_crlf("; the garden\n" + kScenes +
              "; a note between the sets\n\nThird {\nfractal:\n"
              "  width=12 height=10\nlayer:\nmapping:\n  center=0.25/0 magn=2\nformula:\n"
              "  maxiter=30 filename=Test.ufm entry=Quad\n}\n\n; the formula follows\n" +
              kQuadEntry + "\n; end\n");

// The constructor writes the bytes into the temporary directory, points the state at that file and
// loads it. Every test therefore starts from a freshly read file that counts as saved.
struct Work {
    TempDir dir;
    UiState state;
    RenderWorker worker;

    explicit Work(const std::string& bytes, const std::string& name = "garden.upr") {
        set_path(state, dir.write(name, bytes));
        load_file(state, worker);
    }
    // Reads whatever state.file_path names now, which after Save as is the new file.
    std::string file() const { return read_all(state.file_path); }
};

TEST(SaveWork, ReplacesOnlyTheEditedSetsBlockAndKeepsEveryOtherByte) {
    Work work(kKeptFile);
    ASSERT_EQ(work.state.sets.size(), 3u) << work.worker.error_text_copy();
    EXPECT_FALSE(has_unsaved_changes(work.state));
    EXPECT_EQ(work.state.sets[1].name, "Outside");

    // Only set 1 ("Outside") changes, so changed_sets lists just index 1 and the title gains " *".
    work.state.sets[1].layers[0].maxiter = 77;
    EXPECT_EQ(changed_sets(work.state), std::vector<size_t>{1});
    EXPECT_EQ(window_title(work.state), "Spirelle \u2014 garden.upr *");
    ASSERT_EQ(save_work(work.state, work.worker), SaveOutcome::saved);
    EXPECT_FALSE(has_unsaved_changes(work.state));
    EXPECT_EQ(window_title(work.state), "Spirelle \u2014 garden.upr");

    std::string saved = work.file();
    size_t start = kKeptFile.find("Outside {");
    size_t end = kKeptFile.find("; a note between the sets");
    ASSERT_NE(end, std::string::npos);
    // Everything before the edited block must be kept byte for byte.
    EXPECT_EQ(saved.substr(0, start), kKeptFile.substr(0, start));
    // rfind finds the closing brace of "Outside", and +1 skips it. The tail therefore runs from
    // that brace's CRLF to the end, so only the block itself may differ.
    std::string tail = kKeptFile.substr(kKeptFile.rfind("}\r\n", end - 1) + 1);
    ASSERT_GE(saved.size(), tail.size());
    EXPECT_EQ(saved.substr(saved.size() - tail.size()), tail);
    // Every LF must follow a CR: a rewritten block keeps the file's CRLF line ends. Index 0 holds
    // ';', so i-1 never underflows.
    for (size_t i = 0; i < saved.size(); ++i) {
        if (saved[i] == '\n') {
            ASSERT_EQ(saved[i - 1], '\r') << "a bare line feed at " << i;
        }
    }
    // Rereading the saved file must give back exactly the sets in memory.
    EXPECT_EQ(load_parameter_file(work.state.file_path), work.state.sets);
}

TEST(SaveWork, AppendsAPastedSetAfterTheFilesSets) {
    // Line feeds, as the pasted text has them: a resolved entry keeps the
    // text it was read from, line ends included.
    const std::string file = kScenes + kQuadEntry;
    Work work(file);
    // The pasted set joins after the file's two sets and becomes the selected one, index 2.
    ASSERT_TRUE(paste_sets(work.state, work.worker, kBoundaryScene + kQuadEntry));
    EXPECT_EQ(work.state.selected_set, 2);
    ASSERT_EQ(save_work(work.state, work.worker), SaveOutcome::saved);
    std::string saved = work.file();
    // The file's original bytes stay as a prefix, so the pasted set is appended after them.
    EXPECT_EQ(saved.substr(0, file.size()), file);
    std::vector<Scene> reread = load_parameter_file(work.state.file_path);
    ASSERT_EQ(reread.size(), 3u);
    EXPECT_EQ(reread, work.state.sets);

    // Saved once, the set now has its ordinal: a second edit replaces it.
    work.state.sets[2].layers[0].maxiter = 12;
    ASSERT_EQ(save_work(work.state, work.worker), SaveOutcome::saved);
    EXPECT_EQ(load_parameter_file(work.state.file_path), work.state.sets);
}

TEST(SaveWork, SendsWhatIsNoParameterFileToSaveAs) {
    // An image that carried its set, and sets pasted with no file open.
    TempDir dir;
    UiState image;
    RenderWorker worker;
    // The file only begins with the PNG signature. start_work with it leaves file_holds_sets
    // false, so Save must ask for a path.
    std::string shot = dir.write("shot.png", "\x89PNG\r\n\x1a\n stands for an image");
    image.sets = load_parameter_text(kScenes + kQuadEntry, ".");
    start_work(image, shot);
    image.sets[0].layers[0].maxiter = 3;
    EXPECT_FALSE(image.file_holds_sets);
    EXPECT_EQ(save_work(image, worker), SaveOutcome::needs_path);
    // The suggestion keeps the image's directory and base name and swaps in the .upr extension.
    EXPECT_EQ(save_as_suggestion(image), dir.path() + "/shot.upr");

    UiState empty;
    ASSERT_TRUE(paste_sets(empty, worker, kScenes + kQuadEntry));
    EXPECT_EQ(window_title(empty), "Spirelle *");
    EXPECT_EQ(save_work(empty, worker), SaveOutcome::needs_path);
    EXPECT_EQ(save_as_suggestion(empty), "untitled.upr");

    std::string target = dir.path() + "/pasted.upr";
    ASSERT_TRUE(save_work_as(empty, worker, target)) << worker.error_text_copy();
    EXPECT_EQ(load_parameter_file(target), empty.sets);
    EXPECT_EQ(std::string(empty.path), target);
    EXPECT_EQ(window_title(empty), "Spirelle \u2014 pasted.upr");
    empty.sets[0].layers[0].maxiter = 5;
    EXPECT_EQ(save_work(empty, worker), SaveOutcome::saved);
    EXPECT_EQ(load_parameter_file(target), empty.sets);
}

TEST(SaveWork, SaveAsWritesTheFileWithTheChangesToTheNewPathOnly) {
    Work work(kKeptFile);
    work.state.sets[0].layers[0].maxiter = 99;
    std::string copy = work.dir.path() + "/copy.upr";
    ASSERT_TRUE(save_work_as(work.state, work.worker, copy));
    // The copy holds the change, while garden.upr keeps its bytes from before the edit.
    EXPECT_EQ(work.file(), read_all(copy));
    EXPECT_EQ(read_all(work.dir.path() + "/garden.upr"), kKeptFile);
    EXPECT_EQ(work.state.file_path, copy);
    EXPECT_FALSE(has_unsaved_changes(work.state));
    EXPECT_EQ(load_parameter_file(copy), work.state.sets);
}

TEST(SaveWork, AFailureLeavesTheDiskAndTheStateAsTheyWere) {
    Work work(kKeptFile);
    work.state.sets[2].layers[0].maxiter = 31;
    std::string original_path = work.state.file_path;

    // Save as onto a directory, then Save after the file went away.
    std::string directory = work.dir.path() + "/adir";
    // A directory at the target path makes the write fail without touching the state.
    std::filesystem::create_directory(directory);
    EXPECT_FALSE(save_work_as(work.state, work.worker, directory));
    // rfind with position 0 is a starts-with test: only the beginning of the message is fixed.
    EXPECT_EQ(work.worker.error_text_copy().rfind("save: cannot write " + directory, 0), 0u)
        << work.worker.error_text_copy();
    EXPECT_EQ(work.state.file_path, original_path);
    EXPECT_TRUE(has_unsaved_changes(work.state));
    EXPECT_EQ(read_all(original_path), kKeptFile);

    // With the file gone, Save fails on opening it and must not create it anew.
    std::filesystem::remove(original_path);
    EXPECT_EQ(save_work(work.state, work.worker), SaveOutcome::failed);
    EXPECT_EQ(work.worker.error_text_copy(), "save: cannot open " + original_path);
    EXPECT_FALSE(std::filesystem::exists(original_path));
    EXPECT_TRUE(has_unsaved_changes(work.state));
    // Only "adir" may remain in the directory, so a failed save leaves no temporary file behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(work.dir.path()),
                            std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left";
}

TEST(SaveWork, RefusesAFileWhoseSetsChangedOnDisk) {
    // Another program removed the first set: ordinal 1 now names "Third".
    Work work(kKeptFile);
    work.state.sets[1].layers[0].maxiter = 42;
    // Cutting from "Outside {" drops the leading comment and the first set, so the file now holds
    // other sets than those read.
    std::string edited = kKeptFile.substr(kKeptFile.find("Outside {"));
    work.dir.write("garden.upr", edited);
    EXPECT_EQ(save_work(work.state, work.worker), SaveOutcome::failed);
    EXPECT_EQ(
        work.worker.error_text_copy(),
        "save: " + work.state.file_path + " has other sets than when it was read; use Save as");
    // The refused save must leave the changed file exactly as the other program wrote it.
    EXPECT_EQ(work.file(), edited);
    EXPECT_TRUE(has_unsaved_changes(work.state));

    // Save as cannot place the changes in the new bytes either, so the
    // writer writes every open set.
    std::string copy = work.dir.path() + "/copy.upr";
    // With the file's new sets not matching the open ones, Save as writes all open sets instead.
    ASSERT_TRUE(save_work_as(work.state, work.worker, copy));
    EXPECT_EQ(load_parameter_file(copy), work.state.sets);
    EXPECT_EQ(read_all(work.dir.path() + "/garden.upr"), edited);
}

TEST(PasteSets, TextWithoutAParameterSetChangesNothing) {
    struct Case {
        const char* shows;
        std::string text;
        std::string error;  // the start of the error line
    };
    const Case cases[] = {
        {"an empty clipboard", "", "paste: the clipboard holds no parameter set"},
        {"a sentence", "a few words of prose", "paste: the clipboard holds no parameter set"},
        {"a formula entry alone", kQuadEntry, "paste: the clipboard holds no parameter set"},
        {"a set the reader refuses", "Broken {\nfractal:\n  width=0 height=10\n}\n", "paste: "},
        {"a set whose formula is nowhere",
         "Lost {\nlayer:\nformula:\n  filename=Nowhere.ufm entry=Gone\n}\n", "paste: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shows);
        Work work(kKeptFile);
        work.state.selected_set = 1;
        record_edits(work.state, 0);
        EditValue before = work.state.history.shown();
        EXPECT_FALSE(paste_sets(work.state, work.worker, c.text));
        EXPECT_EQ(work.state.sets, before.sets);
        EXPECT_EQ(work.state.selected_set, 1);
        EXPECT_TRUE(work.worker.error_pending);
        // Refusals from the reader differ in detail, so those cases fix only the "paste: " prefix.
        EXPECT_EQ(work.worker.error_text_copy().rfind(c.error, 0), 0u)
            << work.worker.error_text_copy();
        record_edits(work.state, 1);
        EXPECT_TRUE(work.state.history.shown() == before) << "no step";
        EXPECT_FALSE(has_unsaved_changes(work.state));
    }
}

TEST(CopyAndPaste, ACopiedSetPastesAsAnEqualSetAndUndoRemovesIt) {
    Work work(kKeptFile);
    work.state.selected_set = 1;
    std::optional<std::string> text = copy_text(work.state, work.worker);
    ASSERT_TRUE(text);
    // The copy carries its formula: it reads without any formula file.
    TempDir elsewhere;
    // The copied text loads in an empty directory, so it must carry its formula entry with it.
    EXPECT_EQ(load_parameter_text(*text, elsewhere.path()).at(0), work.state.sets[1]);

    record_edits(work.state, 0);
    ASSERT_TRUE(paste_sets(work.state, work.worker, *text));
    record_edits(work.state, 1);
    ASSERT_EQ(work.state.sets.size(), 4u);
    EXPECT_EQ(work.state.sets[3], work.state.sets[1]);
    EXPECT_EQ(work.state.selected_set, 3);
    EXPECT_TRUE(has_unsaved_changes(work.state));

    ASSERT_TRUE(undo_edit(work.state, work.worker));
    EXPECT_EQ(work.state.sets.size(), 3u);
    EXPECT_EQ(work.state.selected_set, 1);
    // After the undo the sets match the file again, so nothing counts as unsaved.
    EXPECT_FALSE(has_unsaved_changes(work.state));
    ASSERT_TRUE(redo_edit(work.state, work.worker));
    EXPECT_EQ(work.state.sets.size(), 4u);

    UiState nothing;
    // With no set open, copy gives no text and reports why.
    EXPECT_FALSE(copy_text(nothing, work.worker));
    EXPECT_EQ(work.worker.error_text_copy(), "copy: no parameter set is open");
}

}  // namespace
}  // namespace spirelle
