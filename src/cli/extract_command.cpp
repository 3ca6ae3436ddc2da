// spirelle-cli extract: one parameter set of a file as a parameter file of its
// own, optionally with the formula entries it names, so that it renders
// without any formula file.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>

#include "cli/commands.h"
#include "scenefile/writer.h"

namespace spirelle {

namespace {

struct ExtractOptions {
    std::string path;
    int set = 0;
    std::string output;
    bool with_formulas = false;
};

[[noreturn]] void fail(const std::string& message) {
    std::cerr << message << "\n";
    std::exit(1);
}

std::runtime_error write_error(const std::string& path) {
    return std::runtime_error("cannot write " + path + ": " + std::strerror(errno));
}

// The bytes go to a temporary file beside `path` that is renamed over it, so
// that `path` is never left half written and a failure leaves nothing behind.
void write_atomically(const std::string& path, const std::string& bytes) {
    std::filesystem::path target(path);
    if (target.filename().empty())
        throw std::runtime_error("cannot write " + path + ": no file name");
    std::string temp =
        (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = mkstemp(temp.data());
    if (fd < 0) throw write_error(path);
    // mkstemp makes the file private; a parameter file is as readable as any
    // other file the user writes.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    bool written = done == bytes.size() && fsync(fd) == 0;
    int saved = errno;
    written = ::close(fd) == 0 && written;
    if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
        if (written) saved = errno;
        ::unlink(temp.c_str());
        errno = saved;
        throw write_error(path);
    }
}

void run_extract(const ExtractOptions& options) {
    std::vector<Scene> sets = load_or_exit(options.path);
    if (options.set >= static_cast<int>(sets.size())) {
        fail("extract: no set " + std::to_string(options.set) + " in " + options.path +
             " (it holds " + std::to_string(sets.size()) + ")");
    }
    const Scene& scene = sets[options.set];
    try {
        write_atomically(options.output, options.with_formulas ? write_self_contained(scene)
                                                               : write_parameter_set(scene));
    } catch (const std::runtime_error& e) {
        fail(std::string("extract: ") + e.what());
    }
}

}  // namespace

void add_extract_command(CLI::App& app) {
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
