// The perturbed mode's rules: the same parse, but instead of text every
// grammar level adds its operation to the translator's step graph and hands
// the node on in TypedText::node. Variables hold the node of their current
// value, so a section's straight-line statements compose into one graph:
// after the init section z's node is the iteration's start, after the loop
// section its step.
//
// What has no perturbed form stops the derivation with a reason (the
// blocker): control flow, comparisons, divisions by a value that varies,
// non-integer powers, functions other than the polynomial family's (sqr,
// conj, flip, abs, real, imag, ident), colours, arrays, user functions, and
// values that carry from one iteration to the next besides z.
#include <cstdlib>

#include "formula/mode.h"
#include "formula/translator_internal.h"
#include "scene/text.h"

namespace spirelle {

namespace {

using State = FormulaTranslator::PerturbedState;

void block(FormulaTranslator& t, const std::string& reason) {
    if (t.perturbed_state.blocker.empty()) t.perturbed_state.blocker = reason;
}

// A number the whole text is, as C and MPFR read it.
bool is_number_text(const std::string& text) {
    if (text.empty()) return false;
    const char* begin = text.c_str();
    char* end = nullptr;
    std::strtod(begin, &end);
    return end != begin && *end == '\0';
}

// The decimal digits of a constant's canonical text: a number, a real cast
// of one, or a complex pair "(real2_t)(A, B)" of such. False for anything
// else (names, expressions).
bool constant_digits(std::string text, std::string& re, std::string& im) {
    auto strip_cast = [](std::string part) {
        part = trim(part);
        if (part.rfind("(real_t)", 0) == 0) part = trim(part.substr(8));
        return part;
    };
    const std::string complex_prefix = "(real2_t)(";
    if (text.rfind(complex_prefix, 0) == 0 && text.back() == ')') {
        text = text.substr(complex_prefix.size(), text.size() - complex_prefix.size() - 1);
        std::size_t comma = text.find(',');
        if (comma == std::string::npos) return false;
        re = strip_cast(text.substr(0, comma));
        im = strip_cast(text.substr(comma + 1));
        return is_number_text(re) && is_number_text(im);
    }
    re = strip_cast(text);
    im = "0";
    return is_number_text(re);
}

// The value as a complex kernel text: a real gets imaginary part 0.
std::string complex_text(const TypedText& value) {
    return value.type == ValueType::complex ? value.text : "(real2_t)(" + value.text + ", 0.0)";
}

TypedText with_node(TypedText result, int node) {
    result.node = node;
    return result;
}

int add_node(FormulaTranslator& t, StepOp op, int a, int b = -1, int exponent = 0) {
    StepNode n;
    n.op = op;
    n.a = a;
    n.b = b;
    n.exponent = exponent;
    return t.perturbed_state.graph.add(n);
}

// A constant of the canonical result's text, or the blocker.
TypedText constant(FormulaTranslator& t, TypedText result, const std::string& what) {
    StepNode n;
    if (!constant_digits(result.text, n.re_digits, n.im_digits)) {
        block(t, what + " has no perturbed form");
        return result;
    }
    n.op = StepOp::constant;
    n.text = complex_text(result);
    return with_node(std::move(result), t.perturbed_state.graph.add(n));
}

bool have_nodes(FormulaTranslator& t, std::initializer_list<const TypedText*> operands) {
    for (const TypedText* operand : operands) {
        if (operand->node < 0) {
            block(t, "an operand without a perturbed form");
            return false;
        }
    }
    return true;
}

// A whole exponent of 1 .. kMaxPerturbedPower, or 0.
int whole_exponent(const FormulaTranslator& t, const TypedText& exponent) {
    if (exponent.node < 0) return 0;
    const StepNode& n = t.perturbed_state.graph.nodes[static_cast<std::size_t>(exponent.node)];
    if (n.op != StepOp::constant || std::strtod(n.im_digits.c_str(), nullptr) != 0) return 0;
    const double p = std::strtod(n.re_digits.c_str(), nullptr);
    if (p < 1 || p > kMaxPerturbedPower || p != static_cast<int>(p)) return 0;
    return static_cast<int>(p);
}

class PerturbedRules final : public ModeRules {
  public:
    // [SECTION] Expressions

    TypedText logic(FormulaTranslator& t, TypedText result, const TypedText&, const std::string&,
                    const TypedText&) const override {
        block(t, "a truth value");
        return result;
    }
    TypedText comparison(FormulaTranslator& t, TypedText result, const TypedText&,
                         const std::string&, const TypedText&) const override {
        block(t, "a comparison");
        return result;
    }

    // additive = multiplicative { ("+" | "-") multiplicative }
    TypedText additive(FormulaTranslator& t, TypedText result, const TypedText& left,
                       const std::string& op, const TypedText& right) const override {
        if (!have_nodes(t, {&left, &right})) return result;
        return with_node(std::move(result),
                         add_node(t, op == "-" ? StepOp::sub : StepOp::add, left.node, right.node));
    }

