// The parameter-set writer.
//
// It mirrors the reader (reader.cpp): one "layer:" header per layer with the
// layer's sections after it, one key=value pair per line, and every value in
// the form the reader turns back into the same field. Numbers are the
// shortest text that reads back to the same double; centres and
// magnifications carry their exact digits; animated values are written as
// keyframe text. What the reader keeps only to be written back (unread pairs,
// unknown sections, invisible layers) goes where the reader found it.
//
// A body that would not scan back as itself (a brace outside quotes in a
// kept value, a backslash at a line end) is written compressed: the
// compressed form reaches the reader byte for byte.
#include "scenefile/writer.h"

#include <charconv>
#include <cmath>
#include <set>
#include <stdexcept>

#include "scenefile/compressed.h"
#include "scenefile/reader.h"

namespace spirelle {

// [SECTION] Numbers

namespace {

std::string shortest(double value) {
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Keyframe positions are read as [+-][0-9.]* without an exponent, so they
// are written in fixed notation; an infinite position is a run of digits
// beyond the largest double.
std::string position_text(double position) {
    if (std::isnan(position)) return "0";
    if (std::isinf(position)) return (position < 0 ? "-1" : "1") + std::string(309, '0');
    char buffer[1200];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, position, std::chars_format::fixed);
    return std::string(buffer, result.ptr);
}

// [SECTION] Values

bool is_blank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool has_blank(const std::string& text) {
    for (char c : text) {
        if (is_blank(c)) return true;
    }
    return false;
}

// A bare value ends at the first blank; a quoted one at the next double
// quote. The reader never gives a value with both a blank and a double quote
// (a quoted value holds no quote, a bare one no blank), so such a value, or
// one that starts with a quote, can only come from an edit: its quotes become
// apostrophes, the closest text that can be quoted.
std::string value_text(std::string value) {
    for (char& c : value) {
        if (c == '\n') c = ' ';
    }
    bool has_quote = value.find('"') != std::string::npos;
    if (has_quote && (has_blank(value) || value.front() == '"')) {
        for (char& c : value) {
            if (c == '"') c = '\'';
        }
        has_quote = false;
    }
    if (has_quote) {
        // A line that ends in ":" is a section header and one that ends in a
        // backslash continues on the next; a comment after the value keeps
        // both from happening.
        bool ends_badly = value.back() == ':' || value.back() == '\\';
        return ends_badly ? value + " ;" : value;
    }
    bool quote = value.empty() || has_blank(value) || value.back() == ':' || value.back() == '\\' ||
                 value.find_first_of("{};") != std::string::npos;
    return quote ? "\"" + value + "\"" : value;
}

// [SECTION] Keyframes

// After "@#" the reader takes a position ([+-][0-9.]*) and flags ([SELN]*),
// and the next value starts with whatever follows. A value that starts with a
// character the flags (or, without flags, the position) would swallow gets a
// blank in front, which every number reader skips; the reader never gives
// such a value.
bool is_flag(char c) { return c == 'S' || c == 'E' || c == 'L' || c == 'N'; }

bool would_be_swallowed(const std::string& value, const std::string& flags_before) {
    if (value.empty()) return false;
    char c = value.front();
    if (is_flag(c)) return true;
    return flags_before.empty() && ((c >= '0' && c <= '9') || c == '.');
}

std::string flags_text(const std::string& flags) {
    std::string out;
    for (char c : flags) {
        if (is_flag(c)) out += c;
    }
    return out;
}

// The reader cuts an animated value at its last double quote before looking
// for keyframes, so a text that holds a quote gets one more at its end.
std::string track_text(const KeyframeTrack& track) {
    std::string text;
    std::string flags_before;
    for (size_t i = 0; i < track.size(); ++i) {
        std::string value = track[i].value;
        for (size_t at = value.find("@#"); at != std::string::npos; at = value.find("@#", at))
            value.insert(at + 1, " ");
        if (i > 0 && would_be_swallowed(value, flags_before)) value.insert(0, " ");
        flags_before = flags_text(track[i].flags);
        text += value + "@#" + position_text(track[i].position) + flags_before;
    }
    if (text.find('"') != std::string::npos) text += '"';
    return text;
}

const KeyframeTrack* find_track(const TrackMap& tracks, const std::string& name) {
    auto it = tracks.find(name);
    return it == tracks.end() || it->second.empty() ? nullptr : &it->second;
}

// [SECTION] Sections

// The lines of one section; a section without lines is not written.
class Section {
  public:
    explicit Section(std::string header) : header_(std::move(header)) {}

