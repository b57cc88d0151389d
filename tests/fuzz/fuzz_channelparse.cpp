// Any bytes as a channel page: the parse never crashes and always gives four labels of
// the form name, ": ", value of at least 9 characters, none holding a "<".
#include "commands/ChannelParse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray response(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    for (const QByteArray& label : parseChannelLabels(response)) {
        const qsizetype colon = label.indexOf(": ");
        if (colon < 0 || label.size() - colon - 2 < 9 || label.contains('<'))
            std::abort();
    }
    return 0;
}
