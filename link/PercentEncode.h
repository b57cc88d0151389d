#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// RFC 3986 percent-encoding of the text's UTF-8 bytes: A-Z a-z 0-9 - . _ ~ stay, every
// other byte becomes "%" and two upper-case hexadecimal digits.
QByteArray percentEncode(const QString& text);
// The same, appended to `out`. The UTF-8 copy it makes on the way is overwritten before it
// is freed, since the text may be a password.
void appendPercentEncoded(QByteArray& out, QStringView text);
// The most bytes the encoding of `text` can take: 3 UTF-8 bytes per UTF-16 unit at most,
// each written as 3 characters.
qsizetype percentEncodedSizeBound(QStringView text);

// Overwrites the bytes when `bytes` is their only holder, then empties it. For buffers that
// held a password: freed memory keeps what was in it.
void wipeBytes(QByteArray& bytes);
