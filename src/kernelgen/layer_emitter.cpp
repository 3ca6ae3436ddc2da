// The layer function is a fixed frame with the translated formula, transform
// and coloring texts spliced in. Its locals (_pixel, _c_writable, _solid,
// _color_override, z, iter, color_index, ...) are what the translated code
// refers to.
#include "kernelgen/layer_emitter.h"

#include <iomanip>
#include <utility>

#include "kernelgen/coloring.h"
#include "kernelgen/gradient_table.h"
#include "kernelgen/instantiate.h"
#include "kernelgen/safe_text.h"

namespace spirelle {

bool coloring_present(const FormulaEntry& coloring) {
    return !coloring.loop.empty() || !coloring.final.empty();
}

namespace {

// Fixed notation with 8 decimals for colors and opacities, restored after.
class FixedEight {
  public:
    explicit FixedEight(std::ostream& out) : out_(out) {
        out_ << std::fixed << std::setprecision(8);
    }
    ~FixedEight() { out_ << std::defaultfloat << std::setprecision(17); }
    FixedEight(const FixedEight&) = delete;
    FixedEight& operator=(const FixedEight&) = delete;

  private:
    std::ostream& out_;
};

// One view value as the layer function reads it: a literal, or its slot of
// the layer's part of the layer_view buffer.
struct ViewOperand {
    ViewValues form;
    LayerViewSlot slot;
    double value;
};

std::ostream& operator<<(std::ostream& out, const ViewOperand& operand) {
    if (operand.form == ViewValues::buffer) return out << "_layer_view[" << operand.slot << "]";
    return out << "(real_t)" << operand.value;
}

}  // namespace

void emit_solid_color(std::ostream& out, uint32_t packed, const std::string& op) {
    FixedEight fixed(out);
    float r = static_cast<float>(packed & 0xFF) / 255.0f;
    float g = static_cast<float>((packed >> 8) & 0xFF) / 255.0f;
    float b = static_cast<float>((packed >> 16) & 0xFF) / 255.0f;
    out << "_sr " << op << " " << r << "f; _sg " << op << " " << g << "f; _sb " << op << " " << b
        << "f;";
}

std::string transfer_expression(const std::string& name) {
    static const std::pair<const char*, const char*> kTransfers[] = {
        {"sqrt", "sqrt(fabs(__sp_y)) * 0.5f"},
        {"sqr", "2.0f * __sp_y * __sp_y"},
        {"cube", "3.0f * __sp_y * __sp_y * __sp_y"},
        {"cuberoot", "cbrt(__sp_y) * 0.33f"},
        {"log", "log(1.0f + __sp_y)"},
        {"exp", "exp(__sp_y) - 1.0f"},
        {"sin", "fabs(sin(__sp_y))"},
        {"arctan", "atan(__sp_y)"},
    };
    for (const auto& [transfer, expression] : kTransfers) {
        if (name == transfer) return expression;
    }
    return "__sp_y";
}

void emit_gradient_lookup(std::ostream& out, const std::string& transfer, double density,
                          bool repeat, long offset) {
    out << "        float __sp_y = (float)(color_index * (real_t)" << density << ");\n";
    emit_gradient_entry(out, transfer, repeat, offset, "        ");
    out << "        _sr += __c.x; _sg += __c.y; _sb += __c.z; _sa = __c.w;\n";
}

void emit_gradient_entry(std::ostream& out, const std::string& transfer, bool repeat, long offset,
                         const std::string& indent) {
    const int res = kGradientLutEntries;
    out << indent << "float __sp_t = " << transfer_expression(transfer) << ";\n";
    out << indent
        << (repeat ? "__sp_t = __sp_t - floor(__sp_t);\n"
                   : "__sp_t = clamp(__sp_t, 0.0f, 1.0f);\n");
    // A non-finite position would make (int)fidx undefined and the read could
    // leave the layer's slice; it reads the first entry instead.
    out << indent << "if (!isfinite(__sp_t)) __sp_t = 0.0f;\n";
    out << indent << "float fidx = __sp_t * " << res << ";\n"
        << indent << "int idx0 = ((int)fidx) % " << res << ";\n"
        << indent << "int idx1 = (idx0 + 1) % " << res << ";\n"
        << indent << "float frac = fidx - floor(fidx);\n"
        << indent << "float4 __c0 = vload4(idx0, gradient_lut + " << offset << ");\n"
        << indent << "float4 __c1 = vload4(idx1, gradient_lut + " << offset << ");\n"
        << indent
        << "float4 __c = (fabs(__c1.x-__c0.x) > 0.5f || fabs(__c1.y-__c0.y) > 0.5f || "
           "fabs(__c1.z-__c0.z) > 0.5f) ? __c0 : mix(__c0, __c1, frac);\n";
}

std::string rewrite_gradient_calls(const std::string& text, long offset, const std::string& call,
                                   const std::string& lookup) {
    const std::string tail = ", gradient_lut, " + std::to_string(offset) + ")";
    std::string out = text;
    size_t at = out.find(call);
    while (at != std::string::npos) {
        size_t open = at + call.size() - 1;
        size_t close = std::string::npos;
        int depth = 0;
        for (size_t i = open; i < out.size(); ++i) {
            if (out[i] == '(') ++depth;
            if (out[i] == ')' && --depth == 0) {
                close = i;
                break;
            }
        }
        if (close == std::string::npos) break;
        out.replace(close, 1, tail);
        out.replace(at, call.size(), lookup);
        at = out.find(call, close + tail.size() + lookup.size() - call.size());
    }
    return out;
}

LayerEmitter::LayerEmitter(std::ostream& out, const Scene& scene, const Layer& layer, int index,
                           std::string prefix, ViewValues view_values, IterationSkipping skipping)
    : out_(out),
      scene_(scene),
      layer_(layer),
      index_(index),
      prefix_(std::move(prefix)),
      view_values_(view_values),
      skipping_(skipping),
      gradient_offset_(static_cast<long>(index) * kGradientLutFloats) {}

void LayerEmitter::emit() {
    formula_ = instantiate_formula(layer_, prefix_);
    inside_present_ = coloring_present(layer_.inside);
    outside_present_ = coloring_present(layer_.outside);
    inside_ = outside_ = ColoringInstance{};
    if (inside_present_) inside_ = colored_instance(layer_.inside, "_ic_iter", "_ic_");
    if (outside_present_) outside_ = colored_instance(layer_.outside, "_oc_iter", "_oc_");
    skips_ = perturbed() && skipping_ == IterationSkipping::bilinear &&
             skipping_keeps_image(formula_, inside_, outside_);
    emit_user_functions();
    emit_header_and_mapping();
    emit_transforms();
    emit_init_and_iterate();
    emit_coloring();
}

ColoringInstance LayerEmitter::colored_instance(const FormulaEntry& coloring,
                                                const std::string& counter,
                                                const std::string& prefix) const {
    ColoringInstance instance = instantiate_coloring(coloring, counter, prefix);
    for (std::string* code : {&instance.init_code, &instance.loop_code, &instance.final_code}) {
        *code = rewrite_gradient_calls(*code, gradient_offset_);
    }
    return instance;
}

void LayerEmitter::emit_user_functions() {
    const FormulaInstance& formula = formula_;
    for (const std::string& prototype : formula.prototypes) out_ << prototype << ";\n";
    if (!formula.prototypes.empty()) out_ << "\n";
    for (size_t i = 0; i < formula.prototypes.size(); ++i) {
        out_ << formula.prototypes[i] << " {\n" << formula.bodies[i] << "}\n\n";
    }
}

namespace {

// An integer of the view: a literal, or its bits in the view buffer.
std::string view_integer(const Scene& scene, ViewValues view_values, LayerViewSlot slot,
                         int64_t literal) {
    if (view_values != ViewValues::buffer) return std::to_string(literal);
    const std::string read = "_layer_view[" + std::to_string(slot) + "]";
    return scene.precision == 1 ? "(int)as_long(" + read + ")" : "as_int(" + read + ")";
}

}  // namespace

void emit_view_constants(std::ostream& out, const Scene& scene, const Layer& layer,
                         ViewValues view_values) {
    const LayerView v = layer_view(scene, layer);
    auto value = [&](LayerViewSlot slot, double literal) {
        return ViewOperand{view_values, slot, literal};
    };
    out << "    const real_t center_re = " << value(kViewCenterRe, v.center_re) << ";\n"
        << "    const real_t center_im = " << value(kViewCenterIm, v.center_im) << ";\n"
        << "    const real_t pixel_size = " << value(kViewPixelSize, v.pixel_size) << ";\n"
        << "    const int maxiter = " << view_integer(scene, view_values, kViewMaxiter, v.maxiter)
        << ";\n"
        << "    const real_t _layer_magn = " << value(kViewMagn, v.magn) << ";\n"
        << "    const real_t _layer_angle = " << value(kViewAngle, v.angle) << ";\n";
}

void emit_plane_mapping(std::ostream& out, const Scene& scene, const Layer& layer,
                        ViewValues view_values, bool wide) {
    const LayerView v = layer_view(scene, layer);
    auto value = [&](LayerViewSlot slot, double literal) {
        return ViewOperand{view_values, slot, literal};
    };
    const char* type = wide ? "realv_t" : "real_t";
    out << "    " << type << " dx = (" << (wide ? "to_real_v(gx)" : "(real_t)gx")
        << " + ox - (real_t)width * (real_t)0.5) * pixel_size;\n"
        << "    " << type
        << " dy = ((real_t)gy + oy - (real_t)height * (real_t)0.5) * pixel_size;\n";
    if (v.scale > 0) {
        // dx and dy are 2^scale times the plane's; the point itself is the
        // centre to every digit a double has.
        out << "    " << type << " re = center_re" << (wide ? " + (realv_t)0" : "") << ";\n"
            << "    " << type << " im = center_im" << (wide ? " + (realv_t)0" : "") << ";\n";
        return;
    }
    out << "    " << type << " re = center_re + " << value(kViewA, v.a) << " * dx - ("
        << value(kViewB, v.b) << ") * dy;\n"
        << "    " << type << " im = center_im + " << value(kViewC, v.c) << " * dx - ("
        << value(kViewD, v.d) << ") * dy;\n";
}

void LayerEmitter::emit_header_and_mapping() {
    const bool lifted = view_values_ == ViewValues::buffer;
    out_ << "// ----- Layer " << index_ + 1 << " -----\n"
         << "float4 eval_layer_" << index_
         << "(int gx, int gy, int width, int height, real_t ox, real_t oy, __global const float * "
            "gradient_lut"
         << (lifted ? ", __constant real_t * _layer_view" : "")
         << (layer_.perturbed ? ", __global const real_t * _orbits" : "") << ") {\n";
    emit_view_constants(out_, scene_, layer_, view_values_);
    emit_plane_mapping(out_, scene_, layer_, view_values_, false);
    if (perturbed()) emit_pixel_difference(out_, scene_, layer_, view_values_, false);
    out_ << "    real2_t _pixel = (real2_t)(re, im);\n"
         << "    real2_t _c_writable = _pixel;\n"
         << "    int _solid = 0;\n"
         << "    real4_t _color_override = (real4_t)(0, 0, 0, 0);\n"
         << "    float _sr = 0.0f, _sg = 0.0f, _sb = 0.0f;\n"
         << "    float _sa = 1.0f;\n\n";
}

void LayerEmitter::emit_transforms() {
    bool any = false;
    for (const FormulaEntry& transform : layer_.transforms) {
        if (!transform.enabled || transform.transform.empty()) continue;
        TransformInstance instance = instantiate_transform(transform);
        out_ << "    // transform: " << comment_text(transform.entry) << "\n    {\n"
             << "    real2_t z = _pixel;\n"
             << instance.global_code << instance.transform_code << "    }\n";
        any = true;
    }
    if (any) out_ << "\n";
}

void LayerEmitter::emit_init_and_iterate() {
    const FormulaInstance& formula = formula_;
    const bool inside = inside_present_;
    const bool outside = outside_present_;
    out_ << "    // init\n"
         << "    real2_t z = (real2_t)(0.0, 0.0);\n"
         << "    real2_t z_old = (real2_t)(0.0, 0.0);\n"
         << "    int iter = 0;\n"
         << formula.init_code << "    z_old = z;\n";
    if (inside) {
        out_ << "\n    // inside coloring init\n" << inside_.init_code;
    }
    if (outside) {
        out_ << "\n    // outside coloring init\n" << outside_.init_code;
    }
    if (perturbed()) emit_perturbed_start();
    out_ << "\n    // iterate\n"
         << "    while (iter < maxiter) {\n"
         << "    real2_t z_save = z;\n";
    if (perturbed()) {
        emit_perturbed_step();
    } else {
        out_ << formula.loop_code;
    }
    out_ << "    z_old = z_save;\n";
    if (skips_) {
        // A sample may leave during a skip; the test only sees its end.
        // With an escape radius at or beyond the iteration's own (2 for
        // z^2 + c) leaving is final, so the skip is taken again in halves
        // until the step that leaves.
        out_ << "        if (!(" << formula.bailout << ")) {\n"
             << "            if (_n > 1) {\n"
             << "                _d = _d_before; _m = _m_before; z = z_save;\n"
             << (extended() ? "                set_scale_x(_s_before, &_s, &_u, &_dc, _dc0, _s0);\n"
                            : "")
             << "                iter -= _n - 1;\n"
             << "                _skip_cap = _n / 2;\n"
             << "                continue;\n"
             << "            }\n"
             << "            break;\n"
             << "        }\n";
    } else {
        out_ << "        if (!(" << formula.bailout << ")) break;\n";
    }
    if (inside) {
        out_ << "\n        // inside coloring accumulate\n" << inside_.loop_code;
    }
    if (outside) {
        out_ << "\n        // outside coloring accumulate\n" << outside_.loop_code;
    }
    out_ << "    iter++;\n    }\n\n";
}

bool LayerEmitter::perturbed() const { return layer_.perturbed && formula_.step_graph.has_value(); }

// The sample's point as a difference from the reference point, the view's
// centre: the plane mapping without the centre, which double holds at any
// depth, while the canonical re and im have lost these digits.
//
// In extended range the differences are held times 2^_s, a power of two of
// the sample's own that follows the difference's size (renormalize_x), and
// _dc follows _s from _dc0, its value at the view's scale.
void emit_pixel_difference(std::ostream& out, const Scene& scene, const Layer& layer,
                           ViewValues view_values, bool wide) {
    const LayerView v = layer_view(scene, layer);
    auto value = [&](LayerViewSlot slot, double literal) {
        return ViewOperand{view_values, slot, literal};
    };
    const bool extended = v.scale > 0;
    if (extended) {
        out << "    const int _s0 = " << view_integer(scene, view_values, kViewScale, v.scale)
            << ";\n";
    }
    const char* name = extended ? "_dc0" : "_dc";
    out << (wide ? "    const real2v_t " : "    const real2_t ") << name
        << (wide ? " = cplx_v(" : " = (real2_t)(") << value(kViewA, v.a) << " * dx - ("
        << value(kViewB, v.b) << ") * dy, " << value(kViewC, v.c) << " * dx - ("
        << value(kViewD, v.d) << ") * dy);\n"
        << (wide ? "    const real2v_t _C = widen2_v((real2_t)(center_re, center_im));\n"
                 : "    const real2_t _C = (real2_t)(center_re, center_im);\n");
    if (!extended) return;
    if (wide) {
        out << "    intv_t _s = (intv_t)_s0;\n"
            << "    realv_t _u = ldexp_v((realv_t)1, -_s);\n"
            << "    real2v_t _dc = _dc0;\n";
    } else {
        out << "    int _s = _s0;\n"
            << "    real_t _u = ldexp((real_t)1, -_s);\n"
            << "    real2_t _dc = _dc0;\n";
    }
}

// z's start as the reference's first value plus the sample's difference.
// The layer's orbit sits in _orbits after a table of (offset, length) pairs,
// one per layer.
void LayerEmitter::emit_perturbed_start() {
    const StepGraph& graph = *formula_.step_graph;
    out_ << "\n    // perturbation: z = Z[_m] + _d, with the reference orbit Z\n"
         << "    __global const real_t * _ref = _orbits + (int)_orbits[" << 2 * index_ << "];\n"
         << "    const int _ref_len = (int)_orbits[" << 2 * index_ + 1 << "];\n"
         << "    int _m = 0;\n"
         << "    real2_t _d;\n"
         << perturbed_step_text(graph, graph.start, "_d", "_C", "_C", "__sp_ps",
                                StepAlgebra::scalar, difference_scale())
         << "    z = vload2(0, _ref) + " << (extended() ? "_u * _d" : "_d") << ";\n"
         << "    z_old = z;\n";
    if (!skips_) return;
    out_ << skip_table_pointer_text(scene_.layers.size(), index_)
         << "    int _skip_cap = maxiter;\n"
         << "    int _n = 1;\n"
         << "    real2_t _d_before = _d;\n"
         << "    int _m_before = 0;\n";
    if (extended()) out_ << "    int _s_before = _s;\n";
}

// The longest run of the table that starts at _m, holds for the sample's
// |_d|, and ends within the orbit, maxiter and the cap: _n steps (1 when
// none does) through the entry _e. Runs of 2^k steps start at steps
// 1 + j 2^k; each level's radius is at most the one below, so the search
// stops at the first that fails.
void LayerEmitter::emit_skip_search() {
    const int size = skip_entry_size(analytic_step(*formula_.step_graph));
    out_ << "    _n = 1;\n"
         << "    _d_before = _d;\n"
         << "    _m_before = _m;\n"
         << (extended() ? "    _s_before = _s;\n" : "") << "    {\n"
         << (extended() ? "    const real_t _t = ldexp(fabs(_d.x) + fabs(_d.y), -_s);\n"
                        : "    const real_t _t = fabs(_d.x) + fabs(_d.y);\n")
         << "    const int _limit = min(min(_ref_len - 1 - _m, maxiter - iter), _skip_cap);\n"
         << "    __global const real_t * _e = _skips;\n"
         << "    for (int _k = 0; _k < _skip_levels && _m >= 1; _k++) {\n"
         << "        const int _level = _skip_first + _k;\n"
         << "        const int _len = 1 << _level;\n"
         << "        if (((_m - 1) & (_len - 1)) != 0 || _len > _limit) break;\n"
         << "        __global const real_t * _entry = _orbits + (int)_skips[1 + _k] + ((_m - 1) "
            ">> _level) * "
         << size << ";\n"
         << "        if (!(_entry[0] > _t)) break;\n"
         << "        _e = _entry;\n"
         << "        _n = _len;\n"
         << "    }\n"
         << "    if (_n > 1) {\n";
    if (size == 5) {
        out_ << "        _d = (real2_t)(_e[1] * _d.x - _e[2] * _d.y + _e[3] * _dc.x - _e[4] * "
                "_dc.y,\n"
             << "                       _e[1] * _d.y + _e[2] * _d.x + _e[3] * _dc.y + _e[4] * "
                "_dc.x);\n";
    } else {
        out_ << "        _d = (real2_t)(_e[1] * _d.x + _e[2] * _d.y + _e[5] * _dc.x + _e[6] * "
                "_dc.y,\n"
             << "                       _e[3] * _d.x + _e[4] * _d.y + _e[7] * _dc.x + _e[8] * "
                "_dc.y);\n";
    }
    out_ << "        _m += _n;\n"
         << "        iter += _n - 1;\n"
         << "    }\n"
         << "    }\n";
}

// One step of the difference, then z from the reference. When the sample's
// z comes closer to zero than its difference, or the reference ends, the
// difference restarts from the reference's first value (rebasing), so that
// one reference serves every sample of the view. "Closer" compares the
// larger of the absolute parts, not squared moduli, which underflow below
// about 1e-154 where the differences themselves are still exact.
void LayerEmitter::emit_perturbed_step() {
    const StepGraph& graph = *formula_.step_graph;
    if (skips_) {
        emit_skip_search();
        out_ << "    if (_n == 1) {\n";
    }
    out_ << "    {\n"
         << "    const real2_t _Z = vload2(_m, _ref);\n";
    if (extended()) {
        out_ << "    real2_t _dn;\n"
             << "    for (;;) {\n"
             << perturbed_step_text(graph, graph.step, "_dn", "_Z", "_C", "__sp_pp",
                                    StepAlgebra::scalar, difference_scale())
             << "    if (fmax(fabs(_dn.x), fabs(_dn.y)) >= 0x1p" << limits().finer_below << " ||\n"
             << "        !finer_x(&_d, &_s, &_u, &_dc, _dc0, _s0)) break;\n"
             << "    }\n"
             << "    _d = _dn;\n";
    } else {
        out_ << perturbed_step_text(graph, graph.step, "_d", "_Z", "_C", "__sp_pp");
    }
    out_ << "    }\n"
         << "    _m++;\n";
    if (skips_) out_ << "    }\n";
    if (extended()) {
        emit_extended_rebase();
        return;
    }
    out_ << "    z = vload2(_m, _ref) + _d;\n"
         << "    if (_m >= _ref_len - 1 || fmax(fabs(z.x), fabs(z.y)) < fmax(fabs(_d.x), "
            "fabs(_d.y))) {\n"
         << "        _d = z - vload2(0, _ref);\n"
         << "        _m = 0;\n"
         << "    }\n";
}

// The rebasing test on 2^_s times z against 2^_s times the difference
// (where z is far larger, 2^_s z overflows and the test fails, as it
// should), then the difference's scale follows its size.
void LayerEmitter::emit_extended_rebase() {
    out_ << "    {\n"
         << "    const real2_t _Zm = vload2(_m, _ref);\n"
         << "    z = _Zm + _u * _d;\n"
         << "    const real2_t _zs = _s == 0 ? z : ldexp(_Zm, _s) + _d;\n"
         << "    if (_m >= _ref_len - 1 || fmax(fabs(_zs.x), fabs(_zs.y)) < fmax(fabs(_d.x), "
            "fabs(_d.y))) {\n"
         << "        rebase_x(_Zm - vload2(0, _ref), &_d, &_s, &_u, &_dc, _dc0, _s0);\n"
         << "        _m = 0;\n"
         << "    }\n"
         << "    const real_t _dm = fmax(fabs(_d.x), fabs(_d.y));\n"
         << "    if ((_s > 0 && _dm > 0x1p" << limits().window << ") || (_dm < 0x1p-"
         << limits().window << " && _dm > 0)) {\n"
         << "        const int _t = rescaled_x(_dm, _s, _s0, " << lowest_scale(layer_) << ");\n"
         << "        _d = ldexp(_d, _t - _s);\n"
         << "        set_scale_x(_t, &_s, &_u, &_dc, _dc0, _s0);\n"
         << "    }\n"
         << "    }\n";
}

int lowest_scale(const Layer& layer) { return layer.extended_range ? 1 : 0; }

ExtendedLimits LayerEmitter::limits() const { return extended_limits(scene_.precision == 1); }

bool LayerEmitter::extended() const { return perturbed() && layer_view(scene_, layer_).scale > 0; }

DifferenceScale LayerEmitter::difference_scale() const {
    if (!extended()) return {};
    return {"_u", "_s"};
}

void LayerEmitter::emit_coloring() {
    out_ << "    // coloring\n"
         << "    if (iter >= maxiter) {\n";
    emit_inside_coloring();
    out_ << "    } else {\n";
    emit_outside_coloring();
    out_ << "    }\n";
    emit_final_color();
}

// The body of the branch for samples that reached maxiter.
void LayerEmitter::emit_inside_coloring() {
    if (inside_present_ && layer_.inside_transfer != "none") {
        out_ << "        real_t color_index = 0.0;\n" << inside_.final_code;
        emit_gradient_lookup(out_, layer_.inside_transfer, layer_.inside_density, true,
                             gradient_offset_);
    } else if (layer_.inside_solid != 0) {
        out_ << "        ";
        emit_solid_color(out_, layer_.inside_solid, "+=");
        out_ << (layer_.transparent ? " _sa = 0.0f;" : "") << "\n";
    } else if (layer_.transparent) {
        out_ << "        _sa = 0.0f;\n";
    }
}

// The body of the branch for samples that escaped. Without an outside
// coloring, the smooth iteration count picks the gradient position.
void LayerEmitter::emit_outside_coloring() {
    if (outside_present_ && layer_.outside_transfer != "none") {
        out_ << "        real_t color_index = 0.0;\n"
             << outside_.final_code
             << "        if (!isfinite((float)color_index)) color_index = 0.0;\n";
        emit_gradient_lookup(out_, layer_.outside_transfer, layer_.outside_density,
                             layer_.outside_repeat, gradient_offset_);
    } else if (!outside_present_) {
        out_
            << "        real_t __sp_lz = log(max((real_t)dot(z,z), (real_t)1e-10)) * (real_t)0.5;\n"
            << "        real_t __sp_smooth = (real_t)iter + (real_t)1.0 - log2(max(__sp_lz, "
               "(real_t)1e-10));\n"
            << "        real_t color_index = (real_t)0.01 * __sp_smooth;\n";
        emit_gradient_lookup(out_, layer_.outside_transfer, layer_.outside_density,
                             layer_.outside_repeat, gradient_offset_);
    } else if (layer_.outside_solid != 0) {
        out_ << "        ";
        emit_solid_color(out_, layer_.outside_solid, "+=");
        out_ << "\n";
    } else if (layer_.transparent) {
        out_ << "        _sa = 0.0f;\n";
    }
}

// What a coloring's #solid and #color override, and the layer's result.
void LayerEmitter::emit_final_color() {
    const bool transparent = layer_.transparent;
    out_ << "    if (_solid) { ";
    if (transparent) {
        out_ << "_sa = 0.0f;";
    } else {
        emit_solid_color(out_, layer_.inside_solid, "=");
        out_ << " _sa = 1.0f;";
    }
    out_ << " }\n";
    out_ << "    if (_color_override.w > 0.0f) {\n"
         << "        _sr = _color_override.x;\n"
         << "        _sg = _color_override.y;\n"
         << "        _sb = _color_override.z;\n"
         << "        _sa = _color_override.w;\n"
         << "    }\n";
    if (transparent) out_ << "    if (_color_override.w < 0.0f) { _sa = 0.0f; }\n";
    out_ << "    return (float4)(_sr, _sg, _sb, _sa);\n"
         << "}\n\n";
}

}  // namespace spirelle
