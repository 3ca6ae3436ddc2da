// The in-memory form of one parameter set.
//
// A Scene is a plain value: the reader fills it, formula resolution completes
// its formula entries, the user interface edits it and the kernel generator
// and the engine read it. Nothing in it points outside itself, so it can be
// copied whole when it is handed to another thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace spirelle {

// One animated value at one position. The value is kept as text because
// parameters may be real or complex; it is interpreted when evaluated.
struct Keyframe {
    double position = 0.0;
    std::string value;
    std::string flags;  // a run of the letters S, E, L and N

    bool operator==(const Keyframe&) const = default;
};

// Keyframes in file order; positions are expected to ascend but are never
// sorted.
using KeyframeTrack = std::vector<Keyframe>;

using TrackMap = std::map<std::string, KeyframeTrack>;

// A function that a fractal formula defines in its init section.
struct UserFunctionParam {
    std::string type;
    std::string name;

    bool operator==(const UserFunctionParam&) const = default;
};

struct UserFunction {
    std::string name;  // lower case
    std::string return_type = "complex";
    std::vector<UserFunctionParam> params;
    std::string body;  // one trimmed statement per line, each ending in "\n"

    bool operator==(const UserFunction&) const = default;
};

// A fractal formula, a coloring or a transform as a layer names it, and
// after resolution the text of the entry it names.
struct FormulaEntry {
    std::string filename;
    std::string entry;
    // Lower-case parameter name without its "p_" prefix -> value text as read,
    // keyframe markers included. Defaults are merged in at resolution.
    std::map<std::string, std::string> params;
    // Lower-case function-parameter name without "f_" -> function name.
    std::map<std::string, std::string> funcs;
    // Parameter name as declared (without "@") -> its enumerated values.
    std::map<std::string, std::vector<std::string>> param_decls;

    // Section texts, filled at resolution. A formula uses global, init, loop
    // and bailout; a coloring global, init, loop and final; a transform
    // global and transform.
    std::string global;
    std::string init;
    std::string loop;
    std::string bailout;
    std::string final;
    std::string transform;

    std::vector<UserFunction> user_functions;  // main formula only
    bool enabled = true;                       // transforms only
    TrackMap tracks;                           // colorings and transforms only

    // What a save needs to write the entry back as it was found. The block
    // text that resolution read (empty while unresolved), and the parameters
    // that only its defaults supplied, with the default text, so that a
    // value the file never named is not written into it.
    std::string source;
    std::map<std::string, std::string> defaulted;
    // Key=value pairs of the entry's section that Spirelle does not read,
    // kept so that a save does not drop what other programs wrote.
    std::map<std::string, std::string> unread;

    bool operator==(const FormulaEntry&) const = default;
};

struct GradientPoint {
    int32_t index = 0;  // 0 to 399
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;

    bool operator==(const GradientPoint&) const = default;
};

struct OpacityPoint {
    int32_t index = 0;  // 0 to 399
    uint8_t opacity = 255;

    bool operator==(const OpacityPoint&) const = default;
};

// Colour and opacity control points on a ring of 400 positions.
struct Gradient {
    bool color_smooth = true;
    std::vector<GradientPoint> color_points;
    bool opacity_smooth = true;
    std::vector<OpacityPoint> opacity_points;

    bool operator==(const Gradient&) const = default;
};

constexpr int kGradientRing = 400;

struct Complex {
    double re = 0.0;
    double im = 0.0;

    bool operator==(const Complex&) const = default;
};

// Scene::precision that asks for the cheapest arithmetic resolving each
// layer's view; the engine resolves it for its device.
constexpr int32_t kPrecisionAuto = 2;

// A layer's location as it was written or computed, beside the doubles that
// the canonical program uses. Each text is a normalised decimal literal
// (precise/decimal.h) with every digit kept; an empty text means that the
// double beside it is the exact value.
struct ExactLocation {
    std::string center_re;
    std::string center_im;
    std::string magn;

    bool operator==(const ExactLocation&) const = default;
};

struct Layer {
    // location
    Complex center;
    double magn = 1.0;
    ExactLocation exact;  // written only through the setters below
    double angle = 0.0;   // degrees
    double stretch = 1.0;
    double skew = 0.0;
    // iteration
    int32_t maxiter = 250;
    // formula
    FormulaEntry formula;
    int32_t bailout_test_index = 0;
    // inside
    std::string inside_transfer = "none";
    FormulaEntry inside;
    uint32_t inside_solid = 0;
    double inside_density = 1.0;
    // outside
    std::string outside_transfer = "linear";
    FormulaEntry outside;
    uint32_t outside_solid = 0;
    bool outside_repeat = true;
    double outside_density = 1.0;
    // gradient
    Gradient gradient;
    // transforms, in file order, disabled ones included
    std::vector<FormulaEntry> transforms;
    // compositing
    std::string mergemode = "normal";
    int32_t opacity = 100;  // percent
    bool transparent = false;
    bool visible = true;
    // A render setting, never read from a file: iterate each sample as its
    // difference from a reference orbit of the exact centre. The automatic
    // precision sets it for views that double does not resolve.
    bool perturbed = false;
    // A render setting as well: a perturbed layer holds its differences in
    // extended range (a double times a power of two of each sample's own)
    // even where its view leaves them inside the double range. Views deeper
    // than about 1e280 always do.
    bool extended_range = false;
    // animation of the layer's own values and the main formula's parameters
    TrackMap tracks;
    // Pairs of the "layer" and "mapping" sections that Spirelle does not
    // read (a caption, keys of other programs), kept for a save.
    std::map<std::string, std::string> layer_unread;
    std::map<std::string, std::string> mapping_unread;

