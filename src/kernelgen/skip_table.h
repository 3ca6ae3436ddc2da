// Skipping iterations in deep views: while a sample's difference δ from the
// reference is small, a run of perturbed steps is linear in δ and in the
// pixel's difference δc (bilinear approximation),
//   δ_{m+n} ≈ A·δ_m + B·δc,  valid while |δ_m| < R,
// so that one product replaces n steps. The linear part of a single step is
// the forward-mode derivative of the formula's own step graph at the
// reference's values; neighbouring runs merge level by level into runs of
// 2, 4, 8, ... steps. A run of n steps starts at step 1 + j·n: step 0 is
// always an ordinary step (its reference value is often 0, where the linear
// part vanishes and says nothing), and a sample that leaves step 0, after
// its start and after every rebase, meets the runs aligned.
//
// A and B are complex numbers for analytic steps and real 2×2 matrices for
// steps with conj, flip, real/imag parts or absolute values (the
// burning-ship family).
//
// Memory: levels below kFirstSkipLevel are not stored (a sample that may
// skip only 2 steps takes single steps), so a reference of N steps needs at
// most N/2 entries of 5 doubles (analytic) or 9 (matrices): 200 MB or
// 360 MB for 10^7 steps, against the orbit's own 160 MB. Beyond
// kMaxSkipTableBytes the shortest stored levels go as well.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "formula/perturbed.h"
#include "kernelgen/coloring.h"
#include "kernelgen/instantiate.h"
#include "kernelgen/reference_orbit.h"
#include "scene/model.h"

namespace spirelle {

// Whether perturbed layers skip iterations by the table.
enum class IterationSkipping { none, bilinear };

// A real 2×2 matrix acting on (re, im) columns.
struct Matrix2 {
    double xx = 0, xy = 0, yx = 0, yy = 0;
};

// δ_{m+n} ≈ a·δ_m + b·δc while |δ_m|₁ = |re δ| + |im δ| < radius.
struct LinearSkip {
    Matrix2 a, b;
    double radius = 0;
};

// The shortest stored skip is 2^kFirstSkipLevel steps.
constexpr int kFirstSkipLevel = 2;
// The most memory one layer's table may take.
constexpr std::size_t kMaxSkipTableBytes = std::size_t{1} << 30;
// The relative size of the step's nonlinear part that a skip accepts:
// far above double's rounding (2^-53), and measured against direct orbits
// in arbitrary precision (tests/engine/deep_zoom_test.cpp).
constexpr double kSkipTolerance = 0x1p-30;

struct SkipTable {
    // Every A and B is a complex number: entries store (re, im) of each.
    bool analytic = true;
    int first_level = kFirstSkipLevel;
    // levels[k][j]: the n = 2^(first_level + k) steps from step 1 + j·n.
    std::vector<std::vector<LinearSkip>> levels;
};

// True when the graph's step is analytic (no conj, flip, parts or abs on
// anything that varies), so that its linear parts are complex numbers.
bool analytic_step(const StepGraph& graph);

// The linear part of the step from reference value `z` (and reference pixel
// `pixel`) with its radius for the tolerance `epsilon`, when the pixel
// differences of the view reach |δc|₁ <= `dc_max`.
LinearSkip single_step_skip(const StepGraph& graph, const double z[2], const double pixel[2],
                            double dc_max, double epsilon = kSkipTolerance);

// `first` then `second`: A = A₂A₁, B = A₂B₁ + B₂,
// R = max(0, min(R₁, (R₂ − |B₁|·dc_max) / |A₁|)).
LinearSkip compose_skips(const LinearSkip& first, const LinearSkip& second, double dc_max);

// The table of an orbit whose values are `length` (re, im) pairs.
SkipTable build_skip_table(const StepGraph& graph, const double* orbit, std::size_t length,
                           const double pixel[2], double dc_max, double epsilon = kSkipTolerance);

// The largest |re δc| + |im δc| of the layer's samples: the plane mapping of
// the image's corner, one pixel out for the reconstruction filter.
double largest_pixel_difference(const Scene& scene, const Layer& layer);

// True when skipping leaves the layer's image as it is: no colouring reads
// an iteration other than the last (no loop code) and nothing reads the
// previous z, so that only the final z and the count reach the colour.
bool skipping_keeps_image(const FormulaInstance& formula, const ColoringInstance& inside,
                          const ColoringInstance& outside);

// The doubles of one entry: radius, A, B (re, im of each when analytic,
// else xx, xy, yx, yy).
int skip_entry_size(bool analytic);

// Kernel text that points _skips at layer `layer`'s table in _orbits and
// reads _skip_levels and _skip_first, the same in both program forms.
std::string skip_table_pointer_text(std::size_t layer_count, int layer);

// The ref_orbits buffer (reference_orbit_buffer's bytes) with each
// perturbed layer's table after the orbits. The header grows by a second
// table of (table offset, stored levels) pairs, one per layer after the
// orbits' pairs; at a table's offset stand its first level and each
// level's offset, then the entries. Offsets count doubles from the
// buffer's start. Throws std::runtime_error for a buffer that does not
// hold the scene's orbits.
std::vector<uint8_t> with_skip_tables(const Scene& scene, const std::vector<uint8_t>& orbits,
                                      double epsilon = kSkipTolerance);

// What the tables depend on besides the orbits: each perturbed layer's
// largest pixel difference.
std::string skip_table_key(const Scene& scene);

}  // namespace spirelle
