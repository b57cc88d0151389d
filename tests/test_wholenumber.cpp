/*
 * Tests the two conversions from text to a 32-bit integer: toWholeNumber, which gives an empty
 * optional for text it rejects, and StrToInt, which throws a ConversionError. Each row of the
 * table runs as a test of its own, so a new spelling needs only a new row. StrToInt is checked
 * with one accepted and one rejected text, the latter down to the wording of its message.
 */
#include "core/Errors.h"
#include "core/WholeNumber.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

struct Conversion
{
    const char* text;
    // Empty when the text must be rejected, which keeps a rejection apart from a valid 0.
    std::optional<qint32> expected;
};

// GoogleTest finds this through the argument's namespace and shows the text in its messages;
// otherwise it would print the raw bytes of the struct.
void PrintTo(const Conversion& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class WholeNumberConversion : public ::testing::TestWithParam<Conversion>
{
};

TEST_P(WholeNumberConversion, ConvertsOnlyWholeNumbersInRange)
{
    const Conversion& c = GetParam();
    EXPECT_EQ(toWholeNumber(QString::fromUtf8(c.text)), c.expected);
}

// Written as a subtraction because 2147483648 does not fit an int, so negating that literal would
// give a wider type.
constexpr qint32 intMin = -2147483647 - 1;

// Hexadecimal digits are a 32-bit pattern, so $FFFFFFFF is -1, while $100000000 needs a 33rd bit.
// Leading zeros do not count against that limit. Blanks may come before a number but not after it.
INSTANTIATE_TEST_SUITE_P(Table, WholeNumberConversion,
    ::testing::Values(
        // decimal
        Conversion { "0", 0 }, Conversion { "20", 20 }, Conversion { "007", 7 },
        Conversion { "-50", -50 }, Conversion { "+5", 5 }, Conversion { "-0", 0 },
        Conversion { "   750", 750 }, Conversion { "\t12", 12 },
        Conversion { "2147483647", 2147483647 }, Conversion { "2147483648", std::nullopt },
        Conversion { "-2147483648", intMin }, Conversion { "-2147483649", std::nullopt },
        Conversion { "99999999999999999999", std::nullopt },
        // hexadecimal, every prefix, either case
        Conversion { "0x1F4", 500 }, Conversion { "0X1f4", 500 }, Conversion { "$1f4", 500 },
        Conversion { "x1F4", 500 }, Conversion { "X1F4", 500 }, Conversion { "  $10", 16 },
        Conversion { "$FFFFFFFF", -1 }, Conversion { "$80000000", intMin },
        Conversion { "$7FFFFFFF", 2147483647 }, Conversion { "$000000001", 1 },
        Conversion { "$100000000", std::nullopt }, Conversion { "0x", std::nullopt },
        Conversion { "$", std::nullopt }, Conversion { "-$1", std::nullopt },
        Conversion { "+0x1", std::nullopt }, Conversion { "0x1G", std::nullopt },
        // not whole numbers
        Conversion { "", std::nullopt }, Conversion { "   ", std::nullopt },
        Conversion { "-", std::nullopt }, Conversion { "+", std::nullopt },
        Conversion { "1e3", std::nullopt }, Conversion { "100 ms", std::nullopt },
        Conversion { "12 ", std::nullopt }, Conversion { "1.5", std::nullopt },
        Conversion { "fast", std::nullopt }, Conversion { "--1", std::nullopt },
        Conversion { "\xd9\xa3", std::nullopt } // an Arabic-Indic digit three
        ));

TEST(StrToInt, GivesTheNumberOrNamesTheRejectedText)
{
    EXPECT_EQ(StrToInt(QStringLiteral(" -12")), -12);
    try {
        StrToInt(QStringLiteral("1e3"));
        FAIL() << "no ConversionError";
    } catch (const ConversionError& error) {
        EXPECT_EQ(error.text(), QStringLiteral("'1e3' is not a valid integer value"));
    }
}

} // namespace
