// The skip table in doubles. A single step's linear part comes from one
// forward pass over the step graph in which every node carries its
// reference value, its derivatives by δ and by δc (real 2×2 matrices, so
// that conj and abs need no special case), and a bound K on its nonlinear
// remainder, |remainder| <= K·|δ|₁². The step stays linear to the
// tolerance ε while K·|δ|₁² <= ε·σ_min(A)·|δ|₂, which gives its radius;
// absolute values add that none of their arguments may change sign.
#include "kernelgen/skip_table.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "kernelgen/layer_view.h"

namespace spirelle {

namespace {

using Complex = std::complex<double>;

// Matrix2 lists its entries as xx, xy, yx, yy, with the first row first.
Matrix2 identity() { return {1, 0, 0, 1}; }

// Multiplication by the complex number w as a matrix.
Matrix2 complex_matrix(Complex w) { return {w.real(), -w.imag(), w.imag(), w.real()}; }

// The ordinary product: p applied after q. complex_matrix(i) times itself gives {−1, 0, 0, −1},
// the matrix of −1.
Matrix2 operator*(const Matrix2& p, const Matrix2& q) {
    return {p.xx * q.xx + p.xy * q.yx, p.xx * q.xy + p.xy * q.yy, p.yx * q.xx + p.yy * q.yx,
            p.yx * q.xy + p.yy * q.yy};
}

Matrix2 operator+(const Matrix2& p, const Matrix2& q) {
    return {p.xx + q.xx, p.xy + q.xy, p.yx + q.yx, p.yy + q.yy};
}

// Subtraction is written as p + −q.
Matrix2 operator-(const Matrix2& p) { return {-p.xx, -p.xy, -p.yx, -p.yy}; }

// The largest |M v|₁ for |v|₁ = 1: the larger column sum.
double norm1(const Matrix2& m) {
    // For {1, 2, 3, 4} the columns sum to 4 and 6, so the norm is 6.
    return std::max(std::abs(m.xx) + std::abs(m.yx), std::abs(m.xy) + std::abs(m.yy));
}

// The largest |M v|₂ for |v|₁ = 1: the longer column.
double column_length(const Matrix2& m) {
    // |v|₁ = 1 reaches its extremes at the unit axes, so the longest column is the largest
    // stretch.
    return std::max(std::hypot(m.xx, m.yx), std::hypot(m.xy, m.yy));
}

// The smallest |M v|₂ for |v|₂ = 1: |det| / σ_max.
double smallest_stretch(const Matrix2& m) {
    // squares is σ_max² + σ_min² and det is ±σ_max·σ_min, which gives σ_max from a quadratic;
    // max(0, …) absorbs rounding below zero. {2, 0, 0, 1}: squares 5, det 2, sqrt(25 − 16) = 3,
    // σ_max = 2, result 1. A zero matrix gives 0.
    const double squares = m.xx * m.xx + m.xy * m.xy + m.yx * m.yx + m.yy * m.yy;
    const double det = m.xx * m.yy - m.xy * m.yx;
    const double largest =
        std::sqrt(0.5 * (squares + std::sqrt(std::max(0.0, squares * squares - 4 * det * det))));
    return largest > 0 ? std::abs(det) / largest : 0.0;
}

// The nodes the step's value depends on; the start's own nodes may share
// the graph and must not constrain the step.
std::vector<bool> step_nodes(const StepGraph& graph) {
    // Walks down from the step, marking operands of marked nodes; this reaches every dependency
    // only when operands have lower indices than their nodes. With no step nothing is marked.
    std::vector<bool> used(graph.nodes.size());
    if (graph.step < 0) return used;
    used[static_cast<std::size_t>(graph.step)] = true;
    for (int i = graph.step; i >= 0; --i) {
        if (!used[static_cast<std::size_t>(i)]) continue;
        const StepNode& n = graph.nodes[static_cast<std::size_t>(i)];
        for (int operand : {n.a, n.b}) {
            if (operand >= 0) used[static_cast<std::size_t>(operand)] = true;
        }
    }
    return used;
}

// A node in the forward pass.
struct Tangent {
    // value is the reference value at the node; dz and dc are the real 2×2 derivatives.
    Complex value;
    Matrix2 dz, dc;  // by δ and by δc
    double k = 0;    // |nonlinear remainder| <= k·|δ|₁²
};

// Each partial result equals C(n − k + i, i), so every division is exact: binomial(5, 2) goes
// 1·4/1 = 4, then 4·5/2 = 10.
std::int64_t binomial(int n, int k) {
    std::int64_t result = 1;
    for (int i = 1; i <= k; ++i) result = result * (n - k + i) / i;
    return result;
}

Complex constant_value(const StepNode& n) {
    // strtod rounds the digits to the nearest double.
    return {std::strtod(n.re_digits.c_str(), nullptr), std::strtod(n.im_digits.c_str(), nullptr)};
}

// How far |δ|₁ may go before one part of an absolute value's argument
// (its reference value, its derivatives by δ and δc, its remainder bound
// k) changes sign: the linear part and the remainder each stay within half
// of the reference value.
double sign_radius(double reference, double dz_x, double dz_y, double dc_x, double dc_y, double k,
                   double dc_max) {
    // A part that no difference reaches (the 0 of real()) keeps its sign.
    if (dz_x == 0 && dz_y == 0 && dc_x == 0 && dc_y == 0 && k == 0) return HUGE_VAL;
    // room is what remains of the reference part after δc moves it as far as dc_max allows. The δ
    // term may use half of it and the remainder bound the other half: reference 1, slope 2, k 8
    // and no δc give 0.25 from both.
    const double room = std::abs(reference) - std::max(std::abs(dc_x), std::abs(dc_y)) * dc_max;
    if (!(room > 0)) return 0;
    const double slope = std::max(std::abs(dz_x), std::abs(dz_y));
    double radius = slope > 0 ? 0.5 * room / slope : HUGE_VAL;
    if (k > 0) radius = std::min(radius, std::sqrt(0.5 * std::abs(reference) / k));
    return radius;
}

// One forward pass over nodes [0, graph.step].
class ForwardPass {
  public:
    // used_ and varies_ are fixed for the graph, so one pass is built once and run for many steps,
    // as build_skip_table does.
    ForwardPass(const StepGraph& graph, double dc_max)
        : graph_(graph),
          dc_max_(dc_max),
          nodes_(graph.nodes.size()),
          used_(step_nodes(graph)),
          varies_(graph.nodes.size()) {
        for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
            varies_[i] = graph.varies(static_cast<int>(i));
        }
    }

