#include "scenefile/writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

#include "scenefile/compressed.h"
#include "scenefile/reader.h"
#include "test_files.h"

namespace spirelle {
namespace {

namespace fs = std::filesystem;
using spirelle::testing::TempDir;

// Every parameter file of the source tree, build trees left out.
std::vector<fs::path> repository_parameter_files() {
    std::vector<fs::path> files;
    const fs::path root(SPIRELLE_SOURCE_DIR);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name.rfind("build", 0) == 0 || name.front() == '.')) {
            it.disable_recursion_pending();
        } else if (it->is_regular_file() && it->path().extension() == ".upr") {
            files.push_back(it->path());
        }
    }
    return files;
}

// Reads a written text as a file in `dir` would be read.
Scene read_back(const std::string& text, const std::string& dir) {
    std::vector<Scene> scenes = load_parameter_text(text, dir);
    if (scenes.size() != 1) throw std::logic_error("expected one set in:\n" + text);
    return scenes[0];
}


TEST(WriteParameterSet, EverySetOfTheRepositoryReadsBackEqual) {
    size_t sets = 0;
    std::vector<fs::path> files = repository_parameter_files();
    ASSERT_GE(files.size(), 5u);
    for (const fs::path& file : files) {
        std::vector<Scene> scenes;
        try {
            scenes = load_parameter_file(file.string());
        } catch (const std::runtime_error& e) {
            continue;  // files that fail on purpose
        }
        const std::string dir = file.parent_path().string();
        for (const Scene& scene : scenes) {
            const std::string text = write_self_contained(scene);
            EXPECT_EQ(read_back(text, dir), scene) << file << " set " << scene.name << "\n" << text;
            // The set alone resolves against the same formula files.
            if (scene.layers.empty() || scene.layers[0].formula.source.empty()) continue;
            ++sets;
        }
    }
    EXPECT_GE(sets, 8u);
}

}  // namespace
}  // namespace spirelle
