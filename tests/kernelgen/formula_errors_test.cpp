// Problems in a formula's text reach its author at the author's line: each
// broken entry below names its file, entry, section and line, and quotes
// the line with a caret under the name at fault.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formula/sections.h"
#include "kernelgen/coloring.h"
#include "kernelgen/instantiate.h"

namespace spirelle {
namespace {

// Chooses which section reader and which instantiator the helpers below use.
enum class Kind { formula, coloring, transform };

// The file and entry names set here are the ones every expected message starts with. Only the
// formula reader also receives the layer.
FormulaEntry read_entry(Kind kind, const std::string& text, Layer& layer) {
    FormulaEntry entry;
    entry.filename = "Mine.ufm";
    entry.entry = "Oops";
    entry.source = text;
    if (kind == Kind::formula) read_formula_entry(text, entry, layer);
    if (kind == Kind::coloring) read_coloring_entry(text, entry);
    if (kind == Kind::transform) read_transform_entry(text, entry);
    return entry;
}

// The message of the first error of the entry, or "" when it translates.
std::string first_error(Kind kind, const std::string& text) {
    Layer layer;
    FormulaEntry entry = read_entry(kind, text, layer);
    try {
        if (kind == Kind::formula) {
            layer.formula = entry;
            // The formula is instantiated twice, the second time with the extra true argument. An
            // error raised in either form is reported, and the first throw ends the attempt.
            instantiate_formula(layer, "L0_");
            instantiate_formula(layer, "L0_", true);
        } else if (kind == Kind::coloring) {
            instantiate_coloring(entry, "_oc_iter", "_oc_");
        } else {
            instantiate_transform(entry);
        }
    } catch (const FormulaError& error) {
        return error.what();
    }
    return "";
}

std::vector<std::string> formula_warnings(const std::string& text) {
    Layer layer;
    layer.formula = read_entry(Kind::formula, text, layer);
    // Warnings are read from the first instantiation only; repaired problems must not throw.
    return instantiate_formula(layer, "L0_").warnings;
}

struct BrokenCase {
    const char* name;
    Kind kind;
    const char* text;
    const char* message;  // the whole message: summary, quoted line, caret
};

TEST(FormulaErrors, NameTheAuthorsLine) {
    const std::vector<BrokenCase> cases = {
        {"unknown function", Kind::formula,
         "init:\n  z = 0\nloop:\n  ; the step\n  z = foo(z) + c\nbailout:\n  |z| < 4\n",
         "Mine.ufm:Oops, loop line 2: unknown function 'foo'\n"
         "      z = foo(z) + c\n"
         "          ^"},
        {"wrong argument count", Kind::formula,
         "loop:\n  z = z^2 + c\n  z = sin(z, 2)\nbailout:\n  |z| < 4\n",
         "Mine.ufm:Oops, loop line 2: 'sin' takes one argument, 2 given\n"
         "      z = sin(z, 2)\n"
         "          ^"},
        {"colour assigned to a complex", Kind::formula,
         "init:\n  complex w = 0\n\n  w = rgb(1, 0, 0)\nloop:\n  z = z^2 + w\nbailout:\n"
         "  |z| < 4\n",
         "Mine.ufm:Oops, init line 3: a color cannot be assigned to the complex 'w'\n"
         "      w = rgb(1, 0, 0)\n"
         "      ^"},
        {"parameter used as a function", Kind::formula,
         "loop:\n  z = @power(z) + c\nbailout:\n  |z| < 4\ndefault:\nfloat param power\n"
         "  default = 2\nendparam\n",
         "Mine.ufm:Oops, loop line 1: the parameter '@power' is not a function\n"
         "      z = @power(z) + c\n"
         "          ^"},
        {"coloring's final section", Kind::coloring,
         "init:\n  float d = 0\nloop:\n  d = d + |z|\nfinal:\n  #index = glow(d)\n",
         "Mine.ufm:Oops, final line 1: unknown function 'glow'\n"
         "      #index = glow(d)\n"
         "               ^"},
        {"transform", Kind::transform, "transform:\n  #z = #z * 2\n  #z = twist(#z, 3)\n",
         "Mine.ufm:Oops, transform line 2: unknown function 'twist'\n"
         "      #z = twist(#z, 3)\n"
         "           ^"},
        {"user function", Kind::formula,
         "init:\n  z = 0\n  complex func step(complex a)\n    return a * a + shift(a)\n"
         "  endfunc\nloop:\n  z = step(z) + c\nbailout:\n  |z| < 4\n",
         "Mine.ufm:Oops, init line 3: unknown function 'shift'\n"
         "        return a * a + shift(a)\n"
         "                       ^"},
        {"user function called with too many arguments", Kind::formula,
         "init:\n  complex func step(complex a)\n    return a * a\n  endfunc\nloop:\n"
         "  z = step(z, c)\nbailout:\n  |z| < 4\n",
         "Mine.ufm:Oops, loop line 1: 'step' takes one argument, 2 given\n"
         "      z = step(z, c)\n"
         "          ^"},
        {"line continued over several lines", Kind::formula,
         "loop:\n  z = z^2 + \\\n      c + \\\n      wobble(z)\nbailout:\n  |z| < 4\n",
         "Mine.ufm:Oops, loop line 3: unknown function 'wobble'\n"
         "          wobble(z)\n"
         "          ^"},
        {"bailout", Kind::formula, "loop:\n  z = z^2 + c\nbailout:\n  size(z) < 4\n",
         "Mine.ufm:Oops, bailout line 1: unknown function 'size'\n"
         "      size(z) < 4\n"
         "      ^"},
    };
    // The whole message is compared: summary, quoted line and caret.
    for (const BrokenCase& c : cases) {
        EXPECT_EQ(first_error(c.kind, c.text), c.message) << c.name;
    }
}

// A loop mixing max, real, sin and a power, and a coloring that sets both #color and #index, must
// translate without error.
TEST(FormulaErrors, LeaveSoundFormulasAlone) {
    EXPECT_EQ(first_error(Kind::formula,
                          "init:\n  z = 0\nloop:\n  z = max(real(z), 0) + sin(z) + z^2 + c\n"
                          "bailout:\n  |z| < 4\n"),
              "");
    EXPECT_EQ(first_error(Kind::coloring, "final:\n  #color = rgb(1, 0, 0)\n  #index = 0.5\n"), "");
}

TEST(FormulaWarnings, NameWhatWasRepaired) {
    struct Case {
        const char* name;
        const char* loop;
        const char* warning;
    };
    // Each repaired problem must give exactly one warning with the same layout as errors. The
    // control character 0x01 appears as a space in the quoted line. The caret falls under the
    // "if", the quote mark, the second "c", or the start of "sin" for the missing ")".
    const std::vector<Case> cases = {
        {"if without endif", "z = z^2 + c\nif |z| > 2\n  z = z * 2\n",
         "Mine.ufm:Oops, loop line 2: warning: 'if' without 'endif' is closed at the end of the "
         "section\n    if |z| > 2\n    ^"},
        {"endwhile for an if", "if |z| > 2\n  z = z * 2\nendwhile\nendif\n",
         "Mine.ufm:Oops, loop line 3: warning: 'endwhile' does not fit here: the open block is "
         "'if'\n    endwhile\n    ^"},
        {"ignored character", "z = z^2 + \"c\"\n",
         "Mine.ufm:Oops, loop line 1: warning: the character '\"' is ignored\n"
         "    z = z^2 + \"c\"\n              ^"},
        {"control character", "z = z^2 + c\x01\n",
         "Mine.ufm:Oops, loop line 1: warning: the character 0x01 is ignored\n"
         "    z = z^2 + c \n               ^"},
        {"text after the expression", "z = z^2 + c c\n",
         "Mine.ufm:Oops, loop line 1: warning: the rest of the statement from 'c' is ignored\n"
         "    z = z^2 + c c\n              ^"},
        {"missing parenthesis", "z = sin(z + c\n",
         "Mine.ufm:Oops, loop line 1: warning: the call of 'sin' misses its closing ')'\n"
         "    z = sin(z + c\n        ^"},
        {"unknown parameter", "z = z^2 + @seed\n",
         "Mine.ufm:Oops, loop line 1: warning: the unknown parameter '@seed' reads as 0\n"
         "    z = z^2 + @seed\n              ^"},
    };
    for (const Case& c : cases) {
        // Each loop is wrapped with the same unindented bailout section, so lines count within the
        // loop and quotes add four spaces to unindented text.
        std::vector<std::string> warnings =
            formula_warnings(std::string("loop:\n") + c.loop + "bailout:\n|z| < 4\n");
        ASSERT_EQ(warnings.size(), 1u) << c.name;
        EXPECT_EQ(warnings[0], c.warning) << c.name;
    }
    // A formula with nothing to repair gives no warnings at all.
    EXPECT_TRUE(formula_warnings("loop:\nz = z^2 + c\nbailout:\n|z| < 4\n").empty());
}

}  // namespace
}  // namespace spirelle
