// The lane-wise library is the canonical prelude written again over lanes,
// expression for expression, so that the OpenCL compiler rounds and fuses
// every lane exactly as it does the canonical scalar code: a complex product
// a.x * b.x - a.y * b.y stays one expression per component.
//
// Builtins whose vector forms round differently from their scalar forms on
// the CPU devices we render on (exp, sinh, atan2, pow, ...) run lane by lane
// through the scalar builtin; so do the colour and blend functions of the
// prelude, which work in float4 per pixel. The text is
// fixed except for the lane count and the types, which the generator writes.
#include "kernelgen/wide_prelude.h"

#include <string_view>

#include "formula/perturbed.h"
#include "kernelgen/prelude.h"

namespace spirelle {
namespace {

// LANES stands for the lane count in the texts below.
const std::string_view kWideComplex = R"CL(
// ----- complex numbers per lane -----
real2v_t cplx_v(realv_t x, realv_t y) { real2v_t z; z.x = x; z.y = y; return z; }
real4v_t color_v(realv_t r, realv_t g, realv_t b, realv_t a) {
    real4v_t c; c.x = r; c.y = g; c.z = b; c.w = a; return c;
}
real2v_t widen2_v(real2_t c) { return cplx_v((realv_t)(c.x), (realv_t)(c.y)); }
real4v_t widen4_v(real4_t c) {
    return color_v((realv_t)(c.x), (realv_t)(c.y), (realv_t)(c.z), (realv_t)(c.w));
}
// b in the lanes of m, a in the others; bit by bit, which compiles to
// shorter code than select on the devices we render on.
real2v_t blend2_v(real2v_t a, real2v_t b, intv_t m) {
    return cplx_v(blend_v(a.x, b.x, m), blend_v(a.y, b.y, m));
}
real4v_t blend4_v(real4v_t a, real4v_t b, intv_t m) {
    return color_v(blend_v(a.x, b.x, m), blend_v(a.y, b.y, m), blend_v(a.z, b.z, m),
                   blend_v(a.w, b.w, m));
}
intv_t equal4_v(real4v_t a, real4v_t b) {
    return (a.x == b.x) & (a.y == b.y) & (a.z == b.z) & (a.w == b.w);
}
// C integer division, except that no lane divides by zero or overflows: a
// lane that is masked off must not stop the device.
intv_t idiv_v(intv_t a, intv_t b) {
    intv_t unsafe = (b == (intv_t)0) | (b == (intv_t)(-1));
    return blend_int_v(a / blend_int_v(b, (intv_t)1, unsafe), -a, b == (intv_t)(-1));
}
// dot(z, z) as the builtin rounds it: both squares before the sum.
realv_t norm2_v(real2v_t z) {
    realv_t xx = z.x * z.x;
    realv_t yy = z.y * z.y;
    return xx + yy;
}
// length(z): the root of the sum while no square can have overflowed or
// underflowed, else the builtin lane by lane.
realv_t length_v(real2v_t z) {
    realv_t s = norm2_v(z);
    if (all(s > (realv_t)(LENGTH_LOW) && s < (realv_t)(LENGTH_HIGH))) return sqrt_v(s);
    real_t x[LANES], y[LANES];
    store_real_v(z.x, x);
    store_real_v(z.y, y);
    for (int l = 0; l < LANES; l++) x[l] = length((real2_t)(x[l], y[l]));
    return load_real_v(x);
}
real2v_t cmul_v(real2v_t a, real2v_t b) {
    return cplx_v(a.x * b.x - a.y * b.y, a.x * b.y + a.y * b.x);
}
real2v_t cdiv_v(real2v_t a, real2v_t b) {
    realv_t d = norm2_v(b);
    return cplx_v((a.x * b.x + a.y * b.y) / d, (a.y * b.x - a.x * b.y) / d);
}
real2v_t csin_v(real2v_t z) { return cplx_v(sin_v(z.x) * cosh_v(z.y), cos_v(z.x) * sinh_v(z.y)); }
real2v_t ccos_v(real2v_t z) { return cplx_v(cos_v(z.x) * cosh_v(z.y), -sin_v(z.x) * sinh_v(z.y)); }
real2v_t csinh_v(real2v_t z) { return cplx_v(sinh_v(z.x) * cos_v(z.y), cosh_v(z.x) * sin_v(z.y)); }
real2v_t ccosh_v(real2v_t z) { return cplx_v(cosh_v(z.x) * cos_v(z.y), sinh_v(z.x) * sin_v(z.y)); }
real2v_t cexp_v(real2v_t z) {
    realv_t e = exp_v(z.x);
    return cplx_v(e * cos_v(z.y), e * sin_v(z.y));
}
real2v_t clog_v(real2v_t z) { return cplx_v(log_v(length_v(z)), atan2_v(z.y, z.x)); }
real2v_t csqrt_v(real2v_t z) {
    realv_t r = length_v(z);
    realv_t s = blend_v((realv_t)(-1), (realv_t)(1), z.y >= (realv_t)(0));
    return cplx_v(sqrt_v((real_t)0.5 * (r + z.x)), s * sqrt_v((real_t)0.5 * (r - z.x)));
}
// Whole exponents 0..64 by repeated multiplication, lane by lane as far as
// each lane's exponent reaches; other exponents through the logarithm.
real2v_t cpow_v(real2v_t z, real2v_t w) {
    intv_t zero = norm2_v(z) == (realv_t)(0);
    intv_t whole = (w.y == (realv_t)(0)) & (floor(w.x) == w.x) & (w.x >= (realv_t)(0)) &
                   (w.x <= (realv_t)(64));
    real2v_t result = cplx_v(1, 0);
    intv_t n = to_int_v(w.x) & whole & ~zero;
    real2v_t base = z;
    while (any(n > (intv_t)0)) {
        intv_t more = n > (intv_t)0;
        result = blend2_v(result, cmul_v(result, base), more & ((n & (intv_t)1) != (intv_t)0));
        base = blend2_v(base, cmul_v(base, base), more);
        n = n >> 1;
    }
    intv_t by_log = ~whole & ~zero;
    if (any(by_log)) result = blend2_v(result, cexp_v(cmul_v(w, clog_v(z))), by_log);
    return blend2_v(result, cplx_v(0, 0), zero);
}
// The same with one exponent for all lanes, the common case of z^2.
real2v_t cpow_uv(real2v_t z, real2_t w) {
    real2v_t result;
    if (w.y == (real_t)0 && floor(w.x) == w.x && w.x >= (real_t)0 && w.x <= (real_t)64) {
        int n = (int)w.x;
        result = cplx_v(1, 0);
        real2v_t base = z;
        while (n > 0) {
            if (n & 1) result = cmul_v(result, base);
            base = cmul_v(base, base);
            n >>= 1;
        }
    } else {
        result = cexp_v(cmul_v(widen2_v(w), clog_v(z)));
    }
    return blend2_v(result, cplx_v(0, 0), norm2_v(z) == (realv_t)(0));
}
real2v_t ctan_v(real2v_t z) { return cdiv_v(csin_v(z), ccos_v(z)); }
real2v_t ctanh_v(real2v_t z) { return cdiv_v(csinh_v(z), ccosh_v(z)); }
real2v_t ccotan_v(real2v_t z) { return cdiv_v(ccos_v(z), csin_v(z)); }
real2v_t ccotanh_v(real2v_t z) { return cdiv_v(ccosh_v(z), csinh_v(z)); }
real2v_t casin_v(real2v_t z) {
    real2v_t iz = cplx_v(-z.y, z.x);
    real2v_t zz = cmul_v(z, z);
    real2v_t s = csqrt_v(cplx_v(1 - zz.x, 0 - zz.y));
    real2v_t l = clog_v(cplx_v(iz.x + s.x, iz.y + s.y));
    return cplx_v(l.y, -l.x);
}
real2v_t cacos_v(real2v_t z) {
    real2v_t zz = cmul_v(z, z);
    real2v_t s = csqrt_v(cplx_v(zz.x - 1, zz.y - 0));
    real2v_t l = clog_v(cplx_v(z.x + s.x, z.y + s.y));
    return cplx_v(l.y, -l.x);
}
real2v_t catan_v(real2v_t z) {
    real2v_t l = clog_v(cdiv_v(cplx_v(0 + z.x, 1 + z.y), cplx_v(0 - z.x, 1 - z.y)));
    return cplx_v((real_t)-0.5 * l.y, (real_t)0.5 * l.x);
}
real2v_t casinh_v(real2v_t z) {
    real2v_t zz = cmul_v(z, z);
    real2v_t s = csqrt_v(cplx_v(zz.x + 1, zz.y + 0));
    return clog_v(cplx_v(z.x + s.x, z.y + s.y));
}
real2v_t cacosh_v(real2v_t z) {
    real2v_t zz = cmul_v(z, z);
    real2v_t s = csqrt_v(cplx_v(zz.x - 1, zz.y - 0));
    return clog_v(cplx_v(z.x + s.x, z.y + s.y));
}
real2v_t catanh_v(real2v_t z) {
    real2v_t l = clog_v(cdiv_v(cplx_v(1 + z.x, 0 + z.y), cplx_v(1 - z.x, 0 - z.y)));
    return cplx_v((real_t)0.5 * l.x, (real_t)0.5 * l.y);
}
real2v_t csqr_v(real2v_t z) { return cplx_v(z.x * z.x - z.y * z.y, (real_t)2 * z.x * z.y); }
real2v_t cabs_fl_v(real2v_t z) { return cplx_v(fabs_v(z.x), fabs_v(z.y)); }
real2v_t ccabs_fl_v(real2v_t z) { return cplx_v(length_v(z), 0); }
real2v_t cconj_v(real2v_t z) { return cplx_v(z.x, -z.y); }
real2v_t cflip_v(real2v_t z) { return cplx_v(z.y, z.x); }
real2v_t cident_v(real2v_t z) { return z; }
real2v_t crecip_v(real2v_t z) { return cdiv_v(cplx_v(1, 0), z); }
real2v_t cceil_v(real2v_t z) { return cplx_v(ceil_v(z.x), ceil_v(z.y)); }
real2v_t cfloor_v(real2v_t z) { return cplx_v(floor_v(z.x), floor_v(z.y)); }
real2v_t ctrunc_v(real2v_t z) { return cplx_v(trunc_v(z.x), trunc_v(z.y)); }
real2v_t cround_v(real2v_t z) { return cplx_v(round_v(z.x), round_v(z.y)); }
real2v_t czero_v(real2v_t z) { return cplx_v(0, 0); }
real2v_t random_v(real2v_t x) {
    real_t a[LANES], b[LANES];
    store_real_v(x.x, a);
    store_real_v(x.y, b);
    for (int l = 0; l < LANES; l++) {
        real2_t r = random((real2_t)(a[l], b[l]));
        a[l] = r.x;
        b[l] = r.y;
    }
    return cplx_v(load_real_v(a), load_real_v(b));
}
)CL";

// Arrays hold a vector per element; lanes read and write the element of
// their own index. An index outside the array reads a zero and stores
// nothing.
const std::string_view kWideArrays = R"CL(
// ----- array elements per lane -----
realv_t gather_v(const realv_t * a, int n, intv_t i) {
    realv_t r = (realv_t)(0);
    for (int k = 0; k < n; k++) r = blend_v(r, a[k], i == (intv_t)(k));
    return r;
}
intv_t gather_int_v(const intv_t * a, int n, intv_t i) {
    intv_t r = (intv_t)(0);
    for (int k = 0; k < n; k++) r = blend_int_v(r, a[k], i == (intv_t)(k));
    return r;
}
real2v_t gather2_v(const real2v_t * a, int n, intv_t i) {
    real2v_t r = cplx_v(0, 0);
    for (int k = 0; k < n; k++) r = blend2_v(r, a[k], i == (intv_t)(k));
    return r;
}
real4v_t gather4_v(const real4v_t * a, int n, intv_t i) {
    real4v_t r = color_v(0, 0, 0, 0);
    for (int k = 0; k < n; k++) r = blend4_v(r, a[k], i == (intv_t)(k));
    return r;
}
void scatter_v(realv_t * a, int n, intv_t i, realv_t v, intv_t m) {
    for (int k = 0; k < n; k++) a[k] = blend_v(a[k], v, m & (i == (intv_t)(k)));
}
void scatter_int_v(intv_t * a, int n, intv_t i, intv_t v, intv_t m) {
    for (int k = 0; k < n; k++) a[k] = blend_int_v(a[k], v, m & (i == (intv_t)(k)));
}
void scatter2_v(real2v_t * a, int n, intv_t i, real2v_t v, intv_t m) {
    for (int k = 0; k < n; k++) a[k] = blend2_v(a[k], v, m & (i == (intv_t)(k)));
}
void scatter4_v(real4v_t * a, int n, intv_t i, real4v_t v, intv_t m) {
    for (int k = 0; k < n; k++) a[k] = blend4_v(a[k], v, m & (i == (intv_t)(k)));
}
)CL";

