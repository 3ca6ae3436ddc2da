// The rules of a translation mode: the one place where a mode plugs into the
// parse (not part of the translator's interface).
//
// The parse is the same in every mode. Each grammar level computes its
// canonical text and type (expressions.cpp, symbols.cpp, calls.cpp) and then
// hands that result, with its operands, to the mode's rule of the same name,
// which returns it with whatever the mode adds: the canonical mode nothing,
// the wide mode the lane texts. The statement driver (statements.cpp) reads
// the block structure once and asks the mode what each statement emits:
// C blocks in the canonical mode, masks in the wide one.
//
// A mode's rules hold no state. Whatever a mode keeps between calls lives in
// the translator they are given, so that a translator stays a plain value
// that may be copied at any time.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "formula/translator.h"

namespace spirelle {

// The blocks a section may open; an if turns into an if after its else.
enum class Block { if_block, if_after_else, while_block, repeat_block };

// How an assignment converts its value to the target's type.
struct Conversion {
    bool promoted = false;   // a real to a complex
    bool unpacked = false;   // a packed ARGB integer to a colour
    bool real_part = false;  // a complex to a real declared with a type keyword
};

// A declaration, assignment or expression statement as simple_statement
// analysed it.
struct SimpleStatement {
    std::string kernel_type;  // "real_t " ... when the statement declares a variable
    std::string name;         // the variable it declares or assigns
    TypedText statement;      // the canonical statement
    // A colour variable declared here that keeps a copy of its first value
    // (name_init), or "".
    std::string snapshot;
    // The colour variable with such a copy that this statement assigns to
    // #color as it stands, or "".
    std::string override_source;
};

class ModeRules {
  public:
    // [SECTION] Expressions: each takes the canonical result and operands.

    // or-expr and and-expr.
    virtual TypedText logic(FormulaTranslator& t, TypedText result, const TypedText& left,
                            const std::string& op, const TypedText& right) const = 0;
    virtual TypedText comparison(FormulaTranslator& t, TypedText result, const TypedText& left,
                                 const std::string& op, const TypedText& right) const = 0;
    virtual TypedText additive(FormulaTranslator& t, TypedText result, const TypedText& left,
                               const std::string& op, const TypedText& right) const = 0;
    virtual TypedText multiplicative(FormulaTranslator& t, TypedText result, const TypedText& left,
                                     const std::string& op, const TypedText& right) const = 0;
    virtual TypedText power(FormulaTranslator& t, TypedText result, const TypedText& base,
                            const TypedText& exponent) const = 0;
    virtual TypedText unary(FormulaTranslator& t, TypedText result, const std::string& op,
                            const TypedText& operand) const = 0;
    virtual TypedText number(FormulaTranslator& t, TypedText result, const Token& number) const = 0;
    virtual TypedText modulus(FormulaTranslator& t, TypedText result,
                              const TypedText& operand) const = 0;
    // `second` is the imaginary part of a complex literal, or nullptr.
    virtual TypedText parenthesized(FormulaTranslator& t, TypedText result, const TypedText& first,
                                    const TypedText* second) const = 0;
    virtual TypedText name(FormulaTranslator& t, TypedText result,
                           const std::string& name) const = 0;
    virtual TypedText element(FormulaTranslator& t, TypedText result, const std::string& array,
                              const TypedText& index) const = 0;
    virtual TypedText math_call(FormulaTranslator& t, TypedText result, const std::string& function,
                                const std::vector<TypedText>& args) const = 0;
    virtual TypedText special_form(FormulaTranslator& t, TypedText result, const std::string& name,
                                   const std::vector<TypedText>& args) const = 0;
    virtual TypedText color_call(FormulaTranslator& t, TypedText result,
                                 const std::string& function,
                                 const std::vector<TypedText>& args) const = 0;
    virtual TypedText user_call(FormulaTranslator& t, TypedText result, const std::string& name,
                                const std::vector<TypedText>& args) const = 0;
    // `value` as the right side produced it, `converted` the canonical text
    // after the conversion.
    virtual void assignment(FormulaTranslator& t, const TypedText& target, const TypedText& value,
                            const std::string& converted, Conversion conversion) const = 0;

    // [SECTION] Statements: the text each kind of statement emits.

    virtual void begin_section(FormulaTranslator& t) const = 0;
    // A variable first assigned inside a block, declared at the section's top.
    virtual std::string hoisted_declaration(FormulaTranslator& t, const std::string& kernel_type,
                                            const std::string& name,
                                            const TypedText& zero) const = 0;
    // A statement begins whose expressions are read at block depth `depth`.
    virtual void begin_statement(FormulaTranslator& t, std::size_t depth) const = 0;
    // Conditions come as read; nullopt stands for a blank one. `depth` is
    // the number of blocks open before the statement.
    virtual std::string open_if(FormulaTranslator& t, const std::optional<TypedText>& condition,
                                std::size_t depth) const = 0;
    virtual std::string next_branch(FormulaTranslator& t, const std::optional<TypedText>& condition,
                                    std::size_t depth) const = 0;
    virtual std::string last_branch(FormulaTranslator& t, std::size_t depth) const = 0;
    virtual std::string close_if(FormulaTranslator& t, std::size_t depth) const = 0;
    virtual std::string open_while(FormulaTranslator& t, const std::optional<TypedText>& condition,
                                   std::size_t depth) const = 0;
    virtual std::string close_while(FormulaTranslator& t, std::size_t depth) const = 0;
    virtual std::string open_repeat(FormulaTranslator& t, std::size_t depth) const = 0;
    virtual std::string close_repeat(FormulaTranslator& t,
                                     const std::optional<TypedText>& condition,
                                     std::size_t depth) const = 0;
    virtual std::string return_statement(FormulaTranslator& t, const TypedText& value,
                                         std::size_t depth) const = 0;
    virtual std::string simple_statement(FormulaTranslator& t,
                                         const SimpleStatement& statement) const = 0;
    virtual std::string array_declaration(FormulaTranslator& t, const std::string& kernel_type,
                                          const std::string& name,
                                          const std::string& size) const = 0;
    // A keyword that closes or continues another kind of block than the
    // open one.
    virtual void unbalanced(FormulaTranslator& t) const = 0;
    // A block still open at the end of the section.
    virtual std::string close_unfinished(FormulaTranslator& t, Block block) const = 0;
    virtual void end_statements(FormulaTranslator& t) const = 0;

  protected:
    ~ModeRules() = default;
};

const ModeRules& canonical_rules();
const ModeRules& wide_rules();
const ModeRules& perturbed_rules();

}  // namespace spirelle
