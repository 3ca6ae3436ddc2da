/*
 * Turns Controls panel values into captions and back without ImGui: colour bytes, parameter text,
 * combo indices, clamps and magnifications. Each function keeps no state of its own. The
 * magnification pair switches at a log10 of 300. Below that a plain double is used; above it the
 * value goes through the model's exact decimal text.
 */
#include "ui/panel_logic.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace spirelle {

std::string sampling_level_format(int level) {
    char text[48];
    // The doubled %% leaves a literal "%d" for ImGui to fill. The clamp keeps 1 << level inside an
    // int, so level 4 gives "%d (= 16 spp)" and level 40 reads as 2^30.
    std::snprintf(text, sizeof text, "%%d (= %d spp)", 1 << std::clamp(level, 0, 30));
    return text;
}

std::array<float, 3> unpack_solid(uint32_t packed) {
    return {static_cast<float>(packed & 0xFF) / 255.0f,
            static_cast<float>((packed >> 8) & 0xFF) / 255.0f,
            static_cast<float>((packed >> 16) & 0xFF) / 255.0f};
}

uint32_t pack_solid(const std::array<float, 3>& rgb, uint32_t packed) {
    // Starts from the top byte of `packed`, so bits 24-31 pass through untouched; the three colour
    // bytes are ORed in below.
    uint32_t result = packed & 0xFF000000u;
    for (int i = 0; i < 3; ++i) {
        // A NaN from the editor counts as 0 rather than reaching the cast.
        float c = rgb[i] >= 0.0f ? std::min(rgb[i], 1.0f) : 0.0f;
        // Adding 0.5 before the int cast rounds to nearest: c = 0.5 gives 128.0, so 128, and c = 1
        // gives 255.5, so 255. Each byte stays within 0..255.
        auto byte = static_cast<uint32_t>(static_cast<int>(255.0f * c + 0.5f));
        result |= byte << (8 * i);
    }
    return result;
}

ParamRow classify_param(const std::string& text) {
    ParamRow row;
    if (text.empty()) return row;
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    // Numeric only when strtod consumed something and stopped exactly at the terminator. "2.5" is
    // numeric, while "1/0" stops at '/' and stays text. Leading blanks are skipped by strtod, but
    // trailing ones fail this check.
    if (end != text.c_str() && *end == '\0') {
        row.numeric = true;
        row.value = value;
    }
    return row;
}

std::string format_param(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

int clamp_fps(int fps) { return std::clamp(fps, 1, 240); }

float progress_fraction(int done, int target) {
    if (target < 1) return 0.0f;
    return std::clamp(static_cast<float>(done) / static_cast<float>(target), 0.0f, 1.0f);
}

double elapsed_seconds(int64_t start_ns, int64_t last_ns) {
    return static_cast<double>(std::max<int64_t>(last_ns - start_ns, 0)) / 1e9;
}

int device_combo_index(const std::vector<std::string>& names, const std::string& name) {
    if (name.empty()) return 0;
    auto it = std::find(names.begin(), names.end(), name);
    // Entry 0 is taken by "auto", so a name at list position 2 shows as combo entry 3.
    return it == names.end() ? 0 : 1 + static_cast<int>(it - names.begin());
}

std::string set_label(const Scene& set) { return set.name.empty() ? "(unnamed)" : set.name; }

std::string layer_label(size_t index, const Layer& layer) {
    char text[96];
    std::snprintf(text, sizeof text, "layer %zu (%s)", index, layer.formula.entry.c_str());
    return text;
}

bool has_track(const TrackMap& tracks, const std::string& track) {
    return tracks.find(track) != tracks.end();
}

std::string param_track_name(const std::string& key) { return "p_" + key; }

// Precision 0 maps to entry 1 and precision 1 to entry 2; anything else, kPrecisionAuto included,
// maps to entry 0. precision_from_combo undoes this for the three entries.
int precision_combo_index(int precision) { return precision == 0 ? 1 : precision == 1 ? 2 : 0; }

int precision_from_combo(int index) { return index == 1 ? 0 : index == 2 ? 1 : kPrecisionAuto; }

std::string edit_center_part(Layer& layer, bool imaginary, const std::string& text) {
    // Trims blanks and tabs on both sides; all-blank text becomes empty digits, and
    // set_from_decimal decides on it like any other text.
    size_t first = text.find_first_not_of(" \t");
    std::string digits = first == std::string::npos
                             ? ""
                             : text.substr(first, text.find_last_not_of(" \t") - first + 1);
    // The double and its exact text are picked as a pair, so an accepted edit writes both parts of
    // the same component.
    double& value = imaginary ? layer.center.im : layer.center.re;
    std::string& exact = imaginary ? layer.exact.center_im : layer.exact.center_re;
    if (set_from_decimal(value, exact, digits)) return {};
    return "not a number: write digits, a point and an exponent, e.g. -0.7436e-2";
}

std::string format_magnification(double magn) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6e", magn);
    std::string out = text;
    size_t e = out.find('e');
    if (e == std::string::npos) return out;  // inf or nan
    // Strips trailing mantissa zeros and then a bare point: "1.250000e+42" becomes "1.25e+42" and
    // "4.000000e+00" becomes "4e+00".
    size_t last = out.find_last_not_of('0', e - 1);
    if (out[last] == '.') --last;
    return out.substr(0, last + 1) + out.substr(e);
}

std::string shown_magnification(const Layer& layer) {
    const double log10_magn = magn_log10(layer);
    // Above 1e300, mantissa and exponent come from the log10 instead of the double. A log10 of
    // 1000.39794 splits into 2.5 and 1000, giving "2.5e+1000".
    if (log10_magn < 300) return format_magnification(layer.magn);
    const double exponent = std::floor(log10_magn);
    char text[64];
    std::snprintf(text, sizeof text, "%.6fe+%.0f", std::pow(10.0, log10_magn - exponent), exponent);
    std::string out = text;
    const size_t e = out.find('e');
    size_t last = out.find_last_not_of('0', e - 1);
    if (out[last] == '.') --last;
    return out.substr(0, last + 1) + out.substr(e);
}

void set_magn_log10(Layer& layer, double log10_magn) {
    if (log10_magn < 300) {
        set_magn(layer, std::pow(10.0, log10_magn));
        return;
    }
    const double exponent = std::floor(log10_magn);
    char text[64];
    // The text is "<mantissa>e<exponent>" with 17 significant digits, e.g. a log10 of 350.5 gives
    // "3.1622776601683795e350".
    std::snprintf(text, sizeof text, "%.17ge%.0f", std::pow(10.0, log10_magn - exponent), exponent);
    set_exact_magn(layer, text);
}

bool centre_drags_resolve(double magn) { return std::abs(magn) < 1e10; }

ErrorParts split_error(const std::string& message) {
    const size_t end = message.find('\n');
    if (end == std::string::npos) return {message, ""};
    // Skips every newline after the first so the details begin at text. A message whose only
    // newline is at the end gets empty details.
    const size_t details = message.find_first_not_of('\n', end);
    return {message.substr(0, end), details == std::string::npos ? "" : message.substr(details)};
}

}  // namespace spirelle
