// The log plot's value axes in numbers: which axis a unit goes to, where the ticks of a range
// fall and how they are labelled.
#include "data/PlotAxes.h"

#include <gtest/gtest.h>

#include <cmath>

void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

struct UnitCase
{
    const char* unit;
    const char* base;
    double factor;
    bool prefixed;
};

TEST(PlotAxes, PrefixedUnitsAreDrawnInTheirBaseUnitAndOthersStayWhole)
{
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

TEST(PlotAxes, EachUnitHasAnAxisOfItsOwnFirstLeftThenRightThenBesideThem)
{
    EXPECT_EQ(unitAxes({ "mV", "mV", "uV", "deg" }), (std::vector<int> { 0, 0, 0, 1 }));
    EXPECT_EQ(unitAxes({ "deg", "V", "", "mV", "Hz" }), (std::vector<int> { 0, 1, 2, 1, 3 }));
    EXPECT_EQ(unitAxes({ "", "" }), (std::vector<int> { 0, 0 }));
    EXPECT_TRUE(unitAxes({}).empty());
}

TEST(PlotAxes, SeriesWithoutAUnitShareAnAxisOnlyWithThoseOfAboutTheirSize)
{
    struct Case
    {
        QStringList units;
        std::vector<double> sizes;
        std::vector<int> axes;
    };
    const Case cases[] = {
        // The lock-in file's X, Y, R near 1e-3 and Phi near 45, none with a unit.
        { { "", "", "", "" }, { 1.03e-3, -1.1e-3, 1.5e-3, 46.7 }, { 0, 0, 0, 1 } },
        { { "", "", "" }, { 45, 0.5e-3, 2e3 }, { 0, 1, 2 } },
        // A size that says nothing joins the first axis without a unit.
        { { "", "", "" }, { 0, 5e-3, 7e-3 }, { 0, 0, 0 } },
        // A unit keeps its own axis whatever the size; a size matches no unit's axis.
        { { "mV", "", "deg", "" }, { 1, 1e-3, 45, 2e-3 }, { 0, 1, 2, 1 } },
        { { "", "" }, {}, { 0, 0 } },
    };
    for (const Case& c : cases)
        EXPECT_EQ(unitAxes(c.units, c.sizes), c.axes) << c.units.join(',').toStdString();
    EXPECT_EQ(axisSide(0), Qt::AlignLeft);
    EXPECT_EQ(axisSide(1), Qt::AlignRight);
    EXPECT_EQ(axisSide(2), Qt::AlignLeft);
    EXPECT_EQ(axisSide(3), Qt::AlignRight);
}

struct LabelCase
{
    double value;
    double step;
    const char* unit;
    const char* label;
};

TEST(PlotAxes, TickLabelsTakeThePrefixOfTheirOwnValue)
{
    const LabelCase cases[] = {
        { 0.5e-3, 0.5e-3, "V", "500 uV" },
        { 1e-3, 0.5e-3, "V", "1 mV" },
        { 1.5e-3, 0.5e-3, "V", "1.5 mV" },
        { 0, 0.5e-3, "V", "0 V" },
        { 2e-19, 0.5e-3, "V", "0 V" }, // a step count that missed zero
        { -0.2e-3, 0.2e-3, "mV", "-200 uV" },
        { 1.05e-3, 0.05e-3, "V", "1.05 mV" },
        { 0.99999999e-3, 1e-6, "V", "1 mV" }, // rounding carries into the next prefix
        { 2.5e-9, 0.5e-9, "A", "2.5 nA" },
        { 1.2e6, 0.2e6, "Hz", "1.2 MHz" },
        { 30, 10, "deg", "30 deg" },
        { 12.5, 0.5, "deg", "12.5 deg" },
        { 1500, 500, "deg", "1500 deg" },
        { 1.4e-3, 1e-4, "", "0.0014" },
        { -2, 1, "", "-2" },
    };
    for (const LabelCase& c : cases)
        EXPECT_EQ(tickLabel(c.value, c.step, plotUnit(QString::fromUtf8(c.unit))),
            QString::fromUtf8(c.label))
            << c.value << " " << c.unit;
}

struct RangeCase
{
    double low;
    double high;
    const char* unit;
    QStringList labels;
};

TEST(PlotAxes, AnAxisFitsItsRangeOnRoundStepsOfAtMostSix)
{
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
        EXPECT_EQ(ticks.values.front(), ticks.low);
        EXPECT_EQ(ticks.values.back(), ticks.high);
    }
}

TEST(PlotAxes, AbsurdRangesStillGiveAFewTicksAroundTheData)
{
    const double most = std::numeric_limits<double>::max();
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
    EXPECT_EQ(inAxisUnit(1e308, 1e9), most);
    EXPECT_EQ(inAxisUnit(-1e308, 1e9), -most);
    EXPECT_EQ(inAxisUnit(1.5, 1e-3), 1.5e-3);
}

} // namespace
