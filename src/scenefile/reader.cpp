// The parameter-file reader.
//
// A file is a sequence of named blocks ("name { body }"). A block whose name
// holds a colon is a formula entry carried in the file; every other block is
// a parameter set. A parameter-set body is a sequence of section headers
// ("name:") and content lines; only a "layer" header closes a layer, so every
// section seen since the previous one belongs to the layer being built. The
// content of a section is a list of key=value pairs, and animated values carry
// their keyframes after "@#" markers.
#include "scenefile/reader.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <stdexcept>

#include "formula/preprocess.h"
#include "precise/decimal.h"
#include "scenefile/compressed.h"
#include "scenefile/gradient.h"
#include "scenefile/image_text.h"
#include "scenefile/resolve.h"

namespace spirelle {

// [SECTION] Files and blocks

std::string join_continued_lines(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t line_end = std::string::npos;
        if (text[i] == '\\') {
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                line_end = i + 2;
            } else if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') {
                line_end = i + 3;
            }
        }
        if (line_end == std::string::npos) {
            out += text[i++];
            continue;
        }
        i = line_end;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    }
    return out;
}

size_t find_block_end(const std::string& text, size_t pos) {
    int depth = 1;
    while (pos < text.size()) {
        char c = text[pos];
        if (c == '"') {
            ++pos;
            while (pos < text.size() && text[pos] != '"' && text[pos] != '\n') {
                if (text[pos] == '\\') ++pos;
                ++pos;
            }
            if (pos < text.size() && text[pos] == '"') ++pos;
            continue;
        }
        if (c == ';') {
            size_t nl = text.find('\n', pos);
            pos = nl == std::string::npos ? text.size() : nl;
            continue;
        }
        if (c == '{') {
            ++depth;
        } else if (c == '}' && --depth == 0) {
            return pos;
        }
        ++pos;
    }
    return text.size();
}

std::vector<NamedBlock> split_blocks(const std::string& text) {
    std::vector<NamedBlock> blocks;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t open = text.find('{', pos);
        if (open == std::string::npos) break;
        std::string header = text.substr(pos, open - pos);
        size_t last_nl = header.rfind('\n');
        if (last_nl != std::string::npos) header = header.substr(last_nl + 1);

        size_t close = find_block_end(text, open + 1);
        std::string body = text.substr(open + 1, std::min(close, text.size()) - open - 1);
        blocks.push_back({trim(header), preprocess(decompress_block(body))});
        pos = close + 1;
    }
    return blocks;
}

std::vector<Scene> load_parameter_file(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw std::runtime_error("cannot open " + path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + path);
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) throw std::runtime_error("cannot open " + path);

    size_t sep = path.find_last_of("/\\");
    std::string scene_dir = sep == std::string::npos ? "." : path.substr(0, sep);
    // An image that Spirelle wrote holds its set; it opens as a file with that
    // one set.
    std::string text = content.str();
    if (is_image(text))
        return load_parameter_text(read_image_parameter_text(path, text), scene_dir);
    return load_parameter_text(text, scene_dir);
}

std::vector<Scene> load_parameter_text(const std::string& text, const std::string& scene_dir) {
    FormulaLibrary library = split_blocks(join_continued_lines(text));
    for (NamedBlock& block : library) {
        if (block.name.find(':') != std::string::npos) {
            size_t paren = block.name.find('(');
            if (paren != std::string::npos) block.name = trim(block.name.substr(0, paren));
        }
    }

    std::vector<Scene> scenes;
    for (const NamedBlock& block : library) {
        if (block.name.find(':') != std::string::npos) continue;
        Scene scene;
        scene.name = block.name;
        read_parameter_set(block, scene);
        scenes.push_back(std::move(scene));
    }
    for (Scene& scene : scenes) resolve_scene(scene, library, scene_dir);
    return scenes;
}

// [SECTION] Pairs and keyframes

namespace {

bool is_key_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

}  // namespace

