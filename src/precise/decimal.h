// Decimal literals as parameter files write them and as exact locations keep
// them:  decimal = [+-]? (digits ("." digits?)? | "." digits) ([eE] [+-]? digits)?
//
// The normalised form writes the same number with the same digits: no "+",
// a "-" only before a non-zero value, no leading zeros before the point but
// one "0" before a bare point, no point without digits after it, and an
// exponent written as "e" followed by its value in plain decimal (none for
// zero). Fraction digits, trailing zeros included, are kept: they are what
// the author wrote and say how precisely the value is meant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace spirelle {

// Exponents beyond this magnitude are refused; they are far outside any
// view and would only make the arithmetic's exponent range overflow.
constexpr int64_t kMaxDecimalExponent = 100'000'000;

// The normalised text of a literal, or none when `text` is not exactly one
// literal (no blanks, no trailing characters).
std::optional<std::string> normalize_decimal(std::string_view text);

// The significant digits of a literal: from its first non-zero digit to its
// last written digit (1 for zero). The text must be a literal.
size_t significant_digits(std::string_view literal);

// Bits that keep every significant digit of a literal, with guard bits:
// about digits * log2(10) + 32, and never fewer than a double's 53.
long precision_for_decimal(std::string_view literal);

}  // namespace spirelle
