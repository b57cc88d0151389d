/*
 * Tests the raw bytes of an answer, names the first thing wrong with it, and words that for the
 * user. The checks that take a whole answer run httpFault first, so what follows may rely on a
 * status line and a header end; the overloads that take split parts leave that step to the caller.
 * Separately, serverFailure searches the header lines of a 5xx answer for the server's own report.
 * Nothing is kept between calls: each result follows from the arguments.
 */
#include "commands/AnswerCheck.h"

#include "commands/JpegDecode.h"
#include "link/HttpText.h"

#include <QByteArrayView>
#include <QList>

namespace AnswerCheck {

namespace {

    bool isDigit(char c) { return c >= '0' && c <= '9'; }

    // "HTTP/" digit "." digit " " three digits, at the very start.
    bool startsWithStatusLine(QByteArrayView answer)
    {
        // The size test comes first because the fixed indexes below reach up to 11, the last of
        // these twelve bytes.
        constexpr qsizetype length = 12; // "HTTP/1.0 200"
        if (answer.size() < length || !answer.startsWith("HTTP/"))
            return false;
        return isDigit(answer[5]) && answer[6] == '.' && isDigit(answer[7]) && answer[8] == ' '
            && isDigit(answer[9]) && isDigit(answer[10]) && isDigit(answer[11]);
    }

