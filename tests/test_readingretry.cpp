// The pace of a logging run over link failures: back-off, gaps and what may be asked again.
#include "commands/ReadingRetry.h"

#include <gtest/gtest.h>

using std::chrono::milliseconds;

namespace {

TEST(BackOff, DoublesFromHalfASecondUpToThirtySeconds)
{
    // The wait is 500 ms, doubled for each failure after the first; the seventh would be 32000 and
    // is held at 30000. A million failures would show a doubling that overflows.
    const std::pair<int, int> cases[] = { { 1, 500 }, { 2, 1000 }, { 3, 2000 }, { 4, 4000 },
        { 5, 8000 }, { 6, 16000 }, { 7, 30000 }, { 8, 30000 }, { 1000000, 30000 } };
    for (const auto& [failures, ms] : cases)
        EXPECT_EQ(backOffAfter(failures), milliseconds(ms)) << failures;
}

TEST(ReadingRetryPace, FailuresMakeOneGapAndAReadingEndsItAtTheRunsInterval)
{
    // With no gap open the wait is the run's own interval, and arrived() has no gap to return.
    ReadingRetry retry(milliseconds(100));
    EXPECT_EQ(retry.nextWait(), milliseconds(100));
    EXPECT_FALSE(retry.arrived());

    EXPECT_EQ(retry.failed(5, 1200, QStringLiteral("no answer")), milliseconds(500));
    EXPECT_EQ(retry.failed(6, 1700, QStringLiteral("refused")), milliseconds(1000));
    EXPECT_EQ(retry.failed(7, 2700, QStringLiteral("refused")), milliseconds(2000));
    const auto gap = retry.arrived();
    ASSERT_TRUE(gap);
    // The gap keeps the time and the reason of its first failure; the later ones only move
    // lastPoint and lengthen the wait.
    EXPECT_EQ(gap->firstPoint, 5);
    EXPECT_EQ(gap->lastPoint, 7);
    EXPECT_EQ(gap->beganMs, 1200);
    EXPECT_EQ(gap->failure, QStringLiteral("no answer"));
    EXPECT_EQ(retry.nextWait(), milliseconds(100));
    EXPECT_FALSE(retry.arrived());

    // The next failure starts again at half a second, as a gap of its own.
    EXPECT_EQ(retry.failed(9, 5000, QStringLiteral("x")), milliseconds(500));
    // Takes the gap although no reading has arrived, and leaves none open.
    EXPECT_EQ(retry.takeOpenGap()->firstPoint, 9);
    EXPECT_FALSE(retry.openGap());
}

TEST(ReadingTargets, OnlyReadingsMayBeAskedAgain)
{
    // A key or value sent twice would act twice on the instrument, so no remote.cgi target
    // qualifies. The whole target has to match: lia.dat with a query does not.
    const std::pair<QByteArray, bool> cases[] = {
        { "/data/lia.dat", true },
        { "/cgi-bin/refresh.cgi", true },
        { "/cgi-bin/remote.cgi?8", false },
        { "/cgi-bin/remote.cgi?12.5", false },
        { "/cgi-bin/remote.cgi?646_1_3", false },
        { "/cgi-bin/login.cgi?username=U&password=P", false },
        { "/data/lia.dat?x", false },
        { "/screen.jpg", false },
    };
    for (const auto& [target, reading] : cases)
        EXPECT_EQ(isReadingTarget(target), reading) << target.constData();
}

TEST(GapLine, NamesPointsStartAndFailureOnOneLineThatNoReadingLooksLike)
{
    struct Case
    {
        ReadingGap gap;
        QChar separator;
        QByteArray line;
    };
    // 12300 ms is written as 12.3 s with the given decimal separator, and a gap of one point as 3,
    // not 3-3. CR LF becomes one space; the bell and the euro sign become a space each, which
    // beside the space already there makes two.
    const Case cases[] = {
        { { 5, 7, 12300, QStringLiteral("The instrument did not answer.") }, u'.',
            "# gap\tpoints 5-7\tfrom 12.3 s\tThe instrument did not answer." },
        { { 3, 3, 1500, QStringLiteral("Line one\r\nline\ttwo") }, u',',
            "# gap\tpoints 3\tfrom 1,5 s\tLine one line two" },
        { { 1, 2, 0, QStringLiteral("bell\a and \u20ac") }, u'\u066b',
            "# gap\tpoints 1-2\tfrom 0 s\tbell  and  " },
    };
    for (const Case& c : cases) {
        const QByteArray line = gapLine(c.gap, c.separator);
        EXPECT_EQ(line, c.line);
        EXPECT_FALSE(line.contains('\n') || line.contains('\r'));
        EXPECT_TRUE(isGapLine(QString::fromLatin1(line)));
    }
    EXPECT_FALSE(isGapLine(u"12\t1.5\tX 1.0E-3"));
}

} // namespace
