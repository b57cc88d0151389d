#include "commands/Units.h"

#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>

namespace {

// Units a lock-in's readings come in that take SI prefixes. "m" (metres) is left out: a
// lone "m" would read as a prefix without a unit.
bool takesPrefixes(QStringView base)
{
    static const QStringList units = { QStringLiteral("V"), QStringLiteral("A"),
        QStringLiteral("Hz"), QStringLiteral("s"), QStringLiteral("W"), QStringLiteral("S"),
        QStringLiteral("F"), QStringLiteral("Ohm"), QString(QChar(0x03a9)) };
    return units.contains(base);
}

// The exponent of a prefix written in front of a unit; the micro sign has three spellings.
std::optional<int> prefixExponent(QChar c)
{
    if (c == u'\u00b5' || c == u'\u03bc')
        return -6;
    for (const SiPrefix& p : SiPrefixes)
        if (p.exponent != 0 && c == QChar(p.text[0]))
            return p.exponent;
    return std::nullopt;
}

} // namespace

UnitScale unitScale(const QString& unit)
{
    if (takesPrefixes(unit))
        return { unit, 1, true };
    if (unit.size() > 1 && takesPrefixes(QStringView(unit).mid(1)))
        if (const std::optional<int> exponent = prefixExponent(unit.front()))
            return { unit.mid(1), std::pow(10.0, *exponent), true };
    return { unit, 1, false };
}

std::optional<Quantity> readQuantity(const QByteArray& text)
{
    // A number with a point, then a unit of letters (the micro and ohm signs and a degree
    // sign among them) or "%"; nothing else.
    static const QRegularExpression form(QStringLiteral(
        "^\\s*([-+]?(?:\\d+\\.?\\d*|\\.\\d+)(?:[eE][-+]?\\d+)?)\\s*([A-Za-z\\x{00b5}\\x{03bc}"
        "\\x{03a9}\\x{00b0}%]*)\\s*$"));
    const QRegularExpressionMatch match = form.match(QString::fromUtf8(text));
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = QLocale::c().toDouble(match.captured(1), &ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return Quantity { value, match.captured(2) };
}
