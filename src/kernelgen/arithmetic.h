// Which arithmetic renders each layer: single or double precision, or
// perturbation (double differences from a reference orbit in arbitrary
// precision). A precision chosen by hand is honoured; the automatic choice
// takes, per layer, the cheapest arithmetic that resolves the view.
#pragma once

#include <string>
#include <vector>

#include "scene/model.h"

namespace spirelle {

enum class Arithmetic { single, double_precision, perturbation };

// A device's double precision: absent, far slower than single (most
// consumer GPUs), or at a useful rate.
enum class DeviceDoubles { none, slow, fast };

// "single", "double", "perturbation".
const char* arithmetic_name(Arithmetic arithmetic);

// The cheapest arithmetic whose rounding of the plane coordinates stays far
// below a pixel of the layer's view.
Arithmetic arithmetic_for_view(const Scene& scene, const Layer& layer);

struct PrecisionChoice {
    int32_t precision = 0;  // of the program: 0 single, 1 double
    std::vector<Arithmetic> layers;
    // What the user should know: a layer whose view needs more than it gets.
    std::vector<std::string> notes;
};

// Resolves the scene's precision setting for a device: a forced precision
// gives every layer that precision; the automatic one the arithmetic each
// view needs, as far as the device and the layer's formula allow. Where
// doubles are slow or absent, a layer deeper than single resolves is
// perturbed in single precision (differences held scaled) when its formula
// has a perturbed form; otherwise it renders in double where the device has
// it, else in single with a note.
PrecisionChoice choose_precision(const Scene& scene, DeviceDoubles doubles);

// Writes the choice into the scene: its precision and the layers' flags.
void apply_precision(Scene& scene, const PrecisionChoice& choice);

}  // namespace spirelle
