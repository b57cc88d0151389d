/*
 * Sends requests over an InstrumentLink, turns the answers into typed results, and prepares the
 * text of values without sending it. The fetch functions report the refusal page as a flag or
 * kind, and leave logging in to the caller. A script's number is written out as digits, gets a
 * point if it would be a key code, and ends in scriptValueText, which applies the rules of form,
 * length and key codes.
 */
#include "commands/Commands.h"

#include "commands/KeyCodes.h"
#include "commands/LogLine.h"
#include "core/Clock.h"
#include "link/HttpText.h"
#include "link/InstrumentLink.h"
#include "link/Targets.h"

#include <QRegularExpression>
#include <array>
#include <charconv>
#include <chrono>
#include <cmath>

QByteArray requestScreen(InstrumentLink& link) { return link.HandleConnection(Targets::Screen); }

ScreenAnswer fetchScreen(InstrumentLink& link)
{
    const QByteArray answer = requestScreen(link);
    ResponseParts parts = splitResponse(answer);
    // The JPEG marker is sought in the header alone, since a body could hold the same letters.
    // Moving the body out leaves the header readable.
    return { std::move(parts.body), parts.header.contains(Marker::ImageJpeg),
        answer.contains(Marker::NoAuthentication) };
}

ChannelPage fetchChannelPage(InstrumentLink& link)
{
    ChannelPage page;
    page.page = link.HandleConnection(Targets::ChannelPage);
    page.notLoggedIn = page.page.contains(Marker::NoAuthentication);
    return page;
}

DataFileAnswer fetchDataFile(InstrumentLink& link, const QByteArray& target, LastAnswer last)
{
    QByteArray answer = link.HandleConnection(target);
    // Replaces the copy returned above with the link's own, so that the bytes can have a single
    // owner when the header is cut off. If they were still shared, the cut would detach and copy
    // the body.
    if (last == LastAnswer::HandedOver)
        answer = link.takeLastResponse();
    if (answer.contains(Marker::NoAuthentication))
        return { DataFileAnswer::Kind::NotLoggedIn, {} };
    const qsizetype end = headerEndAt(answer);
    if (end < 0)
        return { DataFileAnswer::Kind::Missing, {} };
    // The body where it lies: dropping the front of an answer no one else holds moves its
    // start and copies nothing.
    const qsizetype bodyAt = end + Marker::HeaderEnd.size();
    // An answer that ends with its header still counts as a file, one of no bytes.
    if (bodyAt >= answer.size())
        answer.clear();
    else
        answer.remove(0, bodyAt);
    if (answer.contains(Marker::NotFound))
        return { DataFileAnswer::Kind::Missing, {} };
    return { DataFileAnswer::Kind::File, std::move(answer) };
}

bool storeOscilloscopeData(InstrumentLink& link)
{
    const QByteArray answer = link.HandleConnection(Targets::StoreOscilloscope);
    // The wait comes before the answer is judged, so a refusal takes the second too.
    Clock::current().sleep(1000);
    return !answer.contains(Marker::NoAuthentication);
}

QByteArray requestReading(InstrumentLink& link) { return link.HandleConnection(Targets::Reading); }

Reading fetchReading(InstrumentLink& link)
{
    const QByteArray answer = requestReading(link);
    return { foldLineBreaks(splitResponse(answer).body),
        answer.contains(Marker::NoAuthentication) };
}

PictureRun fetchPictures(InstrumentLink& link, qint64 count,
    const std::function<bool()>& againAfterRefusal, const std::function<void(double)>& took)
{
    using SteadyClock = std::chrono::steady_clock;
    PictureRun run;
    for (qint64 i = 0; i < count; ++i) {
        SteadyClock::time_point start;
        QByteArray answer;
        // At most one more try after a refusal, and only when the caller asks for it.
        for (bool retried = false;; retried = true) {
            // Set anew for each try, so the seconds reported leave out a refused request and a
            // login made after it.
            start = SteadyClock::now();
            answer = requestScreen(link);
            if (!answer.contains(Marker::NoAuthentication))
                break;
            // The function is tested before the call because calling an empty std::function
            // throws. The run returned keeps what was counted before the refusal.
            if (retried || !againAfterRefusal || !againAfterRefusal()) {
                run.notLoggedIn = true;
                return run;
            }
        }
        ++run.pictures;
        run.bytes += answer.size();
        if (took)
            took(std::chrono::duration<double>(SteadyClock::now() - start).count());
    }
    return run;
}

const QRegularExpression& valuePattern()
{
    // Not anchored, so by itself it finds a match in any text, if only an empty one;
    // valueCommandText anchors it.
    static const QRegularExpression pattern(QStringLiteral("[0-9]*(\\.[0-9]*)?"));
    return pattern;
}