// Colour helpers over lanes. The channel accessors and fl_blend_v work per component.
// fl_unpack_color_v, fl_gradient_lookup_v, fl_hue_v, fl_sat_v, fl_lum_v, fl_hsla_v and fl_hsl_v
// store the lanes to arrays, call the scalar prelude function once per lane and join the results,
// so each lane gets exactly the scalar function's result. fl_compose_v zeroes every lane whose
// composed alpha falls below 1e-6. split_rgba_v and join_rgba_v do the same splitting for
// float4v_t, the type a layer returns.
const std::string_view kWideColor = R"CL(
// ----- colours per lane -----
real4v_t fl_rgb_v(realv_t r, realv_t g, realv_t b) { return color_v(r, g, b, 1); }
real4v_t fl_rgba_v(realv_t r, realv_t g, realv_t b, realv_t a) { return color_v(r, g, b, a); }
realv_t fl_red_v(real4v_t c) { return c.x; }
realv_t fl_green_v(real4v_t c) { return c.y; }
realv_t fl_blue_v(real4v_t c) { return c.z; }
realv_t fl_alpha_v(real4v_t c) { return c.w; }
void split_color_v(real4v_t c, real4_t * out) {
    real_t x[LANES], y[LANES], z[LANES], w[LANES];
    store_real_v(c.x, x);
    store_real_v(c.y, y);
    store_real_v(c.z, z);
    store_real_v(c.w, w);
    for (int l = 0; l < LANES; l++) out[l] = (real4_t)(x[l], y[l], z[l], w[l]);
}
real4v_t join_color_v(const real4_t * in) {
    real_t x[LANES], y[LANES], z[LANES], w[LANES];
    for (int l = 0; l < LANES; l++) {
        x[l] = in[l].x;
        y[l] = in[l].y;
        z[l] = in[l].z;
        w[l] = in[l].w;
    }
    return color_v(load_real_v(x), load_real_v(y), load_real_v(z), load_real_v(w));
}
real4v_t fl_unpack_color_v(realv_t v) {
    real_t a[LANES];
    real4_t c[LANES];
    store_real_v(v, a);
    for (int l = 0; l < LANES; l++) c[l] = fl_unpack_color(a[l]);
    return join_color_v(c);
}
real4v_t fl_gradient_lookup_v(realv_t i, __global const float * gradient_lut, int grad_offset) {
    real_t a[LANES];
    real4_t c[LANES];
    store_real_v(i, a);
    for (int l = 0; l < LANES; l++) c[l] = fl_gradient_lookup(a[l], gradient_lut, grad_offset);
    return join_color_v(c);
}
real4v_t fl_compose_v(real4v_t dst, real4v_t src, realv_t opacity) {
    realv_t a = src.w * opacity;
    realv_t out_a = a + dst.w * ((real_t)1 - a);
    real4v_t c = color_v((src.x * a + dst.x * dst.w * ((real_t)1 - a)) / out_a,
                         (src.y * a + dst.y * dst.w * ((real_t)1 - a)) / out_a,
                         (src.z * a + dst.z * dst.w * ((real_t)1 - a)) / out_a, out_a);
    return blend4_v(c, color_v(0, 0, 0, 0), out_a < (real_t)1e-6);
}
real4v_t fl_blend_v(real4v_t a, real4v_t b, realv_t t) {
    return color_v(a.x * ((real_t)1 - t) + b.x * t, a.y * ((real_t)1 - t) + b.y * t,
                   a.z * ((real_t)1 - t) + b.z * t, a.w * ((real_t)1 - t) + b.w * t);
}
real4v_t fl_normal_v(real4v_t a, real4v_t b) { return b; }
realv_t fl_hue_v(real4v_t c) {
    real4_t s[LANES];
    real_t r[LANES];
    split_color_v(c, s);
    for (int l = 0; l < LANES; l++) r[l] = fl_hue(s[l]);
    return load_real_v(r);
}
realv_t fl_sat_v(real4v_t c) {
    real4_t s[LANES];
    real_t r[LANES];
    split_color_v(c, s);
    for (int l = 0; l < LANES; l++) r[l] = fl_sat(s[l]);
    return load_real_v(r);
}
realv_t fl_lum_v(real4v_t c) {
    real4_t s[LANES];
    real_t r[LANES];
    split_color_v(c, s);
    for (int l = 0; l < LANES; l++) r[l] = fl_lum(s[l]);
    return load_real_v(r);
}
real4v_t fl_hsla_v(realv_t h, realv_t s, realv_t v, realv_t a) {
    real_t hh[LANES], ss[LANES], vv[LANES], aa[LANES];
    real4_t c[LANES];
    store_real_v(h, hh);
    store_real_v(s, ss);
    store_real_v(v, vv);
    store_real_v(a, aa);
    for (int l = 0; l < LANES; l++) c[l] = fl_hsla(hh[l], ss[l], vv[l], aa[l]);
    return join_color_v(c);
}
real4v_t fl_hsl_v(realv_t h, realv_t s, realv_t v) {
    real_t hh[LANES], ss[LANES], vv[LANES];
    real4_t c[LANES];
    store_real_v(h, hh);
    store_real_v(s, ss);
    store_real_v(v, vv);
    for (int l = 0; l < LANES; l++) c[l] = fl_hsl(hh[l], ss[l], vv[l]);
    return join_color_v(c);
}
// ----- straight RGBA per lane, as layers return it -----
void split_rgba_v(float4v_t c, float4 * out) {
    float x[LANES], y[LANES], z[LANES], w[LANES];
    store_float_v(c.x, x);
    store_float_v(c.y, y);
    store_float_v(c.z, z);
    store_float_v(c.w, w);
    for (int l = 0; l < LANES; l++) out[l] = (float4)(x[l], y[l], z[l], w[l]);
}
float4v_t join_rgba_v(const float4 * in) {
    float x[LANES], y[LANES], z[LANES], w[LANES];
    for (int l = 0; l < LANES; l++) {
        x[l] = in[l].x;
        y[l] = in[l].y;
        z[l] = in[l].z;
        w[l] = in[l].w;
    }
    float4v_t c;
    c.x = load_float_v(x);
    c.y = load_float_v(y);
    c.z = load_float_v(z);
    c.w = load_float_v(w);
    return c;
}
)CL";

