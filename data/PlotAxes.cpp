#include "data/PlotAxes.h"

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
