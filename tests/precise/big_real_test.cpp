/*
 * Checks the decimal-text helpers and the arbitrary-precision BigReal type against fixed cases.
 * normalize_decimal, significant_digits and precision_for_decimal are tested on their own.
 * BigReal::parse then builds values whose to_decimal text, rounded text and nearest double are
 * compared with known strings and with strtod. Later tests cover copy and move semantics,
 * arithmetic and functions carried at a chosen bit precision, and exact_sum, whose result must
 * keep every bit of both operands so that removing one operand gives back the other.
 */
#include "precise/big_real.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>

#include "precise/decimal.h"

namespace spirelle {
namespace {

// The normal form drops a plus sign and the sign of zero and strips leading zeros. It supplies a 0
// before a bare point and drops a trailing point, but keeps trailing fraction zeros. The exponent
// is written in lower case with no plus and no leading zeros, and is left out when it is zero.
TEST(Decimal, NormalisedFormKeepsEveryWrittenDigit) {
    const std::pair<const char*, const char*> cases[] = {
        {"0", "0"},
        {"-0.000", "0.000"},
        {"+1.5", "1.5"},
        {"007.25", "7.25"},
        {".5", "0.5"},
        {"-.5", "-0.5"},
        {"3.", "3"},
        {"1.2500", "1.2500"},
        {"1.25E+042", "1.25e42"},
        {"2e-0007", "2e-7"},
        {"4e0", "4"},
        {"-0.7436438870371587047521915061147740", "-0.7436438870371587047521915061147740"},
    };
    for (const auto& [text, normal] : cases) {
        std::optional<std::string> got = normalize_decimal(text);
        ASSERT_TRUE(got.has_value()) << text;
        EXPECT_EQ(*got, normal) << text;
    }
}

// Only one whole literal passes: no surrounding blanks, no hex, inf or nan, and no second point or
// exponent. An exponent of twenty digits is refused as well.
TEST(Decimal, RefusesAnythingButOneLiteral) {
    const char* cases[] = {"",
                           "-",
                           ".",
                           "e5",
                           "1e",
                           "1e+",
                           "1.2.3",
                           " 1",
                           "1 ",
                           "1x",
                           "--1",
                           "0x1p3",
                           "inf",
                           "nan",
                           "1/2",
                           "1e1e1",
                           "1,5",
                           "+.",
                           "1e99999999999999999999"};
    for (const char* text : cases) EXPECT_FALSE(normalize_decimal(text).has_value()) << text;
}

// Zeros before the first nonzero digit do not count, and a value of zero counts as one digit.
// Trailing zeros count even in an integer, so 1500 has four digits and 100.001e-5 has six.
TEST(Decimal, PrecisionFollowsSignificantDigits) {
    const std::pair<const char*, size_t> digits[] = {
        {"0", 1},    {"0.000", 1}, {"7", 1},     {"-0.00125", 3},
        {"1500", 4}, {"12.50", 4}, {"1e300", 1}, {"100.001e-5", 6},
    };
    for (const auto& [text, count] : digits) EXPECT_EQ(significant_digits(text), count) << text;
    // A single digit still gets the 53 bits of a double.
    EXPECT_EQ(precision_for_decimal("1"), 53);
    std::string hundred = "0." + std::string(100, '7');
    // A hundred digits need 100 × log2(10), about 332.2 bits; the expected count is that rounded
    // up, plus 32.
    EXPECT_EQ(precision_for_decimal(hundred), 333 + 32);
}

// Every malformed input raises std::runtime_error whose message begins with the fixed prefix;
// rfind at position 0 tests only that prefix.
TEST(BigReal, MalformedTextIsOneClearError) {
    const char* cases[] = {"", "abc", "1.2.3", "1e", "0x10"};
    for (const char* text : cases) {
        try {
            BigReal::parse(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()).rfind("not a decimal number: \"", 0), 0u) << e.what();
        }
    }
    try {
        // A 5000-character input is not quoted whole: the message stays under 80 characters.
        BigReal::parse(std::string(5000, '9') + "x");
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_LT(std::string(e.what()).size(), 80u) << "the message quotes only the start";
    }
}

// to_decimal picks the fewest digits that read back to the same value. 1000 stays positional but
// 10000 becomes 1e4, and 0.0005 stays positional but 0.00005 becomes 5e-5.
TEST(BigReal, DecimalTextReadsBackWithTheShortestDigits) {
    const std::pair<const char*, const char*> cases[] = {
        {"0.1", "0.1"},
        {"-0.75", "-0.75"},
        {"1.25e42", "1.25e42"},
        {"1250", "1250"},
        {"1000", "1000"},
        {"10000", "1e4"},
        {"3e-9", "3e-9"},
        {"0.0005", "0.0005"},
        {"0.00005", "5e-5"},
        {"-1234.5678", "-1234.5678"},
        {"1e20", "1e20"},
        {"12.50", "12.5"},
        {"-0.74364388703715870475219150611477401", "-0.74364388703715870475219150611477401"},
    };
    for (const auto& [text, shortest] : cases) {
        BigReal x = BigReal::parse(text);
        EXPECT_EQ(x.to_decimal(), shortest) << text;
        // Reading the text back at the value's own precision must give an equal value, so no digit
        // was lost.
        EXPECT_TRUE(BigReal::parse(x.to_decimal(), x.precision()) == x) << text;
    }
    EXPECT_EQ(BigReal(0.1).to_decimal(), "0.1") << "a double's shortest digits";
    EXPECT_EQ(BigReal(-2.5e-300).to_decimal(), "-2.5e-300");
}

// A digit count rounds the text: 0.99996 at four digits carries up to 1, and 123456 at two digits
// becomes 1.2e5. A count above the value's own digits adds no zeros, and 0 keeps the shortest
// form.
TEST(BigReal, DecimalTextRoundedToAGivenCountOfDigits) {
    const std::tuple<const char*, size_t, const char*> cases[] = {
        {"-0.74364388703715870475", 5, "-0.74364"},
        {"0.123456789", 3, "0.123"},
        {"0.99996", 4, "1"},
        {"1.25e42", 30, "1.25e42"},
        {"123456", 2, "1.2e5"},
        {"0.1", 40, "0.1"},
        {"5e-30", 0, "5e-30"},
    };
    for (const auto& [text, digits, rounded] : cases) {
        EXPECT_EQ(BigReal::parse(text).to_decimal(digits), rounded) << text << ", " << digits;
    }
}

TEST(BigReal, NearestDoubleMatchesStrtod) {
    const char* cases[] = {"0.1",
                           "-0.7436438870371587047521915061147740",
                           "2.2250738585072011e-308",
                           "9007199254740993",
                           "1.7976931348623157e308",
                           "0.13182590420531197049313205638513"};
    for (const char* text : cases) {
        // to_double must round as strtod does, including 9007199254740993, which lies halfway
        // between two doubles, and values at both ends of the double range.
        EXPECT_EQ(BigReal::parse(text).to_double(), std::strtod(text, nullptr)) << text;
    }
}

// Copy and assignment carry the precision as well as the value, and changing the original
// afterwards leaves the copy unchanged.
TEST(BigReal, CopiesAndMovesAreIndependentValues) {
    BigReal a = BigReal::parse("1.000000000000000000000000000000000001");
    BigReal copy = a;
    BigReal moved = std::move(copy);
    copy = BigReal::parse("2");  // a moved-from value can be assigned again
    EXPECT_TRUE(moved == a);
    EXPECT_EQ(copy.to_decimal(), "2");
    BigReal assigned(7.0);
    assigned = a;
    EXPECT_EQ(assigned.precision(), a.precision());
    EXPECT_TRUE(assigned == a);
    a = a + BigReal(1.0);
    EXPECT_FALSE(assigned == a) << "the copy does not share the old value";
}

TEST(BigReal, ArithmeticAndFunctions) {
    // Both operands carry 200 bits, and the quotient keeps that precision.
    BigReal third = BigReal(1.0, 200) / BigReal(3.0, 200);
    EXPECT_EQ(third.precision(), 200);
    // A third times three at 200 bits lands at or within the last bits of 1, so rounding to 190
    // bits gives exactly 1.
    EXPECT_EQ((third * 3.0).rounded(190).to_decimal(), "1");
    BigReal e = exp(BigReal(1.0, 200));
    // These 41 characters are e to 39 decimals, more than a double can carry.
    EXPECT_EQ(e.to_decimal().substr(0, 41), "2.718281828459045235360287471352662497757");
    // The log of exactly 1 must be exactly zero, not a tiny residue.
    EXPECT_TRUE(log(BigReal(1.0, 100)).is_zero());
    EXPECT_EQ((-BigReal(2.0)).sign(), -1);
    EXPECT_TRUE(BigReal(1.0) < BigReal(2.0));
    EXPECT_EQ((BigReal(5.0) - BigReal(7.0)).to_decimal(), "-2");
}

// A deep centre plus a pixel-sized offset: rounding at either operand's
// precision would drop the offset's low bits or the centre's.
TEST(BigReal, ExactSumKeepsEveryBitOfBothOperands) {
    struct Case {
        const char* what;
        const char* centre;
        double offset;
    };
    // The cancelling case leaves only 2^-52, and the zero case gives back the offset itself.
    const Case cases[] = {
        {"offset far below the centre's digits", "-0.74364388703715870475219150611477401",
         3.0517578125e-45},
        {"offset with a full mantissa", "0.5", 1.2345678901234567e-30},
        {"offset cancelling the top", "1", -1.0 + 0x1p-52},
        {"zero centre", "0", 1e-300},
    };
    for (const Case& c : cases) {
        BigReal centre = BigReal::parse(c.centre);
        BigReal sum = exact_sum(centre, BigReal(c.offset));
        // Subtracting the centre at the sum's precision must recover the offset bit for bit.
        EXPECT_TRUE(sum - centre == BigReal(c.offset, sum.precision())) << c.what;
        // Adding the negated offset must restore the centre exactly, which shows the first sum
        // dropped nothing.
        BigReal back = exact_sum(sum, BigReal(-c.offset));
        EXPECT_TRUE(back == centre) << c.what;
    }
}

}  // namespace
}  // namespace spirelle
