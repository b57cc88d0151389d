#include "commands/Commands.h"

#include "commands/LogLine.h"
#include "core/Clock.h"
#include "core/GlobalVar.h"
#include "link/HttpText.h"
#include "link/InstrumentLink.h"

void requestScreen(InstrumentLink& link)
{
    link.HandleConnection(QByteArrayLiteral("/screen.jpg"));
}

ScreenAnswer fetchScreen(InstrumentLink& link)
{
    requestScreen(link);
    ResponseParts parts = splitResponse(TGlobalVar::Response);
    TGlobalVar::Response = std::move(parts.header);
    return { std::move(parts.body), TGlobalVar::Response.contains(Marker::ImageJpeg) };
}

QByteArray fetchChannelPage(InstrumentLink& link)
{
    link.HandleConnection(QByteArrayLiteral("/cgi-bin/refresh.cgi"));
    return TGlobalVar::Response;
}

DataFileAnswer fetchDataFile(InstrumentLink& link, const QByteArray& target)
{
    link.HandleConnection(target);
    if (TGlobalVar::Response.contains(Marker::NoAuthentication))
        return { DataFileAnswer::Kind::NotLoggedIn, {} };
    ResponseParts parts = splitResponse(TGlobalVar::Response);
    if (!parts.hasHeaderEnd || parts.body.contains(Marker::NotFound))
        return { DataFileAnswer::Kind::Missing, {} };
    return { DataFileAnswer::Kind::File, std::move(parts.body) };
}

void storeOscilloscopeData(InstrumentLink& link)
{
    link.HandleConnection(QByteArrayLiteral("/cgi-bin/remote.cgi?646_1_3"));
    Clock::current().sleep(1000);
}

QByteArray fetchReading(InstrumentLink& link)
{
    link.HandleConnection(QByteArrayLiteral("/data/lia.dat"));
    return foldLineBreaks(splitResponse(TGlobalVar::Response).body);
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
