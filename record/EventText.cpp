/*
 * Turns instrument readings and key presses into ASS subtitle packets and back, and separately
 * finds a JPEG's pixel size from its header bytes. eventPacket escapes the text through assText
 * and puts it behind eight comma-ended fields; parseEvent splits those off again and undoes the
 * escapes through plainText. subtitleHeader supplies the styles that the packets refer to by name.
 * The functions share no state, and the parsers answer nullopt for input they can't accept.
 */
#include "record/EventText.h"

#include <QList>

namespace {

// These names must match the Style lines in subtitleHeader; parseEvent also uses them to tell the
// kinds apart.
constexpr const char* ReadingStyle = "Reading";
constexpr const char* KeyStyle = "Key";
constexpr const char* KeyPrefix = "Key ";

// The text in ASS's form, in UTF-8 (the instrument's bytes read as Latin-1).
QByteArray assText(const QByteArray& latin1)
{
    const QByteArray utf8 = QString::fromLatin1(latin1).toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 8);
    // Going byte by byte is sound in UTF-8: bytes of a multi-byte character are all 0x80 or above,
    // so none can look like a brace, backslash or line break.
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        if (c == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n')
            continue; // CR LF is one line break
        // A lone CR, a lone LF and a CR LF pair all become \N, which plainText reads back as LF,
        // so the original kind of line break is not kept.
        if (c == '\r' || c == '\n')
            out += "\\N";
        else if (c == '\\' || c == '{' || c == '}')
            out += '\\' + QByteArray(1, c);
        else
            out += c;
    }
    return out;
}

// assText's text back; nullopt for an escape it does not write.
std::optional<QByteArray> plainText(const QByteArray& ass)
{
    QByteArray utf8;
    utf8.reserve(ass.size());
    for (qsizetype i = 0; i < ass.size(); ++i) {
        const char c = ass[i];
        if (c != '\\') {
            utf8 += c;
            continue;
        }
        // Steps on to the escaped character; a backslash at the very end has none.
        if (++i == ass.size())
            return std::nullopt;
        const char e = ass[i];
        if (e == 'N')
            utf8 += '\n';
        else if (e == '\\' || e == '{' || e == '}')
            utf8 += e;
        else
            return std::nullopt;
    }
    // Malformed UTF-8 decodes to U+FFFD, so the range check below rejects it too. Without that
    // check toLatin1 would silently replace what doesn't fit in one byte.
    const QString text = QString::fromUtf8(utf8);
    for (const QChar c : text)
        if (c.unicode() > 0xff)
            return std::nullopt;
    return text.toLatin1();
}

} // namespace

QByteArray subtitleHeader()
{
    // The script's own size is a plain 640 by 480; players scale it to the picture.
    return "[Script Info]\n"
           "ScriptType: v4.00+\n"
           "PlayResX: 640\n"
           "PlayResY: 480\n"
           "WrapStyle: 0\n"
           "\n"
           "[V4+ Styles]\n"
           "Format: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, OutlineColour, "
           "BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, Angle, "
           "BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\n"
           "Style: Reading,DejaVu Sans Mono,18,&H00FFFFFF,&H00FFFFFF,&H00000000,&H80000000,"
           "0,0,0,0,100,100,0,0,3,2,0,2,10,10,10,1\n"
           "Style: Key,DejaVu Sans,18,&H0000FFFF,&H0000FFFF,&H00000000,&H80000000,"
           "-1,0,0,0,100,100,0,0,3,2,0,8,10,10,10,1\n"
           "\n"
           "[Events]\n"
           "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";
}

// A key event with text F1 and readOrder 7 gives "7,0,Key,,0,0,0,,Key F1". The packet holds no
// time, which is why parseEvent must be handed ms.
QByteArray eventPacket(qint64 readOrder, EventKind kind, const QByteArray& text)
{
    const bool key = kind == EventKind::Key;
    return QByteArray::number(readOrder) + ",0," + (key ? KeyStyle : ReadingStyle) + ",,0,0,0,,"
        + (key ? KeyPrefix : "") + assText(text);
}

std::optional<RecordedEvent> parseEvent(const QByteArray& packet, qint64 ms)
{
    // The text is what follows the eighth comma; a comma in it is its own.
    qsizetype at = 0;
    QList<QByteArray> fields;
    for (int i = 0; i < 8; ++i) {
        const qsizetype comma = packet.indexOf(',', at);
        if (comma < 0)
            return std::nullopt;
        fields << packet.mid(at, comma - at);
        at = comma + 1;
    }
    QByteArray ass = packet.mid(at);
    RecordedEvent event;
    event.ms = ms;
    // Field 2 is the style, after the read order and layer; the other fields are not checked.
    if (fields[2] == KeyStyle) {
        // The prefix holds nothing that assText escapes, so it can be stripped before unescaping.
        if (!ass.startsWith(KeyPrefix))
            return std::nullopt;
        ass.remove(0, qsizetype(qstrlen(KeyPrefix)));
        event.kind = EventKind::Key;
    } else if (fields[2] != ReadingStyle)
        return std::nullopt;
    const std::optional<QByteArray> text = plainText(ass);
    if (!text)
        return std::nullopt;
    event.text = *text;
    return event;
}

std::optional<QSize> jpegSize(const QByteArray& jpeg)
{
    // Plain char may be signed, in which case 0xff would compare as -1.
    const auto byte = [&](qsizetype i) { return static_cast<unsigned char>(jpeg[i]); };
    if (jpeg.size() < 4 || byte(0) != 0xff || byte(1) != 0xd8)
        return std::nullopt;
    qsizetype i = 2;
    // A marker and its length take four bytes. Each pass moves forward, and a segment reaching
    // past the end just ends the loop.
    while (i + 4 <= jpeg.size()) {
        if (byte(i) != 0xff)
            return std::nullopt;
        const unsigned char marker = byte(i + 1);
        if (marker == 0xff) {
            ++i; // fill byte
            continue;
        }
        // These markers stand alone, with no length after them.
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            i += 2;
            continue;
        }
        // The big-endian length counts its own two bytes but not the marker, so less than 2 is
        // invalid. With i at 2 and a length of 16, the next marker is at 20.
        const qsizetype length = (qsizetype(byte(i + 2)) << 8) | byte(i + 3);
        if (length < 2)
            return std::nullopt;
        // The three codes left out lie in the frame range but don't start a frame; 0xc4, for one,
        // defines Huffman tables.
        const bool frame = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8
            && marker != 0xcc;
        if (frame) {
            // Length, precision, height and width take 2 + 1 + 2 + 2 = 7 bytes after the marker,
            // hence both limits.
            if (i + 9 > jpeg.size() || length < 7)
                return std::nullopt;
            const int height = (byte(i + 5) << 8) | byte(i + 6);
            const int width = (byte(i + 7) << 8) | byte(i + 8);
            if (width == 0 || height == 0)
                return std::nullopt;
            return QSize(width, height);
        }
        if (marker == 0xda || marker == 0xd9)
            return std::nullopt; // the picture's data began before any frame header
        i += 2 + length;
    }
    return std::nullopt;
}
