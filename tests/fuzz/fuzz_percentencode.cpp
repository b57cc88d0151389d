// Any text: the encoded form holds only unreserved characters and "%" with two upper-case
// hexadecimal digits, unreserved bytes stay as they are, and decoding gives back exactly the
// text's UTF-8 bytes, so no user name or password can add a parameter to the login target.
#include "link/PercentEncode.h"

#include <cstdint>
#include <cstdlib>

namespace {

bool unreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
        || c == '.' || c == '_' || c == '~';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1; // lower case is not what we send
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Both ways a text can come from bytes: UTF-8 (typed text) and UTF-16 (any QString,
    // lone surrogates included).
    QString texts[2] = {
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)),
        QString(reinterpret_cast<const QChar*>(data), static_cast<qsizetype>(size / 2)),
    };
    for (const QString& text : texts) {
        const QByteArray utf8 = text.toUtf8();
        const QByteArray encoded = percentEncode(text);
        QByteArray decoded;
        for (qsizetype i = 0; i < encoded.size(); ++i) {
            const char c = encoded[i];
            if (unreserved(c)) {
                decoded += c;
                continue;
            }
            if (c != '%' || i + 2 >= encoded.size() || hexValue(encoded[i + 1]) < 0
                || hexValue(encoded[i + 2]) < 0)
                std::abort();
            const char byte
                = static_cast<char>(hexValue(encoded[i + 1]) * 16 + hexValue(encoded[i + 2]));
            if (unreserved(byte))
                std::abort(); // an unreserved byte must go out as itself
            decoded += byte;
            i += 2;
        }
        if (decoded != utf8)
            std::abort();
    }
    return 0;
}
