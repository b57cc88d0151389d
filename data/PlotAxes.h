#pragma once

#include "commands/Units.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <Qt>
#include <vector>

// How the log plot lays out its value axes: one per unit, so volts and degrees each fill
// the height, with tick labels in SI prefixes. Plain functions of numbers and texts.

// A reading's unit as its axis sees it: "mV" is volts times 1e-3. Only units that take SI
// prefixes are split, so "deg", "dB" or "min" stay whole and their readings unscaled.
using PlotUnit = UnitScale;
PlotUnit plotUnit(const QString& unit);

// A reading in its axis' unit. Never infinite: an absurd reading ("1e308 GV") is drawn at
// the edge rather than breaking the chart's arithmetic.
double inAxisUnit(double value, double factor);

// The value axis of each series, given each series' unit: one axis per base unit, numbered
// in the order the units first appear ("mV", "uV" and "V" share one). Series without a unit
// share an axis only with those of about their size (`sizes`: each series' first value, 0
// where it has none yet, which joins the first such axis), so readings near 1e-3 without a
// unit are not drawn flat under readings near 45.
std::vector<int> unitAxes(const QStringList& units, const std::vector<double>& sizes = {});

// Where value axis `index` stands: the first on the left, the second on the right, further
// ones beside them, in turn left and right.
Qt::Alignment axisSide(int index);

// An axis fitted to the values from `low` to `high`: its ends and ticks lie on a round step
// (1, 2 or 5 times a power of ten) with at most six steps; a flat range is widened around
// its value. Each tick carries its label.
struct AxisTicks
{
    double low = 0;
    double high = 1;
    double step = 1;
    QList<double> values; // from low to high, both included
    QStringList labels; // one per value
};
AxisTicks axisTicks(double low, double high, const PlotUnit& unit);

// One tick's label: "500 uV", "1.2 mV", "0 V", "12.5 deg", "0.0014". Each label takes the
// prefix of its own value, with just the digits that tell ticks `step` apart.
QString tickLabel(double value, double step, const PlotUnit& unit);
