#pragma once

#include <QChar>
#include <QString>
#include <QStringView>
#include <optional>

// The general number format with `precision` significant digits: fixed notation for
// decimal exponents from -3 to precision, scientific ("1E-5", "1E6") otherwise, no
// trailing zeros, `decimalSeparator` between integer and fraction digits. The value is
// rounded half away from zero on its exact binary value; `precision` is taken within 1..17.
// 0 and -0 give "0"; not-a-number and infinities give "NAN", "INF" and "-INF".
QString formatGeneral(double value, int precision, QChar decimalSeparator);

// The user's decimal separator (from the system locale).
QChar userDecimalSeparator();

// Parses a decimal number written with `decimalSeparator` (blanks around allowed, an
// optional sign and exponent, ASCII digits only). nullopt when the text is not a number or
// lies outside the range of a double.
std::optional<double> parseDecimal(QStringView text, QChar decimalSeparator);
