// Any bytes must give Scenes or one error message, never a crash or a hang.
// Whatever loads must write and read back: the written set, read again,
// equals the set it was written from, and written again gives the same text.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "scenefile/reader.h"
#include "scenefile/writer.h"

namespace {

using spirelle::Layer;

// The set as it reads back, as far as Scene equality can tell: NaNs (equal
// to nothing) become zero, and a location part whose text was no decimal
// literal gets the digits of its double as exact text, which is how it is
// written.
void comparable_layer(Layer& layer) {
    for (double* value :
         {&layer.center.re, &layer.center.im, &layer.magn, &layer.angle, &layer.stretch,
          &layer.skew, &layer.inside_density, &layer.outside_density}) {
        if (std::isnan(*value)) *value = 0.0;
    }
    for (auto [value, exact] : {std::pair{layer.center.re, &layer.exact.center_re},
                                std::pair{layer.center.im, &layer.exact.center_im},
                                std::pair{layer.magn, &layer.exact.magn}}) {
        // Unwritten, and so still without digits: a zero centre part and a
        // magnification of 1.
        double unwritten = exact == &layer.exact.magn ? 1.0 : 0.0;
        if (exact->empty() && std::isfinite(value) && value != unwritten)
            *exact = spirelle::exact_text(value, "");
    }
}

spirelle::Scene comparable(spirelle::Scene scene) {
    for (Layer& layer : scene.layers) comparable_layer(layer);
    for (spirelle::HiddenLayer& hidden : scene.hidden_layers) comparable_layer(hidden.layer);
    return scene;
}

void check_written_set_reads_back(const spirelle::Scene& scene) {
    std::string entries;
    try {
        entries = spirelle::write_formula_entries(scene);
    } catch (const std::runtime_error&) {
        return;  // an entry that was not found cannot be carried
    }
    const std::string set = spirelle::write_parameter_set(scene);
    std::vector<spirelle::Scene> again;
    try {
        again = spirelle::load_parameter_text(set + entries, "/nonexistent");
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "written set does not load: %s\n%s%s", e.what(), set.c_str(),
                     entries.c_str());
        std::abort();
    }
    if (again.size() != 1 || spirelle::write_parameter_set(again[0]) != set ||
        comparable(again[0]) != comparable(scene)) {
        std::fprintf(stderr, "written set reads back differently:\n%s\n---\n%s", set.c_str(),
                     again.empty() ? "" : spirelle::write_parameter_set(again[0]).c_str());
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = "/tmp/spirelle-fuzz-" + std::to_string(getpid()) + ".upr";
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    std::vector<spirelle::Scene> scenes;
    try {
        scenes = spirelle::load_parameter_file(path);
    } catch (const std::runtime_error&) {
        return 0;
    }
    for (const spirelle::Scene& scene : scenes) check_written_set_reads_back(scene);
    return 0;
}
