/*
 * Feeds two tables of cases to formatGeneral and parseDecimal and compares the results exactly.
 * Each table row becomes its own test through a parameterised suite, and the PrintTo overloads
 * name the row when it fails. The first half turns a double into text with a precision and a
 * decimal separator, and the second turns text back into a double or into nothing.
 */
#include "core/NumberFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

namespace {

struct Formatting
{
    double value;
    int precision;
    const char* expected;
};

// googletest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of Formatting. Without it a failure would show the raw bytes of the struct.
void PrintTo(const Formatting& f, std::ostream* os)
{
    *os << f.value << " with " << f.precision << " digits";
}

class GeneralFormat : public ::testing::TestWithParam<Formatting>
{
};

TEST_P(GeneralFormat, WritesTheShortestFormOfTheRoundedValue)
{
    const Formatting& f = GetParam();
    // The std::string on the left makes this a comparison of text, not of pointers.
    EXPECT_EQ(formatGeneral(f.value, f.precision, u'.').toStdString(), f.expected);
}

// The choice between fixed and exponent form follows the rounded value. 999999.7 at 6 digits
// rounds to 1000000, which has seven integer digits, so it becomes 1E6, while 999999.4 stays
// 999999. At the small end 0.000099999 at 4 digits rounds up to 0.0001 and stays fixed. Precision
// 0 acts as 1, and 40 yields 17 significant digits.
INSTANTIATE_TEST_SUITE_P(Table, GeneralFormat,
    ::testing::Values(
        // the documented examples
        Formatting { 0, 6, "0" }, Formatting { 4.016, 6, "4.016" },
        Formatting { 123.4567891, 6, "123.457" }, Formatting { 0.0001, 6, "0.0001" },
        Formatting { 0.00001, 6, "1E-5" }, Formatting { 1e6, 6, "1E6" },
        // fixed up to P integer digits, filled with zeros
        Formatting { 1, 6, "1" }, Formatting { 60, 6, "60" }, Formatting { 123456, 6, "123456" },
        Formatting { 1234567, 6, "1.23457E6" }, Formatting { 999999.7, 6, "1E6" },
        Formatting { 999999.4, 6, "999999" }, Formatting { 120000, 6, "120000" },
        Formatting { 3.84, 6, "3.84" }, Formatting { 0.125, 4, "0.125" },
        Formatting { 0.1, 6, "0.1" }, Formatting { 0.00012345678, 6, "0.000123457" },
        Formatting { 0.000099999, 4, "0.0001" }, Formatting { 1234.5, 4, "1235" },
        Formatting { 12345, 4, "1.235E4" }, Formatting { 4294967.295, 6, "4.29497E6" },
        // half away from zero, on the exact binary value (2.675 is stored just below)
        Formatting { 2.675, 3, "2.67" }, Formatting { 1.5, 1, "2" }, Formatting { 2.5, 1, "3" },
        Formatting { 0.125, 2, "0.13" }, Formatting { -0.125, 2, "-0.13" },
        Formatting { 9.5, 1, "1E1" },
        // negative numbers, huge and tiny values
        Formatting { -4.016, 6, "-4.016" }, Formatting { -0.00001, 6, "-1E-5" },
        Formatting { -0.0, 6, "0" }, Formatting { 1e300, 6, "1E300" },
        Formatting { 1.7976931348623157e308, 6, "1.79769E308" },
        Formatting { 5e-324, 6, "4.94066E-324" }, Formatting { 1e-300, 6, "1E-300" },
        // out-of-range precision is clamped
        Formatting { 123.456, 0, "1E2" }, Formatting { 0.1, 40, "0.10000000000000001" },
        // values that are not numbers
        Formatting { std::numeric_limits<double>::quiet_NaN(), 6, "NAN" },
        Formatting { std::numeric_limits<double>::infinity(), 6, "INF" },
        Formatting { -std::numeric_limits<double>::infinity(), 6, "-INF" }));

TEST(GeneralFormatSeparator, UsesTheGivenDecimalSeparator)
{
    EXPECT_EQ(formatGeneral(4.016, 6, u','), QStringLiteral("4,016"));
    EXPECT_EQ(formatGeneral(0.0001, 6, u','), QStringLiteral("0,0001"));
    EXPECT_EQ(formatGeneral(1.5e-7, 6, u','), QStringLiteral("1,5E-7"));
}

// An expected value of std::nullopt means the text must be refused.
struct Parsing
{
    const char* text;
    char16_t separator;
    std::optional<double> expected;
};

void PrintTo(const Parsing& p, std::ostream* os)
{
    *os << '"' << p.text << "\" with '" << char(p.separator) << '\'';
}

class DecimalParse : public ::testing::TestWithParam<Parsing>
{
};

TEST_P(DecimalParse, ReadsNumbersWrittenWithTheUsersSeparatorOnly)
{
    const Parsing& p = GetParam();
    // The doubles are compared for equality without a tolerance, so the parsed value must be the
    // exact double of the literal.
    EXPECT_EQ(parseDecimal(QString::fromUtf8(p.text), QChar(p.separator)), p.expected);
}

// Blanks around a number are accepted but not inside it. Numbers out of the range of a double are
// refused at both ends: 1e999 does not become infinity, and 1e-400 does not become zero.
INSTANTIATE_TEST_SUITE_P(Table, DecimalParse,
    ::testing::Values(Parsing { "1", u'.', 1.0 }, Parsing { "0.5", u'.', 0.5 },
        Parsing { "0,5", u',', 0.5 }, Parsing { "0.5", u',', std::nullopt },
        Parsing { "0,5", u'.', std::nullopt }, Parsing { "  0.0625 ", u'.', 0.0625 },
        Parsing { "-1.5", u'.', -1.5 }, Parsing { "+2", u'.', 2.0 }, Parsing { ".5", u'.', 0.5 },
        Parsing { "5.", u'.', 5.0 }, Parsing { "1e3", u'.', 1000.0 },
        Parsing { "2,5E-1", u',', 0.25 }, Parsing { "1e+2", u'.', 100.0 },
        Parsing { "", u'.', std::nullopt }, Parsing { "   ", u'.', std::nullopt },
        Parsing { ".", u'.', std::nullopt }, Parsing { "-", u'.', std::nullopt },
        Parsing { "1e", u'.', std::nullopt }, Parsing { "e3", u'.', std::nullopt },
        Parsing { "1 000", u'.', std::nullopt }, Parsing { "1.2.3", u'.', std::nullopt },
        Parsing { "0x10", u'.', std::nullopt }, Parsing { "nan", u'.', std::nullopt },
        Parsing { "inf", u'.', std::nullopt }, Parsing { "1e999", u'.', std::nullopt },
        Parsing { "1s", u'.', std::nullopt }, Parsing { "1e-400", u'.', std::nullopt }));

} // namespace
