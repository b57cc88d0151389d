// The log plot's value axes in numbers: which axis a unit goes to, where the ticks of a range
// fall and how they are labelled.
#include "data/PlotAxes.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cmath>

// Checks the arithmetic behind the log plot without drawing anything: units, the axis each series
// goes to, ticks and labels, time spans, and the stored axis choices. What plotUnit() makes of a
// unit is passed on to tickLabel() and axisTicks(), so the unit table comes first and the range
// tests build on it. Two tests take their cases from a JSON file instead of a table in the code.
// This function makes failed comparisons print a QString as text; it stands outside the unnamed
// namespace because GoogleTest looks it up in the namespace of QString, the global one.
void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

struct UnitCase
{
    const char* unit;
    const char* base;
    // Multiplies a value in the unit to give it in the base unit: 5 mV * 1e-3 = 0.005 V.
    double factor;
    // Tells whether the unit may take prefixes, not whether it carries one: it is true for plain
    // "V" with factor 1.
    bool prefixed;
};

TEST(PlotAxes, PrefixedUnitsAreDrawnInTheirBaseUnitAndOthersStayWhole)
{
    // The micro sign and the Greek letter mu look alike but are different characters, so both are
    // listed. "m", "min" and "mdeg" begin with a prefix letter and must still stay whole.
    const UnitCase cases[] = {
        { "mV", "V", 1e-3, true },
        { "uV", "V", 1e-6, true },
        { "\u00b5V", "V", 1e-6, true },
        { "\u03bcV", "V", 1e-6, true },
        { "nA", "A", 1e-9, true },
        { "V", "V", 1, true },
        { "kHz", "Hz", 1e3, true },
        { "ms", "s", 1e-3, true },
        { "MOhm", "Ohm", 1e6, true },
        { "deg", "deg", 1, false },
        { "mdeg", "mdeg", 1, false },
        { "dB", "dB", 1, false },
        { "m", "m", 1, false },
        { "min", "min", 1, false },
        { "%", "%", 1, false },
        { "", "", 1, false },
    };
    for (const UnitCase& c : cases) {
        const PlotUnit unit = plotUnit(QString::fromUtf8(c.unit));
        EXPECT_EQ(unit.base, QString::fromUtf8(c.base)) << c.unit;
        EXPECT_DOUBLE_EQ(unit.factor, c.factor) << c.unit;
        EXPECT_EQ(unit.prefixed, c.prefixed) << c.unit;
    }
}

// The cases shared with the browser page's plot, which must draw series the same way.
QJsonObject sharedCases()
{
    QFile file(QStringLiteral(OSTREL_PLOT_AXES_CASES));
    // ADD_FAILURE does not return, and a fatal assertion cannot be used in a function with a
    // result. An unreadable file therefore yields an empty object, and the size checks in the
    // tests stop there.
    if (!file.open(QIODevice::ReadOnly))
        ADD_FAILURE() << "cannot read " << OSTREL_PLOT_AXES_CASES;
    return QJsonDocument::fromJson(file.readAll()).object();
}

TEST(PlotAxes, EachUnitHasAnAxisOfItsOwnAndSeriesWithoutOneShareOnlyWithThoseOfAboutTheirSize)
{
    const QJsonArray cases = sharedCases().value("cases").toArray();
    // Without this an empty list would pass, as the loop would not run once.
    ASSERT_GE(cases.size(), 10);
    for (const QJsonValue& one : cases) {
        const QJsonObject c = one.toObject();
        QStringList units;
        for (const QJsonValue& unit : c.value("units").toArray())
            units << unit.toString();
        std::vector<double> sizes;
        for (const QJsonValue& size : c.value("sizes").toArray())
            sizes.push_back(size.toDouble());
        std::vector<int> axes;
        for (const QJsonValue& axis : c.value("axes").toArray())
            axes.push_back(axis.toInt());
        // The numbers must match exactly, not just the grouping, because an axis's number also
        // decides its side.
        EXPECT_EQ(unitAxes(units, sizes), axes) << c.value("why").toString().toStdString();
    }
}

TEST(PlotAxes, AxesStandFirstLeftThenRightThenBesideThem)
{
    // Even numbers stand on the left and odd ones on the right, so 2 and 3 join the sides of 0 and
    // 1.
    EXPECT_EQ(axisSide(0), Qt::AlignLeft);
    EXPECT_EQ(axisSide(1), Qt::AlignRight);
    EXPECT_EQ(axisSide(2), Qt::AlignLeft);
    EXPECT_EQ(axisSide(3), Qt::AlignRight);
}

