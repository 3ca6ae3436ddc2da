// Merge-mode names, the location setters and keyframe evaluation: properties
// of the scene data rather than of any one consumer.
#include "scene/model.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>

#include "precise/big_real.h"
#include "precise/decimal.h"

namespace spirelle {

const std::vector<std::string> kMergeModeNames = {
    "normal",     "multiply",   "screen",      "overlay",  "hardlight", "softlight",   "darken",
    "lighten",    "difference", "subtraction", "addition", "hue",       "color",       "luminance",
    "saturation", "hsladd",     "red",         "green",    "blue",      "passthrough",
};

int merge_mode_index(const std::string& name) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto it = std::find(kMergeModeNames.begin(), kMergeModeNames.end(), lower);
    return it == kMergeModeNames.end() ? 0 : static_cast<int>(it - kMergeModeNames.begin());
}

double frame_time(int frame) { return (static_cast<double>(frame) - 1.0) * 160.0; }

bool set_from_decimal(double& value, std::string& exact, std::string_view text) {
    std::optional<std::string> literal = normalize_decimal(text);
    if (!literal) return false;
    double nearest = std::strtod(literal->c_str(), nullptr);
    if (!std::isfinite(nearest)) return false;
    value = nearest;
    exact = std::move(*literal);
    return true;
}

void set_from_double(double& value, std::string& exact, double edited) {
    value = edited;
    exact.clear();
}

// Both parts are checked before either is written, so a refused imaginary
// part leaves the real part as it was too.
bool set_exact_center(Layer& layer, std::string_view re, std::string_view im) {
    Complex center;
    ExactLocation exact;
    if (!set_from_decimal(center.re, exact.center_re, re) ||
        !set_from_decimal(center.im, exact.center_im, im)) {
        return false;
    }
    layer.center = center;
    layer.exact.center_re = std::move(exact.center_re);
    layer.exact.center_im = std::move(exact.center_im);
    return true;
}

// A magnification beyond the double range keeps its text, and its double
// stops at the largest double: whoever needs the depth reads magn_log10.
bool set_exact_magn(Layer& layer, std::string_view magn) {
    if (set_from_decimal(layer.magn, layer.exact.magn, magn)) return true;
    std::optional<std::string> literal = normalize_decimal(magn);
    if (!literal || (*literal)[0] == '-') return false;
    layer.magn = std::numeric_limits<double>::max();
    layer.exact.magn = std::move(*literal);
    return true;
}

// A part whose double is unchanged keeps its exact text: an edit of the real
// part alone must not lose the digits of the imaginary part.
void set_center(Layer& layer, Complex center) {
    if (center.re != layer.center.re) {
        set_from_double(layer.center.re, layer.exact.center_re, center.re);
    }
    if (center.im != layer.center.im) {
        set_from_double(layer.center.im, layer.exact.center_im, center.im);
    }
}

void set_magn(Layer& layer, double magn) {
    if (magn != layer.magn) set_from_double(layer.magn, layer.exact.magn, magn);
}

// A normalised literal is its leading digits and a decimal exponent; 17
// significant digits fix the logarithm to a double's precision.
namespace {

double pixel_span(const Scene& scene) {
    const double aspect = static_cast<double>(scene.width) / static_cast<double>(scene.height);
    return aspect > 1.3333333333333333 ? 3.0 / scene.height : 4.0 / scene.width;
}

}  // namespace

double pixel_log2(const Scene& scene, const Layer& layer) {
    return std::log2(pixel_span(scene)) - magn_log10(layer) * std::log2(10.0);
}

double scaled_pixel_size(const Scene& scene, const Layer& layer, int scale) {
    const double span = pixel_span(scene);
    if (std::isfinite(layer.magn) && layer.exact.magn.empty()) {
        int exponent = 0;
        const double mantissa = std::frexp(layer.magn, &exponent);
        return std::ldexp(span / mantissa, scale - exponent);
    }
    return std::exp2(pixel_log2(scene, layer) + scale);
}

double magn_log10(const Layer& layer) {
    const std::string& text = layer.exact.magn;
    if (text.empty() || text[0] == '-') return std::log10(layer.magn);
    const size_t e = text.find('e');
    long exponent = e == std::string::npos ? 0 : std::strtol(text.c_str() + e + 1, nullptr, 10);
    std::string digits;
    bool point = false;
    for (size_t i = 0; i < text.size() && i != e; ++i) {
        if (text[i] == '.') {
            point = true;
        } else if (digits.empty() && text[i] == '0') {
            if (point) --exponent;
        } else if (digits.size() < 17) {
            digits += text[i];
            if (point) --exponent;
        } else if (!point) {
            ++exponent;
        }
    }
    if (digits.empty()) return -std::numeric_limits<double>::infinity();
    return std::log10(std::strtod(digits.c_str(), nullptr)) + static_cast<double>(exponent);
}

