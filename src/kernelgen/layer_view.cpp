// The plane mapping of a layer and the buffer that carries it into the
// program. A single-precision slot holds the double converted to float, the
// same value the compiler makes of the literal the other form writes.
#include "kernelgen/layer_view.h"

#include <cmath>
#include <cstring>

namespace spirelle {
namespace {

constexpr double kPi = 3.141592653589793;

template <typename Real, typename Bits>
void append_layer(std::vector<uint8_t>& out, const LayerView& v) {
    const Real values[kLayerViewSlots] = {
        static_cast<Real>(v.center_re),
        static_cast<Real>(v.center_im),
        static_cast<Real>(v.pixel_size),
        0,
        static_cast<Real>(v.magn),
        static_cast<Real>(v.angle),
        static_cast<Real>(v.a),
        static_cast<Real>(v.b),
        static_cast<Real>(v.c),
        static_cast<Real>(v.d),
        0,
    };
    const size_t at = out.size();
    out.resize(at + sizeof values);
    std::memcpy(out.data() + at, values, sizeof values);
    const Bits integers[2] = {v.maxiter, v.scale};
    std::memcpy(out.data() + at + kViewMaxiter * sizeof(Real), &integers[0], sizeof(Bits));
    std::memcpy(out.data() + at + kViewScale * sizeof(Real), &integers[1], sizeof(Bits));
}

}  // namespace

// Image rows grow downwards and the imaginary axis upwards; at magnification
// 1 a 4 x 3 region of the plane fits the image.
LayerView layer_view(const Scene& scene, const Layer& layer) {
    LayerView v;
    v.center_re = layer.center.re;
    v.center_im = layer.center.im;
    double aspect = static_cast<double>(scene.width) / static_cast<double>(scene.height);
    const bool wide = aspect > 1.3333333333333333;
    v.pixel_size = wide ? 3.0 / (layer.magn * scene.height) : 4.0 / (layer.magn * scene.width);
    // Single precision runs out of exponent near 1e-38, so its perturbed
    // layers always hold their differences scaled.
    const bool single = scene.precision == 0;
    const double log2 = pixel_log2(scene, layer);
    if (layer.perturbed && (layer.extended_range || single || log2 < kExtendedRangeBelowLog2)) {
        v.scale = static_cast<int32_t>(-std::floor(log2));
        v.pixel_size = scaled_pixel_size(scene, layer, v.scale);
    }
    v.maxiter = layer.maxiter;
    v.magn = layer.magn;
    v.angle = layer.angle * kPi / 180.0;
    // (dx, dy) is sheared along x by tan(skew), its x scaled by 1 / stretch
    // and its y flipped, then the whole is rotated by the angle.
    double k = std::tan(layer.skew * kPi / 180.0);
    double s = 1.0 / layer.stretch;
    v.a = s * std::cos(v.angle);
    v.b = -std::cos(v.angle) * k * s - std::sin(v.angle);
    v.c = s * std::sin(v.angle);
    v.d = std::cos(v.angle) - k * std::sin(v.angle) * s;
    return v;
}

double plane_pixel_size(const LayerView& view) { return std::ldexp(view.pixel_size, -view.scale); }

std::vector<uint8_t> layer_view_buffer(const Scene& scene) {
    std::vector<uint8_t> out;
    for (const Layer& layer : scene.layers) {
        if (scene.precision == 1) {
            append_layer<double, int64_t>(out, layer_view(scene, layer));
        } else {
            append_layer<float, int32_t>(out, layer_view(scene, layer));
        }
    }
    return out;
}

}  // namespace spirelle
