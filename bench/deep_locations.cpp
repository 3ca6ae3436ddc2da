// Finds deep locations of the quadratic set for the deep-zoom benchmarks and
// tests: nuclei of small copies of the set (minibrots), found by Newton's
// method in MPFR, each one deeper than the last.
//
// The lowest period of a nucleus in a small disc is the first step at which
// the disc, carried along the orbit to first order, covers 0. Newton's method
// on f_p(c) = 0, with f_{n+1} = f_n^2 + c and f'_{n+1} = 2 f_n f'_n + 1,
// converges to that nucleus. Its copy's size and orientation come from the
// estimate size = 1 / (b l^2), l = prod 2 z_i, b = sum 1 / (l_1 ... l_i),
// i = 1 .. p-1, so the next seed is put into the copy's own seahorse
// valley, where copies of a higher period lie.
//
//   spirelle_deep_locations [--depth 1e100] [--bits 2000]
//
// prints, for every nucleus on the way, its period, its size and the centre
// with the digits that its size needs. The periods of that chain multiply
// from copy to copy, so it cannot go much deeper than 1e20. With
//
//   spirelle_deep_locations --near RE/IM --depth 1e200 [--bits 2000]
//
// it looks beside a pre-periodic point instead, where small copies lie at
// every depth and their periods grow only linearly with the depth: copies
// about d from the point are about d^2 across, so the seed is put
// 1/sqrt(depth) away from the point (towards +1 + i/2) and the one nucleus
// of lowest period within a tenth of that distance is taken.
#include <mpfr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

mpfr_prec_t g_bits = 2000;
constexpr mpfr_rnd_t R = MPFR_RNDN;

struct Cx {
    mpfr_t re, im;
    Cx() {
        mpfr_inits2(g_bits, re, im, nullptr);
        mpfr_set_zero(re, 1);
        mpfr_set_zero(im, 1);
    }
    Cx(const Cx& o) : Cx() { set(o); }
    Cx& operator=(const Cx& o) {
        set(o);
        return *this;
    }
    ~Cx() { mpfr_clears(re, im, nullptr); }
    void set(const Cx& o) {
        mpfr_set(re, o.re, R);
        mpfr_set(im, o.im, R);
    }
};

void mul(Cx& out, const Cx& a, const Cx& b) {
    Cx t;
    mpfr_t u;
    mpfr_init2(u, g_bits);
    mpfr_mul(t.re, a.re, b.re, R);
    mpfr_mul(u, a.im, b.im, R);
    mpfr_sub(t.re, t.re, u, R);
    mpfr_mul(t.im, a.re, b.im, R);
    mpfr_mul(u, a.im, b.re, R);
    mpfr_add(t.im, t.im, u, R);
    mpfr_clear(u);
    out.set(t);
}

void add(Cx& out, const Cx& a, const Cx& b) {
    mpfr_add(out.re, a.re, b.re, R);
    mpfr_add(out.im, a.im, b.im, R);
}

void divide(Cx& out, const Cx& a, const Cx& b) {
    Cx conj_b = b, n, d;
    mpfr_neg(conj_b.im, conj_b.im, R);
    mul(n, a, conj_b);
    mul(d, b, conj_b);
    mpfr_div(out.re, n.re, d.re, R);
    mpfr_div(out.im, n.im, d.re, R);
}

double norm(const Cx& a) {
    double re = mpfr_get_d(a.re, R), im = mpfr_get_d(a.im, R);
    return re * re + im * im;
}

// log10 |a| for values far below the double range.
double log10_abs(const Cx& a) {
    long e_re = 0, e_im = 0;
    double m_re = mpfr_get_d_2exp(&e_re, a.re, R), m_im = mpfr_get_d_2exp(&e_im, a.im, R);
    long e = std::max(e_re, e_im);
    double re = std::ldexp(m_re, static_cast<int>(e_re - e)),
           im = std::ldexp(m_im, static_cast<int>(e_im - e));
    return std::log10(std::hypot(re, im)) + static_cast<double>(e) * std::log10(2.0);
}