std::optional<QByteArray> valueCommandText(const QString& typed)
{
    static const QRegularExpression whole(
        QRegularExpression::anchoredPattern(valuePattern().pattern()));
    const QString text = QString(typed).replace(u',', u'.');
    // The pattern accepts an empty text, hence the separate test. "1,5" passes as "1.5", while
    // "1,5.2" becomes "1.5.2" and fails on its second point.
    if (text.isEmpty() || !whole.match(text).hasMatch())
        return std::nullopt;
    return text.toLatin1();
}

namespace {

// A number with an exponent written out plainly, exactly as its digits say (no rounding
// through a double); nullopt when the text is no such number, empty when it is too long.
std::optional<QByteArray> withoutExponent(const QString& typed)
{
    static const QRegularExpression form(
        QStringLiteral("^([0-9]*)(?:[.,]([0-9]*))?[eE]([-+]?[0-9]{1,6})$"));
    const QRegularExpressionMatch match = form.match(typed);
    if (!match.hasMatch() || match.captured(1).size() + match.captured(2).size() == 0)
        return std::nullopt;
    // The digits are joined without their point. "2.5E2" gives "25" with the point after 1 + 2 = 3
    // digits, so one zero is added: "250". "1e-3" gives 1 - 3 = -2, so two zeros follow "0.":
    // "0.001".
    const QByteArray digits = (match.captured(1) + match.captured(2)).toLatin1();
    // Where the point goes in the digits once the exponent has moved it.
    const qsizetype point = match.captured(1).size() + match.captured(3).toLongLong();
    // Checked before the zeros are made, since a six-digit exponent could ask for nearly a
    // million. The empty result, unlike nullopt, tells the caller that the form was right but the
    // number too long.
    if (point > MaxScriptValueLength || point < -MaxScriptValueLength)
        return QByteArray();
    QByteArray plain;
    if (point <= 0)
        plain = "0." + QByteArray(-point, '0') + digits;
    else if (point >= digits.size())
        plain = digits + QByteArray(point - digits.size(), '0');
    else
        plain = digits.left(point) + '.' + digits.mid(point);
    // No leading zeros before the point: "0.1e1" is "1", not "01".
    qsizetype zeros = 0;
    // The bound spares the last character, so "000" becomes "0".
    while (zeros + 1 < plain.size() && plain[zeros] == '0' && plain[zeros + 1] != '.')
        ++zeros;
    return plain.mid(zeros);
}

ScriptValue tooLong(const QString& typed)
{
    return {
        {},
        QStringLiteral("\"%1\" is longer than %2 characters.").arg(typed).arg(MaxScriptValueLength)
    };
}

} // namespace

ScriptValue scriptValueText(const QString& typed)
{
    std::optional<QByteArray> text = valueCommandText(typed);
    if (!text) {
        // Comes before the exponent form, so "-1e3" gets the message about its sign.
        if (typed.startsWith(u'-'))
            return { {},
                QStringLiteral("\"%1\" is negative: the value box takes no sign.").arg(typed) };
        text = withoutExponent(typed);
        if (text && text->isEmpty())
            return tooLong(typed);
    }
    if (!text)
        return { {},
            QStringLiteral("\"%1\" is no value the value box takes: digits with at most one "
                           "decimal point, or a number with an exponent.")
                .arg(typed) };
    if (text->size() > MaxScriptValueLength)
        return tooLong(typed);
    // Comes after the exponent is written out, so "9e0" is caught as "9".
    if (keyCodeFor(text->toStdString()))
        return { {},
            QStringLiteral("\"%1\" would reach the instrument as the key code %2; write it "
                           "with a point, as \"%2.0\".")
                .arg(typed, QString::fromLatin1(*text)) };
    return { std::move(*text), {} };
}

ScriptValue scriptWholeNumberText(const QString& digits)
{
    // A number is meant as a number: a lone digit goes with a point, never as a key code.
    if (keyCodeFor(digits.toStdString()))
        return scriptValueText(digits + QStringLiteral(".0"));
    return scriptValueText(digits);
}

ScriptValue scriptNumberText(double number)
{
    if (!std::isfinite(number))
        return { {}, QStringLiteral("%1 is no finite number.").arg(number) };
    if (number < 0)
        return { {},
            QStringLiteral("%1 is negative: the value box takes no sign.")
                .arg(QString::number(number, 'g', 17)) };
    // The shortest digits that read back as the same double, without an exponent.
    std::array<char, 400> buffer {};
    // Adding 0.0 turns -0.0, which passes the test above, into plain zero, so no minus is written.
    // The longest fixed form of a double stays under 330 characters, so the buffer suffices and
    // the error code needs no test.
    const std::to_chars_result written = std::to_chars(
        buffer.data(), buffer.data() + buffer.size(), number + 0.0, std::chars_format::fixed);
    return scriptWholeNumberText(
        QString::fromLatin1(buffer.data(), static_cast<qsizetype>(written.ptr - buffer.data())));
}
