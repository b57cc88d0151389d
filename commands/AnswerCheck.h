#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

struct ResponseParts;

// What a script tool requires of an answer before it counts. The windows keep their lenient
// rules (any answer without "no_authentication" counts there); a program run from a script
// must not report success for silence, junk or a picture that is no picture, so it refuses
// an answer unless it is a complete HTTP response holding what the command relies on. Plain
// functions of the answer's bytes, so every program that drives the instrument without a
// window can share them.
namespace AnswerCheck {

enum class Fault {
    None,
    NoAnswer, // not a byte came
    NotHttp, // no status line ("HTTP/1.0 200 OK")
    HeaderCut, // a status line, but the header never ends
    NoChannels, // no <tbody> with eight <h1> elements after it
    NotJpeg, // the header does not say image/jpeg
    NotWholeJpeg, // said to be a JPEG, but it does not decode whole
    NotAReading, // no few short lines of text
};

// A reading is at most this many lines of at most this many bytes each.
inline constexpr int MaxReadingLines = 32;
inline constexpr int MaxReadingLineBytes = 256;

// A complete HTTP response: a status line, then header lines up to the blank line.
Fault httpFault(const QByteArray& answer);
// The channel page: a complete response whose <tbody> is followed by eight <h1> elements,
// each with its text ended by a tag, as the channel readouts are read from it.
Fault channelPageFault(const QByteArray& answer);
// The display picture without its decode: a complete response that says image/jpeg.
Fault pictureHeaderFault(const QByteArray& answer);
// The display picture: as pictureHeaderFault, and its body decodes whole as a JPEG.
Fault pictureFault(const QByteArray& answer);
// The same of an answer already split once and found whole (httpFault gave Fault::None).
Fault pictureFault(const ResponseParts& parts);
// A reading: a complete response whose body is one to MaxReadingLines lines (LF or CR LF)
// of at most MaxReadingLineBytes bytes, without a NUL byte, and not all blank.
Fault readingFault(const QByteArray& answer);
// The same of an answer already split once and found whole (httpFault gave Fault::None).
Fault readingFault(const ResponseParts& parts);

// What a user reads for a fault of an answer from `where` ("127.0.0.1:80"); empty for None.
QString faultText(Fault fault, const QString& where);

// The headers with which ostreld, the server in front of an instrument, says that it could
// not ask the instrument. "X-Ostreld-Down: since 2027-01-02T00:34:21.000+00:00" (or
// "stopping") comes with 503 while the instrument behind it cannot be reached;
// "X-Ostreld-Refused: why" with 502 when the instrument answered but did not do it.
// "X-Ostreld-Busy: stayed" beside the refused header says the instrument stayed busy after a
// key. "X-Ostreld-Held: by USER from ADDRESS since TIME" comes with 503 when another control
// user holds the panel: the key or value was not sent.
inline constexpr QByteArrayView DownHeader { "X-Ostreld-Down" };
inline constexpr QByteArrayView RefusedHeader { "X-Ostreld-Refused" };
inline constexpr QByteArrayView BusyHeader { "X-Ostreld-Busy" };
inline constexpr QByteArrayView HeldHeader { "X-Ostreld-Held" };
// The longest header value read from such an answer.
inline constexpr qsizetype MaxServerHeaderValue = 200;

// Whether a whole answer's status line is 4xx or 5xx.
bool errorStatus(const QByteArray& answer);

// For such an answer from the server at `where`: what a user reads for it. Never a reading,
// a page or a picture: a strict client reports it as a link failure. nullopt for any other
// answer, the instrument's own included.
std::optional<QString> serverFailureText(const QByteArray& answer, const QString& where);

// The same with what kind of failure it is, for a client that tells them apart.
struct ServerFailure
{
    enum class Kind {
        Down, // the instrument behind the server cannot be reached
        Stopping, // the server stops
        Refused, // the instrument answered but did not do it
        StayedBusy, // the instrument stayed busy after a key
        Held, // another control user holds the panel: nothing was sent
    };
    Kind kind = Kind::Down;
    QString text;
};
std::optional<ServerFailure> serverFailure(const QByteArray& answer, const QString& where);

} // namespace AnswerCheck