// The most common merge mode computed over lanes, expression for
// expression as blend_normal computes one pixel.
const std::string_view kWideBlendNormal =
    R"CL(float4v_t blend_normal_v(float4v_t dst, float4v_t src, float opacity) {
    if (opacity <= 0.0f) return dst;
    floatv_t a = src.w * opacity;
    floatv_t out_a = a + dst.w * (1.0f - a);
    float4v_t c;
    c.x = (src.x * a + dst.x * dst.w * (1.0f - a)) / out_a;
    c.y = (src.y * a + dst.y * dst.w * (1.0f - a)) / out_a;
    c.z = (src.z * a + dst.z * dst.w * (1.0f - a)) / out_a;
    c.w = out_a;
    fmaskv_t clear = out_a < 1e-6f;
    c.x = blendf_v(c.x, (floatv_t)(0.0f), clear);
    c.y = blendf_v(c.y, (floatv_t)(0.0f), clear);
    c.z = blendf_v(c.z, (floatv_t)(0.0f), clear);
    c.w = blendf_v(c.w, (floatv_t)(0.0f), clear);
    return c;
}
)CL";

// The perturbed step's operations over lanes, each component with the
// expression of the scalar step's real2_t text: diffabs as perturbed.cpp
// writes it, with its branches as blends.
// The scalar extended-range functions over lanes (formula/perturbed.h);
// m names the lanes that change.
const std::string_view kWideExtended = R"CL(
// ----- extended range per lane -----
realv_t ldexp_v(realv_t x, intv_t s) { return ldexp(x, convert_intLANES(s)); }
real2v_t ldexp2_v(real2v_t z, intv_t s) { return cplx_v(ldexp_v(z.x, s), ldexp_v(z.y, s)); }
intv_t ilogb_v(realv_t x) { return convert_INDEXLANES(ilogb(x)); }
realv_t diffabs_x_v(realv_t X, realv_t x, intv_t s) {
    realv_t r = X + ldexp_v(x, -s);
    realv_t crossed = ldexp_v((real_t)2 * X, s) + x;
    realv_t if_positive = blend_v(-crossed, x, r >= (realv_t)(0));
    realv_t if_negative = blend_v(-x, crossed, r > (realv_t)(0));
    return blend_v(if_negative, if_positive, X >= (realv_t)(0));
}
void set_scale_xv(intv_t t, intv_t m, intv_t * s, realv_t * u, real2v_t * dc, real2v_t dc0,
                  int s0) {
    *s = blend_int_v(*s, t, m);
    *u = blend_v(*u, ldexp_v((realv_t)1, -*s), m);
    *dc = blend2_v(*dc, ldexp2_v(dc0, *s - (intv_t)s0), m);
}
intv_t finer_xv(intv_t m, real2v_t * d, intv_t * s, realv_t * u, real2v_t * dc, real2v_t dc0,
                int s0) {
    const realv_t dm = fmax(fabs(d->x), fabs(d->y));
    const intv_t room = (intv_t)(s0 + HEADROOM) - *s;
    const intv_t k =
        blend_int_v(room, min(room, (intv_t)FINER - ilogb_v(dm)), dm > (realv_t)0);
    const intv_t on = m & (k > (intv_t)0);
    *d = blend2_v(*d, ldexp2_v(*d, k), on);
    set_scale_xv(*s + k, on, s, u, dc, dc0, s0);
    return on;
}
void rebase_xv(real2v_t h, intv_t m, real2v_t * d, intv_t * s, realv_t * u, real2v_t * dc,
               real2v_t dc0, int s0) {
    if (!any(m)) return;
    const realv_t hm = fmax(fabs(h.x), fabs(h.y));
    const intv_t on = m & (hm != (realv_t)0);
    const intv_t t = min(*s, max(min(*s, (intv_t)1), -ilogb_v(hm)));
    *d = blend2_v(*d, cadd_v(ldexp2_v(h, t), ldexp2_v(*d, t - *s)), on);
    set_scale_xv(t, on, s, u, dc, dc0, s0);
}
void renormalize_xv(intv_t m, real2v_t * d, intv_t * s, realv_t * u, real2v_t * dc,
                    real2v_t dc0, int s0, int lowest) {
    const realv_t dm = fmax(fabs(d->x), fabs(d->y));
    const intv_t scaled = *s > (intv_t)0;
    const intv_t on = m & ((scaled & (dm > (realv_t)0x1pWINDOW)) |
                           ((dm < (realv_t)0x1p-WINDOW) & (dm > (realv_t)0)));
    if (!any(on)) return;
    const intv_t t = clamp(*s - ilogb_v(dm), (intv_t)lowest, (intv_t)(s0 + HEADROOM));
    *d = blend2_v(*d, ldexp2_v(*d, t - *s), on);
    set_scale_xv(t, on, s, u, dc, dc0, s0);
}
)CL";

