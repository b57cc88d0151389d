#include "data/PlotAxes.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

QString prefixText(int exponent)
{
    for (const SiPrefix& p : SiPrefixes)
        if (p.exponent == exponent)
            return QString::fromUtf16(p.text);
    return QString();
}

// `value` with the decimals that tell values `step` apart, without trailing zeros.
QString number(double value, double step)
{
    if (!std::isfinite(step) || step <= 0 || std::abs(value) >= 1e9)
        return QString::number(value, 'g', 6);
    const int decimals = std::clamp(static_cast<int>(std::ceil(-std::log10(step) - 1e-9)), 0, 12);
    QString text = QString::number(value, 'f', decimals);
    if (text.contains(u'.')) {
        while (text.endsWith(u'0'))
            text.chop(1);
        if (text.endsWith(u'.'))
            text.chop(1);
    }
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

} // namespace

PlotUnit plotUnit(const QString& unit) { return unitScale(unit); }

double inAxisUnit(double value, double factor)
{
    constexpr double most = std::numeric_limits<double>::max();
    const double scaled = value * factor;
    if (std::isnan(scaled))
        return 0;
    return std::clamp(scaled, -most, most);
}

namespace {

// The decade of a series' size; nullopt where it says nothing (none yet, zero, absurd).
std::optional<int> decadeOf(double size)
{
    const double magnitude = std::abs(size);
    if (!std::isfinite(magnitude) || magnitude == 0)
        return std::nullopt;
    return static_cast<int>(std::floor(std::log10(magnitude)));
}

} // namespace

std::vector<int> unitAxes(const QStringList& units, const std::vector<double>& sizes)
{
    // An axis is a base unit, or for series without one the decade of the first of them.
    struct Axis
    {
        QString base;
        std::optional<int> decade;
    };
    // Sizes within this many decades of an axis' first series share it: a tenth of the
    // axis' height is still a readable line.
    constexpr int ShareWithin = 1;
    std::vector<Axis> made;
    std::vector<int> axes;
    for (qsizetype i = 0; i < units.size(); ++i) {
        const QString base = plotUnit(units[i]).base;
        const std::optional<int> decade
            = base.isEmpty() && static_cast<std::size_t>(i) < sizes.size()
            ? decadeOf(sizes[static_cast<std::size_t>(i)])
            : std::nullopt;
        const auto fits = [&](const Axis& axis) {
            if (axis.base != base)
                return false;
            if (!base.isEmpty() || !decade || !axis.decade)
                return true;
            return std::abs(*axis.decade - *decade) <= ShareWithin;
        };
        auto found = std::find_if(made.begin(), made.end(), fits);
        if (found == made.end()) {
            made.push_back({ base, decade });
            found = made.end() - 1;
        } else if (!found->decade) {
            // The axis' first series had no value yet: the first size it sees is its own.
            found->decade = decade;
        }
        axes.push_back(static_cast<int>(found - made.begin()));
    }
    return axes;
}

Qt::Alignment axisSide(int index) { return index % 2 == 0 ? Qt::AlignLeft : Qt::AlignRight; }

AxisTicks axisTicks(double low, double high, const PlotUnit& unit)
{
    if (low > high)
        std::swap(low, high);
    constexpr double most = std::numeric_limits<double>::max();
    if (low == high) {
        const double pad = low == 0 ? 1 : std::abs(low) * 0.1;
        low = std::max(low - pad, -most);
        high = std::min(high + pad, most);
    }
    if (!(low < high)) {
        // The tenth of a denormal rounds to nothing.
        low -= 1;
        high += 1;
    }
    AxisTicks ticks;
    ticks.low = low;
    ticks.high = high;
    ticks.step = high - low;
    constexpr int mostSteps = 6;
    const double span = high - low;
    bool round = false;
    if (std::isfinite(span) && span > 0) {
        const double power = std::pow(10.0, std::floor(std::log10(span / mostSteps)));
        // The smallest round step that spans the range in six; with the ends rounded
        // outward, twenty times the power always does.
        for (const double multiple : { 1.0, 2.0, 5.0, 10.0, 20.0 }) {
            const double step = multiple * power;
            // A little slack, so that 0.0015 / 0.0005 = 3.0000000000000004 stays 3.
            const double first = std::floor(low / step + 1e-9);
            const double last = std::ceil(high / step - 1e-9);
            if (step > 0 && std::isfinite(first * step) && std::isfinite(last * step)
                && last - first <= mostSteps && last > first) {
                ticks.step = step;
                ticks.low = first * step;
                ticks.high = last * step;
                // Counted, not stepped: far from zero, first + 1 can equal first.
                const int steps = static_cast<int>(last - first);
                for (int i = 0; i <= steps; ++i)
                    ticks.values << (i == steps ? ticks.high : (first + i) * step);
                round = true;
                break;
            }
        }
    }
    if (!round) {
        // A range too wide or too fine for round steps: just its two ends.
        ticks.values = { low, high };
    }
    for (const double value : ticks.values)
        ticks.labels << tickLabel(value, ticks.step, unit);
    return ticks;
}

QString tickLabel(double value, double step, const PlotUnit& unit)
{
    step = std::abs(step);
    // k * step can miss zero by a rounding error; that is zero.
    if (std::isfinite(step) && std::abs(value) < step * 1e-9)
        value = 0;
    int exponent = 0;
    if (unit.prefixed && value != 0 && std::isfinite(value))
        exponent = std::clamp(static_cast<int>(std::floor(std::log10(std::abs(value)) / 3)) * 3,
            LowestSiExponent, HighestSiExponent);
    QString text;
    for (;;) {
        const double scale = std::pow(10.0, exponent);
        text = number(value / scale, step / scale);
        // Rounding can carry into the next prefix: 999.9996 uV with whole steps is 1 mV.
        if (unit.prefixed && exponent < HighestSiExponent && std::abs(text.toDouble()) >= 1000
            && value != 0) {
            exponent += 3;
            continue;
        }
        break;
    }
    if (unit.base.isEmpty())
        return text;
    return text + u' ' + prefixText(exponent) + unit.base;
}