    LinearSkip run(Complex z, Complex pixel, double epsilon) {
        // absolute only ever lowers sign_radius_, so every run starts it afresh.
        sign_radius_ = HUGE_VAL;
        for (int i = 0; i <= graph_.step; ++i) {
            if (used_[static_cast<std::size_t>(i)]) visit(i, z, pixel);
        }
        const Tangent& root = nodes_[static_cast<std::size_t>(graph_.step)];
        LinearSkip skip{root.dz, root.dc, 0};
        const double stretch = smallest_stretch(root.dz);
        // K·t² <= ε·σ·|δ|₂ with |δ|₂ >= t/√2.
        double radius = root.k > 0 ? epsilon * stretch / (std::sqrt(2.0) * root.k) : HUGE_VAL;
        // A singular or NaN linear part gives radius 0, so that skip is never taken.
        if (!(stretch > 0)) radius = 0;
        radius = std::min(radius, sign_radius_);
        // An unbounded radius, from a remainder-free step with no limiting abs, is stored as the
        // largest double; NaN or nonpositive radii become 0.
        skip.radius = std::isfinite(radius) ? radius : std::numeric_limits<double>::max();
        if (!(skip.radius > 0)) skip.radius = 0;
        return skip;
    }

  private:
    void visit(int i, Complex z, Complex pixel) {
        const StepNode& n = graph_.nodes[static_cast<std::size_t>(i)];
        Tangent& out = nodes_[static_cast<std::size_t>(i)];
        const Tangent* a = n.a >= 0 ? &nodes_[static_cast<std::size_t>(n.a)] : nullptr;
        const Tangent* b = n.b >= 0 ? &nodes_[static_cast<std::size_t>(n.b)] : nullptr;
        // Starts from zero derivatives and k = 0, so a constant has no derivative and only z and
        // pixel bring in identity matrices.
        out = Tangent{};
        switch (n.op) {
            case StepOp::z:
                out.value = z;
                out.dz = identity();
                break;
            case StepOp::pixel:
                out.value = pixel;
                out.dc = identity();
                break;
            case StepOp::constant:
                out.value = constant_value(n);
                break;
            case StepOp::add:
                // By the triangle inequality the remainder bounds add, also for sub.
                out = {a->value + b->value, a->dz + b->dz, a->dc + b->dc, a->k + b->k};
                break;
            case StepOp::sub:
                out = {a->value - b->value, a->dz + -b->dz, a->dc + -b->dc, a->k + b->k};
                break;
            case StepOp::neg:
                out = {-a->value, -a->dz, -a->dc, a->k};
                break;
            case StepOp::mul:
                multiply(out, *a, *b, n.a == n.b);
                break;
            case StepOp::div: {
                // By a value without a difference: linear.
                const Matrix2 inverse = complex_matrix(1.0 / b->value);
                out = {a->value / b->value, inverse * a->dz, inverse * a->dc,
                       a->k / std::abs(b->value)};
                break;
            }
            case StepOp::power:
                power(out, *a, n.exponent);
                break;
            case StepOp::conj:
                // conj, flip, real and imag are fixed real maps that do not lengthen a vector, so
                // a's remainder bound carries over unchanged.
                linear(out, *a, std::conj(a->value), {1, 0, 0, -1});
                break;
            case StepOp::flip:
                linear(out, *a, {a->value.imag(), a->value.real()}, {0, 1, 1, 0});
                break;
            case StepOp::real:
                linear(out, *a, {a->value.real(), 0}, {1, 0, 0, 0});
                break;
            case StepOp::imag:
                linear(out, *a, {a->value.imag(), 0}, {0, 1, 0, 0});
                break;
            case StepOp::abs:
                // Only an argument that varies with the differences can change sign.
                absolute(out, *a, varies_[static_cast<std::size_t>(n.a)]);
                break;
        }
    }