std::string exact_text(double value, const std::string& exact) {
    return exact.empty() ? BigReal(value).to_decimal() : exact;
}

namespace {

double read_value(const std::string& text) { return std::strtod(text.c_str(), nullptr); }

Complex read_complex(const std::string& text) {
    size_t slash = text.find('/');
    if (slash == std::string::npos) return {read_value(text), 0.0};
    return {read_value(text.substr(0, slash)), read_value(text.substr(slash + 1))};
}

// Where x falls in a track: the segment index and the shaped parameter t, or
// the index of a single keyframe whose value stands unchanged.
struct Segment {
    size_t index = 0;
    double t = 0.0;
    bool single = true;
};

Segment locate(const KeyframeTrack& track, double x) {
    if (track.size() == 1 || x <= track.front().position) return {0, 0.0, true};
    if (x >= track.back().position) return {track.size() - 1, 0.0, true};
    for (size_t i = 0; i + 1 < track.size(); ++i) {
        double p0 = track[i].position;
        double p1 = track[i + 1].position;
        if (p0 <= x && x <= p1) {
            double t = p1 == p0 ? 0.0 : (x - p0) / (p1 - p0);
            const std::string& flags = track[i].flags;
            if (flags.size() >= 2 && flags.find("NN") != std::string::npos) {
                t = 0.0;
            } else if (flags.rfind("SS", 0) == 0) {
                t = (3.0 - 2.0 * t) * t * t;  // smoothstep
            }
            return {i, t, false};
        }
    }
    return {0, 0.0, true};  // positions out of order
}

bool has_exponential_key(const KeyframeTrack& track) {
    return std::any_of(track.begin(), track.end(),
                       [](const Keyframe& k) { return k.flags.find('E') != std::string::npos; });
}

std::string format_real(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

int32_t round_to_int32(double v) {
    double r = std::round(v);
    if (!(r >= std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
    if (r > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return static_cast<int32_t>(r);
}

// Writes a "p_" track back into a parameter map, as real or complex text.
void apply_param_track(const std::string& track_name, const KeyframeTrack& track, double time,
                       std::map<std::string, std::string>& params) {
    if (track_name.rfind("p_", 0) != 0) return;
    std::string name = track_name.substr(2);
    std::string& text = params[name];
    bool is_complex = text.find('/') != std::string::npos ||
                      (!track.empty() && track.front().value.find('/') != std::string::npos);
    if (is_complex) {
        Complex c = evaluate_complex_track(track, time);
        text = format_real(c.re) + "/" + format_real(c.im);
    } else {
        text = format_real(evaluate_real_track(track, time));
    }
}

void apply_coloring_tracks(FormulaEntry& coloring, double& density, double time) {
    for (const auto& [name, track] : coloring.tracks) {
        if (name == "density") {
            density = evaluate_real_track(track, time);
        } else {
            apply_param_track(name, track, time, coloring.params);
        }
    }
}

// A track writes the double of the double evaluation, exactly as the
// canonical program of animated scenes has always had it, and beside it the
// exact text of the same keyframes; the two differ only by the double's
// rounding. A double that is not finite has no exact text.
void assign_track_value(double& value, std::string& exact, double evaluated,
                        std::string exact_evaluated) {
    value = evaluated;
    exact = std::isfinite(evaluated) ? std::move(exact_evaluated) : std::string();
}

void apply_layer_tracks(Layer& layer, double time) {
    for (const auto& [name, track] : layer.tracks) {
        if (name == "center") {
            Complex c = evaluate_complex_track(track, time);
            ExactComplex e = evaluate_exact_complex_track(track, time);
            assign_track_value(layer.center.re, layer.exact.center_re, c.re, std::move(e.re));
            assign_track_value(layer.center.im, layer.exact.center_im, c.im, std::move(e.im));
        } else if (name == "magn") {
            // Beyond the doubles only the exact text holds the value.
            const double value = evaluate_real_track(track, time);
            std::string exact = evaluate_exact_real_track(track, time);
            if (std::isfinite(value) || exact.empty() || !set_exact_magn(layer, exact)) {
                assign_track_value(layer.magn, layer.exact.magn, value, std::move(exact));
            }
        } else if (name == "angle") {
            layer.angle = evaluate_real_track(track, time);
        } else if (name == "stretch") {
            layer.stretch = evaluate_real_track(track, time);
        } else if (name == "skew") {
            layer.skew = evaluate_real_track(track, time);
        } else if (name == "opacity") {
            layer.opacity = round_to_int32(evaluate_real_track(track, time));
        } else if (name == "maxiter") {
            layer.maxiter = round_to_int32(evaluate_real_track(track, time));
        } else {
            apply_param_track(name, track, time, layer.formula.params);
        }
    }
    apply_coloring_tracks(layer.inside, layer.inside_density, time);
    apply_coloring_tracks(layer.outside, layer.outside_density, time);
    for (FormulaEntry& transform : layer.transforms) {
        for (const auto& [name, track] : transform.tracks) {
            apply_param_track(name, track, time, transform.params);
        }
    }
}

}  // namespace

double evaluate_real_track(const KeyframeTrack& track, double x) {
    if (track.empty()) return 0.0;
    Segment s = locate(track, x);
    double v0 = read_value(track[s.index].value);
    if (s.single) return v0;
    double v1 = read_value(track[s.index + 1].value);
    if (has_exponential_key(track) && v0 > 0.0 && v1 > 0.0) {
        return std::exp(std::log(v0) * (1.0 - s.t) + std::log(v1) * s.t);
    }
    return (1.0 - s.t) * v0 + s.t * v1;
}

Complex evaluate_complex_track(const KeyframeTrack& track, double x) {
    if (track.empty()) return {};
    Segment s = locate(track, x);
    Complex c0 = read_complex(track[s.index].value);
    if (s.single) return c0;
    Complex c1 = read_complex(track[s.index + 1].value);
    return {(1.0 - s.t) * c0.re + s.t * c1.re, (1.0 - s.t) * c0.im + s.t * c1.im};
}

namespace {

// A keyframe's part as a normalised literal; none unless it is a decimal
// literal (blanks around it allowed).
std::optional<std::string> exact_literal(std::string_view text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return std::nullopt;
    return normalize_decimal(text.substr(first, text.find_last_not_of(" \t") - first + 1));
}

// The part of a complex keyframe: before "/" for the real part, after it for
// the imaginary part ("0" when there is no "/", as the double reading has it).
std::string_view complex_part(std::string_view value, bool imaginary) {
    size_t slash = value.find('/');
    if (!imaginary) return value.substr(0, slash);
    return slash == std::string_view::npos ? std::string_view("0") : value.substr(slash + 1);
}

// Interpolates as evaluate_real_track does, in arbitrary precision: 64 bits
// beyond the keyframes' own precision while computing, then rounded back to
// it, so that a point that the keyframes' digits can write (a midpoint) comes
// out as exactly those digits.
std::string interpolate_exact(std::string_view text0, std::string_view text1, const Segment& s,
                              bool exponential) {
    std::optional<std::string> literal0 = exact_literal(text0);
    if (!literal0) return {};
    if (s.single) return *literal0;
    std::optional<std::string> literal1 = exact_literal(text1);
    if (!literal1) return {};
    long precision = std::max(precision_for_decimal(*literal0), precision_for_decimal(*literal1));
    long working = precision + 64;
    BigReal a = BigReal::parse(*literal0, working);
    BigReal b = BigReal::parse(*literal1, working);
    BigReal t(s.t, working);
    BigReal result(working);
    if (exponential && a.sign() > 0 && b.sign() > 0) {
        // exp(log(v0) * (1 - t) + log(v1) * t)
        BigReal one(1.0, working);
        result = exp(log(a) * (one - t) + log(b) * t);
    } else {
        // v0 + (v1 - v0) * t, the same line as (1 - t) * v0 + t * v1
        result = a + (b - a) * t;
    }
    return result.rounded(precision).to_decimal();
}

}  // namespace

std::string evaluate_exact_real_track(const KeyframeTrack& track, double x) {
    if (track.empty()) return "0";
    Segment s = locate(track, x);
    const std::string& next = s.single ? track[s.index].value : track[s.index + 1].value;
    return interpolate_exact(track[s.index].value, next, s, has_exponential_key(track));
}

ExactComplex evaluate_exact_complex_track(const KeyframeTrack& track, double x) {
    if (track.empty()) return {"0", "0"};
    Segment s = locate(track, x);
    std::string_view v0 = track[s.index].value;
    std::string_view v1 = s.single ? v0 : std::string_view(track[s.index + 1].value);
    return {interpolate_exact(complex_part(v0, false), complex_part(v1, false), s, false),
            interpolate_exact(complex_part(v0, true), complex_part(v1, true), s, false)};
}

void evaluate_tracks(Scene& scene, double time) {
    if (time == 0.0) return;
    for (Layer& layer : scene.layers) apply_layer_tracks(layer, time);
}

bool is_animated(const Scene& scene) {
    if (scene.frames >= 2) return true;
    for (const Layer& layer : scene.layers) {
        if (!layer.tracks.empty() || !layer.inside.tracks.empty() ||
            !layer.outside.tracks.empty()) {
            return true;
        }
        for (const FormulaEntry& t : layer.transforms) {
            if (!t.tracks.empty()) return true;
        }
    }
    return false;
}

}  // namespace spirelle