// Perturbation helpers. INDEX becomes the element type of intv_t (long in double precision, int in
// single), so vstoreLANES in orbit_at_v writes each lane's index into an array of the same width;
// the orbit holds Z[k] at 2k and 2k+1. diffabs_v picks among x, -x, 2X + x and its negation by the
// signs of X and X + x: with X = 1 and x = -3, X + x = -2 is negative, so it returns -(2 - 3) = 1,
// which is |-2| - |1|. kWideExtended calls cadd_v from this text, so this text must come before it
// in the program.
const std::string_view kWidePerturbed = R"CL(
// ----- perturbation per lane -----
real2v_t cadd_v(real2v_t a, real2v_t b) { return cplx_v(a.x + b.x, a.y + b.y); }
real2v_t csub_v(real2v_t a, real2v_t b) { return cplx_v(a.x - b.x, a.y - b.y); }
real2v_t cneg_v(real2v_t a) { return cplx_v(-a.x, -a.y); }
// k a + b: one multiply-add per component, as (real_t)k * a + b of real2_t.
real2v_t caxpy_v(real_t k, real2v_t a, real2v_t b) {
    return cplx_v(k * a.x + b.x, k * a.y + b.y);
}
// |X + x| - |X| without subtracting two nearly equal values.
realv_t diffabs_v(realv_t X, realv_t x) {
    realv_t s = X + x;
    realv_t crossed = (real_t)2 * X + x;
    realv_t if_positive = blend_v(-crossed, x, s >= (realv_t)(0));
    realv_t if_negative = blend_v(-x, crossed, s > (realv_t)(0));
    return blend_v(if_negative, if_positive, X >= (realv_t)(0));
}
// Z[m] of a reference orbit (re, im pairs) at each lane's own index.
real2v_t orbit_at_v(__global const real_t * orbit, intv_t m) {
    INDEX i[LANES];
    real_t x[LANES], y[LANES];
    vstoreLANES(m, 0, i);
    for (int l = 0; l < LANES; l++) {
        x[l] = orbit[2 * i[l]];
        y[l] = orbit[2 * i[l] + 1];
    }
    return cplx_v(load_real_v(x), load_real_v(y));
}
)CL";

