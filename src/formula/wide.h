// The wide mode's rules (not part of the translator's interface): every value
// of a layer function holds one lane per pixel of a run of adjacent pixels,
// and control flow becomes masks. Each rule stands in the file of its stage,
// beside the canonical rule of the same name: wide_expressions.cpp next to
// expressions.cpp, wide_names.cpp next to symbols.cpp, wide_calls.cpp next to
// calls.cpp, wide_statements.cpp next to statements.cpp; lanes.h holds the
// lane values they share.
#pragma once

#include <string>

#include "formula/mode.h"

namespace spirelle {

// WideRules is final and implements the ModeRules hooks, so the translator reaches wide behaviour
// only through those virtual calls; every hook is const and receives the translator itself as t.
class WideRules final : public ModeRules {
  public:
    // wide_expressions.cpp
    TypedText logic(FormulaTranslator& t, TypedText result, const TypedText& left,
                    const std::string& op, const TypedText& right) const override;
    // The binary expression hooks take the incoming result first, then left operand, operator text
    // and right operand, and return a TypedText rather than writing into result in place.
    TypedText comparison(FormulaTranslator& t, TypedText result, const TypedText& left,
                         const std::string& op, const TypedText& right) const override;
    TypedText additive(FormulaTranslator& t, TypedText result, const TypedText& left,
                       const std::string& op, const TypedText& right) const override;
    TypedText multiplicative(FormulaTranslator& t, TypedText result, const TypedText& left,
                             const std::string& op, const TypedText& right) const override;
    // Unlike the other binary hooks, power takes no operator string, since base and exponent fix
    // its meaning.
    TypedText power(FormulaTranslator& t, TypedText result, const TypedText& base,
                    const TypedText& exponent) const override;
    TypedText unary(FormulaTranslator& t, TypedText result, const std::string& op,
                    const TypedText& operand) const override;
    TypedText number(FormulaTranslator& t, TypedText result, const Token& number) const override;
    TypedText modulus(FormulaTranslator& t, TypedText result,
                      const TypedText& operand) const override;
    // The second operand is passed by pointer rather than by reference, so a caller can pass
    // nullptr when the parentheses hold only one value.
    TypedText parenthesized(FormulaTranslator& t, TypedText result, const TypedText& first,
                            const TypedText* second) const override;
    // Assignment returns nothing, unlike the expression hooks; it receives the target, the value,
    // the value's converted text and the Conversion kind together.
    void assignment(FormulaTranslator& t, const TypedText& target, const TypedText& value,
                    const std::string& converted, Conversion conversion) const override;

    // wide_names.cpp
    TypedText name(FormulaTranslator& t, TypedText result, const std::string& name) const override;
    // The array arrives as a plain name string, while only the index is a typed value.
    TypedText element(FormulaTranslator& t, TypedText result, const std::string& array,
                      const TypedText& index) const override;

    // wide_calls.cpp
    TypedText math_call(FormulaTranslator& t, TypedText result, const std::string& function,
                        const std::vector<TypedText>& args) const override;
    // Special forms share the call signature of math_call and user_call: a name plus the already
    // translated argument list.
    TypedText special_form(FormulaTranslator& t, TypedText result, const std::string& name,
                           const std::vector<TypedText>& args) const override;
    TypedText color_call(FormulaTranslator& t, TypedText result, const std::string& function,
                         const std::vector<TypedText>& args) const override;
    TypedText user_call(FormulaTranslator& t, TypedText result, const std::string& name,
                        const std::vector<TypedText>& args) const override;

    // wide_statements.cpp
    void begin_section(FormulaTranslator& t) const override;
    // A hoisted declaration is given the kernel type, the name and a typed zero value, and returns
    // the declaration text.
    std::string hoisted_declaration(FormulaTranslator& t, const std::string& kernel_type,
                                    const std::string& name, const TypedText& zero) const override;
    // Statement hooks carry the nesting depth, which the returned text of open and close hooks can
    // use for its placement.
    void begin_statement(FormulaTranslator& t, std::size_t depth) const override;
    // The condition is optional both here and in next_branch; last_branch and close_if take none.
    std::string open_if(FormulaTranslator& t, const std::optional<TypedText>& condition,
                        std::size_t depth) const override;
    std::string next_branch(FormulaTranslator& t, const std::optional<TypedText>& condition,
                            std::size_t depth) const override;
    std::string last_branch(FormulaTranslator& t, std::size_t depth) const override;
    std::string close_if(FormulaTranslator& t, std::size_t depth) const override;
    std::string open_while(FormulaTranslator& t, const std::optional<TypedText>& condition,
                           std::size_t depth) const override;
    std::string close_while(FormulaTranslator& t, std::size_t depth) const override;
    std::string open_repeat(FormulaTranslator& t, std::size_t depth) const override;
    // A repeat loop receives its condition at close_repeat, whereas a while loop receives it at
    // open_while.
    std::string close_repeat(FormulaTranslator& t, const std::optional<TypedText>& condition,
                             std::size_t depth) const override;
    std::string return_statement(FormulaTranslator& t, const TypedText& value,
                                 std::size_t depth) const override;
    std::string simple_statement(FormulaTranslator& t,
                                 const SimpleStatement& statement) const override;
    std::string array_declaration(FormulaTranslator& t, const std::string& kernel_type,
                                  const std::string& name, const std::string& size) const override;
    // These last three hooks deal with block structure that does not close normally, and with the
    // end of all statements; close_unfinished is given the open Block and returns its closing
    // text.
    void unbalanced(FormulaTranslator& t) const override;
    std::string close_unfinished(FormulaTranslator& t, Block block) const override;
    void end_statements(FormulaTranslator& t) const override;
};

// The wide form of a predefined symbol, by its canonical text (wide_names.cpp).
TypedText symbol_lanes(TypedText result);

}  // namespace spirelle
