// BigReal: one arbitrary-precision real, a value type over MPFR's mpfr_t.
//
// Every value carries its own precision in bits. Arithmetic rounds to
// nearest at the larger precision of its operands (a double counts as 53
// bits); exact_sum widens instead, so that adding a small offset to a deep
// centre loses nothing. Decimal text goes in through the literal grammar of
// precise/decimal.h and comes out as the shortest digits that read back to
// the same value at the value's precision.
#pragma once

#include <mpfr.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace spirelle {

class BigReal {
  public:
    // Zero at the given precision.
    explicit BigReal(long precision = 53);
    // The double exactly (53 bits, or more when asked).
    explicit BigReal(double value, long precision = 53);

    BigReal(const BigReal& other);
    BigReal(BigReal&& other) noexcept;
    BigReal& operator=(const BigReal& other);
    BigReal& operator=(BigReal&& other) noexcept;
    ~BigReal();

    // Reads a decimal literal at the precision its digits need
    // (precision_for_decimal), or at a given one. Anything that is not a
    // literal throws std::runtime_error("not a decimal number: ...").
    static BigReal parse(std::string_view text);
    static BigReal parse(std::string_view text, long precision);

    long precision() const;
    // This value rounded to nearest at another precision.
    BigReal rounded(long precision) const;

    // The nearest double; values beyond the double range become infinite.
    double to_double() const;
    // The shortest normalised decimal text that reads back to this value at
    // its precision: positional where that pads at most three zeros
    // ("-0.74364", "1250", "0.0005"), scientific otherwise ("1.25e42",
    // "3e-9", "1e4").
    std::string to_decimal() const;
    // The same with at most the given count of significant digits (rounded
    // to nearest, trailing zeros dropped), for values whose digits must not
    // grow.
    std::string to_decimal(size_t digits) const;

    bool is_zero() const;
    int sign() const;  // -1, 0 or 1

    mpfr_srcptr get() const { return value_; }
    mpfr_ptr get() { return value_; }

    friend BigReal operator+(const BigReal& a, const BigReal& b);
    friend BigReal operator-(const BigReal& a, const BigReal& b);
    friend BigReal operator*(const BigReal& a, const BigReal& b);
    friend BigReal operator/(const BigReal& a, const BigReal& b);
    friend BigReal operator*(const BigReal& a, double b);
    friend BigReal operator-(const BigReal& a);
    friend bool operator==(const BigReal& a, const BigReal& b);
    friend bool operator<(const BigReal& a, const BigReal& b);

  private:
    mpfr_t value_;
};

// a + b without rounding: the result's precision spans both operands' bits
// (up to 4096 bits beyond the wider operand's precision, where it rounds).
BigReal exact_sum(const BigReal& a, const BigReal& b);

// Natural logarithm and exponential at the argument's precision.
BigReal log(const BigReal& x);
BigReal exp(const BigReal& x);

}  // namespace spirelle