    void pair(const std::string& key, const std::string& value) {
        lines_ += key + "=" + value_text(value) + "\n";
    }
    void line(const std::string& text) { lines_ += text + "\n"; }
    void unread(const std::map<std::string, std::string>& pairs) {
        for (const auto& [key, value] : pairs) pair(key, value);
    }

    void write_to(std::string& out, bool always = false) const {
        if (lines_.empty() && !always) return;
        out += header_ + ":\n" + lines_;
    }

  private:
    std::string header_;
    std::string lines_;
};

void animated_double(Section& section, const TrackMap& tracks, const char* key, double value,
                     double default_value) {
    if (const KeyframeTrack* track = find_track(tracks, key)) {
        section.pair(key, track_text(*track));
    } else if (!(value == default_value) || std::signbit(value) != std::signbit(default_value)) {
        section.pair(key, shortest(value));
    }
}

void animated_int(Section& section, const TrackMap& tracks, const char* key, int32_t value,
                  int32_t default_value, bool always) {
    if (const KeyframeTrack* track = find_track(tracks, key)) {
        section.pair(key, track_text(*track));
    } else if (always || value != default_value) {
        section.pair(key, std::to_string(value));
    }
}

void entry_names(Section& section, const FormulaEntry& entry) {
    if (!entry.filename.empty()) section.pair("filename", entry.filename);
    if (!entry.entry.empty()) section.pair("entry", entry.entry);
}

bool is_unchanged_default(const FormulaEntry& entry, const std::string& name,
                          const std::string& value) {
    auto it = entry.defaulted.find(name);
    return it != entry.defaulted.end() && it->second == value;
}

// Parameter values are their text as read, keyframes included. A track that
// the value's text does not hold (two keys that differ only in case, the
// later without keyframes) is written under "P_" first: the reader takes
// "P_" before "p_", keeps the track of the first and the value of the second.
void prefixed_keys(Section& section, const FormulaEntry& entry, const TrackMap& tracks) {
    for (const auto& [name, value] : entry.params) {
        const KeyframeTrack* track = find_track(tracks, "p_" + name);
        bool value_has_track = !parse_keyframes(value).track.empty();
        if (track != nullptr && !value_has_track) section.pair("P_" + name, track_text(*track));
        if (track != nullptr || !is_unchanged_default(entry, name, value)) {
            section.pair("p_" + name, value);
        }
    }
    for (const auto& [name, track] : tracks) {
        if (name.rfind("p_", 0) == 0 && !track.empty() && entry.params.count(name.substr(2)) == 0)
            section.pair(name, track_text(track));
    }
    for (const auto& [name, value] : entry.funcs) section.pair("f_" + name, value);
}

std::string center_part(double value, const std::string& exact) {
    // A part the file did not give (zero without digits) stays unwritten, so
    // that it reads back without digits too.
    if (exact.empty() && value == 0.0) return {};
    return exact_text(value, exact);
}

void write_mapping(std::string& out, const Layer& layer) {
    Section mapping("mapping");
    if (const KeyframeTrack* track = find_track(layer.tracks, "center")) {
        mapping.pair("center", track_text(*track));
    } else {
        std::string re = center_part(layer.center.re, layer.exact.center_re);
        std::string im = center_part(layer.center.im, layer.exact.center_im);
        if (!im.empty()) {
            mapping.pair("center", re + "/" + im);
        } else if (!re.empty()) {
            mapping.pair("center", re);
        }
    }
    if (const KeyframeTrack* track = find_track(layer.tracks, "magn")) {
        mapping.pair("magn", track_text(*track));
    } else if (!layer.exact.magn.empty() || layer.magn != 1.0) {
        mapping.pair("magn", exact_text(layer.magn, layer.exact.magn));
    }
    animated_double(mapping, layer.tracks, "angle", layer.angle, 0.0);
    animated_double(mapping, layer.tracks, "stretch", layer.stretch, 1.0);
    animated_double(mapping, layer.tracks, "skew", layer.skew, 0.0);
    mapping.unread(layer.mapping_unread);
    mapping.write_to(out);
}

// Only the outside coloring has a "repeat" setting.
void write_coloring(std::string& out, const char* header, const FormulaEntry& coloring,
                    const std::string& transfer, const std::string& default_transfer,
                    double density, uint32_t solid, bool repeat = true) {
    Section section(header);
    if (transfer != default_transfer) section.pair("transfer", transfer);
    entry_names(section, coloring);
    animated_double(section, coloring.tracks, "density", density, 1.0);
    if (solid != 0) section.pair("solid", std::to_string(solid));
    if (!repeat) section.pair("repeat", "no");
    prefixed_keys(section, coloring, coloring.tracks);
    section.unread(coloring.unread);
    section.write_to(out);
}

void write_gradient(std::string& out, const Gradient& g) {
    Section colors("gradient");
    if (!g.color_smooth || !g.color_points.empty())
        colors.pair("smooth", g.color_smooth ? "yes" : "no");
    for (const GradientPoint& p : g.color_points) {
        uint32_t packed = uint32_t{p.red} | uint32_t{p.green} << 8 | uint32_t{p.blue} << 16;
        colors.line("index=" + std::to_string(p.index) + " color=" + std::to_string(packed));
    }
    colors.write_to(out);
    Section opacities("opacity");
    if (!g.opacity_smooth || !g.opacity_points.empty())
        opacities.pair("smooth", g.opacity_smooth ? "yes" : "no");
    for (const OpacityPoint& p : g.opacity_points) {
        opacities.line("index=" + std::to_string(p.index) +
                       " opacity=" + std::to_string(p.opacity));
    }
    opacities.write_to(out);
}

void write_layer(std::string& out, const Layer& layer) {
    Section header("layer");
    animated_int(header, layer.tracks, "opacity", layer.opacity, 100, false);
    header.pair("mergemode", layer.mergemode);
    if (layer.transparent) header.pair("transparent", "yes");
    if (!layer.visible) header.pair("visible", "no");
    header.unread(layer.layer_unread);
    header.write_to(out, true);

    write_mapping(out, layer);
    for (const FormulaEntry& transform : layer.transforms) {
        Section section("transform");
        entry_names(section, transform);
        if (!transform.enabled) section.pair("enabled", "no");
        prefixed_keys(section, transform, transform.tracks);
        section.unread(transform.unread);
        section.write_to(out, true);  // an empty transform still counts
    }
    Section formula("formula");
    animated_int(formula, layer.tracks, "maxiter", layer.maxiter, 250, true);
    entry_names(formula, layer.formula);
    prefixed_keys(formula, layer.formula, layer.tracks);
    formula.unread(layer.formula.unread);
    formula.write_to(out);
    write_coloring(out, "inside", layer.inside, layer.inside_transfer, "none", layer.inside_density,
                   layer.inside_solid);
    write_coloring(out, "outside", layer.outside, layer.outside_transfer, "linear",
                   layer.outside_density, layer.outside_solid, layer.outside_repeat);
    write_gradient(out, layer.gradient);
}

// Sections that a layer takes; left over only in a set without layers.
bool is_layer_section(const std::string& name) {
    static const std::set<std::string> names = {"mapping", "formula",  "inside",
                                                "outside", "gradient", "opacity"};
    return names.count(name) != 0;
}

// The reader joins a section's lines with a blank before each; written as one
// line, the text joins to the same.
std::string joined_line(const std::string& text) {
    return !text.empty() && text.front() == ' ' ? text.substr(1) : text;
}

std::string set_body(const Scene& scene) {
    std::string body = "\n";
    bool has_layers = !scene.layers.empty() || !scene.hidden_layers.empty();
    auto other = scene.other_sections.find("");
    if (other != scene.other_sections.end()) body += joined_line(other->second) + "\n";

    Section fractal("fractal");
    fractal.pair("width", std::to_string(scene.width));
    fractal.pair("height", std::to_string(scene.height));
    if (scene.frames != 1) fractal.pair("frames", std::to_string(scene.frames));
    if (scene.fps != 30) fractal.pair("fps", std::to_string(scene.fps));
    fractal.unread(scene.fractal_unread);
    fractal.write_to(body);

    for (const auto& [name, text] : scene.other_sections) {
        if (name.empty() || (has_layers && is_layer_section(name))) continue;
        body += name + ":\n" + joined_line(text) + "\n";
    }

    auto hidden = scene.hidden_layers.begin();
    for (size_t i = 0; i <= scene.layers.size(); ++i) {
        for (; hidden != scene.hidden_layers.end() &&
               (hidden->position <= i || i == scene.layers.size());
             ++hidden) {
            write_layer(body, hidden->layer);
        }
        if (i < scene.layers.size()) write_layer(body, scene.layers[i]);
    }
    return body;
}

// True when a file holding just this block gives back one block with this
// name and exactly this body.
bool scans_back(const std::string& name, const std::string& body) {
    try {
        std::vector<NamedBlock> blocks =
            split_blocks(join_continued_lines(name + " {" + body + "}\n"));
        return blocks.size() == 1 && blocks[0].name == name && blocks[0].text == body;
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::string block_text(const std::string& name, const std::string& body) {
    return name + " {" + (scans_back(name, body) ? body : compress_block(body)) + "}\n";
}

// A block name ends at the first "{" and at the line's end; a set's name
// holds no ":" (that would make it a formula entry).
std::string set_name(std::string name) {
    for (char& c : name) {
        if (c == '{' || c == '\n' || c == ':') c = '_';
    }
    return trim(name);
}

}  // namespace

std::string write_parameter_set(const Scene& scene) {
    return block_text(set_name(scene.name), set_body(scene));
}

// [SECTION] Formula entries

namespace {

struct NamedEntry {
    const FormulaEntry* entry;
    size_t layer;  // from 1, for messages
};

// The block name: an entry named without a file is found by its entry name
// under any file, so ":entry" finds it again.
std::string entry_key(const FormulaEntry& entry) { return entry.filename + ":" + entry.entry; }

// The entry as messages name it, as the not-found message of resolution does.
std::string entry_label(const FormulaEntry& entry) {
    return entry.filename.empty() ? entry.entry : entry_key(entry);
}

// The reader cuts an entry's name at "(" and trims it; a name it would
// change cannot find its block again.
bool can_be_named(const std::string& key) {
    return key.find_first_of("({}\n\r") == std::string::npos && trim(key) == key;
}

}  // namespace

std::string write_formula_entries(const Scene& scene) {
    std::vector<NamedEntry> named;
    for (size_t i = 0; i < scene.layers.size(); ++i) {
        const Layer& layer = scene.layers[i];
        for (const FormulaEntry* entry : {&layer.formula, &layer.inside, &layer.outside})
            named.push_back({entry, i + 1});
        for (const FormulaEntry& transform : layer.transforms) {
            if (transform.enabled) named.push_back({&transform, i + 1});
        }
    }
    // An entry named without a file is found as the first block of that
    // entry name, so such blocks come before those named with a file.
    std::string without_file;
    std::string with_file;
    std::set<std::string> written;
    for (const NamedEntry& item : named) {
        const FormulaEntry& entry = *item.entry;
        if (entry.entry.empty()) continue;
        std::string key = entry_key(entry);
        if (entry.source.empty()) {
            bool builtin = &entry == &scene.layers[item.layer - 1].outside && !entry.final.empty();
            if (builtin) continue;  // a built-in coloring needs no text
            throw std::runtime_error("entry '" + entry_label(entry) + "' of layer " +
                                     std::to_string(item.layer) + " is not resolved");
        }
        if (!written.insert(key).second) continue;
        if (!can_be_named(key)) {
            throw std::runtime_error("entry '" + entry_label(entry) + "' of layer " +
                                     std::to_string(item.layer) +
                                     " has a name that a parameter file cannot carry");
        }
        (entry.filename.empty() ? without_file : with_file) += block_text(key, entry.source);
    }
    return without_file + with_file;
}

std::string write_self_contained(const Scene& scene) {
    return write_parameter_set(scene) + write_formula_entries(scene);
}

}  // namespace spirelle
