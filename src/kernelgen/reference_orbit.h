// The reference orbit of a perturbed layer: the iteration of the view's
// exact centre in arbitrary precision (MPFR), computed once per view on the
// CPU and stored as doubles (its values are of order 1, so doubles hold them
// well; the samples' tiny differences from it are what needs the range).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "formula/perturbed.h"
#include "scene/model.h"

namespace spirelle {

struct ReferenceOrbit {
    // Z_0, Z_1, ... as re, im pairs; at least one value.
    std::vector<double> values;
    // The precision the orbit was computed with.
    long bits = 0;
    // True when the orbit left the escape radius before maxiter steps; its
    // last value is the first one outside.
    bool escaped = false;

    std::size_t length() const { return values.size() / 2; }
};

// Bits that resolve a view: the magnification's binary digits, the image's
// pixels, and 64 guard bits for the orbit's own rounding. Digits of the
// centre beyond these change nothing.
long reference_bits(double magnification, int32_t image_edge);
// The same for a layer's magnification, which may lie beyond the double range.
long reference_bits(const Layer& layer, int32_t image_edge);

// Iterates `graph` from its start value at the centre (decimal digits of its
// real and imaginary parts) for up to `maxiter` steps or until |Z| exceeds
// `escape_radius`. `give_way` is asked every few thousand steps; when it
// returns true the computation stops and an empty orbit comes back.
// Throws std::runtime_error when the centre is not a decimal number or the
// orbit would not fit in `max_bytes`.
ReferenceOrbit compute_reference_orbit(const StepGraph& graph, const std::string& centre_re,
                                       const std::string& centre_im, long bits, int32_t maxiter,
                                       double escape_radius, std::size_t max_bytes,
                                       const std::function<bool()>& give_way = {});

// The decimal digits of the layer's centre (real, imaginary).
std::pair<std::string, std::string> centre_digits(const Layer& layer);

// The most memory one reference orbit may take.
constexpr std::size_t kMaxOrbitBytes = std::size_t{1} << 30;

// The orbits of the scene's perturbed layers in layer order, empty for the
// others; nullopt when `give_way` stopped the computation.
std::optional<std::vector<ReferenceOrbit>> compute_reference_orbits(
    const Scene& scene, const std::function<bool()>& give_way = {});

// What the scene's orbits depend on (each perturbed layer's iteration,
// centre, precision and iteration limit) as one text: orbits computed for
// an equal key are the same.
std::string reference_orbit_key(const Scene& scene);

// The bytes of the ref_orbits buffer (doubles): a table of (offset, length)
// per layer, then the orbits' values; offsets count doubles from the start.
// An orbit of one value is followed by a copy of it, which no length counts.
std::vector<uint8_t> reference_orbit_buffer(const std::vector<ReferenceOrbit>& orbits);

// The most values a single-precision program can index in that buffer:
// offsets and lengths are floats there, exact up to 2^24.
constexpr std::size_t kSingleOrbitValues = std::size_t{1} << 24;

// The same buffer (with its skip tables) as floats, for a single-precision
// program. Throws when it holds more than kSingleOrbitValues values.
std::vector<uint8_t> single_precision_orbits(const std::vector<uint8_t>& doubles);

}  // namespace spirelle
