// The subcommands of spirelle-cli. Each registers itself on the application
// and runs when its name is given.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "scene/model.h"
#include "scenefile/image_text.h"

namespace spirelle {

void add_info_command(CLI::App& app);
void add_devices_command(CLI::App& app);
void add_render_command(CLI::App& app);
void add_kernel_command(CLI::App& app);
void add_extract_command(CLI::App& app);
void add_check_command(CLI::App& app);
void add_encode_command(CLI::App& app);

// Loads a parameter file as the desktop program does. A failure is reported
// as "parse: " and the message on standard error, and ends the process with
// status 1.
std::vector<Scene> load_or_exit(const std::string& path);

// The settings an image that carries its set was rendered with; nullopt for
// a file that is not an image. A failure is reported like a failed load.
std::optional<ImageSettings> image_settings_or_exit(const std::string& path);

}  // namespace spirelle
