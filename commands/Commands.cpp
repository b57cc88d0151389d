#include "commands/Commands.h"

#include "commands/KeyCodes.h"
#include "commands/LogLine.h"
#include "core/Clock.h"
#include "link/HttpText.h"
#include "link/InstrumentLink.h"
#include "link/Targets.h"

#include <chrono>

QByteArray requestScreen(InstrumentLink& link) { return link.HandleConnection(Targets::Screen); }

ScreenAnswer fetchScreen(InstrumentLink& link)
{
    const QByteArray answer = requestScreen(link);
    ResponseParts parts = splitResponse(answer);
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
            start = SteadyClock::now();
            answer = requestScreen(link);
            if (!answer.contains(Marker::NoAuthentication))
                break;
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
    static const QRegularExpression pattern(QStringLiteral("[0-9]*(\\.[0-9]*)?"));
    return pattern;
}

std::optional<QByteArray> valueCommandText(const QString& typed)
{
    static const QRegularExpression whole(
        QRegularExpression::anchoredPattern(valuePattern().pattern()));
    const QString text = QString(typed).replace(u',', u'.');
    if (text.isEmpty() || !whole.match(text).hasMatch())
        return std::nullopt;
    return text.toLatin1();
}

ScriptValue scriptValueText(const QString& typed)
{
    std::optional<QByteArray> text = valueCommandText(typed);
    if (!text)
        return { {},
            QStringLiteral("\"%1\" is no value the value box takes: digits with at most one "
                           "decimal point.")
                .arg(typed) };
    if (text->size() > MaxScriptValueLength)
        return { {},
            QStringLiteral("\"%1\" is longer than %2 characters.")
                .arg(typed)
                .arg(MaxScriptValueLength) };
    if (keyCodeFor(text->toStdString()))
        return { {},
            QStringLiteral("\"%1\" would reach the instrument as the key code %1; write it "
                           "with a point, as \"%1.0\".")
                .arg(QString::fromLatin1(*text)) };
    return { std::move(*text), {} };
}