std::map<std::string, std::string> parse_pairs(const std::string& text) {
    std::map<std::string, std::string> pairs;
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        while (i < n && is_space(text[i])) ++i;
        if (i >= n) break;
        size_t key_begin = i;
        while (i < n && is_key_char(text[i])) ++i;
        if (i == key_begin) {
            ++i;
            continue;
        }
        std::string key = text.substr(key_begin, i - key_begin);
        if (i >= n || text[i] != '=') continue;
        ++i;
        std::string value;
        if (i < n && text[i] == '"') {
            size_t close = text.find('"', i + 1);
            if (close == std::string::npos) {
                value = text.substr(i + 1);
                i = n;
            } else {
                value = text.substr(i + 1, close - i - 1);
                i = close + 1;
            }
        } else {
            size_t value_begin = i;
            while (i < n && !is_space(text[i])) ++i;
            value = text.substr(value_begin, i - value_begin);
        }
        pairs[key] = value;
    }
    return pairs;
}

KeyframeValue parse_keyframes(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    std::string value = start == std::string::npos ? std::string() : text.substr(start);
    if (!value.empty() && value[0] == '"') value.erase(0, 1);
    size_t last_quote = value.rfind('"');
    if (last_quote != std::string::npos) value.resize(last_quote);

    KeyframeValue result;
    size_t marker = value.find("@#");
    if (value.size() < 2 || marker == std::string::npos) {
        result.static_value = value;
        return result;
    }
    result.static_value = value.substr(0, marker);
    std::string current = result.static_value;
    size_t pos = marker;
    for (;;) {
        pos += 2;
        size_t number_begin = pos;
        if (pos < value.size() && (value[pos] == '+' || value[pos] == '-')) ++pos;
        while (pos < value.size() &&
               (std::isdigit(static_cast<unsigned char>(value[pos])) || value[pos] == '.')) {
            ++pos;
        }
        double position =
            std::strtod(value.substr(number_begin, pos - number_begin).c_str(), nullptr);
        size_t flags_begin = pos;
        while (pos < value.size() && std::string("SELN").find(value[pos]) != std::string::npos)
            ++pos;
        result.track.push_back({position, current, value.substr(flags_begin, pos - flags_begin)});

        size_t next = value.find("@#", pos);
        if (next == std::string::npos) {
            std::string rest = value.substr(pos);
            size_t last = rest.find_last_not_of(" \t\r\n");
            rest = last == std::string::npos ? std::string() : rest.substr(0, last + 1);
            if (!rest.empty()) result.track.push_back({0.0, rest, ""});
            break;
        }
        current = value.substr(pos, next - pos);
        pos = next;
    }
    return result;
}

// [SECTION] Parameter sets

namespace {

using Pairs = std::map<std::string, std::string>;

// Records the keyframes of an animated value; a non-empty track replaces an
// earlier track of the same name.
void record_track(TrackMap& tracks, const std::string& name, const std::string& value) {
    KeyframeTrack track = parse_keyframes(value).track;
    if (!track.empty()) tracks[name] = std::move(track);
}

template <typename T, typename Reader>
void read_ignoring_failure(const Pairs& pairs, const char* key, T& field, Reader reader) {
    auto it = pairs.find(key);
    if (it == pairs.end()) return;
    try {
        field = reader(it->second);
    } catch (const std::runtime_error&) {
        // a value that does not parse leaves the field as it was
    }
}

void read_animated_double(const Pairs& pairs, const char* key, double& field, TrackMap& tracks) {
    read_ignoring_failure(pairs, key, field, read_double);
    auto it = pairs.find(key);
    if (it != pairs.end()) record_track(tracks, key, it->second);
}

void read_animated_int(const Pairs& pairs, const char* key, int32_t& field, TrackMap& tracks) {
    read_ignoring_failure(pairs, key, field, read_int);
    auto it = pairs.find(key);
    if (it != pairs.end()) record_track(tracks, key, it->second);
}

// The pairs whose keys the section's reader does not look at.
template <typename IsRead>
Pairs unread_pairs(const Pairs& pairs, IsRead is_read) {
    Pairs unread;
    for (const auto& [key, value] : pairs) {
        if (!is_read(key)) unread.emplace(key, value);
    }
    return unread;
}

bool is_one_of(const std::string& key, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (key == name) return true;
    }
    return false;
}

