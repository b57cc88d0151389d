#pragma once

#include "commands/Units.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <Qt>
#include <optional>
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

// A stretch of the time axis, in seconds since the run's start.
struct TimeSpan
{
    double low = 0;
    double high = 1;
    bool operator==(const TimeSpan&) const = default;
};

// The span after a wheel step: `factor` below 1 zooms in, above 1 out, about `anchor`, which
// stays at the same place on the axis. Never narrower than a millisecond nor wider than a
// thousand years, so no step of the wheel can break the axis' arithmetic.
TimeSpan zoomedSpan(TimeSpan span, double anchor, double factor);

// The span moved by `seconds` (positive: later times come into view).
TimeSpan pannedSpan(TimeSpan span, double seconds);

// The span that "Follow" shows: the last `window` seconds up to `latest`, or all of the run
// from `first` while it is shorter.
TimeSpan followedSpan(double first, double latest, double window = 60);

// The time axis' ticks for `span`: elapsed seconds ("12.5") or, given the run's start on the
// wall clock (ms since the epoch), the local time of day ("14:03:20"; with the date when the
// span is longer than a day). With `roundOut` the ends widen to round ticks, as an axis
// fitted to its data does; without, the span stays exact and only the ticks inside it show.
AxisTicks timeTicks(TimeSpan span, bool roundOut, std::optional<qint64> startWallMs);

// The user's choice of axis for one field of the readings.
struct AxisChoice
{
    enum class Kind {
        Automatic, // grouped by unit or size
        Axis, // value axis `axis` (0 for the first)
        Log, // a log scale of its own
    };
    Kind kind = Kind::Automatic;
    int axis = 0;
    bool operator==(const AxisChoice&) const = default;
};
// The most value axes a choice can ask for.
constexpr int MostValueAxes = 16;

// The choice as kept in the settings file: "log", or the axis' number from 1; Automatic is
// no key at all (an empty text). Anything else reads as Automatic.
QString axisChoiceText(const AxisChoice& choice);
AxisChoice axisChoiceFrom(const QString& text);

// The settings key that keeps the choice for the field `name`: "Axis_" and the name with
// every character but a-z, 0-9 and '_' written as %XX of its UTF-8 bytes. The names come from
// the instrument: so encoded, no name can end the key or the line, start a section or reach
// another field's key, and keys that differ only in letter case stay apart.
QString axisChoiceKey(const QString& name);
