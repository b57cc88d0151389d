/*
 * Checks the two steps that turn a reply body into a line of the logging list. foldLineBreaks
 * first replaces the leading line breaks of the body, and logLine then puts the point number and
 * the elapsed seconds, each followed by a tab, before the folded bytes. Each table row is one test
 * case, and PrintTo gives the text that stands for the row in a failure message.
 */
#include "commands/LogLine.h"

#include <gtest/gtest.h>

namespace {

struct Fold
{
    const char* name;
    QByteArray body;
    QByteArray folded;
};

void PrintTo(const Fold& f, std::ostream* os) { *os << f.name; }

class LineFold : public ::testing::TestWithParam<Fold>
{
};

TEST_P(LineFold, TurnsTheFirstLineBreaksIntoTabsAndSpaces)
{
    const Fold& f = GetParam();
    EXPECT_EQ(foldLineBreaks(f.body), f.folded);
}

// CR and LF are counted apart: the first three CRs become tabs, the fourth a space, the first four
// LFs spaces, and later ones stay. The zero-byte row gives its length, 5, because a plain C string
// would end at the zero.
INSTANTIATE_TEST_SUITE_P(Table, LineFold,
    ::testing::Values(Fold { "four CR LF lines", "A\r\nB\r\nC\r\nD\r\n", "A\t B\t C\t D  " },
        Fold { "LF alone", "A\nB\nC\nD\n", "A B C D " },
        Fold { "CR alone", "A\rB\rC\rD\r", "A\tB\tC\tD " },
        Fold { "six CR LF lines: the last two breaks stay", "A\r\nB\r\nC\r\nD\r\nE\r\nF\r\n",
            "A\t B\t C\t D  E\r\nF\r\n" },
        Fold { "empty body", "", "" }, Fold { "no line break", "1.5 2.5", "1.5 2.5" },
        Fold { "LF before CR", "A\n\rB", "A \tB" },
        Fold { "five CR alone", "1\r2\r3\r4\r5\r", "1\t2\t3\t4 5\r" },
        Fold { "zero bytes stay", QByteArray("a\0\r\nb", 5), QByteArray("a\0\t b", 5) }));

TEST(LogLine, HoldsPointSecondsAndFoldedDataSeparatedByTabs)
{
    // A run's fifth tick, 4016 ms after Start, with four CR LF lines A to D.
    const QByteArray folded = foldLineBreaks("A\r\nB\r\nC\r\nD\r\n");
    EXPECT_EQ(logLine(5, 4016, folded, u'.'), QByteArray("5\t4.016\tA\t B\t C\t D  "));
}

struct Elapsed
{
    quint32 ms;
    char16_t separator;
    const char* line;
};

void PrintTo(const Elapsed& e, std::ostream* os) { *os << e.ms << " ms"; }

class LogLineSeconds : public ::testing::TestWithParam<Elapsed>
{
};

TEST_P(LogLineSeconds, WritesElapsedSecondsInTheGeneralFormat)
{
    const Elapsed& e = GetParam();
    EXPECT_EQ(logLine(1, e.ms, QByteArray(), QChar(e.separator)), QByteArray(e.line));
}

INSTANTIATE_TEST_SUITE_P(Table, LogLineSeconds,
    ::testing::Values(Elapsed { 0, u'.', "1\t0\t" }, Elapsed { 1000, u'.', "1\t1\t" },
        Elapsed { 4016, u'.', "1\t4.016\t" }, Elapsed { 4016, u',', "1\t4,016\t" },
        Elapsed { 60000, u'.', "1\t60\t" },
        // the largest tick difference: 4294967.295 s, rounded to six digits
        Elapsed { 4294967295u, u'.', "1\t4.29497E6\t" },
        // a separator the list cannot show falls back to the point
        Elapsed { 4016, u'\u066b', "1\t4.016\t" }));

} // namespace