// The first n at which the disc of radius r about c, carried through n
// steps to first order (radius |dz/dc| r), contains 0: the lowest period of
// a nucleus in the disc. 0 when the orbit escapes first.
long disc_period(const Cx& c, double log10_r, long max_steps) {
    Cx z, dz, one, t;
    mpfr_set_ui(one.re, 1, R);
    for (long n = 1; n <= max_steps; ++n) {
        mul(t, z, dz);
        add(dz, t, t);
        add(dz, dz, one);
        mul(z, z, z);
        add(z, z, c);
        if (norm(z) > 1e20) return 0;
        if (log10_abs(z) < log10_abs(dz) + log10_r) return n;
    }
    return 0;
}

// Newton's method for a nucleus of period p from c; true when it converged.
bool nucleus(Cx& c, long p) {
    for (int step = 0; step < 200; ++step) {
        Cx z, dz, one;
        mpfr_set_ui(one.re, 1, R);
        for (long i = 0; i < p; ++i) {
            Cx t;
            mul(t, z, dz);
            add(dz, t, t);
            add(dz, dz, one);
            mul(z, z, z);
            add(z, z, c);
        }
        Cx delta;
        divide(delta, z, dz);
        mpfr_sub(c.re, c.re, delta.re, R);
        mpfr_sub(c.im, c.im, delta.im, R);
        if (mpfr_zero_p(delta.re) && mpfr_zero_p(delta.im)) return true;
        if (log10_abs(delta) < log10_abs(c) - 0.29 * static_cast<double>(g_bits) + 10) return true;
    }
    return false;
}

// Newton's method for a pre-periodic point, f_{k+p}(c) = f_k(c), from c.
bool misiurewicz(Cx& c, long k, long p) {
    for (int step = 0; step < 200; ++step) {
        Cx z, dz, one, zk, dzk;
        mpfr_set_ui(one.re, 1, R);
        for (long i = 0; i < k + p; ++i) {
            Cx t;
            mul(t, z, dz);
            add(dz, t, t);
            add(dz, dz, one);
            mul(z, z, z);
            add(z, z, c);
            if (i + 1 == k) {
                zk = z;
                dzk = dz;
            }
        }
        Cx g, dg, delta;
        mpfr_sub(g.re, z.re, zk.re, R);
        mpfr_sub(g.im, z.im, zk.im, R);
        mpfr_sub(dg.re, dz.re, dzk.re, R);
        mpfr_sub(dg.im, dz.im, dzk.im, R);
        divide(delta, g, dg);
        mpfr_sub(c.re, c.re, delta.re, R);
        mpfr_sub(c.im, c.im, delta.im, R);
        if (mpfr_zero_p(delta.re) && mpfr_zero_p(delta.im)) return true;
        if (log10_abs(delta) < log10_abs(c) - 0.29 * static_cast<double>(g_bits) + 10) return true;
    }
    return false;
}

// The copy's size and orientation at nucleus c of period p.
Cx size_estimate(const Cx& c, long p) {
    Cx z, l, b, one, two;
    mpfr_set_ui(one.re, 1, R);
    mpfr_set_ui(two.re, 2, R);
    l = one;
    b = one;
    for (long i = 1; i < p; ++i) {
        mul(z, z, z);
        add(z, z, c);
        Cx t;
        mul(t, two, z);
        mul(l, t, l);
        Cx inv;
        divide(inv, one, l);
        add(b, b, inv);
    }
    Cx ll, bl, size;
    mul(ll, l, l);
    mul(bl, b, ll);
    divide(size, one, bl);
    return size;
}

void print_centre(const Cx& c, const Cx& size, double log_size) {
    const int digits = static_cast<int>(-log_size) + 12;
    mpfr_printf("  center=%.*Rg/%.*Rg\n  size=%.6Rg/%.6Rg\n", digits, c.re, digits, c.im, size.re,
                size.im);
}

