// The iteration count of the quadratic set computed directly in MPFR: the
// reference that deep views are checked against, in the tests and in the
// deep-zoom benchmark.
#pragma once

#include <mpfr.h>

namespace spirelle::testing {

// The quadratic iteration as a formula entry, with the bailout the direct
// count below uses.
inline const char* const kDeepQuadEntry = R"(
Deep.ufm:Quad {
init:
  z = 0
loop:
  z = z*z + #pixel
bailout:
  |z| <= 4
}
)";

// The count of z -> z^2 + c from 0 as the layer function counts it: the
// number of steps before the one that leaves |z|^2 <= 4, or maxiter.
inline long direct_count(const mpfr_t cre, const mpfr_t cim, long maxiter, mpfr_prec_t bits) {
    mpfr_t x, y, x2, y2, t;
    mpfr_inits2(bits, x, y, x2, y2, t, nullptr);
    mpfr_set_zero(x, 1);
    mpfr_set_zero(y, 1);
    long count = maxiter;
    for (long k = 1; k <= maxiter; ++k) {
        mpfr_sqr(x2, x, MPFR_RNDN);
        mpfr_sqr(y2, y, MPFR_RNDN);
        mpfr_mul(t, x, y, MPFR_RNDN);
        mpfr_mul_2ui(t, t, 1, MPFR_RNDN);
        mpfr_add(y, t, cim, MPFR_RNDN);
        mpfr_sub(x, x2, y2, MPFR_RNDN);
        mpfr_add(x, x, cre, MPFR_RNDN);
        const double re = mpfr_get_d(x, MPFR_RNDN), im = mpfr_get_d(y, MPFR_RNDN);
        if (re * re + im * im > 4.0) {
            count = k - 1;
            break;
        }
    }
    mpfr_clears(x, y, x2, y2, t, nullptr);
    return count;
}

}  // namespace spirelle::testing
