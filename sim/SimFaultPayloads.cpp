/*
 * Builds the bytes behind several faults: filler text, repeatable noise and two kinds of damaged
 * JPEG. The JPEG functions walk the header segments to their target and overwrite bytes in a copy,
 * so the length never changes, and a picture without that segment comes back as it was.
 */
#include "sim/SimFaultPayloads.h"

namespace {

// Needs i + 1 inside the array. The casts stop bytes from 0x80 up turning negative where char is
// signed.
int be16(const QByteArray& b, qsizetype i)
{
    return (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
}

// Index of the first marker of the given kind in the JPEG's header segments, or -1.
qsizetype findSegment(const QByteArray& jpeg, unsigned char marker)
{
    qsizetype i = 2; // after SOI
    // Four readable bytes cover the marker and its length field, which callers rely on too.
    while (i + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[i]) == 0xFF) {
        if (static_cast<unsigned char>(jpeg[i + 1]) == marker)
            return i;
        if (static_cast<unsigned char>(jpeg[i + 1]) == 0xDA)
            return -1; // the scan starts; no more header segments
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16 is
        // followed by one at 20.
        i += 2 + be16(jpeg, i + 2);
    }
    return -1;
}

} // namespace

namespace SimFaultPayloads {

QByteArray largeBody(int mebibytes)
{
    const qsizetype size = qsizetype(mebibytes) * 1024 * 1024;
    QByteArray body;
    body.reserve(size);
    for (qint64 n = 0; body.size() < size; ++n) {
        QByteArray line = "line " + QByteArray::number(n).rightJustified(10, '0')
            + " of a very large body from the simulated instrument ........\r\n";
        body += line;
    }
    // Whole lines overshoot the size, so the last one is cut.
    body.truncate(size);
    return body;
}

QByteArray garbage(int size, std::uint64_t seed)
{
    QByteArray out(size, '\0');
    // Seed 0 starts from 1, as the shifts below would never leave zero. Equal seeds give equal
    // bytes.
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    // Starting at 1 leaves the first byte zero, so the output cannot begin like an HTTP status
    // line.
    for (qsizetype i = 1; i < out.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x & 0xFF);
    }
    return out;
}

QByteArray scrambleScan(QByteArray jpeg)
{
    const qsizetype sos = findSegment(jpeg, 0xDA);
    if (sos < 0)
        return jpeg;
    const qsizetype from = sos + 2 + be16(jpeg, sos + 2);
    // Starts one byte into the scan data and spares the last two bytes.
    for (qsizetype i = from + 1; i + 2 < jpeg.size(); ++i) {
        const auto prev = static_cast<unsigned char>(jpeg[i - 1]);
        const auto b = static_cast<unsigned char>(jpeg[i]);
        const auto scrambled = static_cast<unsigned char>(b ^ 0x55);
        // Never make or break a 0xFF: the markers, and the end marker above all, stay put.
        if (prev != 0xFF && b != 0xFF && scrambled != 0xFF)
            jpeg[i] = static_cast<char>(scrambled);
    }
    return jpeg;
}

QByteArray breakHuffmanTable(QByteArray jpeg)
{
    const qsizetype dht = findSegment(jpeg, 0xC4);
    if (dht >= 0 && dht + 4 < jpeg.size())
        jpeg[dht + 4] = static_cast<char>(0x1F);
    return jpeg;
}

} // namespace SimFaultPayloads
