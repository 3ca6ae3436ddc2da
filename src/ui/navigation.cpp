// All edits reduce to one rule: a plane point P shown at position q before
// the edit must be shown at q' after it. With the forward mapping
// P = center + M * (q - image centre) * pixel_size, where M is the 2 x 2
// matrix of angle, stretch and skew, that fixes the new centre:
// center' = P - M * (q' - image centre) * pixel_size'.
#include "ui/navigation.h"

#include <mpfr.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "precise/big_real.h"
#include "precise/decimal.h"

namespace spirelle {
namespace {

constexpr double kPi = 3.141592653589793;
// Below this a pixel is held scaled (PlaneMapping::scale), well before a
// double's subnormals.
constexpr double kScaledPixelBelowLog2 = -900.0;

// The kernel coordinate of a position (see the header).
struct Offset {
    double u, v;  // in plane units, before angle, stretch and skew
};

Offset offset_from_centre(const PlaneMapping& m, ImagePoint p) {
    return {(p.x - 0.5 - m.width * 0.5) * m.pixel_size,
            (p.y - 0.5 - m.height * 0.5) * m.pixel_size};
}

Complex rotate(const PlaneMapping& m, Offset o) {
    return {m.a * o.u - m.b * o.v, m.c * o.u - m.d * o.v};
}

bool finite(Complex z) { return std::isfinite(z.re) && std::isfinite(z.im); }

// An offset in plane units times 2^scale of the mapping it came from: past
// the double range a few pixels underflow a double.
struct Offset2 {
    Complex r;
    int scale = 0;
};

// A new view of one layer: its magnification, and its centre as the old
// centre plus offsets in plane units. Offsets are doubles: they are a few
// pixels at most, where a double has digits to spare. The double path adds
// them in doubles, in the order the edits always have; a part with exact text
// (or a view past the doubles) adds them to its exact value without
// rounding, so the point under the cursor stays put at any depth.
struct ViewEdit {
    double magn_factor = 1.0;
    Offset2 offsets[2];
    int offset_count = 0;
};

// Far beyond any view, and small enough to keep the sums quick.
constexpr long kMaxSumBits = 1L << 22;

double log10_of(const BigReal& x) {
    long e = 0;
    const double m = mpfr_get_d_2exp(&e, x.get(), MPFR_RNDN);
    return std::log10(std::abs(m)) + static_cast<double>(e) * std::log10(2.0);
}

// The exact sum is written with the old text's digits, or with as many as
// resolve a millionth of a pixel with 14 digits to spare when the view is
// deeper: the offsets say nothing finer, and the text must not grow with
// every edit.
void shift_part(double& value, std::string& exact, const double* offsets, const int* scales,
                int count, double pixel_size, int pixel_scale) {
    if (exact.empty() && pixel_scale == 0) {
        for (int i = 0; i < count; ++i) value += offsets[i];
        return;
    }
    // The text is read at the precision of the sum: a decimal such as 0.1
    // has no binary value, and digits below the pixel that its rounding
    // left would move the view.
    const double top_log2 = std::max(std::log2(std::abs(value)), 0.0);
    const double pixel_log2 = std::log2(std::abs(pixel_size)) - pixel_scale;
    const long wanted = static_cast<long>(
        std::clamp(top_log2 - pixel_log2 + 80.0, 64.0, static_cast<double>(kMaxSumBits)));
    BigReal sum = exact.empty()
                      ? BigReal(value, std::max(wanted, 53L))
                      : BigReal::parse(exact, std::max(wanted, precision_for_decimal(exact)));
    for (int i = 0; i < count; ++i) {
        BigReal offset(offsets[i]);
        mpfr_mul_2si(offset.get(), offset.get(), -scales[i], MPFR_RNDN);
        mpfr_add(sum.get(), sum.get(), offset.get(), MPFR_RNDN);
    }
    const double pixel_log10 = pixel_log2 * std::log10(2.0);
    const double sum_log10 = sum.is_zero() ? pixel_log10 : log10_of(sum);
    double view_digits = std::ceil(std::max(sum_log10, pixel_log10) - pixel_log10) + 20.0;
    size_t digits = exact.empty() ? 17 : significant_digits(exact);
    if (std::isfinite(view_digits) && view_digits > static_cast<double>(digits)) {
        digits = static_cast<size_t>(view_digits);
    }
    if (!set_from_decimal(value, exact, sum.to_decimal(digits))) {
        set_from_double(value, exact, sum.to_double());
    }
}

// The magnification's exact text is multiplied without rounding (53 bits
// more than it has hold any double factor's product) and written with at
// least a double's 17 digits, more only when the text had more. A product
// beyond the doubles goes on as text, with the largest double beside it.
void scale_magn(Layer& layer, double factor) {
    double& value = layer.magn;
    std::string& exact = layer.exact.magn;
    if (exact.empty()) {
        const double product = value * factor;
        if (std::isfinite(product) || !std::isfinite(value) || !std::isfinite(factor)) {
            value = product;
            return;
        }
    }
    const BigReal magn = exact.empty() ? BigReal(value, 128)
                                       : BigReal::parse(exact, precision_for_decimal(exact) + 64);
    BigReal product = magn.rounded(magn.precision() + 53) * factor;
    size_t digits = std::max<size_t>(exact.empty() ? 17 : significant_digits(exact), 17);
    const std::string text = product.to_decimal(digits);
    if (!set_exact_magn(layer, text)) set_from_double(value, exact, product.to_double());
}

Layer edited_view(const Layer& before, const ViewEdit& edit, const PlaneMapping& after_mapping) {
    Layer after = before;
    if (edit.magn_factor != 1.0) scale_magn(after, edit.magn_factor);
    const double re[2] = {edit.offsets[0].r.re, edit.offsets[1].r.re};
    const double im[2] = {edit.offsets[0].r.im, edit.offsets[1].r.im};
    const int scales[2] = {edit.offsets[0].scale, edit.offsets[1].scale};
    const double pixel = after_mapping.pixel_size;
    const int scale = after_mapping.scale;
    shift_part(after.center.re, after.exact.center_re, re, scales, edit.offset_count, pixel, scale);
    shift_part(after.center.im, after.exact.center_im, im, scales, edit.offset_count, pixel, scale);
    return after;
}

// Applies a new magnification and centre to a layer, each unless a track
// drives it. Returns true when the layer changed: at depth the exact text
// may change where the double cannot.
bool store_view(Layer& layer, const Layer& view) {
    if (!std::isfinite(view.magn) || view.magn == 0.0 || !finite(view.center)) return false;
    bool changed = false;
    if (!layer.tracks.count("magn") &&
        (view.magn != layer.magn || view.exact.magn != layer.exact.magn)) {
        layer.magn = view.magn;
        layer.exact.magn = view.exact.magn;
        changed = true;
    }
    if (!layer.tracks.count("center") &&
        (view.center.re != layer.center.re || view.center.im != layer.center.im ||
         view.exact.center_re != layer.exact.center_re ||
         view.exact.center_im != layer.exact.center_im)) {
        layer.center = view.center;
        layer.exact.center_re = view.exact.center_re;
        layer.exact.center_im = view.exact.center_im;
        changed = true;
    }
    return changed;
}

}  // namespace

// The same expressions, in the same order, as the kernel generator's.
PlaneMapping plane_mapping(const Scene& scene, const Layer& layer) {
    PlaneMapping m;
    m.center = layer.center;
    m.width = scene.width;
    m.height = scene.height;
    double aspect = static_cast<double>(scene.width) / static_cast<double>(scene.height);
    m.pixel_size = aspect > 1.3333333333333333 ? 3.0 / (layer.magn * scene.height)
                                               : 4.0 / (layer.magn * scene.width);
    double angle = layer.angle * kPi / 180.0;
    double k = std::tan(layer.skew * kPi / 180.0);
    double s = 1.0 / layer.stretch;
    m.a = s * std::cos(angle);
    m.b = -std::cos(angle) * k * s - std::sin(angle);
    m.c = s * std::sin(angle);
    m.d = std::cos(angle) - k * std::sin(angle) * s;
    // Past the doubles, the pixel as the kernel computes it there, held
    // times 2^scale.
    const double log2 = pixel_log2(scene, layer);
    if (log2 < kScaledPixelBelowLog2) {
        m.scale = static_cast<int>(-std::floor(log2));
        m.pixel_size = scaled_pixel_size(scene, layer, m.scale);
    }
    return m;
}

Complex image_to_plane(const PlaneMapping& m, ImagePoint p) {
    Complex r = rotate(m, offset_from_centre(m, p));
    return {m.center.re + std::ldexp(r.re, -m.scale), m.center.im + std::ldexp(r.im, -m.scale)};
}

// Inverts [re - centre.re, im - centre.im] = [[a, -b], [c, -d]] * [u, v].
std::optional<ImagePoint> plane_to_image(const PlaneMapping& m, Complex z) {
    double det = m.b * m.c - m.a * m.d;
    if (!std::isfinite(det) || det == 0.0 || !std::isfinite(m.pixel_size) || m.pixel_size == 0.0) {
        return std::nullopt;
    }
    double dre = z.re - m.center.re;
    double dim = z.im - m.center.im;
    double u = (-m.d * dre + m.b * dim) / det;
    double v = (-m.c * dre + m.a * dim) / det;
    ImagePoint p{std::ldexp(u, m.scale) / m.pixel_size + m.width * 0.5 + 0.5,
                 std::ldexp(v, m.scale) / m.pixel_size + m.height * 0.5 + 0.5};
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return std::nullopt;
    return p;
}

Scene shown_set(const Scene& set, bool animated, int frame) {
    Scene shown = set;
    if (animated) evaluate_tracks(shown, frame_time(frame));
    return shown;
}

// The plane point z shown at `at` before the zoom is z = center + r_before;
// after it, center' = z - r_after.
bool zoom_fractal(Scene& set, const Scene& shown, ImagePoint at, double factor) {
    bool changed = false;
    for (size_t i = 0; i < set.layers.size() && i < shown.layers.size(); ++i) {
        if (set.layers[i].tracks.count("magn")) continue;
        const Layer& before = shown.layers[i];
        Layer zoomed = before;
        scale_magn(zoomed, factor);
        PlaneMapping m_before = plane_mapping(shown, before);
        Complex r_before = rotate(m_before, offset_from_centre(m_before, at));
        PlaneMapping m_after = plane_mapping(shown, zoomed);
        Complex r_after = rotate(m_after, offset_from_centre(m_after, at));
        ViewEdit edit{
            factor, {{r_before, m_before.scale}, {{-r_after.re, -r_after.im}, m_after.scale}}, 2};
        changed |= store_view(set.layers[i], edited_view(before, edit, m_after));
    }
    return changed;
}

bool move_fractal(Scene& set, const Scene& shown, double dx, double dy) {
    bool changed = false;
    for (size_t i = 0; i < set.layers.size() && i < shown.layers.size(); ++i) {
        PlaneMapping m = plane_mapping(shown, shown.layers[i]);
        // With q' = q + (dx, dy) the rule reduces to
        // center' = center - M * (dx, dy) * pixel_size.
        Complex r = rotate(m, {dx * m.pixel_size, dy * m.pixel_size});
        ViewEdit edit{1.0, {{{-r.re, -r.im}, m.scale}, {}}, 1};
        changed |= store_view(set.layers[i], edited_view(shown.layers[i], edit, m));
    }
    return changed;
}

bool center_fractal(Scene& set, const Scene& shown, ImagePoint at) {
    bool changed = false;
    for (size_t i = 0; i < set.layers.size() && i < shown.layers.size(); ++i) {
        PlaneMapping m = plane_mapping(shown, shown.layers[i]);
        ViewEdit edit{1.0, {{rotate(m, offset_from_centre(m, at)), m.scale}, {}}, 1};
        changed |= store_view(set.layers[i], edited_view(shown.layers[i], edit, m));
    }
    return changed;
}

}  // namespace spirelle