// The canonical form's search for the longest run, and the entry of each
// lane's run. Neighbouring pixels mostly stand at the same reference step,
// and then every level is one read for all lanes; lanes at different steps
// search one by one (their entries lie apart), each value converted
// between lanes and an array once per call, not once per level.
const std::string_view kWideSkips = R"CL(
// ----- iteration skips per lane -----
// The value of the first lane of `m` (which has one).
INDEX first_lane_v(intv_t v, intv_t m) {
    INDEX vi[LANES], mi[LANES];
    vstoreLANES(v, 0, vi);
    vstoreLANES(m, 0, mi);
    for (int l = 0; l < LANES; l++) {
        if (mi[l]) return vi[l];
    }
    return vi[0];
}
// Each lane of `open`: the length of its run in *n (1 for none) and its
// entry in *at.
void skip_search_v(__global const real_t * orbits, __global const real_t * skips, int levels,
                   int ref_len, int maxiter, int size, intv_t open, intv_t m, intv_t iter,
                   intv_t cap, realv_t t, intv_t * n, intv_t * at) {
    *n = (intv_t)(1);
    *at = (intv_t)(0);
    if (!any(open)) return;
    const int first = (int)skips[0];
    const INDEX mm = first_lane_v(m, open);
    if (all((m == (intv_t)(mm)) | ~open)) {
        if (mm < 1) return;
        const intv_t limit = min(min((intv_t)(ref_len - 1 - mm), (intv_t)(maxiter) - iter), cap);
        intv_t o = open;
        for (int k = 0; k < levels; k++) {
            const int level = first + k;
            const INDEX len = (INDEX)1 << level;
            if (((mm - 1) & (len - 1)) != 0) break;
            // A level has an entry here only for runs that end within the orbit.
            o = o & ((intv_t)(len) <= limit);
            if (!any(o)) break;
            const INDEX entry = (INDEX)skips[1 + k] + ((mm - 1) >> level) * size;
            o = o & ((realv_t)(orbits[entry]) > t);
            if (!any(o)) break;
            *n = blend_int_v(*n, (intv_t)(len), o);
            *at = blend_int_v(*at, (intv_t)(entry), o);
        }
        return;
    }
    INDEX oi[LANES], mi[LANES], ii[LANES], ci[LANES], ni[LANES], ai[LANES];
    real_t ti[LANES];
    vstoreLANES(open, 0, oi);
    vstoreLANES(m, 0, mi);
    vstoreLANES(iter, 0, ii);
    vstoreLANES(cap, 0, ci);
    store_real_v(t, ti);
    for (int l = 0; l < LANES; l++) {
        ni[l] = 1;
        ai[l] = 0;
        const INDEX limit = min(min(ref_len - 1 - mi[l], maxiter - ii[l]), ci[l]);
        for (int k = 0; k < levels && oi[l] && mi[l] >= 1; k++) {
            const int level = first + k;
            const INDEX len = (INDEX)1 << level;
            if (((mi[l] - 1) & (len - 1)) != 0 || len > limit) break;
            const INDEX entry = (INDEX)skips[1 + k] + ((mi[l] - 1) >> level) * size;
            if (!(orbits[entry] > ti[l])) break;
            ni[l] = len;
            ai[l] = entry;
        }
    }
    *n = vloadLANES(0, ni);
    *at = vloadLANES(0, ai);
}
// A and B of each lane's entry (values 1 .. count after its radius); 0 in
// the lanes outside `m` when the lanes' entries differ.
void skip_entry_v(__global const real_t * orbits, intv_t at, intv_t m, int count, realv_t * e) {
    const INDEX shared = first_lane_v(at, m);
    if (all((at == (intv_t)(shared)) | ~m)) {
        for (int c = 0; c < count; c++) e[c] = (realv_t)(orbits[shared + 1 + c]);
        return;
    }
    INDEX i[LANES], k[LANES];
    real_t x[8][LANES];
    vstoreLANES(at, 0, i);
    vstoreLANES(m, 0, k);
    for (int l = 0; l < LANES; l++) {
        for (int c = 0; c < count; c++) x[c][l] = k[l] ? orbits[i[l] + 1 + c] : (real_t)0;
    }
    for (int c = 0; c < count; c++) e[c] = load_real_v(x[c]);
}
)CL";