TEST(PlotAxes, TickLabelsTakeThePrefixOfTheirOwnValue)
{
    const QJsonArray cases = sharedCases().value("tick labels").toArray();
    ASSERT_GE(cases.size(), 10);
    for (const QJsonValue& one : cases) {
        const QJsonObject c = one.toObject();
        const double value = c.value("value").toDouble();
        const QString unit = c.value("unit").toString();
        // The prefix is chosen for each label and not for the whole axis, so "950 uV" can stand
        // next to "1 mV".
        EXPECT_EQ(tickLabel(value, c.value("step").toDouble(), plotUnit(unit)),
            c.value("label").toString())
            << value << " " << unit.toStdString();
    }
}

struct RangeCase
{
    // Both ends are in the base unit: 0.9e-3 with "V" is labelled 900 uV.
    double low;
    double high;
    const char* unit;
    QStringList labels;
};

TEST(PlotAxes, AnAxisFitsItsRangeOnRoundStepsOfAtMostSix)
{
    // Six steps mean up to seven labels. For -12 to 47, steps of 10 would need seven, from -20 to
    // 50, so the step becomes 20 and the axis runs from -20 to 60 in four. For 0.5 to 1.5 mV,
    // steps of 200 uV run from 400 uV to 1.6 mV in exactly six.
    const RangeCase cases[] = {
        { 0.9e-3, 1.1e-3, "V", { "900 uV", "950 uV", "1 mV", "1.05 mV", "1.1 mV" } },
        { 0.5e-3, 1.5e-3, "V",
            { "400 uV", "600 uV", "800 uV", "1 mV", "1.2 mV", "1.4 mV", "1.6 mV" } },
        { 10, 50, "deg", { "10 deg", "20 deg", "30 deg", "40 deg", "50 deg" } },
        { -12, 47, "deg", { "-20 deg", "0 deg", "20 deg", "40 deg", "60 deg" } },
        // A flat series is widened around its value; one at zero by one unit.
        { 1e-3, 1e-3, "V", { "900 uV", "950 uV", "1 mV", "1.05 mV", "1.1 mV" } },
        { 0, 0, "V", { "-1 V", "-500 mV", "0 V", "500 mV", "1 V" } },
        { 1.4e-3, 1.7e-3, "",
            { "0.0014", "0.00145", "0.0015", "0.00155", "0.0016", "0.00165", "0.0017" } },
    };
    for (const RangeCase& c : cases) {
        const AxisTicks ticks = axisTicks(c.low, c.high, plotUnit(QString::fromUtf8(c.unit)));
        EXPECT_EQ(ticks.labels, c.labels) << c.low << " " << c.high;
        ASSERT_EQ(ticks.values.size(), ticks.labels.size());
        // The axis begins and ends on a tick, and exactly so: the comparison allows no rounding
        // difference.
        EXPECT_EQ(ticks.values.front(), ticks.low);
        EXPECT_EQ(ticks.values.back(), ticks.high);
    }
}

TEST(PlotAxes, AbsurdRangesStillGiveAFewTicksAroundTheData)
{
    const double most = std::numeric_limits<double>::max();
    // Chosen to break plain arithmetic: the width of -most to most overflows to infinity, 1e17 and
    // 1e17 + 16 are neighbouring doubles with nothing between them, and 5e-324 is the smallest
    // double above zero. The last pair is the wrong way round, hence min and max below.
    const std::pair<double, double> cases[] = { { -most, most }, { most, most }, { -most, -most },
        { 1e17, 1e17 + 16 }, { 1e-320, 3e-320 }, { 5e-324, 5e-324 }, { 1e300, -1e300 } };
    for (const auto& [low, high] : cases) {
        const AxisTicks ticks = axisTicks(low, high, plotUnit(QStringLiteral("GV")));
        EXPECT_GE(ticks.values.size(), 2) << low << " " << high;
        EXPECT_LE(ticks.values.size(), 7) << low << " " << high;
        EXPECT_LE(ticks.low, std::min(low, high));
        EXPECT_GE(ticks.high, std::max(low, high));
        for (const QString& label : ticks.labels)
            EXPECT_FALSE(label.isEmpty());
    }
    // The product would be 1e317 and overflow to infinity; it is held at the largest finite double
    // instead, so it can still be drawn.
    EXPECT_EQ(inAxisUnit(1e308, 1e9), most);
    EXPECT_EQ(inAxisUnit(-1e308, 1e9), -most);
    EXPECT_EQ(inAxisUnit(1.5, 1e-3), 1.5e-3);
}

} // namespace

