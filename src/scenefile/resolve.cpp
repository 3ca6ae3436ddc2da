// Formula resolution.
//
// A layer names its formula, colorings and transforms by file and entry. The
// entries that the parameter file carries come first in the library; every
// formula file that a scene needs and the library does not know yet is read
// once and appended, its entries named after the file as the layer wrote it.
// A named formula or coloring that is still missing afterwards ends the load
// with a message that says where Spirelle looked.
#include "scenefile/resolve.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

#include "formula/builtin.h"
#include "formula/sections.h"

namespace spirelle {

namespace {

// A directory or a device would "open" too, and reading a FIFO or
// /dev/zero would never end, so only regular files are candidates.
bool is_readable_file(const std::string& path) {
    // The error_code overload turns a missing or inaccessible path into false instead of an
    // exception, and the open check then rules out files the process may not read.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    return std::ifstream(path, std::ios::binary).is_open();
}

std::string executable_dir() {
    std::error_code ec;
    // /proc/self/exe is the Linux link to the running binary; any failure, such as a system
    // without /proc, leaves an empty string, which every caller takes as "location unknown".
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}

}  // namespace

std::string installed_formula_dir() {
    std::string exe_dir = executable_dir();
    if (exe_dir.empty()) return {};
    // lexically_normal folds "." and ".." textually without touching the disk, so the returned
    // directory reads without "bin/.." steps in the not-found message.
    return (std::filesystem::path(exe_dir) / SPIRELLE_FORMULA_DATADIR_FROM_BINDIR)
        .lexically_normal()
        .string();
}

namespace {

std::vector<std::string> search_candidates(const std::string& file_name,
                                           const std::string& scene_dir) {
    // The scene directory comes first, so a formula file lying beside the parameter file wins over
    // every other file of the same name.
    std::vector<std::string> candidates = {scene_dir + "/" + file_name};
    if (const char* dirs = std::getenv("SPIRELLE_FORMULAS")) {
        std::string list = dirs;
        size_t start = 0;
        for (;;) {
            // On the last element colon is npos, and substr clamps the too-large count to the rest
            // of the string; "a:b" gives "a/F" and then "b/F" for file F.
            size_t colon = list.find(':', start);
            candidates.push_back(list.substr(start, colon - start) + "/" + file_name);
            if (colon == std::string::npos) break;
            start = colon + 1;
        }
    }
    std::string exe_dir = executable_dir();
    if (!exe_dir.empty()) candidates.push_back(exe_dir + "/formulas/" + file_name);
    candidates.push_back("formulas/" + file_name);
    std::string data_dir = installed_formula_dir();
    if (!data_dir.empty()) candidates.push_back(data_dir + "/" + file_name);
    return candidates;
}

// Formula files are small; a name that leads to something endless such as a
// kernel memory image must not exhaust memory, so reading stops at a bound
// and such a file counts as unreadable.
constexpr std::streamsize kMaxFormulaFileBytes = std::streamsize(256) << 20;

bool read_bounded(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    char buffer[1 << 16];
    // read() reports failure on a short final chunk, so gcount() > 0 still appends that tail;
    // after end of file the next read returns nothing and the loop stops.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        content.append(buffer, static_cast<size_t>(in.gcount()));
        // The size is checked after every append, so at most one 64 KiB chunk beyond the bound is
        // ever held.
        if (static_cast<std::streamsize>(content.size()) > kMaxFormulaFileBytes) return false;
    }
    // Reaching end of file sets eofbit and failbit but not badbit, so a normal end counts as
    // success.
    return !in.bad();
}

bool is_class_library(const std::string& file_name) {
    // At least one character must precede the extension, and the comparison ignores case: "a.ULB"
    // matches, ".ulb" alone does not.
    return file_name.size() >= 5 && to_lower(file_name.substr(file_name.size() - 4)) == ".ulb";
}

}  // namespace

std::string find_formula_file(const std::string& file_name, const std::string& scene_dir) {
    for (const std::string& candidate : search_candidates(file_name, scene_dir)) {
        if (is_readable_file(candidate)) return candidate;
    }
    return {};
}

std::string normalize_block_name(const std::string& name, const std::string& file_name) {
    std::string key = name;
    size_t blank_paren = key.find(" (");
    // " (" cuts a suffix such as a symmetry tag: "Mandel (XAXIS)" becomes "Mandel".
    if (key.size() > 1 && blank_paren != std::string::npos) key = trim(key.substr(0, blank_paren));
    size_t open = key.find('(');
    if (open != std::string::npos) {
        size_t close = key.find(')', open);
        // With no ")" the count wraps and substr takes the rest: "Orbit(inside" still yields
        // region "inside". Other parentheses, as in "f(z)", stay in the name.
        std::string region = to_lower(trim(key.substr(open + 1, close - open - 1)));
        if (region == "outside" || region == "inside" || region == "both") {
            key = trim(key.substr(0, open));
        }
    }
    // The prefix is the file name as the layer wrote it, not the found path, so "lib.ufm" and
    // "Julia" give "lib.ufm:Julia", the key find_entry builds.
    if (key.find(':') == std::string::npos) key = file_name + ":" + key;
    return key;
}

void load_formula_file(const std::string& file_name, const std::string& scene_dir,
                       FormulaLibrary& library) {
    // Every skip here is silent; an entry that is still missing surfaces later as resolve_scene's
    // not-found error.
    if (is_class_library(file_name)) return;
    std::string path = find_formula_file(file_name, scene_dir);
    if (path.empty()) return;
    std::string content;
    if (!read_bounded(path, content)) return;
    for (NamedBlock& block : split_blocks(content)) {
        block.name = normalize_block_name(block.name, file_name);
        // Appending keeps the parameter file's own blocks and earlier files ahead, so they win
        // find_entry's first-match search.
        library.push_back(std::move(block));
    }
}

