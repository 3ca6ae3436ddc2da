// spirelle-cli info: what Spirelle understood of a parameter file, as JSON.
#include <iostream>
#include <memory>

#include "cli/commands.h"
#include "cli/scene_json.h"
#include "scenefile/image_text.h"
#include "scenefile/reader.h"

namespace spirelle {

// Returns every set in the file. Any std::exception is printed with a "parse: " prefix and ends
// the process with status 1. The extract, kernel and render commands use this too.
std::vector<Scene> load_or_exit(const std::string& path) {
    try {
        return load_parameter_file(path);
    } catch (const std::exception& e) {
        std::cerr << "parse: " << e.what() << "\n";
        std::exit(1);
    }
}

// Errors end the process the same way as in load_or_exit. An empty result leaves the caller's own
// values in place.
std::optional<ImageSettings> image_settings_or_exit(const std::string& path) {
    try {
        return read_image_settings_file(path);
    } catch (const std::exception& e) {
        std::cerr << "parse: " << e.what() << "\n";
        std::exit(1);
    }
}

namespace {

struct InfoOptions {
    std::string path;
    int frame = 1;
};

void run_info(const InfoOptions& options, const CLI::App& cmd) {
    std::vector<Scene> scenes = load_or_exit(options.path);
    // An image shows one frame of its set; that frame is the default.
    int frame = options.frame;
    // Counting the option tells an explicit "--frame 1" apart from the default. Only when the
    // option is absent can the image's own frame replace it. A file that yields no image settings
    // keeps frame 1.
    if (cmd.count("--frame") == 0) {
        if (auto image = image_settings_or_exit(options.path)) frame = image->frame;
    }
    // Every set is evaluated at the same frame, so the JSON shows the animated values as of that
    // frame.
    for (Scene& scene : scenes) evaluate_tracks(scene, frame_time(frame));
    // Indent of 2 with spaces and no ASCII escaping. Invalid UTF-8 in names or formula text is
    // replaced instead of making dump throw.
    std::cout << scenes_to_json(scenes).dump(2, ' ', false,
                                             nlohmann::json::error_handler_t::replace)
              << "\n";
}

}  // namespace

void add_info_command(CLI::App& app) {
    auto options = std::make_shared<InfoOptions>();
    CLI::App* cmd = app.add_subcommand("info", "Print the scenes of a parameter file as JSON");
    cmd->add_option("path", options->path,
                    "Parameter file (.upr), or a PNG or OpenEXR image that Spirelle wrote (it "
                    "carries its set)")
        ->required();
    cmd->add_option("--frame", options->frame,
                    "Apply the animation tracks at this frame (default 1; for an image, its frame)")
        ->check(CLI::PositiveNumber);
    // The command itself is captured so that run_info can ask whether --frame was given.
    cmd->callback([options, cmd] { run_info(*options, *cmd); });
}

}  // namespace spirelle
