#pragma once

#include <QByteArray>
#include <cstdint>

// The bodies that the fault modes put in place of, or make of, a normal answer. Pure
// functions; the same arguments give the same bytes.
namespace SimFaultPayloads {

// Exactly mebibytes MiB of numbered text lines, the last one cut off.
QByteArray largeBody(int mebibytes);

// size bytes that are no HTTP (NUL first, then high bytes and stray line ends), drawn from
// seed.
QByteArray garbage(int size, std::uint64_t seed);

// The JPEG with its headers and end marker kept and the entropy-coded data scrambled, so
// that it decodes to a wrong picture or fails part way. Unchanged when it has no scan.
QByteArray scrambleScan(QByteArray jpeg);

// The JPEG with its first Huffman table given an index no decoder accepts: a hard error at
// the header. Unchanged when it has no such table.
QByteArray breakHuffmanTable(QByteArray jpeg);

} // namespace SimFaultPayloads