// Replaces every occurrence of `from` in `text` by `to`, left to right. Placeholders can sit
// inside identifiers: with 8 lanes, vstoreLANES becomes vstore8 and real_t a[LANES] becomes real_t
// a[8].
void replace_all(std::string& text, std::string_view from, const std::string& to) {
    // The next search starts just past the inserted text, so text brought in by a replacement is
    // not scanned again for `from`.
    for (size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        // Replacing in place shifts the rest of the text, which is why the next position is
        // computed from `at` and the length of `to` rather than the length of `from`.
        text.replace(at, from.size(), to);
    }
}

// A builtin over lanes, named after it with "_v": the vector builtin where
// it gives every lane the bits of the scalar one, also when the other lanes
// hold infinities, NaNs, denormals or huge values; else the scalar builtin
// lane by lane. `wide_name` overrides the name.
// With `vector_below`, a one-argument builtin is lane-exact only while every
// lane's argument lies below that magnitude: the vector builtin then, lane
// by lane otherwise.
std::string lane_builtin(const std::string& name, int arity, bool vector_form,
                         std::string wide_name = "", const std::string& vector_below = "") {
    // With no override the wide name is the builtin's name plus "_v", so "exp" yields exp_v, the
    // name the lane library's own texts call.
    if (wide_name.empty()) wide_name = name + "_v";
    // Only arity 1 gets a single parameter; any other arity is written with two, x and y.
    const std::string params = arity == 1 ? "(realv_t x)" : "(realv_t x, realv_t y)";
    // The vector builtin applied to the whole vector; for sqrt this gives realv_t sqrt_v(realv_t
    // x) { return sqrt(x); }. vector_below is not consulted on this path.
    if (vector_form) {
        return "realv_t " + wide_name + params + " { return " + name +
               (arity == 1 ? "(x); }\n" : "(x, y); }\n");
    }
    // Otherwise the body is built up in order: the optional fast path, then the scalar loop.
    std::string text = "realv_t " + wide_name + params + " {\n";
    // Fast path: when every lane's magnitude lies strictly below the bound, the vector builtin
    // serves all lanes. A single lane at or above it, or a NaN lane (its comparison is false),
    // makes all() false and sends the whole call to the loop.
    if (!vector_below.empty()) {
        text += "    if (all(fabs(x) < (realv_t)(" + vector_below + "))) return " + name + "(x);\n";
    }
    // LANES stays literal here and is replaced with the lane count once the whole library text is
    // assembled. The scalar path stores each argument vector to an array of reals, one element per
    // lane.
    text += "    real_t a[LANES]";
    text += arity == 1 ? ";\n    store_real_v(x, a);\n"
                       : ", b[LANES];\n    store_real_v(x, a);\n    store_real_v(y, b);\n";
    // Each lane's result overwrites its own argument in a, which is then loaded back as the return
    // vector, so no second array is needed.
    text += "    for (int l = 0; l < LANES; l++) a[l] = " + name +
            (arity == 1 ? "(a[l]);\n" : "(a[l], b[l]);\n");
    return text + "    return load_real_v(a);\n}\n";
}

