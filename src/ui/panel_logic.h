// The Controls panel's arithmetic and text, apart from ImGui so that it is
// tested without a window: slider captions, colour packing, the kind of row
// a formula parameter gets, clamps and the progress figures.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "scene/model.h"

namespace spirelle {

// An error as the error line shows it: the first line of the message, and
// the rest (the quoted formula line, a build log) behind a disclosure.
struct ErrorParts {
    std::string summary;
    std::string details;
};
ErrorParts split_error(const std::string& message);

// Display format of the sampling-level slider: at level 4 the slider reads
// "4 (= 16 spp)". The result is itself an ImGui format with one "%d".
std::string sampling_level_format(int level);

// A packed solid colour (red in bits 0-7, green 8-15, blue 16-23) as three
// floats in 0..1 for a colour editor.
std::array<float, 3> unpack_solid(uint32_t packed);

// The edited floats back into `packed`: each becomes (int)(255 * clamp(c, 0, 1)
// + 0.5). Bits 24-31 are kept as they were.
uint32_t pack_solid(const std::array<float, 3>& rgb, uint32_t packed);

// A formula parameter whose whole text reads as one number is edited with a
// drag; anything else (a complex "re/im", a name, empty text) as text.
struct ParamRow {
    bool numeric = false;
    double value = 0.0;
};
ParamRow classify_param(const std::string& text);

// A dragged parameter value written back as "%.10g".
std::string format_param(double value);

// Playback rate typed into the panel, kept within 1..240.
int clamp_fps(int fps);

// Progress bar fraction: done / target within 0..1, 0 for a target below 1.
float progress_fraction(int done, int target);

// Seconds between the job's start and its last pass, never negative.
double elapsed_seconds(int64_t start_ns, int64_t last_ns);

// Index shown by the device combo: 0 for "auto" (empty name or one that is
// not listed), otherwise 1 + its position in the list.
int device_combo_index(const std::vector<std::string>& names, const std::string& name);

// The precision combo lists "auto", single, double; the scene holds
// kPrecisionAuto, 0 and 1.
int precision_combo_index(int precision);
int precision_from_combo(int index);

// Combo items: a set's name or "(unnamed)"; "layer 2 (Mandelbrot)".
std::string set_label(const Scene& set);
std::string layer_label(size_t index, const Layer& layer);

// The Camera section edits a centre part as digits. Text that is a decimal
// literal (blanks around it allowed) becomes the part's exact text and
// double; anything else changes nothing. Returns the hint to show, empty
// when the edit was taken.
std::string edit_center_part(Layer& layer, bool imaginary, const std::string& text);

// The magnification with its exponent: "1.25e+42", "4e+00", "2.5e-03".
std::string format_magnification(double magn);

// The layer's magnification as the Controls panel shows it, also beyond the
// double range ("1.25e+42", "2.5e+1000"), and its log10 as the panel edits
// it.
std::string shown_magnification(const Layer& layer);
// Writes an edited log10 of the magnification: as a double where that holds
// it, else as exact text with 17 significant digits.
void set_magn_log10(Layer& layer, double log10_magn);

// Dragging the centre moves it by a fraction of the view per pixel; beyond
// this magnification a drag step falls between the doubles, so the centre
// is edited as digits only.
bool centre_drags_resolve(double magn);

// True when the value named `track` is driven by an animation track.
bool has_track(const TrackMap& tracks, const std::string& track);

// The track that drives formula parameter `key`: the layer keeps parameter
// tracks under "p_" + the parameter's name.
std::string param_track_name(const std::string& key);

}  // namespace spirelle
