// A run's time stamps: the local time with the offset of each instant across daylight-saving
// changes, seconds since 1970, and elapsed seconds that a step of the wall clock cannot bend.
#include "core/TimeStamp.h"
#include "support/TestClock.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>
#include <tuple>

namespace {

// A lab's zone for one test, then the one before it.
class LocalZone : public ::testing::Test
{
protected:
    void use(const char* zone)
    {
        if (!saved) {
            if (const char* tz = std::getenv("TZ"))
                before = tz;
            saved = true;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    void TearDown() override
    {
        if (before.empty())
            ::unsetenv("TZ");
        else
            ::setenv("TZ", before.c_str(), 1);
        ::tzset();
    }
    std::string before;
    bool saved = false;
};

// The zone of a lab in Berlin.
class BerlinTime : public LocalZone
{
protected:
    void SetUp() override { use("Europe/Berlin"); }
};

constexpr qint64 SpringForward = 1774746000000; // 2026-03-29 01:00 UTC
constexpr qint64 FallBack = 1792890000000; // 2026-10-25 01:00 UTC

TEST_F(BerlinTime, IsoTimeHasTheOffsetOfEachInstantAcrossDaylightSavingChanges)
{
    const std::pair<qint64, const char*> cases[] = {
        { 1797426187250, "2026-12-16T14:03:07.250+01:00" },
        { SpringForward - 250, "2026-03-29T01:59:59.750+01:00" },
        { SpringForward + 250, "2026-03-29T03:00:00.250+02:00" },
        { FallBack - 250, "2026-10-25T02:59:59.750+02:00" },
        // The same wall time an hour later: only the offset tells them apart.
        { FallBack + 3600000 - 250, "2026-10-25T02:59:59.750+01:00" },
        { -250, "1970-01-01T00:59:59.750+01:00" },
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(localTimeText(ms), text) << ms;
    EXPECT_EQ(localTimeText(SpringForward + 250, false), "2026-03-29T03:00:00.250");
}

TEST_F(LocalZone, IsoTimeWritesOffsetsWestOfUtcAndOfHalfAnHour)
{
    constexpr qint64 Winter = 1797426187250; // 2026-12-16 13:03:07.250 UTC
    constexpr qint64 Summer = 1782907200250; // 2026-07-01 12:00:00.250 UTC
    const std::tuple<const char*, qint64, const char*> cases[] = {
        { "America/New_York", Winter, "2026-12-16T08:03:07.250-05:00" },
        { "America/New_York", Summer, "2026-07-01T08:00:00.250-04:00" },
        { "America/St_Johns", Winter, "2026-12-16T09:33:07.250-03:30" },
        { "America/St_Johns", Summer, "2026-07-01T09:30:00.250-02:30" },
        { "Asia/Kolkata", Winter, "2026-12-16T18:33:07.250+05:30" },
    };
    for (const auto& [zone, ms, text] : cases) {
        use(zone);
        EXPECT_EQ(localTimeText(ms), text) << zone;
        EXPECT_EQ(timeText(TimeStyle::Iso, { ms, 0 }), text) << zone;
    }
}

TEST(TimeStamp, SecondsHaveThreeDecimalsAndTheirSign)
{
    const std::pair<qint64, const char*> cases[]
        = { { 0, "0.000" }, { 7, "0.007" }, { 12345, "12.345" }, { -250, "-0.250" },
              { -1750, "-1.750" }, { SpringForward + 250, "1774746000.250" },
              { std::numeric_limits<qint64>::min(), "-9223372036854775.808" } };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ(millisecondsAsSeconds(ms), text) << ms;
    EXPECT_EQ(unixTimeText(SpringForward + 250), "1774746000.250");
}

TEST_F(BerlinTime, AStepOfTheWallClockMovesTheDateButNotTheElapsedSeconds)
{
    TestClock clock;
    clock.now = 0xFFFFFF00u; // the 32-bit tick count wraps during the run
    clock.wall = SpringForward - 250;
    RunClock run(clock);
    const RunMoment start = run.now();
    EXPECT_EQ(timeText(TimeStyle::Elapsed, start), "0.000");
    EXPECT_EQ(timeText(TimeStyle::Iso, start), "2026-03-29T01:59:59.750+01:00");

    clock.sleep(500); // across the change to summer time
    const RunMoment summer = run.now();
    EXPECT_EQ(timeText(TimeStyle::Iso, summer), "2026-03-29T03:00:00.250+02:00");
    EXPECT_EQ(timeText(TimeStyle::Elapsed, summer), "0.500");

    // A time server sets the wall clock back ten minutes.
    clock.wall -= 600000;
    clock.sleep(100);
    const RunMoment stepped = run.now();
    EXPECT_EQ(timeText(TimeStyle::Iso, stepped), "2026-03-29T01:50:00.350+01:00");
    EXPECT_EQ(timeText(TimeStyle::Unix, stepped), "1774745400.350");
    EXPECT_EQ(timeText(TimeStyle::Elapsed, stepped), "0.600");
    EXPECT_EQ(timeText(TimeStyle::Local, stepped), "2026-03-29T01:50:00.350");
    EXPECT_LT(summer.elapsedMs, stepped.elapsedMs);
}

TEST(TimeStamp, StylesAreNamedAsTheCommandLineNamesThem)
{
    EXPECT_EQ(timeStyleNamed(u"elapsed"), TimeStyle::Elapsed);
    EXPECT_EQ(timeStyleNamed(u"iso"), TimeStyle::Iso);
    EXPECT_EQ(timeStyleNamed(u"unix"), TimeStyle::Unix);
    EXPECT_EQ(timeStyleNamed(u"local"), TimeStyle::Local);
    EXPECT_FALSE(timeStyleNamed(u"ISO"));
    EXPECT_FALSE(timeStyleNamed(u""));
}

} // namespace