bool is_prefixed_key(const std::string& key) {
    return key.size() > 2 && key[1] == '_' &&
           (key[0] == 'p' || key[0] == 'P' || key[0] == 'f' || key[0] == 'F');
}

const std::string* find_value(const Pairs& pairs, const char* key) {
    auto it = pairs.find(key);
    return it == pairs.end() ? nullptr : &it->second;
}

// "p_" and "f_" keys: parameter values and function-parameter choices, with
// the keyframes of parameter values recorded in the given tracks.
void read_prefixed_keys(const Pairs& pairs, FormulaEntry& entry, TrackMap& tracks) {
    for (const auto& [key, value] : pairs) {
        if (key.size() <= 2 || key[1] != '_') continue;
        std::string name = to_lower(key.substr(2));
        if (key[0] == 'p' || key[0] == 'P') {
            entry.params[name] = value;
            record_track(tracks, "p_" + name, value);
        } else if (key[0] == 'f' || key[0] == 'F') {
            entry.funcs[name] = value;
        }
    }
}

void read_entry_names(const Pairs& pairs, FormulaEntry& entry) {
    if (auto v = find_value(pairs, "entry")) entry.entry = *v;
    if (auto v = find_value(pairs, "filename")) entry.filename = *v;
}

void read_layer_section(const Pairs& pairs, Layer& layer) {
    read_animated_int(pairs, "opacity", layer.opacity, layer.tracks);
    if (auto v = find_value(pairs, "mergemode")) {
        std::string mode = to_lower(*v);
        if (mode == "subtract") mode = "subtraction";
        if (mode == "add") mode = "addition";
        layer.mergemode = mode;
    }
    if (auto v = find_value(pairs, "transparent")) layer.transparent = *v == "yes";
    if (auto v = find_value(pairs, "visible")) layer.visible = *v != "no";
    layer.layer_unread = unread_pairs(pairs, [](const std::string& key) {
        return is_one_of(key, {"opacity", "mergemode", "transparent", "visible"});
    });
}

// Deep locations are written with hundreds or thousands of digits; beyond
// this many a number is refused, so that a file cannot make every frame's
// arithmetic arbitrarily slow.
constexpr size_t kMaxLocationDigits = 100'000;

// The longest run of digits (points skipped) anywhere in a value, keyframes
// included: an upper bound on the digits of every number in it.
size_t longest_digit_run(const std::string& value) {
    size_t longest = 0;
    size_t run = 0;
    for (char c : value) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            longest = std::max(longest, ++run);
        } else if (c != '.') {
            run = 0;
        }
    }
    return longest;
}

void refuse_long_numbers(const char* key, const std::string& value) {
    if (longest_digit_run(value) > kMaxLocationDigits) {
        throw std::runtime_error(std::string(key) + ": a number has more than " +
                                 std::to_string(kMaxLocationDigits) + " digits");
    }
}

// The static part of an animated value as the number readers see it: blanks
// and one double quote skipped, cut at "@#".
std::string static_number_text(const std::string& text) {
    size_t start = text.find_first_not_of(" \t");
    std::string value = start == std::string::npos ? std::string() : text.substr(start);
    if (!value.empty() && value[0] == '"') value.erase(0, 1);
    if (value.size() > 1) {
        size_t marker = value.find("@#");
        if (marker != std::string::npos) value.resize(marker);
    }
    return value;
}

