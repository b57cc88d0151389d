#include "link/HttpText.h"

ResponseParts splitResponse(const QByteArray& response)
{
    ResponseParts parts;
    const qsizetype end = response.indexOf(Marker::HeaderEnd);
    if (end < 0)
        return parts;
    parts.header = response.left(end);
    parts.body = response.mid(end + Marker::HeaderEnd.size());
    parts.hasHeaderEnd = true;
    return parts;
}