// Writes the lane typedefs and the conversion, mask and load/store helpers that the rest of the
// wide library builds on. OpenCL vector types are named directly from the lane count rather than
// through placeholders. Double precision pairs doubleN reals with longN integers, and single
// precision pairs floatN with intN. Colour channels are floatN in both precisions, with intN
// masks.
std::string lane_types(bool double_precision, int lanes) {
    const std::string n = std::to_string(lanes);
    // realv_t and intv_t share a lane width in each precision (doubleN with longN, floatN with
    // intN), which the as_ reinterpretations in blend_v require.
    const std::string real = (double_precision ? "double" : "float") + n;
    const std::string integer = (double_precision ? "long" : "int") + n;
    // Colour channels and their masks keep float and int in both precisions, so in double
    // precision the real lanes and colour lanes differ in width and need conversions.
    const std::string floats = "float" + n;
    const std::string fmask = "int" + n;
    std::string indices;
    // The lane numbers for lane_index_v: with 4 lanes this builds "0, 1, 2, 3".
    for (int l = 0; l < lanes; ++l) indices += (l ? ", " : "") + std::to_string(l);
    // Masks follow OpenCL vector comparison results, -1 (all bits set) in true lanes and 0 in
    // false ones, and the bitwise blends below depend on that.
    std::string text =
        "\n// ----- wide form: " + n +
        " adjacent pixels per work item, one per lane -----\n"
        "typedef " +
        real +
        " realv_t;   // a real per lane\n"
        "typedef " +
        integer +
        " intv_t;     // an integer per lane; as a mask -1 where true, 0 where false\n"
        "typedef " +
        floats +
        " floatv_t;  // a colour channel per lane\n"
        "typedef " +
        fmask +
        " fmaskv_t;    // a mask of floatv_t lanes\n"
        "typedef struct { realv_t x, y; } real2v_t;          // a complex per lane\n"
        "typedef struct { realv_t x, y, z, w; } real4v_t;    // a colour per lane\n"
        "typedef struct { floatv_t x, y, z, w; } float4v_t;  // straight RGBA per lane\n";
    // Numeric conversions between integer and real lanes. convert_ keeps the values, unlike the
    // as_ reinterpretations the blends use.
    text += "realv_t to_real_v(intv_t v) { return convert_" + real + "(v); }\n";
    text += "intv_t to_int_v(realv_t v) { return convert_" + integer + "(v); }\n";
    // In double precision the real lanes are 64-bit and the colour lanes 32-bit, so values and
    // masks moving between them go through convert_. A mask lane of -1 or 0 converts to -1 or 0 of
    // the other width.
    if (double_precision) {
        text += "floatv_t to_float_v(realv_t v) { return convert_" + floats + "(v); }\n";
        text += "realv_t from_float_v(floatv_t v) { return convert_" + real + "(v); }\n";
        text += "fmaskv_t fmask_v(intv_t m) { return convert_" + fmask + "(m); }\n";
        text += "intv_t from_fmask_v(fmaskv_t m) { return convert_" + integer + "(m); }\n";
    } else {
        // In single precision realv_t and floatv_t are both floatN, and intv_t and fmaskv_t are
        // both intN, so these functions are identities and the rest of the library can call them
        // in either precision.
        text += "floatv_t to_float_v(realv_t v) { return v; }\n";
        text += "realv_t from_float_v(floatv_t v) { return v; }\n";
        text += "fmaskv_t fmask_v(intv_t m) { return m; }\n";
        text += "intv_t from_fmask_v(fmaskv_t m) { return m; }\n";
    }
    // Each lane holds its own number, e.g. (intv_t)(0, 1, 2, 3) for 4 lanes.
    text += "intv_t lane_index_v(void) { return (intv_t)(" + indices + "); }\n";
    // Converts colour-channel values to int lanes (fmaskv_t is intN in both precisions), and
    // store_index_v writes them to an int array.
    text += "fmaskv_t to_index_v(floatv_t v) { return convert_" + fmask + "(v); }\n";
    text += "void store_index_v(fmaskv_t v, int * p) { vstore" + n + "(v, 0, p); }\n";
    // Selects per lane by bits. Both reals are reinterpreted as integers of the same width; a lane
    // keeps a where the mask is 0 and takes b where it is -1, and the result is reinterpreted
    // back. A mask lane with any other bit pattern would mix bits of both inputs.
    text += "realv_t blend_v(realv_t a, realv_t b, intv_t m) {\n    return as_" + real + "((as_" +
            integer + "(a) & ~m) | (as_" + integer + "(b) & m));\n}\n";
    // The same selection for integer lanes, with no reinterpretation.
    text += "intv_t blend_int_v(intv_t a, intv_t b, intv_t m) { return (a & ~m) | (b & m); }\n";
    // The colour-channel version, which reinterprets floatN through the intN mask type.
    text += "floatv_t blendf_v(floatv_t a, floatv_t b, fmaskv_t m) {\n    return as_" + floats +
            "((as_" + fmask + "(a) & ~m) | (as_" + fmask + "(b) & m));\n}\n";
    // Moves between a vector and a private array of its lanes. The lane-by-lane paths of the
    // library use these to call scalar functions on each element.
    text += "void store_real_v(realv_t v, real_t * p) { vstore" + n + "(v, 0, p); }\n";
    text += "realv_t load_real_v(const real_t * p) { return vload" + n + "(0, p); }\n";
    // The same moves for colour channels, used by split_rgba_v and join_rgba_v.
    text += "void store_float_v(floatv_t v, float * p) { vstore" + n + "(v, 0, p); }\n";
    text += "floatv_t load_float_v(const float * p) { return vload" + n + "(0, p); }\n";
    return text;
}

}  // namespace

