/*
 * Percent-encodes text through a temporary UTF-8 copy and overwrites that copy before its memory
 * is freed.
 */
#include "link/PercentEncode.h"

#include <cstring>

namespace {

bool unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_' || c == '~';
}

} // namespace

QByteArray percentEncode(const QString& text)
{
    QByteArray out;
    appendPercentEncoded(out, text);
    return out;
}

// "€" is one UTF-16 unit but three UTF-8 bytes, so it takes nine characters: "%E2%82%AC".
qsizetype percentEncodedSizeBound(QStringView text) { return text.size() * 9; }

void appendPercentEncoded(QByteArray& out, QStringView text)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray utf8 = text.toUtf8();
    // Room for every byte escaped, so no append reallocates and leaves a partial copy in freed
    // memory.
    out.reserve(out.size() + utf8.size() * 3);
    for (const char c : std::as_const(utf8)) {
        if (unreserved(c)) {
            out.append(c);
        } else {
            // Where char is signed, 0xE9 would be negative and index outside hex; unsigned it
            // gives "%E9".
            const auto byte = static_cast<unsigned char>(c);
            const char escape[3] = { '%', hex[byte >> 4], hex[byte & 0x0F] };
            out.append(escape, 3);
        }
    }
    wipeBytes(utf8);
}

void wipeBytes(QByteArray& bytes)
{
    // A shared buffer would be copied by data(), and the copy wiped instead: leave it to
    // its last holder.
    if (bytes.isDetached() && !bytes.isEmpty())
        ::explicit_bzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}
