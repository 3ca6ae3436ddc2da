// spirelle-cli: headless inspection and rendering of parameter files.
#include <CLI/CLI.hpp>

#include "cli/commands.h"

int main(int argc, char** argv) {
    CLI::App app{
        "Spirelle command-line tool: inspect, render and extract fractal parameter files (.upr)",
        "spirelle-cli"};
    app.set_version_flag("--version", "spirelle-cli " SPIRELLE_VERSION);
    // Exactly one subcommand must be given; with none, parsing fails with a usage error.
    app.require_subcommand(1);
    spirelle::add_info_command(app);
    spirelle::add_devices_command(app);
    spirelle::add_render_command(app);
    spirelle::add_kernel_command(app);
    spirelle::add_extract_command(app);
    spirelle::add_check_command(app);
    spirelle::add_encode_command(app);
    // CLI11_PARSE runs the chosen subcommand's callback. A CLI::RuntimeError thrown there, such as
    // render's status 128 + signal, becomes the returned exit status.
    CLI11_PARSE(app, argc, argv);
    return 0;
}
