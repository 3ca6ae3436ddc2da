// spirelle-cli check: whether formula files (and the sets of parameter
// files) translate and build, entry by entry, so that a formula collection
// can be checked in CI.
//
// An entry of a formula file is checked in a set of its own with its default
// parameters: a formula alone, a coloring as the outside coloring of a plain
// escape-time formula, a transform in front of that formula. Each set is
// generated and built on one device in single and (where the device has it)
// double precision, in the scalar and the wide program form, and for a
// formula of the perturbed class also in its perturbed form. Programs that
// come out the same are built once.
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "cli/commands.h"
#include "engine/program_check.h"
#include "engine/render_engine.h"
#include "formula/diagnostics.h"
#include "kernelgen/build_log.h"
#include "kernelgen/coloring.h"
#include "kernelgen/instantiate.h"
#include "scenefile/reader.h"
#include "scenefile/resolve.h"

namespace spirelle {
namespace {

struct CheckOptions {
    std::vector<std::string> paths;
    std::string entry;
    std::string device;
    bool verbose = false;
};

// The plain formula that colorings and transforms are checked with.
const char* const kHostFile = "spirelle-check";
const char* const kHostEntry = "Plain";
const char* const kHostText = "init:\nz = 0\nloop:\nz = z^2 + #pixel\nbailout:\n|z| < 4\n";

enum class FileKind { formula, coloring, transform, parameters };

FileKind kind_of(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".ucl") return FileKind::coloring;
    if (extension == ".uxf") return FileKind::transform;
    if (extension == ".upr") return FileKind::parameters;
    return FileKind::formula;
}

// One thing to check: what the report line calls it, and its set (or why
// there is none).
struct CheckItem {
    std::string label;
    Scene scene;
    std::string failure;
};

Scene entry_scene(FileKind kind, const std::string& file, const std::string& entry) {
    Scene scene;
    scene.name = entry;
    scene.width = 16;
    scene.height = 16;
    Layer layer;
    layer.maxiter = 100;
    layer.formula.filename = kHostFile;
    layer.formula.entry = kHostEntry;
    if (kind == FileKind::formula) {
        layer.formula.filename = file;
        layer.formula.entry = entry;
    } else if (kind == FileKind::coloring) {
        layer.outside.filename = file;
        layer.outside.entry = entry;
    } else {
        FormulaEntry transform;
        transform.filename = file;
        transform.entry = entry;
        layer.transforms.push_back(transform);
    }
    scene.layers.push_back(layer);
    return scene;
}

std::vector<CheckItem> formula_file_items(const std::string& path, FileKind kind,
                                          const std::string& only) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {{path, {}, "cannot read " + path}};
    std::stringstream content;
    content << in.rdbuf();
    const std::string file = std::filesystem::path(path).filename().string();
    const std::string dir = std::filesystem::path(path).parent_path().string();
    FormulaLibrary library;
    try {
        for (NamedBlock& block : split_blocks(content.str())) {
            block.name = normalize_block_name(block.name, file);
            library.push_back(std::move(block));
        }
    } catch (const std::exception& e) {
        return {{path, {}, e.what()}};
    }
    library.push_back({std::string(kHostFile) + ":" + kHostEntry, kHostText});
    std::vector<CheckItem> items;
    for (const NamedBlock& block : library) {
        const std::string entry = block.name.substr(block.name.find(':') + 1);
        if (block.name.rfind(file + ":", 0) != 0 || (!only.empty() && entry != only)) continue;
        CheckItem item{block.name, entry_scene(kind, file, entry), ""};
        try {
            resolve_scene(item.scene, library, dir.empty() ? "." : dir);
        } catch (const std::exception& e) {
            item.failure = e.what();
        }
        items.push_back(std::move(item));
    }
    return items;
}

std::vector<CheckItem> parameter_file_items(const std::string& path, const std::string& only) {
    std::vector<CheckItem> items;
    try {
        for (Scene& scene : load_parameter_file(path)) {
            if (!only.empty() && scene.name != only) continue;
            items.push_back({path + ":" + scene.name, std::move(scene), ""});
        }
    } catch (const std::exception& e) {
        items.push_back({path, {}, std::string("parse: ") + e.what()});
    }
    return items;
}

