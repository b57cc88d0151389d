// Splitting any response at its first blank line loses, adds and moves no byte.
#include "link/HttpText.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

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
    return 0;
}
