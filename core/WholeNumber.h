#pragma once

#include <QString>
#include <QStringView>
#include <optional>

// The whole-number conversion shared by the settings file and the entry boxes:
// blanks (spaces or tabs) in front, then an optional sign and decimal digits within the signed
// 32-bit range; or blanks, then "$", "x", "X", "0x" or "0X" and hexadecimal digits that fit in 32
// bits, taken as a signed number ("$FFFFFFFF" is -1). No sign before hexadecimal. Anything else,
// the empty text and trailing blanks included, does not convert.
std::optional<qint32> toWholeNumber(QStringView text);

// As toWholeNumber, but throws ConversionError("'<text>' is not a valid integer value").
qint32 StrToInt(const QString& text);