    static void linear(Tangent& out, const Tangent& a, Complex value, const Matrix2& map) {
        // value is the mapped reference value, computed by the caller; the same map turns both
        // derivatives.
        out = {value, map * a.dz, map * a.dc, a.k};
    }

    // (A + a)(B + b) − AB = A b + B a + a b.
    static void multiply(Tangent& out, const Tangent& a, const Tangent& b, bool square) {
        // The remainder is A·rb + B·ra plus the product of the two linear parts, each bounded by
        // its column length times |δ|₁; when both operands are the same node the two forms give
        // the same bound.
        const Matrix2 ma = complex_matrix(a.value), mb = complex_matrix(b.value);
        out.value = a.value * b.value;
        out.dz = ma * b.dz + mb * a.dz;
        out.dc = ma * b.dc + mb * a.dc;
        out.k = square ? 2 * std::abs(a.value) * a.k + column_length(a.dz) * column_length(a.dz)
                       : std::abs(a.value) * b.k + std::abs(b.value) * a.k +
                             column_length(a.dz) * column_length(b.dz);
    }

    // (A + a)^p − A^p = p A^(p−1) a + binom(p, 2) A^(p−2) a² + ...
    static void power(Tangent& out, const Tangent& a, int p) {
        // For p = 2, A = 1, an identity dz and k = 0: slope 2, and k = C(2, 2)·1·1² = 1.
        const Complex slope = static_cast<double>(p) * std::pow(a.value, p - 1);
        const Matrix2 m = complex_matrix(slope);
        out.value = std::pow(a.value, p);
        out.dz = m * a.dz;
        out.dc = m * a.dc;
        out.k = std::abs(slope) * a.k;
        if (p >= 2) {
            const double lin = column_length(a.dz);
            out.k += static_cast<double>(binomial(p, 2)) * std::pow(std::abs(a.value), p - 2) *
                     lin * lin;
        }
    }

