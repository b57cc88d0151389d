#pragma once

#include <QByteArray>
#include <QString>

// RFC 3986 percent-encoding of the text's UTF-8 bytes: A-Z a-z 0-9 - . _ ~ stay, every
// other byte becomes "%" and two upper-case hexadecimal digits.
QByteArray percentEncode(const QString& text);
