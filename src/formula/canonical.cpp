// The canonical mode's rules: one value per pixel. Every grammar level's
// canonical result is already the whole translation, so each expression rule
// returns it unchanged; the statements become the C blocks they read as,
// with a guard counter on every loop (_wg0, _wg1, ...) that ends it after
// MAX_FORMULA_LOOP_ITERS passes, so that no formula loop can hang the kernel.
#include "formula/mode.h"
#include "formula/translator_internal.h"

namespace spirelle {

namespace {

class CanonicalRules final : public ModeRules {
  public:
    // [SECTION] Expressions

    TypedText logic(FormulaTranslator&, TypedText result, const TypedText&, const std::string&,
                    const TypedText&) const override {
        return result;
    }
    TypedText comparison(FormulaTranslator&, TypedText result, const TypedText&, const std::string&,
                         const TypedText&) const override {
        return result;
    }
    TypedText additive(FormulaTranslator&, TypedText result, const TypedText&, const std::string&,
                       const TypedText&) const override {
        return result;
    }
    TypedText multiplicative(FormulaTranslator&, TypedText result, const TypedText&,
                             const std::string&, const TypedText&) const override {
        return result;
    }
    TypedText power(FormulaTranslator&, TypedText result, const TypedText&,
                    const TypedText&) const override {
        return result;
    }
    TypedText unary(FormulaTranslator&, TypedText result, const std::string&,
                    const TypedText&) const override {
        return result;
    }
    TypedText number(FormulaTranslator&, TypedText result, const Token&) const override {
        return result;
    }
    TypedText modulus(FormulaTranslator&, TypedText result, const TypedText&) const override {
        return result;
    }
    TypedText parenthesized(FormulaTranslator&, TypedText result, const TypedText&,
                            const TypedText*) const override {
        return result;
    }
    TypedText name(FormulaTranslator&, TypedText result, const std::string&) const override {
        return result;
    }
    TypedText element(FormulaTranslator&, TypedText result, const std::string&,
                      const TypedText&) const override {
        return result;
    }
    TypedText math_call(FormulaTranslator&, TypedText result, const std::string&,
                        const std::vector<TypedText>&) const override {
        return result;
    }
    TypedText special_form(FormulaTranslator&, TypedText result, const std::string&,
                           const std::vector<TypedText>&) const override {
        return result;
    }
    TypedText color_call(FormulaTranslator&, TypedText result, const std::string&,
                         const std::vector<TypedText>&) const override {
        return result;
    }
    TypedText user_call(FormulaTranslator&, TypedText result, const std::string&,
                        const std::vector<TypedText>&) const override {
        return result;
    }
    void assignment(FormulaTranslator&, const TypedText&, const TypedText&, const std::string&,
                    Conversion) const override {}

    // [SECTION] Statements

    void begin_section(FormulaTranslator&) const override {}
    std::string hoisted_declaration(FormulaTranslator&, const std::string& kernel_type,
                                    const std::string& name, const TypedText& zero) const override {
        return "    " + kernel_type + name + " = " + zero.text + ";\n";
    }
    void begin_statement(FormulaTranslator&, std::size_t) const override {}

    std::string open_if(FormulaTranslator&, const std::optional<TypedText>& condition,
                        std::size_t) const override {
        return "    if (" + text_of(condition) + ") {\n";
    }
    std::string next_branch(FormulaTranslator&, const std::optional<TypedText>& condition,
                            std::size_t) const override {
        return "    } else if (" + text_of(condition) + ") {\n";
    }
    std::string last_branch(FormulaTranslator&, std::size_t) const override {
        return "    } else {\n";
    }
    std::string close_if(FormulaTranslator&, std::size_t) const override { return "    }\n"; }

    std::string open_while(FormulaTranslator& t, const std::optional<TypedText>& condition,
                           std::size_t) const override {
        if (!t.bounded_loops) return "    while (" + text_of(condition) + ") {\n";
        std::string guard = next_loop_guard(t);
        return "    { int " + guard + " = 0;\n    while ((" + text_of(condition) + ") && " + guard +
               "++ < MAX_FORMULA_LOOP_ITERS) {\n";
    }
    std::string close_while(FormulaTranslator& t, std::size_t) const override {
        return loop_close(t);
    }
    std::string open_repeat(FormulaTranslator& t, std::size_t) const override {
        if (!t.bounded_loops) return "    do {\n";
        std::string guard = next_loop_guard(t);
        return "    { int " + guard + " = 0;\n    do {\n    if (" + guard +
               "++ >= MAX_FORMULA_LOOP_ITERS) break;\n";
    }
    std::string close_repeat(FormulaTranslator& t, const std::optional<TypedText>& condition,
                             std::size_t) const override {
        std::string out = "    } while (!(" + text_of(condition) + "));\n";
        return t.bounded_loops ? out + "    }\n" : out;
    }

    std::string return_statement(FormulaTranslator&, const TypedText& value,
                                 std::size_t) const override {
        return "    return " + value.text + ";\n";
    }
    std::string simple_statement(FormulaTranslator&,
                                 const SimpleStatement& statement) const override;
    std::string array_declaration(FormulaTranslator&, const std::string& kernel_type,
                                  const std::string& name, const std::string& size) const override {
        return "    " + kernel_type + name + "[(int)(" + size + ")];\n";
    }

    // A mismatched block keyword still emits its text; the kernel build
    // reports the unbalanced braces.
    void unbalanced(FormulaTranslator&) const override {}
    std::string close_unfinished(FormulaTranslator& t, Block block) const override {
        return block == Block::if_block || block == Block::if_after_else ? "    }\n"
                                                                         : loop_close(t);
    }
    void end_statements(FormulaTranslator&) const override {}

  private:
    static std::string text_of(const std::optional<TypedText>& condition) {
        return condition ? condition->text : "";
    }
    // A guarded loop closes the block that holds its guard too.
    static std::string loop_close(const FormulaTranslator& t) {
        return t.bounded_loops ? "    }}\n" : "    }\n";
    }
};

std::string CanonicalRules::simple_statement(FormulaTranslator&,
                                             const SimpleStatement& statement) const {
    // An unknown "#name" is passed through as written; at the start of a line
    // the compiler would read it as a preprocessor directive, so it is kept in
    // parentheses, where it fails the build like any other unknown name.
    std::string body = statement.statement.text;
    if (statement.kernel_type.empty() && !body.empty() && body.front() == '#') {
        body = "(" + body + ")";
    }
    std::string out = "    " + statement.kernel_type + body + ";\n";
    const std::string& snapshot = statement.snapshot;
    if (!snapshot.empty()) out += "    real4_t " + snapshot + "_init = " + snapshot + ";\n";
    // A coloring that assigns #color from a color variable still holding its
    // first value marks the override as unset (alpha -1) instead of painting it.
    const std::string& source = statement.override_source;
    if (!source.empty()) {
        out += "    if (all(_color_override == " + source + "_init)) _color_override.w = -1.0f;\n";
    }
    return out;
}

}  // namespace

const ModeRules& canonical_rules() {
    static const CanonicalRules rules;
    return rules;
}

}  // namespace spirelle