namespace {

TEST(PlotTime, TheWheelZoomsAboutTheCursorWithinSaneBounds)
{
    const TimeSpan span { 0, 100 };
    // Both distances from the cursor are multiplied by the factor: 25 - 25 * 0.5 = 12.5 and 25 +
    // 75 * 0.5 = 62.5. The cursor stays a quarter of the way along.
    EXPECT_EQ(zoomedSpan(span, 25, 0.5), (TimeSpan { 12.5, 62.5 }));
    EXPECT_EQ(zoomedSpan(span, 100, 2), (TimeSpan { -100, 100 }));
    // However far the wheel turns, the span stays a drawable width.
    const TimeSpan in = zoomedSpan(span, 50, 1e-30);
    // The narrowest span is a millisecond.
    EXPECT_NEAR(in.high - in.low, 1e-3, 1e-12);
    const TimeSpan out = zoomedSpan(span, 50, 1e300);
    EXPECT_TRUE(std::isfinite(out.high - out.low));
    // The widest is a thousand years of 365.25 days, in seconds.
    EXPECT_LE(out.high - out.low, 1000 * 365.25 * 86400);
    // A factor that is not a number leaves the span as it was, as an infinite shift does below.
    EXPECT_EQ(zoomedSpan(span, 50, std::nan("")), span);
    EXPECT_EQ(zoomedSpan({ 5, 5 }, 5, 0.5), (TimeSpan { 5, 5 }));
    EXPECT_EQ(pannedSpan(span, -10), (TimeSpan { -10, 90 }));
    EXPECT_EQ(pannedSpan(span, INFINITY), span);
}

TEST(PlotTime, FollowShowsTheLatestMinuteOrTheFirstWhileTheRunIsShorter)
{
    // The window is always 60 s wide here. A run of 19.5 s is shown from its start, 0.5 to 60.5;
    // one that has reached 200 shows 140 to 200; one with no length yet still gets its full
    // minute.
    EXPECT_EQ(followedSpan(0.5, 20), (TimeSpan { 0.5, 60.5 }));
    EXPECT_EQ(followedSpan(0.5, 200), (TimeSpan { 140, 200 }));
    EXPECT_EQ(followedSpan(3, 3), (TimeSpan { 3, 63 }));
}

TEST(PlotTime, TheTimeAxisReadsSecondsOrTheTimeOfDay)
{
    // Local time, like the labels expected below, so the time zone of the machine does not matter.
    const qint64 noon = QDateTime(QDate(2027, 1, 2), QTime(12, 0, 0)).toMSecsSinceEpoch();
    struct Case
    {
        TimeSpan span;
        // True moves the ends out to the nearest ticks; false keeps them as given and leaves out
        // the ticks beyond them.
        bool roundOut;
        // The moment of time 0, in milliseconds since the epoch. Without it the labels are plain
        // seconds.
        std::optional<qint64> start;
        QStringList labels;
        TimeSpan ends;
    };
    // The form of the labels follows the step: milliseconds for 0.1 s, no seconds for whole
    // minutes, the date for half days. With a start at 12:00:40 the tick for 12:01 lies at 20 s
    // and the last one, 12:05, at 260 s of the 290.
    const Case cases[] = {
        { { 0.5, 29.5 }, true, std::nullopt, { "0", "5", "10", "15", "20", "25", "30" },
            { 0, 30 } },
        // Exact ends: only the ticks inside.
        { { 0.5, 29.5 }, false, std::nullopt, { "5", "10", "15", "20", "25" }, { 0.5, 29.5 } },
        { { 0.5, 29.5 }, true, noon,
            { "12:00:00", "12:00:05", "12:00:10", "12:00:15", "12:00:20", "12:00:25", "12:00:30" },
            { 0, 30 } },
        // On round minutes of the clock, not of the run: it started 20 s before 12:01.
        { { 0, 290 }, false, noon + 40000, { "12:01", "12:02", "12:03", "12:04", "12:05" },
            { 0, 290 } },
        { { 0, 0.4 }, false, noon,
            { "12:00:00.000", "12:00:00.100", "12:00:00.200", "12:00:00.300", "12:00:00.400" },
            { 0, 0.4 } },
        { { 0, 3 * 86400 }, false, noon,
            { "2027-01-02 12:00", "2027-01-03 00:00", "2027-01-03 12:00", "2027-01-04 00:00",
                "2027-01-04 12:00", "2027-01-05 00:00", "2027-01-05 12:00" },
            { 0, 3 * 86400 } },
    };
    for (const Case& c : cases) {
        const AxisTicks ticks = timeTicks(c.span, c.roundOut, c.start);
        EXPECT_EQ(ticks.labels, c.labels) << c.span.low << " " << c.span.high;
        EXPECT_DOUBLE_EQ(ticks.low, c.ends.low);
        EXPECT_DOUBLE_EQ(ticks.high, c.ends.high);
        EXPECT_EQ(ticks.values.size(), ticks.labels.size());
    }
    // Absurd spans still give an axis, in seconds.
    EXPECT_FALSE(timeTicks({ -1e300, 1e300 }, true, noon).labels.isEmpty());
    EXPECT_FALSE(timeTicks({ 7, 7 }, true, noon).labels.isEmpty());
    EXPECT_FALSE(timeTicks({ 1e300, 1e300 + 1e290 }, false, noon).labels.isEmpty());
}

TEST(PlotAxisChoice, IsKeptAsTheAxisNumberOrLogAndReadsBackAsWritten)
{
    const AxisChoice choices[] = { {}, { AxisChoice::Kind::Axis, 0 },
        { AxisChoice::Kind::Axis, MostValueAxes - 1 }, { AxisChoice::Kind::Log, 0 } };
    for (const AxisChoice& choice : choices)
        EXPECT_EQ(axisChoiceFrom(axisChoiceText(choice)), choice)
            << axisChoiceText(choice).toStdString();
    // Written counting from one, so axis 2 becomes "3" and "0" names no axis.
    EXPECT_EQ(axisChoiceText({ AxisChoice::Kind::Axis, 2 }), "3");
    EXPECT_EQ(axisChoiceText({ AxisChoice::Kind::Log, 0 }), "log");
    // Text that is no valid choice falls back to the default: numbers out of range, other ways of
    // writing numbers, unknown words, and a value too large for an int.
    for (const char* odd : { "", "0", "17", "-1", "2.5", "1e3", "lin", "99999999999" })
        EXPECT_EQ(axisChoiceFrom(QString::fromLatin1(odd)), AxisChoice()) << odd;
}

TEST(PlotAxisChoice, AFieldNameFromTheInstrumentCannotBreakOrReachAnotherKey)
{
    EXPECT_EQ(axisChoiceKey("x"), "Axis_x");
    // Capitals are written as their hex code, 0x58 for X; otherwise "X" and "x" would share one
    // key in a file that ignores case.
    EXPECT_EQ(axisChoiceKey("X"), "Axis_%58");
    EXPECT_EQ(axisChoiceKey("Phi"), "Axis_%50hi");
    EXPECT_EQ(axisChoiceKey("a=b; c"), "Axis_a%3Db%3B%20c");
    EXPECT_EQ(axisChoiceKey("\u00b5"), "Axis_%C2%B5");
    // "X" and "%58" are both here because a percent sign left as it is would give the two the same
    // key. The name with a line break would otherwise start a settings line of its own.
    const QStringList names = { "X", "x", "%58", "[LogForm]", "Axis_x", "a\r\nIP=10.0.0.1", "\"q\"",
        " x", "x ", "", QString(3000, u'y') };
    QStringList keys;
    for (const QString& name : names) {
        const QString key = axisChoiceKey(name);
        // Capitals from A to F occur as hex digits and in the "A" of the prefix. Line breaks, "=",
        // ";" and brackets are ruled out by this check.
        for (const QChar c : key)
            EXPECT_TRUE(c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'F')
                || c == u'_' || c == u'%')
                << key.toStdString();
        // The settings file compares keys without regard to case.
        EXPECT_FALSE(keys.contains(key, Qt::CaseInsensitive)) << key.toStdString();
        keys << key;
    }
}

} // namespace
