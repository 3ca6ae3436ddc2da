// Lane values: how the wide form of the translation holds a value across the
// lanes of a run of adjacent pixels, and how one value is read in the shape
// another operation needs (as real lanes, integer lanes, the components of a
// complex or colour, or one real2v_t / real4v_t expression).
//
// Types of the wide program (written by the kernel generator):
//   realv_t   a real per lane (float16, double8, ...)
//   intv_t    an integer per lane, also a mask: -1 where true, 0 where false
//   real2v_t  a complex per lane: a structure of two realv_t (x, y)
//   real4v_t  a colour per lane: a structure of four realv_t (x, y, z, w)
// Constants keep the canonical scalar text (real_t, real2_t, real4_t), which
// OpenCL spreads over the lanes of the other operand.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "formula/translator.h"

namespace spirelle {

// Names the wide program uses for itself; a formula variable of such a name
// would hide them.
bool is_wide_reserved(const std::string& name);

// A text that needs no parentheses and is no multiplication: a name, a
// member of one, a number, or a call or group that spans the whole text.
bool is_atom(const std::string& text);

// A decimal integer literal, as C reads it: an int.
bool is_integer_literal(const std::string& text);

inline bool is_uniform(const TypedText& v) {
    return v.lanes == Lanes::uniform || v.lanes == Lanes::uniform_int;
}

inline bool is_integral(const TypedText& v) {
    return v.lanes == Lanes::uniform_int || v.lanes == Lanes::integers || v.lanes == Lanes::mask;
}

// Every operand has a type the canonical form knows.
bool typed(std::initializer_list<const TypedText*> operands);

// The canonical result with its lanes: one part per component.
TypedText varying(TypedText result, std::vector<std::string> parts);
// The canonical result with one part of integer or mask lanes.
TypedText lane_values(TypedText result, Lanes lanes, std::string text);
// The canonical result as a constant, the same in every lane.
TypedText uniform(TypedText result, bool integer);

// The lanes of a real-typed value where a realv_t operand is expected; a
// constant may stay scalar, since OpenCL spreads it over the other operand.
std::string real_lanes(const TypedText& v);
// The same as a realv_t value in its own right (for select and builtins).
std::string real_vector(const TypedText& v);
// C converts a real to an integer by truncation, as convert_ does by default.
std::string int_lanes(const TypedText& v);
std::string int_vector(const TypedText& v);

// A real truth value as a mask: -1 where true, 0 where false.
std::string mask_lanes(const TypedText& v);

// The components of a complex or colour value; a constant's are scalars.
std::vector<std::string> components(const TypedText& v, std::size_t count);
// The parts of a variable or temporary: name.x, name.y (, name.z, name.w).
std::vector<std::string> members(const std::string& name, std::size_t count);
// "w" when the parts are w.x, w.y (and w.z, w.w), else "".
std::string whole_name(const std::vector<std::string>& parts);
// A complex value as one real2v_t expression; a real counts as complex
// with a zero imaginary part.
std::string complex_struct(const TypedText& v);
std::string color_struct(const TypedText& v);

// [SECTION] Temporaries, masks and what keeps a program scalar

// Records the first construct the wide form cannot express.
void block_wide(FormulaTranslator& t, const std::string& construct);
// Binds `value` to a new temporary of kernel type `type`, written before the
// current statement, and returns its name.
std::string wide_temp(FormulaTranslator& t, const std::string& type, const std::string& value);
// A complex or colour result, computed by `value`, bound to a temporary
// and read through its members.
TypedText bound(FormulaTranslator& t, TypedText result, const std::string& value);
// The lanes in which the current statement assigns: _m<block depth>.
std::string current_mask(const FormulaTranslator& t);

}  // namespace spirelle