    // multiplicative = power { ("*" | "/" | "%") power }
    TypedText multiplicative(FormulaTranslator& t, TypedText result, const TypedText& left,
                             const std::string& op, const TypedText& right) const override {
        if (!have_nodes(t, {&left, &right})) return result;
        if (op == "*")
            return with_node(std::move(result), add_node(t, StepOp::mul, left.node, right.node));
        if (op == "/" && !t.perturbed_state.graph.varies(right.node)) {
            return with_node(std::move(result), add_node(t, StepOp::div, left.node, right.node));
        }
        block(t, op == "/" ? "a division by a value that varies" : "a remainder");
        return result;
    }

    // power = unary [ "^" power ]
    TypedText power(FormulaTranslator& t, TypedText result, const TypedText& base,
                    const TypedText& exponent) const override {
        if (!have_nodes(t, {&base, &exponent})) return result;
        const int p = whole_exponent(t, exponent);
        if (p == 0) {
            block(t, "a power other than a whole one up to " + std::to_string(kMaxPerturbedPower));
            return result;
        }
        return with_node(std::move(result), add_node(t, StepOp::power, base.node, -1, p));
    }

    // unary = ("-" | "!") unary | power
    TypedText unary(FormulaTranslator& t, TypedText result, const std::string& op,
                    const TypedText& operand) const override {
        if (op != "-") {
            block(t, "a truth value");
            return result;
        }
        if (!have_nodes(t, {&operand})) return result;
        return with_node(std::move(result), add_node(t, StepOp::neg, operand.node));
    }

    TypedText number(FormulaTranslator& t, TypedText result, const Token&) const override {
        return constant(t, std::move(result), "a number");
    }
    TypedText modulus(FormulaTranslator& t, TypedText result, const TypedText&) const override {
        block(t, "the modulus |...|");
        return result;
    }

    // parenthesized = "(" or-expr [ "," or-expr ] ")": a complex literal
    // of two parts is first + i second.
    TypedText parenthesized(FormulaTranslator& t, TypedText result, const TypedText& first,
                            const TypedText* second) const override {
        if (!second) return with_node(std::move(result), first.node);
        if (!have_nodes(t, {&first, second})) return result;
        TypedText i{"(real2_t)(0.0, 1.0)", ValueType::complex};
        i = constant(t, i, "i");
        int imaginary = add_node(t, StepOp::mul, second->node, i.node);
        return with_node(std::move(result), add_node(t, StepOp::add, first.node, imaginary));
    }

    TypedText name(FormulaTranslator& t, TypedText result, const std::string& name) const override;

    TypedText element(FormulaTranslator& t, TypedText result, const std::string&,
                      const TypedText&) const override {
        block(t, "an array");
        return result;
    }
    TypedText math_call(FormulaTranslator& t, TypedText result, const std::string& function,
                        const std::vector<TypedText>& args) const override;
    TypedText special_form(FormulaTranslator& t, TypedText result, const std::string& name,
                           const std::vector<TypedText>& args) const override {
        return math_call(t, std::move(result), name, args);
    }
    TypedText color_call(FormulaTranslator& t, TypedText result, const std::string&,
                         const std::vector<TypedText>&) const override {
        block(t, "a colour");
        return result;
    }
    TypedText user_call(FormulaTranslator& t, TypedText result, const std::string& name,
                        const std::vector<TypedText>&) const override {
        block(t, "the function " + name);
        return result;
    }

    // The target takes the value's node; a real declared with a type keyword
    // takes a complex value's real part, as the canonical form does.
    void assignment(FormulaTranslator& t, const TypedText& target, const TypedText& value,
                    const std::string&, Conversion conversion) const override {
        State& s = t.perturbed_state;
        if (conversion.unpacked) block(t, "a colour");
        if (value.node < 0) {
            block(t, "an assignment without a perturbed form");
            return;
        }
        s.values[target.text] =
            conversion.real_part ? add_node(t, StepOp::real, value.node) : value.node;
        s.assigned.insert(target.text);
    }

    // [SECTION] Statements: only straight-line code has a perturbed form.

    void begin_section(FormulaTranslator& t) const override {
        t.perturbed_state.assigned.clear();
        t.perturbed_state.read_first.clear();
    }
    std::string hoisted_declaration(FormulaTranslator&, const std::string&, const std::string&,
                                    const TypedText&) const override {
        return "";
    }
    void begin_statement(FormulaTranslator&, std::size_t) const override {}
    std::string open_if(FormulaTranslator& t, const std::optional<TypedText>&,
                        std::size_t) const override {
        return blocked(t, "a branch");
    }
    std::string next_branch(FormulaTranslator& t, const std::optional<TypedText>&,
                            std::size_t) const override {
        return blocked(t, "a branch");
    }
    std::string last_branch(FormulaTranslator& t, std::size_t) const override {
        return blocked(t, "a branch");
    }
    std::string close_if(FormulaTranslator&, std::size_t) const override { return ""; }
    std::string open_while(FormulaTranslator& t, const std::optional<TypedText>&,
                           std::size_t) const override {
        return blocked(t, "a loop");
    }
    std::string close_while(FormulaTranslator&, std::size_t) const override { return ""; }
    std::string open_repeat(FormulaTranslator& t, std::size_t) const override {
        return blocked(t, "a loop");
    }
    std::string close_repeat(FormulaTranslator&, const std::optional<TypedText>&,
                             std::size_t) const override {
        return "";
    }
    std::string return_statement(FormulaTranslator& t, const TypedText&,
                                 std::size_t) const override {
        return blocked(t, "a return");
    }
    std::string simple_statement(FormulaTranslator&, const SimpleStatement&) const override {
        return "";
    }
    std::string array_declaration(FormulaTranslator& t, const std::string&, const std::string&,
                                  const std::string&) const override {
        return blocked(t, "an array");
    }
    void unbalanced(FormulaTranslator& t) const override { block(t, "unbalanced blocks"); }
    std::string close_unfinished(FormulaTranslator&, Block) const override { return ""; }
    void end_statements(FormulaTranslator&) const override {}

