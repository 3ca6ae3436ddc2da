// The form of the program that reads each layer's view values from the
// layer_view buffer: its text must stay the same under every view edit,
// change with everything else, and otherwise be the literal form's text.
#include "kernelgen/layer_view.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>

#include "kernelgen/kernel_source.h"
#include "scenefile/reader.h"
#include "scenes.h"

namespace spirelle {
namespace {

// Builds the lifted form, in which the view values are read from the layer_view buffer. The
// one-argument build_kernel_source call used elsewhere is the literal form that this form is
// compared against.
std::string lifted(const Scene& scene) { return build_kernel_source(scene, ViewValues::buffer); }

// Two layers, the lower one with a transform and a user function, so that
// layer numbering and the frame around spliced code are covered.
Scene two_layer_scene() {
    Scene scene = testing::one_layer_scene();
    // Layer 1 starts as a copy of layer 0, so the two layers differ only in the fields set below.
    // That keeps a change to one layer visible in the text.
    Layer lower = scene.layers[0];
    lower.center = {0.25, -0.5};
    lower.maxiter = 80;
    UserFunction twice;
    twice.name = "twice";
    twice.params = {{"complex", "a"}};
    twice.body = "return a * 2\n";
    lower.formula.user_functions = {twice};
    lower.formula.loop = "z = twice(z) * z + c\n";
    FormulaEntry shift;
    shift.entry = "Shift";
    shift.transform = "#pixel = #pixel + #center * 0.1\n";
    lower.transforms = {shift};
    // Spliced coloring code that uses #magn and #maxiter. The view edits below must leave the
    // lifted text unchanged even where user code reads these values.
    lower.outside.final = "#index = #magn * cabs(z) + #maxiter\n";
    scene.layers.push_back(lower);
    return scene;
}

// One scene change per case. `shows` names the case in the trace, and `apply` changes a copy of
// the base scene.
struct Edit {
    const char* shows;
    std::function<void(Scene&)> apply;
};

TEST(LiftedText, StaysTheSameUnderViewEdits) {
    const Edit edits[] = {
        {"centre",
         [](Scene& s) {
             s.layers[1].center = {-1.5, 0.75};
         }},
        {"magnification", [](Scene& s) { s.layers[0].magn = 1e9; }},
        {"angle", [](Scene& s) { s.layers[1].angle = 45; }},
        {"stretch", [](Scene& s) { s.layers[0].stretch = 3; }},
        {"skew", [](Scene& s) { s.layers[1].skew = -10; }},
        {"maximum iterations", [](Scene& s) { s.layers[0].maxiter = 100000; }},
        {"image size",
         [](Scene& s) {
             s.width = 1920;
             s.height = 1080;
         }},
    };
    // Both precisions are covered because the buffer form reads slots differently in each. Single
    // precision reads float slots with as_int, and double precision reads double slots with
    // as_long.
    for (int precision : {0, 1}) {
        Scene base = two_layer_scene();
        base.precision = precision;
        for (const Edit& edit : edits) {
            SCOPED_TRACE(std::string(edit.shows) + (precision ? ", double" : ", single"));
            Scene edited = base;
            edit.apply(edited);
            // Guards against a vacuous pass. If an edit did not change the literal text, the
            // equality of the lifted texts below would prove nothing about the buffer.
            EXPECT_NE(build_kernel_source(edited), build_kernel_source(base))
                << "the literal text does not show this edit";
            EXPECT_EQ(lifted(edited), lifted(base));
        }
    }
}

// The other side of the property: any edit that is not a view value must change the lifted text.
// Otherwise a program built for one scene could be reused for a scene that computes something
// different.
TEST(LiftedText, ChangesWithWhatTheProgramComputes) {
    const Edit edits[] = {
        {"formula code", [](Scene& s) { s.layers[0].formula.loop = "z = z*z*z + c\n"; }},
        {"formula parameter", [](Scene& s) { s.layers[0].formula.params["bailout"] = "16"; }},
        {"coloring", [](Scene& s) { s.layers[1].outside.final = "#index = cabs(z)\n"; }},
        {"coloring parameter", [](Scene& s) { s.layers[0].outside_density = 2; }},
        {"transfer function", [](Scene& s) { s.layers[1].outside_transfer = "sqrt"; }},
        {"solid colour", [](Scene& s) { s.layers[0].inside_solid = 0x00FF00; }},
        {"merge mode", [](Scene& s) { s.layers[0].mergemode = "screen"; }},
        {"opacity", [](Scene& s) { s.layers[1].opacity = 40; }},
        {"another layer", [](Scene& s) { s.layers.push_back(s.layers[0]); }},
        {"precision", [](Scene& s) { s.precision = 1; }},
        {"blue noise", [](Scene& s) { s.sampling_level = 3; }},
    };
    // Kept const so that each edit starts from the same two-layer scene, and no edit leaks into
    // the next.
    const Scene base = two_layer_scene();
    for (const Edit& edit : edits) {
        SCOPED_TRACE(edit.shows);
        Scene edited = base;
        edit.apply(edited);
        EXPECT_NE(lifted(edited), lifted(base));
    }
}

// The lines that carry view values, in either form, or hand them on.
std::string without_view_lines(const std::string& text) {
    // Line prefixes, matched only at the start of a line. They cover the declarations of view
    // values, their use in the pixel position, and the eval_layer_ signatures and call sites,
    // which the buffer form extends with a layer_view pointer.
    static const char* const kViewLines[] = {
        "float4 eval_layer_",
        "    const real_t center_re = ",
        "    const real_t center_im = ",
        "    const real_t pixel_size = ",
        "    const int maxiter = ",
        "    const real_t _layer_magn = ",
        "    const real_t _layer_angle = ",
        "    real_t re = center_re + ",
        "    real_t im = center_im + ",
        "        src = eval_layer_",
        "    const int spp_count",
        "    __constant real_t * layer_view",
    };
    std::istringstream in(text);
    std::string out, line;
    while (std::getline(in, line)) {
        bool view = false;
        // rfind with position 0 is a starts-with test, so a prefix that appears later in a line
        // does not remove that line.
        for (const char* prefix : kViewLines) view = view || line.rfind(prefix, 0) == 0;
        if (!view) out += line + "\n";
    }
    return out;
}

// Everything that comes from the scene's files, hostile text included,
// reaches both forms the same way; the forms differ only where the view
// values are read.
TEST(LiftedText, IsTheLiteralTextWithTheViewReadFromTheBuffer) {
    std::vector<std::pair<std::string, Scene>> scenes = {
        {"one layer", testing::one_layer_scene()},
        {"two layers", two_layer_scene()},
        {"hostile", testing::hostile_scene()},
    };
    // Every .upr file under examples adds each scene it holds, one entry per scene, so one file
    // can add several.
    const std::filesystem::path examples = std::filesystem::path(SPIRELLE_SOURCE_DIR) / "examples";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(examples)) {
        if (entry.path().extension() != ".upr") continue;
        for (const Scene& scene : load_parameter_file(entry.path().string()))
            scenes.emplace_back(entry.path().filename().string(), scene);
    }
    for (auto& [name, scene] : scenes) {
        for (int precision : {0, 1}) {
            SCOPED_TRACE(name + (precision ? ", double" : ", single"));
            // The scene is changed in place. This is harmless because both precision and sampling
            // level are set again before every build.
            scene.precision = precision;
            scene.sampling_level = 1;
            const std::string literal = build_kernel_source(scene);
            const std::string buffer = lifted(scene);
            EXPECT_EQ(without_view_lines(buffer), without_view_lines(literal));
            // Each layer reads its own slots.
            for (size_t i = 0; i < scene.layers.size(); ++i) {
                // Layer i's call passes the pointer offset by i times kLayerViewSlots. For
                // example, the second layer reads from layer_view + kLayerViewSlots, so layers
                // never share slots.
                EXPECT_NE(
                    buffer.find("(gx, gy, width, height, ox, oy, gradient_lut, layer_view + " +
                                std::to_string(i * kLayerViewSlots) + ");\n"),
                    std::string::npos);
            }
        }
    }
}

// Slot 3 holds the iteration limit as integer bits, not as a real. The program therefore
// reinterprets it, using as_int on a float slot and as_long on a double slot narrowed to int.
TEST(LiftedText, ReadsTheIterationLimitFromItsBits) {
    Scene scene = testing::one_layer_scene();
    EXPECT_NE(lifted(scene).find("    const int maxiter = as_int(_layer_view[3]);\n"),
              std::string::npos);
    scene.precision = 1;
    EXPECT_NE(lifted(scene).find("    const int maxiter = (int)as_long(_layer_view[3]);\n"),
              std::string::npos);
}

// Declared here so that the test below can use it; it is defined further down.
template <typename T>
T slot_value(const std::vector<uint8_t>& buffer, size_t layer, int slot, size_t real_size);

// Below 1e-280 the view's power of two comes from the buffer as well, so
// that zooming deeper refills the buffer instead of building the program
// again; the canonical text keeps it a literal.
TEST(LiftedText, ReadsTheScaleOfExtendedRangeFromItsBits) {
    for (int precision : {0, 1}) {
        SCOPED_TRACE(precision ? "double" : "single");
        Scene scene = testing::one_layer_scene();
        scene.layers[0].formula.init = "z = 0";
        scene.layers[0].formula.loop = "z = z*z + #pixel";
        scene.layers[0].perturbed = true;
        scene.precision = precision;
        std::string texts[2];
        int32_t scales[2] = {};
        // Two magnifications past the extended-range threshold that give different power-of-two
        // scales. The lifted text must still be the same for both.
        const char* magns[2] = {"1e300", "3e301"};
        for (int k = 0; k < 2; ++k) {
            ASSERT_TRUE(set_exact_magn(scene.layers[0], magns[k]));
            texts[k] = lifted(scene);
            const std::vector<uint8_t> buffer = layer_view_buffer(scene);
            // The scale slot holds integer bits of the real's width: int64 in double buffers and
            // int32 in float buffers. The double case is narrowed to int32 so it can be compared
            // with layer_view's scale.
            scales[k] = precision ? static_cast<int32_t>(
                                        slot_value<int64_t>(buffer, 0, kViewScale, sizeof(double)))
                                  : slot_value<int32_t>(buffer, 0, kViewScale, sizeof(float));
            EXPECT_EQ(scales[k], layer_view(scene, scene.layers[0]).scale);
        }
        EXPECT_EQ(texts[0], texts[1]);
        // The deeper zoom (3e301) needs a larger power of two than 1e300.
        EXPECT_GT(scales[1], scales[0]);
        EXPECT_NE(texts[0].find(precision ? "const int _s0 = (int)as_long(_layer_view[10]);"
                                          : "const int _s0 = as_int(_layer_view[10]);"),
                  std::string::npos);
        // After the loop the scene holds magns[1], so the literal form must spell out scales[1] as
        // a number where the lifted form reads slot 10.
        EXPECT_NE(
            build_kernel_source(scene).find("const int _s0 = " + std::to_string(scales[1]) + ";"),
            std::string::npos);
    }
}

template <typename T>
T slot_value(const std::vector<uint8_t>& buffer, size_t layer, int slot, size_t real_size) {
    T value{};
    // Byte offset = (layer × kLayerViewSlots + slot) × real_size. For example, layer 1, slot 3 in
    // double precision starts at (kLayerViewSlots + 3) × 8. Exactly sizeof(T) bytes are copied,
    // and the callers always choose a T that is as wide as real_size.
    std::memcpy(&value, buffer.data() + (layer * kLayerViewSlots + slot) * real_size, sizeof value);
    return value;
}

// Each layer has its own slots, and an iteration limit beyond what a float
// holds exactly travels unrounded. (Whether the program reads the slots
// right shows in the engine's pixel comparisons.)
TEST(LayerViewBuffer, HoldsEachLayersValuesInItsOwnSlots) {
    Scene scene = two_layer_scene();
    // 2^24 + 1 = 16777217 is the first integer that a float cannot hold exactly. Stored as int32
    // bits, it must still come back unrounded from a single-precision buffer.
    scene.layers[1].maxiter = (1 << 24) + 1;
    for (int precision : {0, 1}) {
        SCOPED_TRACE(precision ? "double" : "single");
        scene.precision = precision;
        const std::vector<uint8_t> buffer = layer_view_buffer(scene);
        const size_t real = precision ? sizeof(double) : sizeof(float);
        // The buffer holds exactly two layers of kLayerViewSlots reals, with no header or padding.
        ASSERT_EQ(buffer.size(), 2 * kLayerViewSlots * real);
        for (size_t i = 0; i < 2; ++i) {
            const Layer& layer = scene.layers[i];
            if (precision) {
                EXPECT_EQ(slot_value<double>(buffer, i, kViewCenterIm, real), layer.center.im);
                EXPECT_EQ(slot_value<int64_t>(buffer, i, kViewMaxiter, real), layer.maxiter);
            } else {
                // In single precision the centre is stored rounded to float, so the expected value
                // is rounded the same way before comparing.
                EXPECT_EQ(slot_value<float>(buffer, i, kViewCenterIm, real),
                          static_cast<float>(layer.center.im));
                EXPECT_EQ(slot_value<int32_t>(buffer, i, kViewMaxiter, real), layer.maxiter);
            }
        }
    }
}

}  // namespace
}  // namespace spirelle
