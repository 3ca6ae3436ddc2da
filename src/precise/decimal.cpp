// One scanner reads the grammar of decimal.h; normalising and counting both
// walk its result, so every function here is linear in the text.
#include "precise/decimal.h"

#include <cmath>

namespace spirelle {
namespace {

// Compares character codes directly, so the current locale never changes what counts as a digit.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Its views point into the scanned text, so a Literal is only usable while that text is alive.
struct Literal {
    bool negative = false;
    std::string_view integer;   // as written, leading zeros included
    std::string_view fraction;  // as written, without the point
    // Zero when no exponent is written; otherwise already checked to lie within
    // ±kMaxDecimalExponent.
    int64_t exponent = 0;
};

// Reads the exponent digits, saturating beyond the allowed magnitude.
std::optional<int64_t> read_exponent(std::string_view digits, bool negative) {
    int64_t value = 0;
    for (char c : digits) {
        value = value * 10 + (c - '0');
        // Checking after every digit keeps the value at most 10 × 100'000'000 + 9, so a long run
        // of digits cannot overflow int64_t. Leading zeros such as "e0005" still read as 5.
        if (value > kMaxDecimalExponent) return std::nullopt;
    }
    return negative ? -value : value;
}

// decimal = [+-]? (digits ("." digits?)? | "." digits) ([eE] [+-]? digits)?
std::optional<Literal> scan(std::string_view text) {
    Literal lit;
    size_t i = 0;
    // Advances the shared index i past a run of digits and returns that run, which may be empty.
    auto digits_from = [&](size_t begin) {
        while (i < text.size() && is_digit(text[i])) ++i;
        return text.substr(begin, i - begin);
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) lit.negative = text[i++] == '-';
    lit.integer = digits_from(i);
    if (i < text.size() && text[i] == '.') {
        ++i;
        lit.fraction = digits_from(i);
    }
    // Refuses "+", "." and "-e5", which have no digits; "5." passes with an empty fraction.
    if (lit.integer.empty() && lit.fraction.empty()) return std::nullopt;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        std::string_view exponent = digits_from(i);
        if (exponent.empty()) return std::nullopt;
        std::optional<int64_t> value = read_exponent(exponent, negative);
        if (!value) return std::nullopt;
        lit.exponent = *value;
    }
    // Any blank or character left over means the text is not exactly one literal.
    if (i != text.size()) return std::nullopt;
    return lit;
}

bool all_zero(std::string_view digits) { return digits.find_first_not_of('0') == digits.npos; }

}  // namespace

std::optional<std::string> normalize_decimal(std::string_view text) {
    std::optional<Literal> lit = scan(text);
    if (!lit) return std::nullopt;
    std::string_view integer = lit->integer;
    size_t first = integer.find_first_not_of('0');
    // For example, "007.5" becomes "7.5", "000" becomes "0", and ".5" gets "0" before its point.
    integer = first == integer.npos ? std::string_view("0") : integer.substr(first);

    std::string out;
    out.reserve(text.size() + 1);
    // Keeps "-0.000" from being written as a negative zero.
    bool zero = all_zero(lit->integer) && all_zero(lit->fraction);
    if (lit->negative && !zero) out += '-';
    out += integer;
    if (!lit->fraction.empty()) {
        out += '.';
        out += lit->fraction;
    }
    // For example, "1E+05" is written as "1e5", and "2e0" drops its exponent.
    if (lit->exponent != 0) out += 'e' + std::to_string(lit->exponent);
    return out;
}

size_t significant_digits(std::string_view literal) {
    std::optional<Literal> lit = scan(literal);
    // Text that is not a literal gives 1 rather than an error.
    if (!lit) return 1;
    size_t first = lit->integer.find_first_not_of('0');
    // Counts trailing fraction zeros too: "12.50" has 4 significant digits, and "0.00120" has 3.
    if (first != lit->integer.npos) return lit->integer.size() - first + lit->fraction.size();
    size_t first_fraction = lit->fraction.find_first_not_of('0');
    if (first_fraction == lit->fraction.npos) return 1;
    return lit->fraction.size() - first_fraction;
}

long precision_for_decimal(std::string_view literal) {
    constexpr double kBitsPerDigit = 3.321928094887362;  // log2(10)
    constexpr long kGuardBits = 32;
    double digits = static_cast<double>(significant_digits(literal));
    long bits = static_cast<long>(std::ceil(digits * kBitsPerDigit)) + kGuardBits;
    // For example, 16 digits need ceil(53.15) + 32 = 86 bits. Six or fewer digits come to at most
    // 52 bits, so they get 53.
    return bits < 53 ? 53 : bits;
}

}  // namespace spirelle