  private:
    static std::string blocked(FormulaTranslator& t, const std::string& reason) {
        block(t, reason);
        return "";
    }
};

// z, the pixel (also through c, its writable copy), variables and the
// constants: parameters, pi, e and i.
TypedText PerturbedRules::name(FormulaTranslator& t, TypedText result,
                               const std::string& name) const {
    State& s = t.perturbed_state;
    const std::string& kernel = result.text;
    // The target of the statement being read is written, not read.
    if (t.assign_targets.count(name)) return result;
    if (kernel == "_pixel") {
        for (std::size_t i = 0; i < s.graph.nodes.size(); ++i) {
            if (s.graph.nodes[i].op == StepOp::pixel) {
                return with_node(std::move(result), static_cast<int>(i));
            }
        }
    }
    if (auto value = s.values.find(kernel); value != s.values.end()) {
        if (!s.assigned.count(kernel)) s.read_first.insert(kernel);
        return with_node(std::move(result), value->second);
    }
    if (kernel == "z" || kernel == "z_old" || kernel == "iter" || kernel == "_c_writable" ||
        t.declared_vars.count(kernel) || t.var_types.count(kernel)) {
        if (s.in_loop && kernel != "z_old" && kernel != "iter") {
            block(t, name + " carries from one iteration to the next");
            return result;
        }
        block(t, kernel == "z_old"  ? "the previous z"
                 : kernel == "iter" ? "the iteration count"
                                    : kernel + " before it has a value");
        return result;
    }
    return constant(t, std::move(result), name);
}

// The polynomial family's functions, by name: sqr, conj, flip, abs (of
// each part), real, imag and ident.
TypedText PerturbedRules::math_call(FormulaTranslator& t, TypedText result,
                                    const std::string& function,
                                    const std::vector<TypedText>& args) const {
    const std::string name = to_lower(function);
    if (args.size() != 1) {
        block(t, "the function " + name);
        return result;
    }
    if (!have_nodes(t, {&args[0]})) return result;
    const int a = args[0].node;
    if (name == "ident") return with_node(std::move(result), a);
    if (name == "sqr") return with_node(std::move(result), add_node(t, StepOp::power, a, -1, 2));
    const std::pair<const char*, StepOp> linear[] = {{"conj", StepOp::conj},
                                                     {"flip", StepOp::flip},
                                                     {"abs", StepOp::abs},
                                                     {"real", StepOp::real},
                                                     {"imag", StepOp::imag}};
    for (const auto& [known, op] : linear) {
        if (name == known) return with_node(std::move(result), add_node(t, op, a));
    }
    block(t, "the function " + name);
    return result;
}

}  // namespace

const ModeRules& perturbed_rules() {
    static const PerturbedRules rules;
    return rules;
}

// z's value after the global and init sections is the iteration's start,
// after the loop section its step. Nothing but z may carry from one
// iteration to the next, so that a sample that restarts from the
// reference's start (rebasing) continues its own orbit.
std::optional<StepGraph> FormulaTranslator::derive_step_graph(const std::string& global,
                                                              const std::string& init,
                                                              const std::string& loop) {
    set_mode(TranslationMode::perturbed);
    PerturbedState& s = perturbed_state;
    s = {};
    StepNode zero;
    zero.text = "(real2_t)(0.0, 0.0)";
    const int start_z = s.graph.add(zero);
    StepNode z, pixel;
    z.op = StepOp::z;
    pixel.op = StepOp::pixel;
    s.z = s.graph.add(z);
    const int pixel_node = s.graph.add(pixel);
    s.values = {{"z", start_z}, {"_c_writable", pixel_node}};
    for (const std::string* section : {&global, &init, &loop}) infer_types(*section);
    translate_section(global);
    translate_section(init);
    s.graph.start = s.values["z"];
    s.values["z"] = s.z;
    s.in_loop = true;
    translate_section(loop);
    s.graph.step = s.values["z"];
    for (const std::string& name : s.read_first) {
        if (name != "z" && s.assigned.count(name)) {
            block(*this, name + " carries from one iteration to the next");
        }
    }
    if (!s.assigned.count("z")) block(*this, "the loop does not assign z");
    if (!s.blocker.empty()) return std::nullopt;
    return s.graph;
}

}  // namespace spirelle