namespace {

constexpr double ShortestSpan = 1e-3;
constexpr double LongestSpan = 1000 * 365.25 * 86400;

// The ticks of `ticks` that lie in `span`, which becomes the axis' ends.
AxisTicks within(const AxisTicks& ticks, TimeSpan span)
{
    AxisTicks inside;
    inside.low = span.low;
    inside.high = span.high;
    inside.step = ticks.step;
    const double slack = std::abs(ticks.step) * 1e-9;
    for (qsizetype t = 0; t < ticks.values.size(); ++t)
        if (ticks.values[t] >= span.low - slack && ticks.values[t] <= span.high + slack) {
            inside.values << ticks.values[t];
            inside.labels << ticks.labels[t];
        }
    return inside;
}

// A round step of the clock, in seconds, that spans `span` in at most six.
double clockStep(double span)
{
    static const double Steps[] = { 0.001, 0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5,
        10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400 };
    for (const double step : Steps)
        if (span / step <= 6)
            return step;
    double days = 1;
    while (span / (days * 86400) > 6)
        days *= 10;
    return days * 86400;
}

} // namespace

TimeSpan zoomedSpan(TimeSpan span, double anchor, double factor)
{
    const double width = span.high - span.low;
    if (!std::isfinite(width) || width <= 0 || !std::isfinite(anchor) || !std::isfinite(factor)
        || factor <= 0)
        return span;
    const double zoomed = std::clamp(width * factor, ShortestSpan, LongestSpan);
    anchor = std::clamp(anchor, span.low, span.high);
    const double low = anchor - (anchor - span.low) * (zoomed / width);
    return { low, low + zoomed };
}

TimeSpan pannedSpan(TimeSpan span, double seconds)
{
    if (!std::isfinite(seconds) || std::abs(seconds) > LongestSpan)
        return span;
    return { span.low + seconds, span.high + seconds };
}

TimeSpan followedSpan(double first, double latest, double window)
{
    if (latest - first < window)
        return { first, first + window };
    return { latest - window, latest };
}

AxisTicks timeTicks(TimeSpan span, bool roundOut, std::optional<qint64> startWallMs)
{
    const double width = span.high - span.low;
    const bool onTheClock = std::abs(span.low) <= LongestSpan && std::abs(span.high) <= LongestSpan;
    if (!startWallMs || !onTheClock || !std::isfinite(width) || width <= 0) {
        const AxisTicks ticks = axisTicks(span.low, span.high, PlotUnit());
        return roundOut ? ticks : within(ticks, span);
    }
    const double start = static_cast<double>(*startWallMs) / 1000.0;
    // Round ticks of the local clock: the offset to UTC counted in, so that hours fall on
    // the hour wherever the lab is.
    const double offset = QDateTime::fromMSecsSinceEpoch(*startWallMs).offsetFromUtc();
    const double step = clockStep(width);
    const double wallLow = start + offset + span.low;
    const double wallHigh = start + offset + span.high;
    const double first
        = roundOut ? std::floor(wallLow / step + 1e-9) : std::ceil(wallLow / step - 1e-9);
    const double last
        = roundOut ? std::ceil(wallHigh / step - 1e-9) : std::floor(wallHigh / step + 1e-9);
    QString format = QStringLiteral("HH:mm");
    if (width > 86400)
        format = QStringLiteral("yyyy-MM-dd HH:mm");
    else if (step < 1)
        format = QStringLiteral("HH:mm:ss.zzz");
    else if (step < 60)
        format = QStringLiteral("HH:mm:ss");
    AxisTicks ticks;
    ticks.step = step;
    ticks.low = roundOut ? first * step - offset - start : span.low;
    ticks.high = roundOut ? last * step - offset - start : span.high;
    for (double k = first; k <= last; ++k) {
        const double seconds = k * step - offset - start;
        ticks.values << seconds;
        const double wallMs = std::round((start + seconds) * 1000);
        ticks.labels
            << QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(wallMs)).toString(format);
    }
    return ticks;
}

QString axisChoiceText(const AxisChoice& choice)
{
    switch (choice.kind) {
    case AxisChoice::Kind::Automatic:
        return QString();
    case AxisChoice::Kind::Axis:
        return QString::number(choice.axis + 1);
    case AxisChoice::Kind::Log:
        return QStringLiteral("log");
    }
    return QString();
}

AxisChoice axisChoiceFrom(const QString& text)
{
    if (text.compare(QLatin1String("log"), Qt::CaseInsensitive) == 0)
        return { AxisChoice::Kind::Log, 0 };
    bool number = false;
    const int axis = text.toInt(&number);
    if (number && axis >= 1 && axis <= MostValueAxes)
        return { AxisChoice::Kind::Axis, axis - 1 };
    return {};
}

QString axisChoiceKey(const QString& name)
{
    QString key = QStringLiteral("Axis_");
    for (const char c : name.toUtf8()) {
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')
            key += QLatin1Char(c);
        else
            key += u'%'
                + QString::number(static_cast<unsigned char>(c), 16)
                      .rightJustified(2, u'0')
                      .toUpper();
    }
    return key;
}
