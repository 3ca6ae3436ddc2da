// The automatic precision. A coordinate of magnitude M carries a rounding
// error of about eps * M (eps = 2^-24 in single, 2^-53 in double); the view
// is resolved while that stays below 1/32 of a pixel, which keeps the blocks
// that lost digits produce out of the image with room for the error the
// iteration adds.
#include "kernelgen/arithmetic.h"

#include <algorithm>
#include <cmath>

#include "kernelgen/instantiate.h"
#include "kernelgen/layer_view.h"

namespace spirelle {

namespace {

constexpr double kPixelShare = 32.0;
constexpr double kSingleEpsilon = 5.9604644775390625e-08;  // 2^-24
constexpr double kDoubleEpsilon = 1.1102230246251565e-16;  // 2^-53

bool resolves(double pixel_size, double magnitude, double epsilon) {
    return pixel_size >= kPixelShare * epsilon * magnitude;
}

bool moves_the_pixel(const Layer& layer) {
    return std::any_of(layer.transforms.begin(), layer.transforms.end(),
                       [](const FormulaEntry& t) { return t.enabled && !t.transform.empty(); });
}

std::string entry_name(const Layer& layer) {
    const FormulaEntry& f = layer.formula;
    return f.filename.empty() ? f.entry : f.filename + ":" + f.entry;
}

// Single-precision differences hold a sample's difference and its square
// at one scale of the sample's own; where an orbit passes a small copy's
// centre the two lie some 2^(p/2) apart for a pixel of 2^-p, and beyond
// about 2^-400 float's exponents no longer span both (measured against
// direct orbits: copies at 2e121 render right, at 5e251 wrong).
constexpr double kSingleDifferencesLog2 = -400.0;

bool single_differences_reach(const Scene& scene, const Layer& layer) {
    Scene in_single = scene;
    in_single.precision = 0;
    Layer perturbed = layer;
    perturbed.perturbed = true;
    const LayerView v = layer_view(in_single, perturbed);
    return std::log2(std::abs(v.pixel_size)) - v.scale >= kSingleDifferencesLog2;
}

}  // namespace

const char* arithmetic_name(Arithmetic arithmetic) {
    switch (arithmetic) {
        case Arithmetic::single:
            return "single";
        case Arithmetic::double_precision:
            return "double";
        case Arithmetic::perturbation:
            return "perturbation";
    }
    return "single";
}

Arithmetic arithmetic_for_view(const Scene& scene, const Layer& layer) {
    const LayerView v = layer_view(scene, layer);
    const double pixel = std::abs(plane_pixel_size(v));
    const double extent = pixel * std::max(scene.width, scene.height);
    const double magnitude =
        std::max({std::abs(v.center_re), std::abs(v.center_im), extent, 1e-300});
    if (resolves(pixel, magnitude, kSingleEpsilon)) return Arithmetic::single;
    if (resolves(pixel, magnitude, kDoubleEpsilon)) return Arithmetic::double_precision;
    return Arithmetic::perturbation;
}

PrecisionChoice choose_precision(const Scene& scene, DeviceDoubles doubles) {
    PrecisionChoice choice;
    if (scene.precision != kPrecisionAuto) {
        choice.precision = scene.precision == 1 ? 1 : 0;
        choice.layers.assign(scene.layers.size(), choice.precision == 1
                                                      ? Arithmetic::double_precision
                                                      : Arithmetic::single);
        return choice;
    }
    for (const Layer& layer : scene.layers) {
        Arithmetic a = arithmetic_for_view(scene, layer);
        auto perturbable = [&] {
            return !moves_the_pixel(layer) && instantiate_formula(layer, "L_").step_graph;
        };
        if (a == Arithmetic::perturbation && !perturbable()) {
            choice.notes.push_back("deep zoom: " + entry_name(layer) +
                                   " has no perturbed form; rendered in double precision");
            a = Arithmetic::double_precision;
        }
        bool single_differences = false;
        if (a != Arithmetic::single && doubles != DeviceDoubles::fast) {
            const bool in_reach = single_differences_reach(scene, layer);
            if ((a == Arithmetic::perturbation || perturbable()) &&
                (in_reach || doubles == DeviceDoubles::none)) {
                if (!in_reach) {
                    choice.notes.push_back(
                        "deep zoom: the device has no double precision; " + entry_name(layer) +
                        " rendered with single-precision differences, which resolve copies to "
                        "a pixel of about 1e-120; this view's may show wrong counts");
                }
                a = Arithmetic::perturbation;
                single_differences = true;
            } else if (doubles == DeviceDoubles::none) {
                choice.notes.push_back("deep zoom: the device has no double precision; " +
                                       entry_name(layer) + " rendered in single precision");
                a = Arithmetic::single;
            }
        }
        choice.layers.push_back(a);
        const bool needs_doubles = a == Arithmetic::double_precision ||
                                   (a == Arithmetic::perturbation && !single_differences);
        if (needs_doubles) choice.precision = 1;
    }
    // One program holds every layer, so a layer that single would resolve
    // renders in double beside one that needs it.
    for (Arithmetic& a : choice.layers) {
        if (choice.precision == 1 && a == Arithmetic::single) a = Arithmetic::double_precision;
    }
    return choice;
}

void apply_precision(Scene& scene, const PrecisionChoice& choice) {
    scene.precision = choice.precision;
    for (std::size_t i = 0; i < scene.layers.size() && i < choice.layers.size(); ++i) {
        scene.layers[i].perturbed = choice.layers[i] == Arithmetic::perturbation;
    }
}

}  // namespace spirelle