const NamedBlock* find_entry(const FormulaLibrary& library, const std::string& file_name,
                             const std::string& entry_name) {
    if (entry_name.empty()) return nullptr;
    if (!file_name.empty()) {
        std::string key = file_name + ":" + entry_name;
        for (const NamedBlock& block : library) {
            if (block.name == key) return &block;
        }
    }
    // Fallback by entry name alone, in library order. Only the text after the first colon is
    // compared, and blocks without a colon (parameter sets) never match.
    for (const NamedBlock& block : library) {
        size_t colon = block.name.find(':');
        if (colon != std::string::npos &&
            block.name.compare(colon + 1, std::string::npos, entry_name) == 0) {
            return &block;
        }
    }
    return nullptr;
}

namespace {

// The set removes duplicates and sorts, so formula files are loaded in name order, not layer
// order. Disabled transforms are left out, matching resolve_layer.
std::set<std::string> needed_files(const Scene& scene) {
    std::set<std::string> files;
    auto add = [&files](const std::string& name) {
        if (!name.empty()) files.insert(name);
    };
    for (const Layer& layer : scene.layers) {
        add(layer.formula.filename);
        add(layer.inside.filename);
        add(layer.outside.filename);
        for (const FormulaEntry& transform : layer.transforms) {
            if (transform.enabled) add(transform.filename);
        }
    }
    return files;
}

// A file whose entries the parameter file already embeds, or that an earlier scene loaded into the
// same library, counts as present and is not read again.
std::set<std::string> files_in_library(const FormulaLibrary& library) {
    std::set<std::string> files;
    for (const NamedBlock& block : library) {
        size_t colon = block.name.find(':');
        if (colon != std::string::npos) files.insert(block.name.substr(0, colon));
    }
    return files;
}

[[noreturn]] void throw_not_found(const char* kind, const FormulaEntry& entry, size_t layer,
                                  size_t layer_count, const std::string& scene_dir) {
    std::string name = entry.filename.empty() ? entry.entry : entry.filename + ":" + entry.entry;
    throw std::runtime_error(
        std::string(kind) + " entry '" + name + "' not found (layer " + std::to_string(layer) +
        "/" + std::to_string(layer_count) + "). Searched scene dir '" + scene_dir +
        "', $SPIRELLE_FORMULAS, exe-adjacent formulas/, ./formulas/, and " +
        installed_formula_dir() +
        "/. Put the formula file "
        "into one of these directories, or add the entry to formulas/Standard.ucl if it belongs "
        "to the standard set.");
}

bool has_coloring_code(const FormulaEntry& coloring) {
    return !coloring.loop.empty() || !coloring.final.empty();
}

void resolve_layer(Layer& layer, const FormulaLibrary& library) {
    if (const NamedBlock* block =
            find_entry(library, layer.formula.filename, layer.formula.entry)) {
        read_formula_entry(block->text, layer.formula, layer);
        // The block text is kept so that the writer can embed the entry in a self-contained file.
        layer.formula.source = block->text;
    }
    // Looping over pointers lets the outside and inside colorings share one lookup.
    for (FormulaEntry* coloring : {&layer.outside, &layer.inside}) {
        if (const NamedBlock* block = find_entry(library, coloring->filename, coloring->entry)) {
            read_coloring_entry(block->text, *coloring);
            coloring->source = block->text;
        }
    }
    for (FormulaEntry& transform : layer.transforms) {
        if (!transform.enabled) continue;
        if (const NamedBlock* block = find_entry(library, transform.filename, transform.entry)) {
            read_transform_entry(block->text, transform);
            transform.source = block->text;
        }
    }
    // This runs for the outside coloring whether or not a block was found.
    apply_builtin_outside_coloring(layer.outside);
}

}  // namespace

void resolve_scene(Scene& scene, FormulaLibrary& library, const std::string& scene_dir) {
    // Taken once before loading; the blocks appended below do not change which files are
    // considered needed.
    std::set<std::string> present = files_in_library(library);
    for (const std::string& file : needed_files(scene)) {
        if (present.count(file) == 0) load_formula_file(file, scene_dir, library);
    }
    const size_t count = scene.layers.size();
    // Each layer is resolved and then checked, so the first failing layer throws and the layers
    // after it stay unresolved. Numbers count from 1: the second of three layers reads "layer
    // 2/3".
    for (size_t i = 0; i < count; ++i) {
        Layer& layer = scene.layers[i];
        resolve_layer(layer, library);
        const FormulaEntry& formula = layer.formula;
        // A named formula counts as found only if it has init, loop or bailout code; transforms
        // are not checked at all.
        if (!formula.entry.empty() && formula.init.empty() && formula.loop.empty() &&
            formula.bailout.empty()) {
            throw_not_found("formula", formula, i + 1, count, scene_dir);
        }
        // A coloring counts as found when it has loop or final code.
        if (!layer.outside.entry.empty() && !has_coloring_code(layer.outside)) {
            throw_not_found("outside coloring", layer.outside, i + 1, count, scene_dir);
        }
        if (!layer.inside.entry.empty() && !has_coloring_code(layer.inside)) {
            throw_not_found("inside coloring", layer.inside, i + 1, count, scene_dir);
        }
    }
}

}  // namespace spirelle
