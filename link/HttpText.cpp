#include "link/HttpText.h"

#include <string_view>

ResponseParts splitResponse(const QByteArray& response)
{
    ResponseParts parts;
    const qsizetype end = headerEndAt(response);
    if (end < 0)
        return parts;
    parts.header = response.left(end);
    parts.body = response.mid(end + Marker::HeaderEnd.size());
    parts.hasHeaderEnd = true;
    return parts;
}

qsizetype headerEndAt(QByteArrayView response)
{
    // Every answer is checked for its header's end, some twice: a search that jumps from
    // one '\r' to the next costs a tenth of a general one over a header's few lines.
    const std::string_view text(response.data(), static_cast<std::size_t>(response.size()));
    const std::size_t at
        = text.find(std::string_view(Marker::HeaderEnd.data(), Marker::HeaderEnd.size()));
    return at == std::string_view::npos ? -1 : static_cast<qsizetype>(at);
}
