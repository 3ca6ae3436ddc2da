// Which formulas have a perturbed form, and which arithmetic the automatic
// precision gives a layer.
#include "kernelgen/arithmetic.h"

#include <gtest/gtest.h>

#include "kernelgen/instantiate.h"
#include "scenes.h"

namespace spirelle {
namespace {

// Every case shares this bailout, these parameters and this function choice, so a case differs
// only in its init and loop. "@n" is the whole number 3, "@power" is 2.5 and "@fn1" selects sin,
// and the perturbed-form cases depend on those values.
Layer layer_with(const std::string& init, const std::string& loop) {
    Layer layer;
    layer.formula.entry = "Test";
    layer.formula.init = init;
    layer.formula.loop = loop;
    layer.formula.bailout = "|z| < 4";
    layer.formula.params = {{"seed", "0.3/-0.1"}, {"power", "2.5"}, {"n", "3"}};
    layer.formula.funcs = {{"fn1", "sin"}};
    return layer;
}

TEST(PerturbedForm, NamesWhyAFormulaHasNone) {
    struct Case {
        const char* loop;
        const char* reason;  // empty: the formula has a perturbed form
    };
    // The first four loops keep a perturbed form. In one of them w is assigned before it is read
    // in the same iteration, so it carries nothing over. Each later loop loses its form for the
    // reason given. "@fn1" is reported as sin because the layer selects sin for it, and "@power"
    // fails because 2.5 is not whole.
    const Case cases[] = {
        {"z = z*z + #pixel", ""},
        {"z = z^@n + c", ""},
        {"w = z*z\nz = w - 2*w/4 + c", ""},
        {"z = z*z + pixel*pi", ""},
        {"z = sin(z) + c", "the function sin"},
        {"z = @fn1(z) + c", "the function sin"},
        {"z = z^@power + c", "a power other than a whole one"},
        {"z = z^17 + c", "a power other than a whole one up to 16"},
        {"z = z / (z + 1)", "a division by a value that varies"},
        {"if real(z) > 0\nz = z*z\nendif\nz = z + c", "a comparison"},
        {"w = w + z\nz = z*z + w", "w carries from one iteration to the next"},
        {"z = z*z + z_old", "the previous z"},
        {"z = z*z + c*#numiter", "the iteration count"},
        {"x = real(z)", "the loop does not assign z"},
        {"z = z*z + |z|", "the modulus"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.loop);
        FormulaInstance instance = instantiate_formula(layer_with("z = 0", c.loop), "L0_");
        // A graph must exist exactly when the expected reason is empty, so a case fails if it has
        // both a graph and a reason, or neither.
        EXPECT_EQ(instance.step_graph.has_value(), c.reason[0] == '\0');
        // std::string::find of an empty string returns 0. For the perturbable loops this check
        // therefore passes whatever the reason says; for the others the phrase must occur
        // somewhere in unperturbed_reason.
        EXPECT_NE(instance.unperturbed_reason.find(c.reason), std::string::npos)
            << instance.unperturbed_reason;
    }
}

TEST(PerturbedForm, StartsFromTheInitSection) {
    struct Case {
        const char* init;
        StepOp start;
    };
    // Both a literal and a parameter in init start the graph at a constant node. "#pixel" starts
    // it at the pixel node, and an empty init is treated like a constant start.
    const Case cases[] = {
        {"z = 0", StepOp::constant},
        {"z = #pixel", StepOp::pixel},
        {"z = @seed", StepOp::constant},
        {"", StepOp::constant},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.init);
        FormulaInstance instance = instantiate_formula(layer_with(c.init, "z = z*z + c"), "L0_");
        // ASSERT ends this case before an absent graph is dereferenced, and it prints why the
        // formula has no perturbed form.
        ASSERT_TRUE(instance.step_graph) << instance.unperturbed_reason;
        const StepGraph& g = *instance.step_graph;
        // g.start indexes g.nodes, so it is cast to size_t for the subscript.
        EXPECT_EQ(g.nodes[static_cast<std::size_t>(g.start)].op, c.start);
    }
}

// A 640 x 480 view of the quadratic formula near the seahorse valley at a
// given magnification.
Scene view(double magn, const std::string& loop = "z = z*z + #pixel") {
    Scene scene;
    scene.width = 640;
    scene.height = 480;
    // kPrecisionAuto leaves the arithmetic to choose_precision; the forced scenes below overwrite
    // it with 0 or 1.
    scene.precision = kPrecisionAuto;
    Layer layer = layer_with("z = 0", loop);
    layer.center = {-0.7436, 0.1318};
    layer.magn = magn;
    scene.layers.push_back(layer);
    return scene;
}

TEST(AutomaticPrecision, PicksWhatAHandWouldPick) {
    struct Case {
        const char* name;
        Scene scene;
        DeviceDoubles doubles;
        Arithmetic arithmetic;
        int32_t precision;
        const char* note;
    };
    // Forcing 1 at a shallow depth, where the automatic choice is single, and forcing 0 at 1e20,
    // where it is perturbation, shows that a hand setting wins. It gives plain double or single,
    // never perturbation.
    Scene forced_double = view(1e3);
    forced_double.precision = 1;
    Scene forced_single = view(1e20);
    forced_single.precision = 0;
    constexpr DeviceDoubles fast = DeviceDoubles::fast, slow = DeviceDoubles::slow,
                            none = DeviceDoubles::none;
    // Each row holds the scene, the device's doubles, the expected layer arithmetic, the program
    // precision (0 single, 1 double) and the expected first note. On a fast device perturbation
    // runs at precision 1. With slow or absent doubles it runs at 0 down to 1e110. At 1e125 slow
    // doubles raise it to 1, while a device without doubles stays at 0 and gets a note.
    const Case cases[] = {
        {"shallow", view(1e3), fast, Arithmetic::single, 0, ""},
        {"beyond single", view(1e8), fast, Arithmetic::double_precision, 1, ""},
        {"beyond double", view(1e20), fast, Arithmetic::perturbation, 1, ""},
        {"beyond double without a perturbed form", view(1e20, "z = sin(z) + c"), fast,
         Arithmetic::double_precision, 1,
         "deep zoom: Test has no perturbed form; rendered in double precision"},
        {"shallow on a device with slow doubles", view(1e3), slow, Arithmetic::single, 0, ""},
        // Where doubles are slow or absent, single-precision differences
        // take over wherever a perturbed form exists.
        {"beyond single on a device with slow doubles", view(1e8), slow, Arithmetic::perturbation,
         0, ""},
        {"beyond double on a device with slow doubles", view(1e20), slow, Arithmetic::perturbation,
         0, ""},
        {"beyond single on a device without double", view(1e8), none, Arithmetic::perturbation, 0,
         ""},
        {"near the depth single differences reach", view(1e110), slow, Arithmetic::perturbation, 0,
         ""},
        // Deeper, their exponents no longer span a difference and its square.
        {"beyond single differences with slow doubles", view(1e125), slow, Arithmetic::perturbation,
         1, ""},
        {"beyond single differences without doubles", view(1e125), none, Arithmetic::perturbation,
         0,
         "deep zoom: the device has no double precision; Test rendered with single-precision "
         "differences, which resolve copies to a pixel of about 1e-120; this view's may show "
         "wrong counts"},
        {"slow doubles, no perturbed form", view(1e8, "z = sin(z) + c"), slow,
         Arithmetic::double_precision, 1, ""},
        {"no doubles, no perturbed form", view(1e8, "z = sin(z) + c"), none, Arithmetic::single, 0,
         "deep zoom: the device has no double precision; Test rendered in single precision"},
        {"double by hand", forced_double, fast, Arithmetic::double_precision, 1, ""},
        {"single by hand", forced_single, slow, Arithmetic::single, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // choose_precision returns one precision for the whole program, one arithmetic per layer
        // and any notes explaining a compromise.
        PrecisionChoice choice = choose_precision(c.scene, c.doubles);
        EXPECT_EQ(choice.precision, c.precision);
        ASSERT_EQ(choice.layers.size(), 1u);
        EXPECT_EQ(choice.layers[0], c.arithmetic);
        // Only the first note is compared; an empty list counts as "".
        EXPECT_EQ(choice.notes.empty() ? "" : choice.notes[0], std::string(c.note));
        // apply_precision writes the choice into a copy of the scene. The layer's perturbed flag
        // must be set exactly when perturbation was chosen.
        Scene applied = c.scene;
        apply_precision(applied, choice);
        EXPECT_EQ(applied.layers[0].perturbed, c.arithmetic == Arithmetic::perturbation);
    }
}

// One program holds every layer: a shallow layer beside a deep one renders
// in double, and says so.
TEST(AutomaticPrecision, AShallowLayerBesideADeepOneRendersInDouble) {
    Scene scene = view(1e20);
    // The second layer comes from another view, so both layers share formula and center and differ
    // only in magnification; alone, 1e2 would pick single.
    scene.layers.push_back(view(1e2).layers[0]);
    PrecisionChoice choice = choose_precision(scene, DeviceDoubles::fast);
    EXPECT_EQ(choice.precision, 1);
    EXPECT_EQ(choice.layers,
              (std::vector<Arithmetic>{Arithmetic::perturbation, Arithmetic::double_precision}));
}

}  // namespace
}  // namespace spirelle