// The copy of lowest period within a tenth of 1/sqrt(depth) of the seed
// 1/sqrt(depth) away from `point` ("RE/IM").
int near_point(const std::string& point, double log10_depth) {
    const std::size_t slash = point.find('/');
    if (slash == std::string::npos) {
        std::printf("--near wants RE/IM\n");
        return 1;
    }
    Cx c, offset;
    if (mpfr_set_str(c.re, point.substr(0, slash).c_str(), 10, R) != 0 ||
        mpfr_set_str(c.im, point.substr(slash + 1).c_str(), 10, R) != 0) {
        std::printf("--near: %s is not a number pair\n", point.c_str());
        return 1;
    }
    const double log_distance = -log10_depth / 2;
    mpfr_set_d(offset.re, 1.0, R);
    mpfr_set_d(offset.im, 0.5, R);
    mpfr_mul_d(offset.re, offset.re, std::pow(10.0, log_distance / 2), R);
    mpfr_mul_d(offset.re, offset.re, std::pow(10.0, log_distance - log_distance / 2), R);
    mpfr_mul_d(offset.im, offset.im, std::pow(10.0, log_distance / 2), R);
    mpfr_mul_d(offset.im, offset.im, std::pow(10.0, log_distance - log_distance / 2), R);
    add(c, c, offset);
    const long p = disc_period(c, log_distance - 1, 10000000);
    if (p == 0 || !nucleus(c, p)) {
        std::printf("no nucleus found near the seed (period %ld)\n", p);
        return 1;
    }
    Cx size = size_estimate(c, p);
    const double log_size = log10_abs(size);
    std::printf("period %ld, size 1e%.1f, magn ~1e%.1f\n", p, log_size, -log_size);
    print_centre(c, size, log_size);
    return 0;
}

// log10 of a decimal number, which may lie far beyond the double range.
double log10_of(const char* text) {
    mpfr_t v;
    mpfr_init2(v, 64);
    mpfr_set_str(v, text, 10, R);
    mpfr_log10(v, v, R);
    const double result = mpfr_get_d(v, R);
    mpfr_clear(v);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    double log10_depth = 100;
    std::string near;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--depth") == 0) log10_depth = log10_of(argv[i + 1]);
        if (std::strcmp(argv[i], "--bits") == 0) g_bits = std::atol(argv[i + 1]);
        if (std::strcmp(argv[i], "--near") == 0) near = argv[i + 1];
    }
    if (!near.empty()) return near_point(near, log10_depth);
    // A disc in the seahorse valley of the whole set, then one in each
    // copy's own valley, each a hundredth of the copy's size across.
    Cx c;
    mpfr_set_d(c.re, -0.75, R);
    mpfr_set_d(c.im, 0.1, R);
    double log_r = -2;
    for (;;) {
        long p = disc_period(c, log_r, 10000000);
        if (p == 0 || !nucleus(c, p)) {
            std::printf("no nucleus found near the seed (period %ld)\n", p);
            return 1;
        }
        Cx size = size_estimate(c, p);
        double log_size = log10_abs(size);
        std::printf("period %ld, size 1e%.1f, magn ~1e%.1f\n", p, log_size, -log_size);
        print_centre(c, size, log_size);
        // The copy's images of the pre-periodic points i and -2 of the whole
        // set: points with structure at every depth and few iterations.
        const struct {
            double re, im;
            long preperiod, period;
        } points[] = {{0, 1, 2, 2}, {-2, 0, 2, 1}};
        for (const auto& w : points) {
            Cx m, offset, unit;
            mpfr_set_d(unit.re, w.re, R);
            mpfr_set_d(unit.im, w.im, R);
            mul(offset, size, unit);
            add(m, c, offset);
            if (misiurewicz(m, w.preperiod * p, w.period * p)) {
                mpfr_printf("  pre-periodic image of %g%+gi: %.80Rg/%.80Rg\n", w.re, w.im, m.re,
                            m.im);
            }
        }
        std::fflush(stdout);
        if (-log_size > log10_depth) break;
        Cx w, offset;
        mpfr_set_d(w.re, -0.75, R);
        mpfr_set_d(w.im, 0.1, R);
        mul(offset, size, w);
        add(c, c, offset);
        log_r = log_size - 2;
    }
    return 0;
}
