#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// The units the instrument's readouts come in, read as SI base units: "mV" is volts times
// 1e-3. Shared by the log plot's axes and ostrel's number columns.

struct SiPrefix
{
    int exponent;
    const char16_t* text;
};
inline constexpr SiPrefix SiPrefixes[] = { { -12, u"p" }, { -9, u"n" }, { -6, u"u" }, { -3, u"m" },
    { 0, u"" }, { 3, u"k" }, { 6, u"M" }, { 9, u"G" } };
inline constexpr int LowestSiExponent = -12;
inline constexpr int HighestSiExponent = 9;

// A unit split into its base and the factor to it. Only units that take SI prefixes are
// split, so "deg", "dB" or "min" stay whole and their values unscaled.
struct UnitScale
{
    QString base; // "V", "deg", or empty for bare numbers
    double factor = 1; // a value times this is in `base`
    bool prefixed = false; // the base takes SI prefixes
};
UnitScale unitScale(const QString& unit);

// A readout as the instrument shows it ("1.0723mV", "-12.5 deg", "42"): its number and the
// unit after it; nullopt when it does not start with a number or the rest is no unit.
struct Quantity
{
    double value = 0;
    QString unit;
};
std::optional<Quantity> readQuantity(const QByteArray& text);
