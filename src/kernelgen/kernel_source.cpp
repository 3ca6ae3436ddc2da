// Assembles the KernelSource: precision block, prelude, optional blue-noise
// tables, one function per layer, then the render_scene kernel (samples,
// layer compositing, paper, accumulation) and the imaging kernel (exposure
// and contrast into RGBA8).
#include "kernelgen/kernel_source.h"

#include <algorithm>
#include <iomanip>
#include <sstream>

#include "kernelgen/blue_noise.h"
#include "kernelgen/gradient_table.h"
#include "kernelgen/layer_emitter.h"
#include "kernelgen/prelude.h"
#include "kernelgen/wide_layer_emitter.h"
#include "kernelgen/wide_prelude.h"

namespace spirelle {
namespace {

// Writes one table as an OpenCL "__constant uchar" array. The kernels index it as (gy & 63) * 64 +
// (gx & 63), so it must hold at least 4096 entries. A line break comes before every 32nd value,
// and no comma follows the last one.
void emit_blue_noise_table(std::ostream& out, const char* name, uint32_t seed) {
    const auto table = generate_blue_noise(seed);
    out << "__constant uchar " << name << "[" << kBlueNoiseCells << "] = {";
    for (int i = 0; i < kBlueNoiseCells; ++i) {
        if (i % 32 == 0) out << "\n    ";
        // Printed through int so that a byte-sized element is written as its number rather than as
        // a character.
        out << static_cast<int>(table[i]);
        if (i + 1 < kBlueNoiseCells) out << ",";
    }
    out << "\n};\n";
}

// Generating the two tables takes most of the time of a whole program's
// text, and they never change, so they are written once per process. An
// edit that keeps the program text then costs the engine well under a
// millisecond of generation.
const std::string& blue_noise_tables() {
    // The lambda runs only on the first call, and C++ makes that initialisation thread-safe. Every
    // later program, scalar or wide, gets the same text by reference.
    static const std::string text = [] {
        std::ostringstream out;
        emit_blue_noise_table(out, "blue_noise_0", kBlueNoiseSeed0);
        emit_blue_noise_table(out, "blue_noise_1", kBlueNoiseSeed1);
        out << "\n";
        return out.str();
    }();
    return text;
}

// The blend function of a merge mode; "passthrough" and unknown names blend
// like "normal".
std::string blend_function(const std::string& mergemode) {
    // The name is taken back from the index rather than from the argument. A mode name m yields
    // "blend_m", to which the wide form appends "_v".
    const int index = merge_mode_index(mergemode);
    const std::string& name = kMergeModeNames[index];
    return name == "passthrough" ? "blend_normal" : "blend_" + name;
}

// These two comment blocks are copied verbatim into both render_scene forms, so the generated
// kernels explain their own compositing.
const char* const kCompositeComment =
    "        // Composite layers bottom-up in a register-local canvas.\n"
    "        // Canvas starts TRANSPARENT (matches the layered compositing model:\n"
    "        // blend modes operate on actual layer content, with no opaque\n"
    "        // backdrop biasing them). The implicit white paper is applied\n"
    "        // once at the end - so uncovered regions read as paper, but\n"
    "        // a low-opacity screen/multiply over the bottom layer blends\n"
    "        // against that layer rather than degenerating against white.\n"
    "        // 'Bottom layer mergemode is meaningless' emerges\n"
    "        // from the math: dst.w=0 makes _finalize collapse to src.\n";

const char* const kPaperComment =
    "\n        // Final composite onto the implicit white paper. With\n"
    "        // unpremultiplied canvas: out = w*rgb + (1-w)*paper_white.\n"
    "        // Reduces to canvas.xyz when fully opaque (no paper visible).\n";

// Turns a percentage into a float literal: opacity 75 gives "0.75000000f". The stream is then put
// back to defaultfloat with precision 17, the state build_kernel_source set. Without that, every
// later real would print fixed with eight decimals.
void emit_opacity(std::ostream& out, const Layer& layer) {
    out << std::fixed << std::setprecision(8) << static_cast<float>(layer.opacity) / 100.0f
        << std::defaultfloat << std::setprecision(17) << "f";
}

// Each layer's evaluation, bottom layer first, blended onto the canvas with
// its merge mode and opacity; `suffix` names the blend functions' form.
void emit_layer_composites(std::ostream& out, const Scene& scene, bool lifted, const char* suffix,
                           LayerImages layer_images = LayerImages::none) {
    // Walks the layers from the last index down to 0, so the last layer in the vector is
    // composited first. With three layers the order is eval_layer_2, eval_layer_1, eval_layer_0.
    // The index must match the one LayerEmitter used to name each function.
    for (int i = static_cast<int>(scene.layers.size()) - 1; i >= 0; --i) {
        const Layer& layer = scene.layers[i];
        out << "        src = eval_layer_" << i << "(gx, gy, width, height, ox, oy, gradient_lut";
        // Each layer reads its own block of kLayerViewSlots values from the shared view buffer.
        // Layer 2's block, for example, starts at 2 * kLayerViewSlots.
        if (lifted) out << ", layer_view + " << i * kLayerViewSlots;
        // Only perturbed layers take the orbit buffer, though the kernel declares it whenever any
        // layer is perturbed.
        if (layer.perturbed) out << ", ref_orbits";
        out << ");\n";
        // Premultiplied, so that the average over a pixel's samples is the
        // layer's coverage-weighted colour, as compositors expect it.
        if (layer_images == LayerImages::accumulate) {
            // Plane i starts at i * width * height. The size_t cast makes that product wide before
            // it can overflow int.
            out << "        layer_accum[(size_t)" << i
                << " * width * height + pixel] += (float4)(src.xyz * src.w, src.w);\n";
        }
        // The blend reads the canvas and the layer's colour. Its result becomes the canvas the
        // next layer up blends onto.
        out << "        canvas = " << blend_function(layer.mergemode) << suffix << "(canvas, src, ";
        emit_opacity(out, layer);
        out << ");\n";
    }
}

// The signature of render_scene, the same in both forms, up to its brace.
void emit_render_scene_signature(std::ostream& out, const Scene& scene, ViewValues view_values,
                                 LayerImages layer_images = LayerImages::none) {
    // The six leading parameters are fixed. The optional ones are appended in a fixed order:
    // layer_view, then ref_orbits, then layer_accum. The host must bind its arguments in that same
    // order.
    out << "__kernel void render_scene(\n"
           "    __global float4 * accum_buf,\n"
           "    const int width, const int height,\n"
           "    const int sample_base,\n"
           "    __global const float * gradient_lut,\n"
           "    const int spp_count";
    if (view_values == ViewValues::buffer) out << ",\n    __constant real_t * layer_view";
    if (has_perturbed_layer(scene)) out << ",\n    __global const real_t * ref_orbits";
    if (layer_images == LayerImages::accumulate) out << ",\n    __global float4 * layer_accum";
    out << "\n"
           ") {\n";
}

// The sample's point of the Roberts R2 sequence in the unit square, the same
// for every pixel; blue noise shifts it per pixel afterwards.
void emit_r2_point(std::ostream& out, bool blue_noise) {
    // _gsi is the global sample index, sample_base + _si. Successive launches therefore continue
    // the sequence instead of repeating the same points.
    out << "        // Roberts R2 quasi-random";
    if (blue_noise) out << " + blue noise Cranley-Patterson rotation";
    out << "\n"
           "        float r2x = 0.5f + _gsi * 0.7548776662466927f; r2x -= floor(r2x);\n"
           "        float r2y = 0.5f + _gsi * 0.5698402909980532f; r2y -= floor(r2y);\n";
}

void emit_render_scene(std::ostream& out, const Scene& scene, bool blue_noise,
                       ViewValues view_values, LayerImages layer_images) {
    const bool lifted = view_values == ViewValues::buffer;
    emit_render_scene_signature(out, scene, view_values, layer_images);
    // Work items outside the image return at once, so the launch size may exceed width and height.
    // Samples of one launch are summed in pass_accum and written to accum_buf once.
    out << "    int gx = get_global_id(0), gy = get_global_id(1);\n"
           "    if (gx >= width || gy >= height) return;\n"
           "    int pixel = gy * width + gx;\n"
           "    float4 pass_accum = (float4)(0.0f, 0.0f, 0.0f, 0.0f);\n"
           "    for (int _si = 0; _si < spp_count; _si++) {\n"
           "        int _gsi = sample_base + _si;\n";
    emit_r2_point(out, blue_noise);
    // Adds a per-pixel offset in [0, 1] and wraps it back into the unit square. The pattern
    // repeats every 64 pixels in each direction, and x and y read different tables.
    if (blue_noise) {
        out << "        r2x += blue_noise_0[(gy & 63) * 64 + (gx & 63)] * (1.0f / 255.0f); r2x "
               "-= floor(r2x);\n"
               "        r2y += blue_noise_1[(gy & 63) * 64 + (gx & 63)] * (1.0f / 255.0f); r2y "
               "-= floor(r2y);\n";
    }
    // The offset spans one pixel either side of the centre. r2x = 0.125 gives sqrt(0.25) - 1 =
    // -0.5, and r2x = 0.875 gives 1 - sqrt(0.25) = 0.5.
    out << "        // Tent filter: [0,1] -> [-1,1] triangular distribution\n"
           "        float fox = r2x < 0.5f ? sqrt(2.0f * r2x) - 1.0f : 1.0f - sqrt(2.0f - 2.0f * "
           "r2x);\n"
           "        float foy = r2y < 0.5f ? sqrt(2.0f * r2y) - 1.0f : 1.0f - sqrt(2.0f - 2.0f * "
           "r2y);\n"
           "        real_t ox = (real_t)fox, oy = (real_t)foy;\n\n"
        << kCompositeComment
        << "        float4 canvas = (float4)(0.0f, 0.0f, 0.0f, 0.0f);\n"
           "        float4 src;\n";
    // Only this form passes layer_images on; the wide form never accumulates layer planes.
    emit_layer_composites(out, scene, lifted, "", layer_images);
    // With canvas.w = 0.25 and black rgb, each channel becomes 0.75. w is then set to 1, so
    // pass_accum.w counts the samples taken.
    out << kPaperComment
        << "        canvas.xyz = canvas.w * canvas.xyz + (1.0f - canvas.w);\n"
           "        canvas.w = 1.0f;\n"
           "        pass_accum += canvas;\n"
           "    }\n"
           "    accum_buf[pixel] += pass_accum;\n"
           "}\n\n";
}

// The sample's offsets ox, oy within each lane's pixel, tent-filtered.
// Without blue noise every lane has the same offset; with it, each lane
// reads its pixel's cell of the tables.
void emit_wide_sample_offsets(std::ostream& out, bool blue_noise, const std::string& n) {
    // Each lane's table cell is gathered into a private array and then loaded as one vector.
    // OpenCL's select picks its second operand where r2xv < 0.5, the same branch as the scalar
    // tent.
    if (blue_noise) {
        out << "        floatv_t r2xv = (floatv_t)(r2x), r2yv = (floatv_t)(r2y);\n"
               "        float __bn0["
            << n << "], __bn1[" << n
            << "];\n"
               "        for (int _l = 0; _l < "
            << n
            << "; _l++) {\n"
               "            int _cell = (gy & 63) * 64 + ((gx0 + _l) & 63);\n"
               "            __bn0[_l] = blue_noise_0[_cell];\n"
               "            __bn1[_l] = blue_noise_1[_cell];\n"
               "        }\n"
               "        r2xv += load_float_v(__bn0) * (1.0f / 255.0f); r2xv -= floor(r2xv);\n"
               "        r2yv += load_float_v(__bn1) * (1.0f / 255.0f); r2yv -= floor(r2yv);\n"
               "        // Tent filter: [0,1] -> [-1,1] triangular distribution\n"
               "        floatv_t fox = select(1.0f - sqrt(2.0f - 2.0f * r2xv), sqrt(2.0f * r2xv) - "
               "1.0f, r2xv < 0.5f);\n"
               "        floatv_t foy = select(1.0f - sqrt(2.0f - 2.0f * r2yv), sqrt(2.0f * r2yv) - "
               "1.0f, r2yv < 0.5f);\n"
               "        realv_t ox = from_float_v(fox), oy = from_float_v(foy);\n\n";
    } else {
        // Without blue noise, one scalar offset is computed and broadcast to every lane.
        out << "        // Tent filter: [0,1] -> [-1,1] triangular distribution\n"
               "        float fox = r2x < 0.5f ? sqrt(2.0f * r2x) - 1.0f : 1.0f - sqrt(2.0f - "
               "2.0f * r2x);\n"
               "        float foy = r2y < 0.5f ? sqrt(2.0f * r2y) - 1.0f : 1.0f - sqrt(2.0f - "
               "2.0f * r2y);\n"
               "        realv_t ox = (realv_t)((real_t)fox), oy = (realv_t)((real_t)foy);\n\n";
    }
}

// Adds each lane's sum of this pass to its pixel; lanes past the right
// edge of the image are left out.
void emit_wide_accumulation(std::ostream& out, const std::string& n) {
    // Lane sums are stored to arrays so they can be added one lane at a time. Lanes whose column
    // gx0 + _l reaches width are skipped.
    out << "    float r[" << n << "], g[" << n << "], b[" << n << "], w[" << n
        << "];\n"
           "    store_float_v(pass_r, r); store_float_v(pass_g, g);\n"
           "    store_float_v(pass_b, b); store_float_v(pass_w, w);\n"
           "    for (int _l = 0; _l < "
        << n
        << " && gx0 + _l < width; _l++) {\n"
           "        accum_buf[pixel + _l] += (float4)(r[_l], g[_l], b[_l], w[_l]);\n"
           "    }\n"
           "}\n\n";
}

// render_scene of the wide form: the canonical kernel with the sample
// placement, the layers, the compositing and the accumulation per lane.
void emit_wide_render_scene(std::ostream& out, const Scene& scene, bool blue_noise,
                            ViewValues view_values, int lanes) {
    // With lanes = 4, work item 2 of a row covers columns 8 to 11. Only gx0 is checked against
    // width; lanes beyond it run masked and are dropped at accumulation.
    const bool lifted = view_values == ViewValues::buffer;
    const std::string n = std::to_string(lanes);
    // Called without layer_images, so this signature never has layer_accum.
    emit_render_scene_signature(out, scene, view_values);
    out << "    int gx0 = get_global_id(0) * " << n
        << ", gy = get_global_id(1);\n"
           "    if (gx0 >= width || gy >= height) return;\n"
           "    intv_t gx = (intv_t)(gx0) + lane_index_v();\n"
           "    int pixel = gy * width + gx0;\n"
           "    floatv_t pass_r = (floatv_t)(0.0f), pass_g = (floatv_t)(0.0f);\n"
           "    floatv_t pass_b = (floatv_t)(0.0f), pass_w = (floatv_t)(0.0f);\n"
           "    for (int _si = 0; _si < spp_count; _si++) {\n"
           "        int _gsi = sample_base + _si;\n";
    emit_r2_point(out, blue_noise);
    emit_wide_sample_offsets(out, blue_noise, n);
    out << kCompositeComment
        << "        float4v_t canvas;\n"
           "        canvas.x = canvas.y = canvas.z = canvas.w = (floatv_t)(0.0f);\n"
           "        float4v_t src;\n";
    emit_layer_composites(out, scene, lifted, "_v");
    out << kPaperComment
        << "        canvas.x = canvas.w * canvas.x + (1.0f - canvas.w);\n"
           "        canvas.y = canvas.w * canvas.y + (1.0f - canvas.w);\n"
           "        canvas.z = canvas.w * canvas.z + (1.0f - canvas.w);\n"
           "        canvas.w = (floatv_t)(1.0f);\n"
           "        pass_r += canvas.x; pass_g += canvas.y; pass_b += canvas.z; pass_w += "
           "canvas.w;\n"
           "    }\n";
    emit_wide_accumulation(out, n);
}

// Scales the pixel's sum by inv_samples and exposure to get the mean, then stretches contrast
// about 0.18. With contrast 2, a value of 0.28 becomes 0.38. The saturating conversion clamps each
// channel to 0–255, and alpha is always 255.
void emit_imaging(std::ostream& out) {
    out << "__kernel void imaging(\n"
           "    __global const float4 * accum_buf, __global uchar4 * output,\n"
           "    const int width, const int height, const float inv_samples,\n"
           "    const float exposure, const float contrast\n"
           ") {\n"
           "    int gx = get_global_id(0), gy = get_global_id(1);\n"
           "    if (gx >= width || gy >= height) return;\n"
           "    int pixel = gy * width + gx;\n"
           "    float3 c = accum_buf[pixel].xyz * (inv_samples * exposure);\n"
           "    c = (c - (float3)(0.18f)) * contrast + (float3)(0.18f);\n"
           "    output[pixel] = convert_uchar4_sat((float4)(c, 1.0f) * 255.0f);\n"
           "}\n";
}

}  // namespace

bool has_perturbed_layer(const Scene& scene) {
    return std::any_of(scene.layers.begin(), scene.layers.end(),
                       [](const Layer& layer) { return layer.perturbed; });
}

// A layer counts as extended when its view's scale is above zero.
bool has_extended_layer(const Scene& scene) {
    return std::any_of(scene.layers.begin(), scene.layers.end(),
                       [&](const Layer& layer) { return layer_view(scene, layer).scale > 0; });
}

// The preludes come first because the layer functions and kernels use what they define. The
// blue-noise tables come before render_scene, which reads them. Precision 17 makes the reals
// written into the text read back exactly.
std::string build_kernel_source(const Scene& scene, ViewValues view_values,
                                IterationSkipping skipping, LayerImages layer_images) {
    const bool blue_noise = scene.sampling_level > 0;
    std::ostringstream out;
    out << std::setprecision(17);
    out << prelude_source(scene.precision == 1);
    if (has_perturbed_layer(scene)) out << kPerturbedPrelude;
    if (has_extended_layer(scene)) out << extended_prelude(scene.precision == 1);
    if (blue_noise) out << blue_noise_tables();
    for (size_t i = 0; i < scene.layers.size(); ++i) {
        const int index = static_cast<int>(i);
        // Layer i gets the prefix "L" followed by i and "_", for example "L0_".
        LayerEmitter(out, scene, scene.layers[i], index, "L" + std::to_string(index) + "_",
                     view_values, skipping)
            .emit();
    }
    emit_render_scene(out, scene, blue_noise, view_values, layer_images);
    emit_imaging(out);
    return out.str();
}

ProgramSource build_wide_kernel_source(const Scene& scene, ViewValues view_values, int lanes,
                                       IterationSkipping skipping) {
    // The fallback is the canonical program with one lane and the reason. It is built without
    // layer planes.
    auto scalar = [&](std::string reason) {
        return ProgramSource{build_kernel_source(scene, view_values, skipping), 1,
                             std::move(reason)};
    };
    // Any other lane count, for example 3, falls back with the reason "3 lanes".
    if (lanes != 2 && lanes != 4 && lanes != 8 && lanes != 16) {
        return scalar(std::to_string(lanes) + " lanes");
    }
    const bool blue_noise = scene.sampling_level > 0;
    // Layers are written to a separate stream first. A blocker found partway through then discards
    // nothing already in the output, and the prelude can depend on whether any emitter skips.
    std::ostringstream layers;
    layers << std::setprecision(17);
    bool skips = false;
    for (size_t i = 0; i < scene.layers.size(); ++i) {
        const int index = static_cast<int>(i);
        WideLayerEmitter emitter(layers, scene, scene.layers[i], index,
                                 "L" + std::to_string(index) + "_", view_values, lanes, skipping);
        // prepare must run before emit. A non-empty result sends the whole scene, not just this
        // layer, to the canonical program.
        std::string blocker = emitter.prepare();
        if (!blocker.empty()) return scalar(blocker);
        emitter.emit();
        skips = skips || emitter.skips();
    }
    // Keeps each blend function once, in order of first use, so the wide prelude defines only the
    // blends this scene calls.
    std::vector<std::string> blends;
    for (const Layer& layer : scene.layers) {
        std::string blend = blend_function(layer.mergemode);
        if (std::find(blends.begin(), blends.end(), blend) == blends.end()) blends.push_back(blend);
    }
    std::ostringstream out;
    out << std::setprecision(17);
    out << wide_prelude_source(scene.precision == 1, lanes, blends);
    if (has_perturbed_layer(scene)) {
        out << wide_perturbed_prelude_source(scene.precision == 1, lanes);
    }
    if (has_extended_layer(scene)) out << wide_extended_prelude_source(scene.precision == 1, lanes);
    // The skip helpers are included only when at least one layer emitter reported skipping.
    if (skips) out << wide_skip_prelude_source(scene.precision == 1, lanes);
    if (blue_noise) out << blue_noise_tables();
    out << layers.str();
    emit_wide_render_scene(out, scene, blue_noise, view_values, lanes);
    emit_imaging(out);
    return {out.str(), lanes, ""};
}

// The reason is spliced in verbatim; it is either the wide form's blocker or "N lanes".
std::string scalar_program_note(const std::string& reason) {
    return "note: this scene renders one pixel at a time on CPU devices (slower), because its "
           "formulas use " +
           reason;
}

}  // namespace spirelle
