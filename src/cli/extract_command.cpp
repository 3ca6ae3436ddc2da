// spirelle-cli extract: one parameter set of a file as a parameter file of its
// own, optionally with the formula entries it names, so that it renders
// without any formula file.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "cli/commands.h"
#include "scenefile/save.h"
#include "scenefile/writer.h"

namespace spirelle {

namespace {

// Filled in by CLI11 while the command line is parsed; run_extract reads the fields only after
// parsing is done.
struct ExtractOptions {
    std::string path;
    // Starts at 0, the first set. The --set check refuses negative values, so run_extract only has
    // to test the upper bound.
    int set = 0;
    std::string output;
    bool with_formulas = false;
};

// Prints the message and exits with status 1 right away, without returning.
[[noreturn]] void fail(const std::string& message) {
    std::cerr << message << "\n";
    std::exit(1);
}

void run_extract(const ExtractOptions& options) {
    std::vector<Scene> sets = load_or_exit(options.path);
    // Only the upper bound is tested. For example, with a file of 2 sets, --set 2 fails with "(it
    // holds 2)".
    if (options.set >= static_cast<int>(sets.size())) {
        fail("extract: no set " + std::to_string(options.set) + " in " + options.path +
             " (it holds " + std::to_string(sets.size()) + ")");
    }
    const Scene& scene = sets[options.set];
    // --with-formulas chooses write_self_contained, otherwise write_parameter_set. A runtime_error
    // from either writer or from the write itself becomes an "extract: " message and status 1.
    try {
        write_file_atomically(options.output, options.with_formulas ? write_self_contained(scene)
                                                                    : write_parameter_set(scene));
    } catch (const std::runtime_error& e) {
        fail(std::string("extract: ") + e.what());
    }
}

}  // namespace

void add_extract_command(CLI::App& app) {
    // Held in a shared_ptr so that the callback lambda keeps the options alive after this function
    // returns.
    auto options = std::make_shared<ExtractOptions>();
    CLI::App* cmd =
        app.add_subcommand("extract", "Write one parameter set of a file as a file of its own");
    cmd->add_option("path", options->path, "Parameter file (.upr)")->required();
    cmd->add_option("--set", options->set, "Index of the parameter set, from 0")
        ->check(CLI::NonNegativeNumber);
    cmd->add_option("-o,--output", options->output, "The parameter file to write")->required();
    cmd->add_flag("--with-formulas", options->with_formulas,
                  "Add the formula, coloring and transform entries that the set names, so "
                  "that the file renders without formula files");
    cmd->callback([options] { run_extract(*options); });
}

}  // namespace spirelle