// Assembles the whole wide library in this order: the scalar prelude, the lane typedefs and
// helpers, the lane builtins, the complex, array and colour texts, and one merge function per
// entry of blend_functions. The order lets each text call what precedes it, as OpenCL C requires:
// the colour text calls the scalar fl_ functions of the prelude, and every later text uses the
// lane types. Placeholders are replaced only in the lane library, since lane_types writes the lane
// count itself.
std::string wide_prelude_source(bool double_precision, int lanes,
                                const std::vector<std::string>& blend_functions) {
    // Lane-exact vector builtins on the CPU devices we render on, measured
    // by the test of this library; sin, cos and tan of float vectors take a
    // slower path for all lanes once any lane's argument is large, and that
    // path rounds differently from the scalar builtin.
    std::string lane_library;
    // Builtins whose vector form is lane-exact in both precisions. Each becomes a direct call,
    // e.g. floor_v(x) returning floor(x).
    for (const char* name :
         {"asinh", "acosh", "atanh", "sqrt", "log", "fabs", "floor", "ceil", "trunc", "round"}) {
        lane_library += lane_builtin(name, 1, true);
    }
    // In double precision sin, cos and tan use the vector form outright. In single precision they
    // use it only while every lane's argument is below 65536 in magnitude, and go lane by lane
    // otherwise.
    for (const char* name : {"sin", "cos", "tan"}) {
        lane_library += lane_builtin(name, 1, double_precision, "", "65536.0f");
    }
    // These run lane by lane through the scalar builtin in both precisions.
    for (const char* name : {"exp", "sinh", "cosh", "tanh", "asin", "acos", "atan"}) {
        lane_library += lane_builtin(name, 1, false);
    }
    // Two-argument builtins, lane by lane: each pair (a[l], b[l]) is passed to the scalar function
    // and the result is stored into a.
    for (const char* name : {"pow", "atan2", "fmod"}) lane_library += lane_builtin(name, 2, false);
    // the length of a real, which cabs of a real calls
    lane_library += lane_builtin("length", 1, false, "length_real_v");
    // The complex, array and colour texts call the builtins above and the blend and load/store
    // helpers of lane_types, so they are appended after both.
    lane_library += kWideComplex;
    lane_library += kWideArrays;
    lane_library += kWideColor;
    // Writes one merge function per listed name, called <name>_v. blend_normal gets the
    // hand-written lane version. Any other name gets a wrapper that splits both colours into a
    // float4 per lane, calls the scalar function of that name with the shared opacity, and joins
    // the results. An empty list writes no merge functions.
    for (const std::string& blend : blend_functions) {
        if (blend == "blend_normal") {
            lane_library += kWideBlendNormal;
            continue;
        }
        lane_library += "float4v_t " + blend +
                        "_v(float4v_t dst, float4v_t src, float opacity) {\n"
                        "    float4 d[LANES], s[LANES];\n"
                        "    split_rgba_v(dst, d);\n    split_rgba_v(src, s);\n"
                        "    for (int l = 0; l < LANES; l++) d[l] = " +
                        blend + "(d[l], s[l], opacity);\n    return join_rgba_v(d);\n}\n";
    }
    // Done after every text is appended, because the builtins' loops, the complex texts and the
    // merge wrappers all contain LANES; with 8 lanes, real_t a[LANES] becomes real_t a[8].
    replace_all(lane_library, "LANES", std::to_string(lanes));
    // Squares in this range neither overflowed nor underflowed.
    replace_all(lane_library, "LENGTH_LOW", double_precision ? "1e-300" : "1e-30f");
    // length_v tests the sum of squares against these bounds strictly, so a sum exactly at either
    // bound also takes the lane-by-lane path.
    replace_all(lane_library, "LENGTH_HIGH", double_precision ? "1e300" : "1e30f");
    // The scalar prelude comes first so that real_t, real2_t and the scalar fl_ functions exist
    // before the lane types and the library that use them.
    return prelude_source(double_precision) + lane_types(double_precision, lanes) + lane_library;
}

// The perturbation text with its lane count and INDEX type filled in. With double precision and 4
// lanes, INDEX i[LANES] becomes long i[4] and vstoreLANES becomes vstore4.
std::string wide_perturbed_prelude_source(bool double_precision, int lanes) {
    std::string text(kWidePerturbed);
    replace_all(text, "LANES", std::to_string(lanes));
    replace_all(text, "INDEX", double_precision ? "long" : "int");
    return text;
}

// The extended-range text with the limits of the chosen precision written in as decimal integers.
// HEADROOM and FINER appear in integer expressions. WINDOW follows 0x1p, so 0x1pWINDOW and
// 0x1p-WINDOW become hexadecimal float literals of two to the plus and minus window.
std::string wide_extended_prelude_source(bool double_precision, int lanes) {
    std::string text(kWideExtended);
    const ExtendedLimits limits = extended_limits(double_precision);
    replace_all(text, "HEADROOM", std::to_string(limits.headroom));
    replace_all(text, "FINER", std::to_string(limits.finer_target));
    replace_all(text, "WINDOW", std::to_string(limits.window));
    // The order of the LANES and INDEX replacements does not matter. With 4 lanes in double
    // precision, convert_INDEXLANES ends as convert_long4 whichever replacement runs first, and
    // convert_intLANES becomes convert_int4.
    replace_all(text, "LANES", std::to_string(lanes));
    replace_all(text, "INDEX", double_precision ? "long" : "int");
    return text;
}

// The skip-table text with LANES and INDEX filled in as for the perturbation text. INDEX matches
// intv_t's element width, so the vstoreLANES and vloadLANES calls in first_lane_v, skip_search_v
// and skip_entry_v move whole masks and indices between lanes and arrays.
std::string wide_skip_prelude_source(bool double_precision, int lanes) {
    std::string text(kWideSkips);
    replace_all(text, "LANES", std::to_string(lanes));
    replace_all(text, "INDEX", double_precision ? "long" : "int");
    return text;
}

}  // namespace spirelle
