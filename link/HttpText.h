#pragma once

#include <QByteArray>
#include <QByteArrayView>

// Marker texts that callers search responses for (case-sensitive, byte-exact).
namespace Marker {
inline constexpr QByteArrayView NoAuthentication { "no_authentication" };
inline constexpr QByteArrayView Busy { "busy" };
inline constexpr QByteArrayView HeaderEnd { "\r\n\r\n" };
inline constexpr QByteArrayView ImageJpeg { "image/jpeg" };
inline constexpr QByteArrayView NotFound { "was not found" };
}

// A response split at its first "\r\n\r\n". Without one there is no header part and no
// body (hasHeaderEnd false): the instrument sends one in every complete response.
struct ResponseParts
{
    QByteArray header; // status line and header lines, without the blank line
    QByteArray body; // everything after the blank line
    bool hasHeaderEnd = false;
};

ResponseParts splitResponse(const QByteArray& response);

// Where the first "\r\n\r\n" starts, or -1.
qsizetype headerEndAt(QByteArrayView response);
