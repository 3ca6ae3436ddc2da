// MPFR does the arithmetic; this file owns the mpfr_t's life and turns
// decimal text into values and back.
#include "precise/big_real.h"

#include <algorithm>
#include <stdexcept>

#include "precise/decimal.h"

namespace spirelle {
namespace {

mpfr_prec_t clamp_precision(long precision) {
    return std::clamp<mpfr_prec_t>(precision, MPFR_PREC_MIN, MPFR_PREC_MAX);
}

long wider(const BigReal& a, const BigReal& b) { return std::max(a.precision(), b.precision()); }

// An error message quotes at most the start of the text it refuses.
std::string quoted_start(std::string_view text) {
    constexpr size_t kShown = 40;
    std::string shown(text.substr(0, kShown));
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
    }
    return "\"" + shown + (text.size() > kShown ? "...\"" : "\"");
}

// Places the digits of value = 0.DIGITS x 10^exponent as normalised text:
// positional unless that would pad more than three zeros on either side.
std::string place_digits(bool negative, std::string digits, long exponent) {
    constexpr long kLongestPadding = 3;
    std::string out = negative ? "-" : "";
    long length = static_cast<long>(digits.size());
    if (exponent > 0 && exponent - length <= kLongestPadding) {
        if (length <= exponent) return out + digits + std::string(exponent - length, '0');
        return out + digits.substr(0, exponent) + "." + digits.substr(exponent);
    }
    if (exponent <= 0 && -exponent <= kLongestPadding) {
        return out + "0." + std::string(-exponent, '0') + digits;
    }
    out += digits[0];
    if (length > 1) out += "." + digits.substr(1);
    return out + "e" + std::to_string(exponent - 1);
}

// The digits of x rounded to `count` significant decimal digits, with
// x = 0.DIGITS x 10^exponent and trailing zeros removed.
std::string digits_of(mpfr_srcptr x, size_t count, long& exponent) {
    mpfr_exp_t e = 0;
    char* raw = mpfr_get_str(nullptr, &e, 10, count, x, MPFR_RNDN);
    std::string digits(raw[0] == '-' ? raw + 1 : raw);
    mpfr_free_str(raw);
    size_t last = digits.find_last_not_of('0');
    digits.resize(last == std::string::npos ? 1 : last + 1);
    exponent = e;
    return digits;
}

bool reads_back(mpfr_srcptr x, const std::string& digits, long exponent) {
    std::string text = "0." + digits + "e" + std::to_string(exponent);
    BigReal back(mpfr_get_prec(x));
    mpfr_set_str(back.get(), text.c_str(), 10, MPFR_RNDN);
    return mpfr_cmpabs(back.get(), x) == 0;
}

}  // namespace

BigReal::BigReal(long precision) {
    mpfr_init2(value_, clamp_precision(precision));
    mpfr_set_zero(value_, 1);
}

BigReal::BigReal(double value, long precision) {
    mpfr_init2(value_, clamp_precision(std::max(precision, 53L)));
    mpfr_set_d(value_, value, MPFR_RNDN);
}

BigReal::BigReal(const BigReal& other) {
    mpfr_init2(value_, mpfr_get_prec(other.value_));
    mpfr_set(value_, other.value_, MPFR_RNDN);
}

// A moved-from value keeps a valid, minimal mpfr_t so that its destructor
// and any later assignment still work.
BigReal::BigReal(BigReal&& other) noexcept {
    mpfr_init2(value_, MPFR_PREC_MIN);
    mpfr_swap(value_, other.value_);
}

BigReal& BigReal::operator=(const BigReal& other) {
    if (this != &other) {
        mpfr_set_prec(value_, mpfr_get_prec(other.value_));
        mpfr_set(value_, other.value_, MPFR_RNDN);
    }
    return *this;
}

BigReal& BigReal::operator=(BigReal&& other) noexcept {
    mpfr_swap(value_, other.value_);
    return *this;
}

BigReal::~BigReal() { mpfr_clear(value_); }

BigReal BigReal::parse(std::string_view text) {
    std::optional<std::string> literal = normalize_decimal(text);
    if (!literal) throw std::runtime_error("not a decimal number: " + quoted_start(text));
    return parse(*literal, precision_for_decimal(*literal));
}

BigReal BigReal::parse(std::string_view text, long precision) {
    std::optional<std::string> literal = normalize_decimal(text);
    if (!literal) throw std::runtime_error("not a decimal number: " + quoted_start(text));
    BigReal x(precision);
    mpfr_set_str(x.value_, literal->c_str(), 10, MPFR_RNDN);
    return x;
}

long BigReal::precision() const { return mpfr_get_prec(value_); }

BigReal BigReal::rounded(long precision) const {
    BigReal x(precision);
    mpfr_set(x.value_, value_, MPFR_RNDN);
    return x;
}