    // |X + x| − |X| = ±x while neither part of the argument changes sign.
    void absolute(Tangent& out, const Tangent& a, bool varies) {
        // A part at exactly 0 counts as positive; the map is diag(sx, sy).
        const double sx = a.value.real() < 0 ? -1 : 1, sy = a.value.imag() < 0 ? -1 : 1;
        linear(out, a, {std::abs(a.value.real()), std::abs(a.value.imag())}, {sx, 0, 0, sy});
        // An argument that no difference reaches keeps its signs, so it sets no radius.
        if (!varies) return;
        sign_radius_ = std::min(
            {sign_radius_,
             sign_radius(a.value.real(), a.dz.xx, a.dz.xy, a.dc.xx, a.dc.xy, a.k, dc_max_),
             sign_radius(a.value.imag(), a.dz.yx, a.dz.yy, a.dc.yx, a.dc.yy, a.k, dc_max_)});
    }

    const StepGraph& graph_;
    double dc_max_;
    std::vector<Tangent> nodes_;
    std::vector<bool> used_;
    std::vector<bool> varies_;
    // The smallest radius any absolute value has allowed in the current run.
    double sign_radius_ = HUGE_VAL;
};

// Entries of a table whose first level is `level`, for `steps` usable steps.
std::size_t entry_count(std::size_t steps, int level) {
    // For 10 steps from level 0: 10 + 5 + 2 + 1 = 15 entries; levels stop at 31, as in
    // build_skip_table.
    std::size_t total = 0;
    for (; level < 31 && (steps >> level) > 0; ++level) total += steps >> level;
    return total;
}

// A skip whose coefficients could overflow the program's floats once they
// multiply a scaled difference (extended range lets those reach
// 2^(headroom + 12)) is never taken: its radius is 0.
double coefficient_limit(bool double_precision) { return double_precision ? 0x1p700 : 0x1p40; }

void append(std::vector<double>& out, const LinearSkip& skip, bool analytic, double limit) {
    // An unbounded skip still writes its coefficients with radius 0, so every entry keeps the same
    // size and the program can index entries by position.
    const bool bounded = norm1(skip.a) <= limit && norm1(skip.b) <= limit;
    out.push_back(bounded ? skip.radius : 0.0);
    // A complex-linear matrix is {x, −y, y, x}, so xx and yx fix it: 1 + 4 doubles per entry,
    // against 1 + 8 otherwise, matching skip_entry_size.
    if (analytic) {
        out.insert(out.end(), {skip.a.xx, skip.a.yx, skip.b.xx, skip.b.yx});
    } else {
        out.insert(out.end(), {skip.a.xx, skip.a.xy, skip.a.yx, skip.a.yy, skip.b.xx, skip.b.xy,
                               skip.b.yx, skip.b.yy});
    }
}

bool names_z_old(const std::string& text) {
    // Matches z_old as a whole word only: "(z_old)" counts, "z_old2" and "my_z_old" do not.
    auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (std::size_t at = text.find("z_old"); at != std::string::npos;
         at = text.find("z_old", at + 1)) {
        if ((at == 0 || !word(text[at - 1])) && (at + 5 == text.size() || !word(text[at + 5]))) {
            return true;
        }
    }
    return false;
}

bool blank(const std::string& text) {
    // True when every character is whitespace.
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

}  // namespace

// A conj, flip, abs, real or imag node that the step reads and that varies with the differences
// makes the step only real-linear, and then full matrices are stored.
bool analytic_step(const StepGraph& graph) {
    const std::vector<bool> used = step_nodes(graph);
    for (std::size_t i = 0; i < graph.nodes.size(); ++i) {
        const StepOp op = graph.nodes[i].op;
        const bool bends = op == StepOp::conj || op == StepOp::flip || op == StepOp::abs ||
                           op == StepOp::real || op == StepOp::imag;
        if (bends && used[i] && graph.varies(static_cast<int>(i))) return false;
    }
    return true;
}

std::string skip_table_pointer_text(std::size_t layer_count, int layer) {
    // After the orbits' pairs (2 per layer) come the skip pairs, 2 per layer: with 3 layers, layer
    // 1 reads its table offset at 8 and its level count at 9, the layout with_skip_tables writes.
    const std::size_t tables = 2 * layer_count + 2 * static_cast<std::size_t>(layer);
    return "    // iteration skips: the layer's table of linear runs of reference steps\n"
           "    __global const real_t * _skips = _orbits + (int)_orbits[" +
           std::to_string(tables) + "];\n    const int _skip_levels = (int)_orbits[" +
           std::to_string(tables + 1) + "];\n    const int _skip_first = (int)_skips[0];\n";
}

// 1 radius plus 4 or 8 coefficients, as append writes them.
int skip_entry_size(bool analytic) { return analytic ? 5 : 9; }

LinearSkip single_step_skip(const StepGraph& graph, const double z[2], const double pixel[2],
                            double dc_max, double epsilon) {
    return ForwardPass(graph, dc_max).run({z[0], z[1]}, {pixel[0], pixel[1]}, epsilon);
}

LinearSkip compose_skips(const LinearSkip& first, const LinearSkip& second, double dc_max) {
    // Applying first and then second gives A2·(A1δ + B1δc) + B2δc. first's output must stay within
    // second's radius: r1 = 1, r2 = 0.5, norm1(A1) = 2, norm1(B1) = 0.1, dc_max = 1 give (0.5 −
    // 0.1)/2 = 0.2.
    LinearSkip skip{second.a * first.a, second.a * first.b + second.b, 0};
    const double radius = (second.radius - norm1(first.b) * dc_max) / norm1(first.a);
    skip.radius = std::min(first.radius, radius);
    // A negative or NaN radius becomes 0.
    if (!(skip.radius > 0)) skip.radius = 0;
    return skip;
}

SkipTable build_skip_table(const StepGraph& graph, const double* orbit, std::size_t length,
                           const double pixel[2], double dc_max, double epsilon) {
    SkipTable table;
    table.analytic = analytic_step(graph);
    // Steps 1 .. length − 2 land inside the orbit.
    const std::size_t steps = length >= 2 ? length - 2 : 0;
    const std::size_t entry_bytes =
        static_cast<std::size_t>(skip_entry_size(table.analytic)) * sizeof(double);
    // Each level up doubles the base run and roughly halves the table, until it fits
    // kMaxSkipTableBytes or reaches level 30.
    while (table.first_level < 30 &&
           entry_count(steps, table.first_level) * entry_bytes > kMaxSkipTableBytes) {
        ++table.first_level;
    }
    const std::size_t run = std::size_t{1} << table.first_level;
    // Fewer steps than one base run leave the table with no levels.
    if (steps < run) return table;

    ForwardPass pass(graph, dc_max);
    // Entry j covers steps 1 + j·run through (j + 1)·run; the last steps mod run get no entry.
    std::vector<LinearSkip> level(steps / run);
    for (std::size_t j = 0; j < level.size(); ++j) {
        for (std::size_t s = 0; s < run; ++s) {
            const std::size_t m = 1 + j * run + s;
            const LinearSkip step =
                pass.run({orbit[2 * m], orbit[2 * m + 1]}, {pixel[0], pixel[1]}, epsilon);
            // Composes in order, so each entry maps its first step's input to its last step's
            // output.
            level[j] = s == 0 ? step : compose_skips(level[j], step, dc_max);
        }
    }
    // Each level pairs neighbours, dropping an odd last entry, until a level is empty or
    // first_level plus the level count reaches 31.
    while (!level.empty()) {
        std::vector<LinearSkip> next(level.size() / 2);
        for (std::size_t j = 0; j < next.size(); ++j) {
            next[j] = compose_skips(level[2 * j], level[2 * j + 1], dc_max);
        }
        table.levels.push_back(std::move(level));
        level = std::move(next);
        if (table.first_level + static_cast<int>(table.levels.size()) >= 31) break;
    }
    return table;
}

double largest_pixel_difference(const Scene& scene, const Layer& layer) {
    const LayerView v = layer_view(scene, layer);
    // Half the image plus one pixel each way; in extended range plane_pixel_size is 0 or
    // subnormal, so this is tiny or zero.
    const double dx = (scene.width * 0.5 + 1) * std::abs(plane_pixel_size(v));
    const double dy = (scene.height * 0.5 + 1) * std::abs(plane_pixel_size(v));
    // Bounds |δc|₁ for any sample: |re| + |im| ≤ (|a| + |c|)·|dx| + (|b| + |d|)·|dy|.
    return (std::abs(v.a) + std::abs(v.c)) * dx + (std::abs(v.b) + std::abs(v.d)) * dy;
}

bool skipping_keeps_image(const FormulaInstance& formula, const ColoringInstance& inside,
                          const ColoringInstance& outside) {
    // Any inside or outside loop code, or a z_old word in the bailout texts or final code, rules
    // skipping out.
    if (!blank(inside.loop_code) || !blank(outside.loop_code)) return false;
    for (const std::string* text :
         {&formula.bailout_setup, &formula.bailout, &inside.final_code, &outside.final_code}) {
        if (names_z_old(*text)) return false;
    }
    return true;
}

std::vector<uint8_t> with_skip_tables(const Scene& scene, const std::vector<uint8_t>& orbits,
                                      double epsilon) {
    const std::size_t layers = scene.layers.size();
    // Any trailing bytes short of a double are dropped.
    std::vector<double> in(orbits.size() / sizeof(double));
    if (!in.empty()) std::memcpy(in.data(), orbits.data(), in.size() * sizeof(double));
    if (in.size() < 2 * layers) throw std::runtime_error("skip table: the orbits are missing");
    // The orbits move up by the tables' pairs.
    const std::size_t shift = 2 * layers;
    std::vector<double> out(4 * layers);
    for (std::size_t i = 0; i < layers; ++i) {
        out[2 * i] = in[2 * i] + static_cast<double>(shift);
        out[2 * i + 1] = in[2 * i + 1];
    }
    out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(2 * layers), in.end());
    for (std::size_t i = 0; i < layers; ++i) {
        const Layer& layer = scene.layers[i];
        if (!layer.perturbed) continue;
        FormulaInstance formula = instantiate_formula(layer, "L" + std::to_string(i) + "_");
        if (!formula.step_graph) continue;
        // Offsets from `in` still count from the unshifted buffer, so they index in.data()
        // directly.
        const auto offset = static_cast<std::size_t>(in[2 * i]);
        const auto length = static_cast<std::size_t>(in[2 * i + 1]);
        if (offset < 2 * layers || offset + 2 * length > in.size()) {
            throw std::runtime_error("skip table: an orbit lies outside its buffer");
        }
        const LayerView view = layer_view(scene, layer);
        // The pixel is the view centre as doubles, the same point the reference orbit follows.
        const double pixel[2] = {view.center_re, view.center_im};
        const SkipTable table =
            build_skip_table(*formula.step_graph, in.data() + offset, length, pixel,
                             largest_pixel_difference(scene, layer), epsilon);
        // Layers with no table keep the zero pair that out(4 · layers) put there.
        out[shift + 2 * i] = static_cast<double>(out.size());
        out[shift + 2 * i + 1] = static_cast<double>(table.levels.size());
        const std::size_t head = out.size();
        // A table is first_level, one offset per level, then the entries of each level; the
        // offsets count doubles from the buffer's start.
        out.push_back(table.first_level);
        out.resize(out.size() + table.levels.size());
        for (std::size_t k = 0; k < table.levels.size(); ++k) {
            out[head + 1 + k] = static_cast<double>(out.size());
            for (const LinearSkip& skip : table.levels[k]) {
                // precision == 1 chooses the larger limit, for double-precision programs.
                append(out, skip, table.analytic, coefficient_limit(scene.precision == 1));
            }
        }
    }
    std::vector<uint8_t> bytes(out.size() * sizeof(double));
    std::memcpy(bytes.data(), out.data(), bytes.size());
    return bytes;
}

std::string skip_table_key(const Scene& scene) {
    std::string key;
    for (std::size_t i = 0; i < scene.layers.size(); ++i) {
        if (!scene.layers[i].perturbed) continue;
        // %.17g prints enough digits that distinct doubles give distinct text, so any change in a
        // layer's largest difference changes the key.
        char text[64];
        std::snprintf(text, sizeof text, "%zu: %.17g\n", i,
                      largest_pixel_difference(scene, scene.layers[i]));
        key += text;
    }
    return key;
}

}  // namespace spirelle