std::string trim_blanks(const std::string& text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// One part of the centre: the double as strtod reads the text's start (a
// part with no number leaves the field as it was), and the exact text when
// the whole part is a decimal literal.
void read_center_part(const std::string& part, double& field, std::string& exact) {
    const char* begin = part.c_str();
    char* end = nullptr;
    double v = std::strtod(begin, &end);
    if (end == begin) return;
    if (!set_from_decimal(field, exact, trim_blanks(part))) set_from_double(field, exact, v);
}

// "center" is a complex value written as real part, "/", imaginary part.
void read_center(const std::string& text, Layer& layer) {
    std::string value = static_number_text(text);
    size_t slash = value.find('/');
    read_center_part(value.substr(0, slash), layer.center.re, layer.exact.center_re);
    if (slash != std::string::npos) {
        read_center_part(value.substr(slash + 1), layer.center.im, layer.exact.center_im);
    }
}

// A magnification beyond the largest double fails the load: rendering at a
// clamped or default magnification would show a different view as if it
// were the one written.
// The message quotes only the number that strtod read, and only its start.
// A magnification beyond the largest double is kept as its exact text when
// it is a positive decimal literal; anything else that strtod reads as
// overflowing fails the load: rendering at a clamped or default
// magnification would show a different view as if it were the one written.
// The message quotes only the number that strtod read, and only its start.
void refuse_overflowing_magn(const std::string& text) {
    const std::optional<std::string> literal = normalize_decimal(trim_blanks(text));
    if (literal && (*literal)[0] != '-') return;
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    double v = std::strtod(begin, &end);
    if (errno == ERANGE && std::isinf(v)) {
        std::string number = trim_blanks(std::string(begin, static_cast<size_t>(end - begin)));
        if (number.size() > 40) number = number.substr(0, 40) + "...";
        throw std::runtime_error("magn=" + number +
                                 " is beyond the doubles, where a magnification must be a "
                                 "positive decimal number");
    }
}

void read_magn(const std::string& text, Layer& layer) {
    std::string value = static_number_text(text);
    refuse_overflowing_magn(value);
    for (const Keyframe& key : parse_keyframes(text).track) refuse_overflowing_magn(key.value);
    double magn = 0.0;
    try {
        magn = read_double(text);
    } catch (const std::runtime_error&) {
        // Beyond the double range the digits are kept as text (what is left
        // here is a positive literal); a value that does not parse or that
        // underflows leaves the magnification as it was.
        if (std::isinf(std::strtod(value.c_str(), nullptr))) {
            set_exact_magn(layer, trim_blanks(value));
        }
        return;
    }
    if (!set_from_decimal(layer.magn, layer.exact.magn, trim_blanks(value))) {
        set_from_double(layer.magn, layer.exact.magn, magn);
    }
}

void read_mapping_section(const Pairs& pairs, Layer& layer) {
    if (auto v = find_value(pairs, "center")) {
        refuse_long_numbers("center", *v);
        read_center(*v, layer);
        record_track(layer.tracks, "center", *v);
    }
    if (auto v = find_value(pairs, "magn")) {
        refuse_long_numbers("magn", *v);
        read_magn(*v, layer);
        record_track(layer.tracks, "magn", *v);
    }
    read_animated_double(pairs, "angle", layer.angle, layer.tracks);
    read_animated_double(pairs, "stretch", layer.stretch, layer.tracks);
    read_animated_double(pairs, "skew", layer.skew, layer.tracks);
    layer.mapping_unread = unread_pairs(pairs, [](const std::string& key) {
        return is_one_of(key, {"center", "magn", "angle", "stretch", "skew"});
    });
}

void read_transform_section(const Pairs& pairs, Layer& layer) {
    FormulaEntry transform;
    read_entry_names(pairs, transform);
    if (auto v = find_value(pairs, "enabled")) transform.enabled = *v != "no";
    read_prefixed_keys(pairs, transform, transform.tracks);
    transform.unread = unread_pairs(pairs, [](const std::string& key) {
        return is_prefixed_key(key) || is_one_of(key, {"entry", "filename", "enabled"});
    });
    layer.transforms.push_back(std::move(transform));
}

void read_formula_section(const Pairs& pairs, Layer& layer) {
    read_animated_int(pairs, "maxiter", layer.maxiter, layer.tracks);
    read_entry_names(pairs, layer.formula);
    read_prefixed_keys(pairs, layer.formula, layer.tracks);
    layer.formula.unread = unread_pairs(pairs, [](const std::string& key) {
        return is_prefixed_key(key) || is_one_of(key, {"maxiter", "entry", "filename"});
    });
}

// Only the outside coloring reads "repeat"; the inside one keeps it unread.
void read_coloring_section(const Pairs& pairs, FormulaEntry& coloring, std::string& transfer,
                           double& density, uint32_t& solid, bool reads_repeat) {
    if (auto v = find_value(pairs, "transfer")) transfer = *v;
    read_entry_names(pairs, coloring);
    read_animated_double(pairs, "density", density, coloring.tracks);
    read_ignoring_failure(pairs, "solid", solid, read_uint);
    read_prefixed_keys(pairs, coloring, coloring.tracks);
    coloring.unread = unread_pairs(pairs, [reads_repeat](const std::string& key) {
        return is_prefixed_key(key) ||
               is_one_of(key, {"transfer", "entry", "filename", "density", "solid"}) ||
               (reads_repeat && key == "repeat");
    });
}

// What is collected of one parameter-set body while it is read.
struct BodyState {
    std::string current;
    std::map<std::string, std::string> sections;
    std::vector<std::string> transforms;
    bool layer_pending = false;
};

std::string take_section(BodyState& state, const std::string& name) {
    auto it = state.sections.find(name);
    if (it == state.sections.end()) return {};
    std::string text = std::move(it->second);
    state.sections.erase(it);
    return text;
}

void build_layer(BodyState& state, Scene& scene) {
    Layer layer;
    read_layer_section(parse_pairs(take_section(state, "layer")), layer);
    read_mapping_section(parse_pairs(take_section(state, "mapping")), layer);
    for (const std::string& text : state.transforms)
        read_transform_section(parse_pairs(text), layer);
    read_formula_section(parse_pairs(take_section(state, "formula")), layer);
    read_coloring_section(parse_pairs(take_section(state, "inside")), layer.inside,
                          layer.inside_transfer, layer.inside_density, layer.inside_solid, false);
    Pairs outside = parse_pairs(take_section(state, "outside"));
    read_coloring_section(outside, layer.outside, layer.outside_transfer, layer.outside_density,
                          layer.outside_solid, true);
    if (auto v = find_value(outside, "repeat")) layer.outside_repeat = *v != "no";
    read_gradient_section(take_section(state, "gradient"), layer);
    read_opacity_section(take_section(state, "opacity"), layer);
    state.transforms.clear();
    if (layer.visible) {
        scene.layers.push_back(std::move(layer));
    } else {
        scene.hidden_layers.push_back({scene.layers.size(), std::move(layer)});
    }
}

void read_fractal_section(const Pairs& pairs, Scene& scene) {
    if (auto v = find_value(pairs, "width")) scene.width = read_plain_int(*v);
    if (auto v = find_value(pairs, "height")) scene.height = read_plain_int(*v);
    read_ignoring_failure(pairs, "frames", scene.frames, read_plain_int);
    read_ignoring_failure(pairs, "fps", scene.fps, read_plain_int);
    scene.fractal_unread = unread_pairs(pairs, [](const std::string& key) {
        return is_one_of(key, {"width", "height", "frames", "fps"});
    });
    if (scene.width < 1 || scene.height < 1) {
        throw std::runtime_error("invalid image size " + std::to_string(scene.width) + "x" +
                                 std::to_string(scene.height));
    }
}

}  // namespace

void read_parameter_set(const NamedBlock& block, Scene& scene) {
    BodyState state;
    std::istringstream lines(block.text);
    std::string raw;
    while (std::getline(lines, raw)) {
        std::string line = trim(raw);
        if (line.empty() || line[0] == ';') continue;
        if (line.back() == ':') {
            state.current = line.substr(0, line.size() - 1);
            if (state.current == "layer") {
                if (state.layer_pending) build_layer(state, scene);
                state.layer_pending = true;
            } else if (state.current == "transform") {
                state.transforms.emplace_back();
            }
            continue;
        }
        if (state.current == "transform") {
            state.transforms.back() += " " + line;
        } else {
            state.sections[state.current] += " " + line;
        }
    }
    if (state.layer_pending) build_layer(state, scene);
    read_fractal_section(parse_pairs(take_section(state, "fractal")), scene);
    // What is left belongs to no layer: sections Spirelle does not know, and
    // layer sections of a set without any "layer:" header.
    scene.other_sections = std::move(state.sections);
}

}  // namespace spirelle