    bool operator==(const Layer&) const = default;
};

// A layer that its file marks invisible. It is never rendered, but a save
// must not delete it from the user's file: it is kept beside the rendered
// layers with the count of rendered layers that stood before it.
struct HiddenLayer {
    size_t position = 0;
    Layer layer;

    bool operator==(const HiddenLayer&) const = default;
};

struct Scene {
    std::string name;
    int32_t width = 800;
    int32_t height = 600;
    // Render settings: not part of the file, set by whoever starts a render.
    int32_t precision = 0;  // 0 = single, 1 = double, kPrecisionAuto
    int32_t sampling_level = 0;
    int32_t pass_samples_log2 = 0;
    bool auto_pass_samples = true;
    int32_t tile_size_log2 = 8;
    bool auto_tile_size = true;

    std::vector<Layer> layers;  // first is the top layer
    int32_t frames = 1;
    int32_t fps = 30;

    // Kept only to be written back: invisible layers in file order, the
    // unread pairs of the "fractal" section (a title, credits), and the
    // sections Spirelle does not know, by name, each as the reader joined
    // its lines (a blank before every line).
    std::vector<HiddenLayer> hidden_layers;
    std::map<std::string, std::string> fractal_unread;
    std::map<std::string, std::string> other_sections;

    bool operator==(const Scene&) const = default;
};

// Merge modes in kernel index order; "normal" first, "passthrough" last.
extern const std::vector<std::string> kMergeModeNames;

// Index of the lower-cased name in kMergeModeNames; unknown names give 0.
int merge_mode_index(const std::string& name);

// Animation time at which tracks are evaluated for a frame counted from 1.
double frame_time(int frame);

// The two ways a location value (a part of the centre, or the
// magnification) is written, so that its double and its exact text never
// disagree. From exact decimal text: the normalised text is kept and the
// double becomes the nearest double, which is what the reader has always
// made of the same text; text that is not a decimal literal, or whose double
// would not be finite, changes nothing and gives false.
bool set_from_decimal(double& value, std::string& exact, std::string_view text);
// From an edit of the double: the double is then the whole value.
void set_from_double(double& value, std::string& exact, double edited);

// The same for a layer's centre and magnification, part by part.
bool set_exact_center(Layer& layer, std::string_view re, std::string_view im);
// A positive magnification beyond the double range is kept as text, with the
// largest double beside it.
bool set_exact_magn(Layer& layer, std::string_view magn);
void set_center(Layer& layer, Complex center);
void set_magn(Layer& layer, double magn);

// log10 of the layer's magnification, from its exact text where it has one:
// finite for magnifications far beyond the double range.
double magn_log10(const Layer& layer);

// The layer's pixel in the plane for views whose pixel a double cannot hold
// (at magnification 1 a 4 x 3 region fits the image): log2 of its size, and
// its size times 2^scale, from the magnification's mantissa when the double
// is the whole value, else from its logarithm.
double pixel_log2(const Scene& scene, const Layer& layer);
double scaled_pixel_size(const Scene& scene, const Layer& layer, int scale);

// The exact value of a location part as decimal text: its exact text, or the
// shortest digits of its double when the double is the exact value.
std::string exact_text(double value, const std::string& exact);

// Real and complex evaluation of one track at time x.
double evaluate_real_track(const KeyframeTrack& track, double x);
Complex evaluate_complex_track(const KeyframeTrack& track, double x);

// The same evaluation in arbitrary precision, as normalised decimal text:
// empty when a keyframe it reads is not a decimal literal. The working
// precision is that of the keyframes' digits, so a point between deep
// keyframes keeps every digit they have.
struct ExactComplex {
    std::string re;
    std::string im;
};
std::string evaluate_exact_real_track(const KeyframeTrack& track, double x);
ExactComplex evaluate_exact_complex_track(const KeyframeTrack& track, double x);

// Applies every track of every layer at time x; does nothing at time 0.
void evaluate_tracks(Scene& scene, double time);

// True when the scene has several frames or any track.
bool is_animated(const Scene& scene);

}  // namespace spirelle