double BigReal::to_double() const { return mpfr_get_d(value_, MPFR_RNDN); }

// Binary search for the fewest digits that read back: mpfr_get_str_ndigits
// digits always do, and if k digits read back so do more, because a correctly
// rounded longer text lies nearer the value.
std::string BigReal::to_decimal() const {
    if (mpfr_zero_p(value_)) return "0";
    if (mpfr_nan_p(value_)) return "nan";
    if (mpfr_inf_p(value_)) return mpfr_signbit(value_) ? "-inf" : "inf";
    size_t low = 1;
    size_t high = mpfr_get_str_ndigits(10, mpfr_get_prec(value_));
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        long exponent = 0;
        std::string digits = digits_of(value_, mid, exponent);
        if (reads_back(value_, digits, exponent)) {
            high = mid;
        } else {
            low = mid + 1;
        }
    }
    long exponent = 0;
    std::string digits = digits_of(value_, high, exponent);
    return place_digits(mpfr_signbit(value_) != 0, std::move(digits), exponent);
}

// Never more digits than the shortest text has: the rest would be the
// binary value's noise, not the number's digits.
std::string BigReal::to_decimal(size_t digits) const {
    std::string shortest = to_decimal();
    if (!mpfr_regular_p(value_) || significant_digits(shortest) <= digits) return shortest;
    long exponent = 0;
    std::string text = digits_of(value_, std::max<size_t>(digits, 1), exponent);
    return place_digits(mpfr_signbit(value_) != 0, std::move(text), exponent);
}

bool BigReal::is_zero() const { return mpfr_zero_p(value_) != 0; }

int BigReal::sign() const { return mpfr_sgn(value_); }

BigReal operator+(const BigReal& a, const BigReal& b) {
    BigReal r(wider(a, b));
    mpfr_add(r.value_, a.value_, b.value_, MPFR_RNDN);
    return r;
}

BigReal operator-(const BigReal& a, const BigReal& b) {
    BigReal r(wider(a, b));
    mpfr_sub(r.value_, a.value_, b.value_, MPFR_RNDN);
    return r;
}

BigReal operator*(const BigReal& a, const BigReal& b) {
    BigReal r(wider(a, b));
    mpfr_mul(r.value_, a.value_, b.value_, MPFR_RNDN);
    return r;
}

BigReal operator/(const BigReal& a, const BigReal& b) {
    BigReal r(wider(a, b));
    mpfr_div(r.value_, a.value_, b.value_, MPFR_RNDN);
    return r;
}

BigReal operator*(const BigReal& a, double b) {
    BigReal r(std::max(a.precision(), 53L));
    mpfr_mul_d(r.value_, a.value_, b, MPFR_RNDN);
    return r;
}

BigReal operator-(const BigReal& a) {
    BigReal r(a.precision());
    mpfr_neg(r.value_, a.value_, MPFR_RNDN);
    return r;
}

bool operator==(const BigReal& a, const BigReal& b) { return mpfr_equal_p(a.value_, b.value_); }

bool operator<(const BigReal& a, const BigReal& b) { return mpfr_less_p(a.value_, b.value_); }

// With x = m * 2^e, 1/2 <= |m| < 1, a value of precision p has its lowest
// bit at 2^(e - p); the sum needs every bit from the higher top to the lower
// bottom, plus one for a carry. Operands that lie further apart than
// kExactSumSpan bits beyond the wider precision are rounded at that width:
// otherwise a centre written as 1e-99999999 plus an offset of 1e-3 would ask
// for hundreds of millions of bits to keep digits that change no view.
BigReal exact_sum(const BigReal& a, const BigReal& b) {
    constexpr long kExactSumSpan = 4096;
    if (!mpfr_number_p(a.get()) || !mpfr_number_p(b.get()) || a.is_zero() || b.is_zero()) {
        BigReal r(wider(a, b));
        mpfr_add(r.get(), a.get(), b.get(), MPFR_RNDN);
        return r;
    }
    long ea = mpfr_get_exp(a.get());
    long eb = mpfr_get_exp(b.get());
    long top = std::max(ea, eb);
    long bottom = std::min(ea - a.precision(), eb - b.precision());
    BigReal r(std::min(top - bottom + 1, wider(a, b) + kExactSumSpan));
    mpfr_add(r.get(), a.get(), b.get(), MPFR_RNDN);
    return r;
}

BigReal log(const BigReal& x) {
    BigReal r(x.precision());
    mpfr_log(r.get(), x.get(), MPFR_RNDN);
    return r;
}

BigReal exp(const BigReal& x) {
    BigReal r(x.precision());
    mpfr_exp(r.get(), x.get(), MPFR_RNDN);
    return r;
}

}  // namespace spirelle
