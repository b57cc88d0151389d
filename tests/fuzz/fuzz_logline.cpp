// Any body: folding keeps the length, turns exactly the first three CR into TAB, the
// fourth CR and the first four LF into spaces, and touches nothing else; the log line
// carries the folded body unchanged at its end.
#include "commands/LogLine.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QByteArray folded = foldLineBreaks(body);
    if (folded.size() != body.size())
        std::abort();

    int crSeen = 0;
    int lfSeen = 0;
    for (qsizetype i = 0; i < body.size(); ++i) {
        char expected = body[i];
        if (body[i] == '\r') {
            expected = crSeen < 3 ? '\t' : crSeen == 3 ? ' ' : '\r';
            ++crSeen;
        } else if (body[i] == '\n') {
            expected = lfSeen < 4 ? ' ' : '\n';
            ++lfSeen;
        }
        if (folded[i] != expected)
            std::abort();
    }

    qint32 point = 0;
    quint32 elapsedMs = 0;
    if (size >= 8) {
        std::memcpy(&point, data, sizeof point);
        std::memcpy(&elapsedMs, data + 4, sizeof elapsedMs);
    }
    const QByteArray line = logLine(point, elapsedMs, folded, u',');
    const QByteArray head = QByteArray::number(point) + '\t';
    if (!line.startsWith(head) || !line.endsWith(folded)
        || line.size() < head.size() + 2 + folded.size())
        std::abort();
    return 0;
}