    // The value of a header line named `name` in the header (up to the blank line), trimmed
    // and cut to MaxServerHeaderValue, control bytes as spaces; nullopt when there is none.
    std::optional<QByteArray> headerValue(QByteArrayView header, QByteArrayView name)
    {
        qsizetype at = 0;
        while (at < header.size()) {
            qsizetype end = header.indexOf('\n', at);
            if (end < 0)
                end = header.size();
            QByteArrayView line = header.sliced(at, end - at);
            at = end + 1;
            // The length test guards the index after it: for a 14-byte name, line[14] needs a line
            // of at least 15 bytes. Asking for the colon right there keeps a longer header name
            // that merely begins with this one from matching.
            if (line.size() <= name.size() || line[name.size()] != ':'
                || line.first(name.size()).compare(name, Qt::CaseInsensitive) != 0)
                continue;
            QByteArray value = line.sliced(name.size() + 1).trimmed().toByteArray();
            value.truncate(MaxServerHeaderValue);
            // The cast matters where char is signed: a byte such as 0xC3 would be negative, count
            // as below 0x20 and be blanked, breaking text that is later decoded as UTF-8.
            for (char& c : value)
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                    c = ' ';
            return value;
        }
        return std::nullopt;
    }

} // namespace

Fault httpFault(const QByteArray& answer)
{
    if (answer.isEmpty())
        return Fault::NoAnswer;
    if (!startsWithStatusLine(answer))
        return Fault::NotHttp;
    // Passing this test promises a header end that is not negative, which pictureHeaderFault uses
    // as a length without testing it again.
    if (headerEndAt(answer) < 0)
        return Fault::HeaderCut;
    return Fault::None;
}

// Walks the page with the same cuts as parseChannels, which never fails and would hand back empty
// or misplaced texts where a marker is missing.
Fault channelPageFault(const QByteArray& answer)
{
    if (const Fault fault = httpFault(answer); fault != Fault::None)
        return fault;
    QByteArrayView rest(answer);
    qsizetype at = rest.indexOf("<tbody>");
    if (at < 0)
        return Fault::NoChannels;
    // Cutting one byte past the start of the match is enough: what is left of the marker can no
    // longer match it.
    rest = rest.sliced(at + 1);
    for (int element = 0; element < 8; ++element) {
        at = rest.indexOf("<h1");
        if (at < 0)
            return Fault::NoChannels;
        rest = rest.sliced(at + 1);
        at = rest.indexOf('>');
        if (at < 0)
            return Fault::NoChannels;
        rest = rest.sliced(at + 1);
        // The element's text ends at the next tag.
        if (rest.indexOf('<') < 0)
            return Fault::NoChannels;
    }
    return Fault::None;
}

Fault pictureHeaderFault(const QByteArray& answer)
{
    if (const Fault fault = httpFault(answer); fault != Fault::None)
        return fault;
    // The header where it lies: a speed test checks every picture, and a copy of each would
    // cost more than the check.
    if (!QByteArrayView(answer).first(headerEndAt(answer)).contains(Marker::ImageJpeg))
        return Fault::NotJpeg;
    return Fault::None;
}

Fault pictureFault(const QByteArray& answer)
{
    if (const Fault fault = httpFault(answer); fault != Fault::None)
        return fault;
    return pictureFault(splitResponse(answer));
}

Fault pictureFault(const ResponseParts& parts)
{
    if (!parts.header.contains(Marker::ImageJpeg))
        return Fault::NotJpeg;
    // The header test comes first, so a body not announced as image/jpeg is never decoded.
    return decodesAsWholeJpeg(parts.body) ? Fault::None : Fault::NotWholeJpeg;
}

Fault readingFault(const QByteArray& answer)
{
    if (const Fault fault = httpFault(answer); fault != Fault::None)
        return fault;
    return readingFault(splitResponse(answer));
}

Fault readingFault(const ResponseParts& parts)
{
    const QByteArray& body = parts.body;
    if (body.contains('\0'))
        return Fault::NotAReading;
    // An empty body splits into one empty line, which passes the count and fails at the end for
    // want of text. Two lines that each end in LF give three pieces, the last one empty and
    // dropped.
    QList<QByteArray> lines = body.split('\n');
    // A body that ends with its line break has no line after it.
    if (lines.size() > 1 && lines.back().isEmpty())
        lines.removeLast();
    if (lines.size() > MaxReadingLines)
        return Fault::NotAReading;
    bool anyText = false;
    for (QByteArray& line : lines) {
        // The CR belongs to the line break, so it goes before the length is measured: 256 bytes
        // and a CR LF still pass.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.size() > MaxReadingLineBytes)
            return Fault::NotAReading;
        anyText = anyText || !line.trimmed().isEmpty();
    }
    return anyText ? Fault::None : Fault::NotAReading;
}

QString faultText(Fault fault, const QString& where)
{
    switch (fault) {
    // None goes on to the empty string below. With no default label, a compiler can warn when a
    // new Fault has no text.
    case Fault::None:
        break;
    case Fault::NoAnswer:
        return QStringLiteral("No answer from %1: it closed the connection without sending a byte.")
            .arg(where);
    case Fault::NotHttp:
        return QStringLiteral("The answer from %1 is not HTTP.").arg(where);
    case Fault::HeaderCut:
        return QStringLiteral(
            "The answer from %1 is not a whole HTTP response: its header never ends.")
            .arg(where);
    case Fault::NoChannels:
        return QStringLiteral("The page from %1 holds no channel readouts (a <tbody> with eight "
                              "<h1> elements).")
            .arg(where);
    case Fault::NotJpeg:
        return QStringLiteral("The instrument sent no picture. The answer from %1 is not "
                              "image/jpeg.")
            .arg(where);
    case Fault::NotWholeJpeg:
        return QStringLiteral("The picture from %1 is not a whole JPEG.").arg(where);
    case Fault::NotAReading:
        return QStringLiteral("The answer from %1 is no reading: a reading is 1 to %2 lines of "
                              "text of at most %3 bytes each.")
            .arg(where)
            .arg(MaxReadingLines)
            .arg(MaxReadingLineBytes);
    }
    return {};
}

bool errorStatus(const QByteArray& answer)
{
    // The status line test also proves that index 9, the first digit of the status code, exists.
    return startsWithStatusLine(answer) && (answer[9] == '4' || answer[9] == '5');
}

// The headers are tried in the order down, held, refused, and the first one present decides the
// kind.
std::optional<ServerFailure> serverFailure(const QByteArray& answer, const QString& where)
{
    using Kind = ServerFailure::Kind;
    // Only a 5xx status line carries them: a page of the instrument never starts so.
    if (!startsWithStatusLine(answer) || answer[9] != '5')
        return std::nullopt;
    const qsizetype end = headerEndAt(answer);
    // A header that never ends is searched to the end of the answer, so a report cut short still
    // counts if its line arrived.
    const QByteArrayView header = QByteArrayView(answer).first(end < 0 ? answer.size() : end);
    if (const std::optional<QByteArray> down = headerValue(header, DownHeader)) {
        // The 6 sliced off below is the length of this prefix with its space. A value without the
        // prefix counts as the server stopping.
        if (down->startsWith("since "))
            return ServerFailure { Kind::Down,
                QStringLiteral("The instrument behind the server at %1 is down since %2.")
                    .arg(where, QString::fromLatin1(down->sliced(6))) };
        return ServerFailure { Kind::Stopping,
            QStringLiteral("The server at %1 is stopping: the instrument behind it was not asked.")
                .arg(where) };
    }
    // One arg call with both texts replaces the markers in a single pass, so a "%2" inside the
    // first text stays as it is.
    if (const std::optional<QByteArray> held = headerValue(header, HeldHeader))
        return ServerFailure { Kind::Held,
            QStringLiteral("The panel of the instrument behind the server at %1 is held %2: "
                           "nothing was sent.")
                .arg(where, QString::fromUtf8(*held)) };
    if (const std::optional<QByteArray> refused = headerValue(header, RefusedHeader)) {
        // The busy header counts by its presence, whatever its value, and is looked for only
        // beside a refused header.
        const bool busy = headerValue(header, BusyHeader).has_value();
        return ServerFailure { busy ? Kind::StayedBusy : Kind::Refused,
            QStringLiteral("The instrument behind the server at %1 did not do it: %2")
                .arg(where, QString::fromUtf8(*refused)) };
    }
    return std::nullopt;
}

std::optional<QString> serverFailureText(const QByteArray& answer, const QString& where)
{
    std::optional<ServerFailure> failure = serverFailure(answer, where);
    if (!failure)
        return std::nullopt;
    return std::move(failure->text);
}

} // namespace AnswerCheck