// The first problem of the set in every precision and form, or "".
std::string check_scene(const Scene& scene, ProgramChecker& checker,
                        std::vector<std::string>& warnings) {
    KernelGenerator scalar = default_kernel_generator(ProgramForm::scalar);
    Scene base = scene;
    base.sampling_level = 0;
    warnings = formula_warnings(base);
    std::vector<Scene> variants;
    for (int precision : {0, 1}) {
        if (precision == 1 && !checker.fp64()) continue;
        Scene variant = base;
        variant.precision = precision;
        variants.push_back(variant);
    }
    if (checker.fp64()) {
        Scene perturbed = base;
        perturbed.precision = 1;
        bool any = false;
        for (size_t i = 0; i < perturbed.layers.size(); ++i) {
            Layer& layer = perturbed.layers[i];
            layer.perturbed =
                instantiate_formula(layer, "L" + std::to_string(i) + "_").step_graph.has_value();
            any = any || layer.perturbed;
        }
        if (any) variants.push_back(perturbed);
    }
    for (const Scene& variant : variants) {
        std::vector<std::string> texts = {
            scalar.source(variant),
            scalar.wide_source(variant, checker.wide_lanes(variant.precision)).text};
        for (const std::string& text : texts) {
            if (std::optional<std::string> log = checker.build(text, variant.precision)) {
                return explain_build_failure(variant, text, *log);
            }
        }
    }
    return "";
}

// The message without the build log below it, unless asked for.
std::string shown(const std::string& message, bool verbose) {
    if (verbose) return message;
    std::size_t log = message.find("\n\nOpenCL build log:\n");
    return log == std::string::npos ? message : message.substr(0, log);
}

void run_check(const CheckOptions& options) {
    std::unique_ptr<ProgramChecker> checker;
    try {
        checker = std::make_unique<ProgramChecker>(options.device);
    } catch (const std::exception& e) {
        std::cerr << "check: " << e.what() << "\n";
        throw CLI::RuntimeError(1);
    }
    std::cout << "checking on " << checker->device_name()
              << (checker->fp64() ? "" : " (single precision only: the device has no fp64)")
              << "\n";
    int failed = 0;
    int checked = 0;
    for (const std::string& path : options.paths) {
        const FileKind kind = kind_of(path);
        std::vector<CheckItem> items = kind == FileKind::parameters
                                           ? parameter_file_items(path, options.entry)
                                           : formula_file_items(path, kind, options.entry);
        for (CheckItem& item : items) {
            const auto start = std::chrono::steady_clock::now();
            std::vector<std::string> warnings;
            std::string failure = item.failure;
            if (failure.empty()) {
                try {
                    failure = check_scene(item.scene, *checker, warnings);
                } catch (const std::exception& e) {
                    failure = e.what();
                }
            }
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            ++checked;
            std::ostringstream time;
            time.precision(2);
            time << std::fixed << seconds;
            if (failure.empty()) {
                std::cout << item.label << ": ok (" << time.str() << " s)\n";
            } else {
                ++failed;
                // A formula's message names its entry itself.
                if (failure.rfind(item.label + ",", 0) != 0) std::cout << item.label << ": ";
                std::cout << shown(failure, options.verbose) << "\n";
            }
            for (const std::string& warning : warnings) std::cout << warning << "\n";
        }
    }
    std::cout << checked - failed << " of " << checked << " ok\n" << std::flush;
    if (failed > 0 || checked == 0) throw CLI::RuntimeError(1);
}

}  // namespace

void add_check_command(CLI::App& app) {
    auto options = std::make_shared<CheckOptions>();
    CLI::App* cmd = app.add_subcommand(
        "check",
        "Translate and build every entry of formula files (.ufm, .ucl, .uxf) and every set of "
        "parameter files (.upr); exit status 1 when any fails");
    cmd->add_option("files", options->paths, "Formula or parameter files")->required();
    cmd->add_option("--entry", options->entry, "Check only the entry (or set) of this name");
    cmd->add_option("--device", options->device, "OpenCL device name (default: automatic)");
    cmd->add_flag("--verbose", options->verbose, "Show the whole OpenCL build log of a failure");
    cmd->callback([options] { run_check(*options); });
}

}  // namespace spirelle
