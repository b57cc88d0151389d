// Splitting any response at its first blank line loses, adds and moves no byte, and every
// marker is found exactly where a plain byte-by-byte search finds it (NUL and high bytes
// included).
#include "link/HttpText.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

bool plainSearch(const QByteArray& haystack, QByteArrayView marker)
{
    return std::search(haystack.begin(), haystack.end(), marker.begin(), marker.end())
        != haystack.end();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray response(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const ResponseParts parts = splitResponse(response);
    if (parts.hasHeaderEnd) {
        if (parts.header + Marker::HeaderEnd.toByteArray() + parts.body != response)
            std::abort();
        if (parts.header.contains(Marker::HeaderEnd))
            std::abort();
    } else if (response.contains(Marker::HeaderEnd) || !parts.header.isEmpty()
        || !parts.body.isEmpty()) {
        std::abort();
    }
    for (QByteArrayView marker : { Marker::NoAuthentication, Marker::Busy, Marker::HeaderEnd,
             Marker::ImageJpeg, Marker::NotFound }) {
        if (response.contains(marker) != plainSearch(response, marker))
            std::abort();
        if (parts.body.contains(marker) != plainSearch(parts.body, marker))
            std::abort();
    }
    return 0;
}
