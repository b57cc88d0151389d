// The commands that read the instrument again and again: channels (with --watch) and log.
#include "cli/CliCommands.h"

#include "cli/CliError.h"
#include "cli/Output.h"
#include "cli/Records.h"
#include "cli/Repeat.h"
#include "client/Session.h"
#include "commands/ChannelParse.h"
#include "commands/Commands.h"
#include "commands/LogLine.h"
#include "commands/LogTable.h"
#include "commands/ReadingRetry.h"
#include "commands/Units.h"
#include "core/Clock.h"

#include <array>
#include <cmath>
#include <functional>

namespace {

// --------------------------------------------------------------------------- channels

std::array<ChannelReading, 4> readChannels(Session& session)
{
    std::array<ChannelReading, 4> channels = asCommand([&] { return session.channels(); });
    for (ChannelReading& channel : channels) {
        channel.name = channel.name.trimmed();
        channel.value = channel.value.trimmed();
    }
    return channels;
}

// A readout's number in its SI base unit, with that unit; nothing where it shows no number.
struct BaseValue
{
    QByteArray number; // empty where there is none
    QString unit;
};

BaseValue baseValue(const QByteArray& shown)
{
    const std::optional<Quantity> quantity = readQuantity(shown);
    if (!quantity)
        return {};
    const UnitScale scale = unitScale(quantity->unit);
    const double value = quantity->value * scale.factor;
    if (!std::isfinite(value))
        return {};
    return { QByteArray::number(value, 'g', 12), scale.base };
}

// The heading of the time column in the channels' TSV and CSV.
QString channelsTimeHeading(TimeStyle style)
{
    return style == TimeStyle::Elapsed ? QStringLiteral("seconds")
        : style == TimeStyle::Unix     ? QStringLiteral("unix_time")
                                       : QStringLiteral("time");
}

QByteArray channelsRow(bool csv, const QStringList& cells)
{
    return csv ? csvRow(cells) : cells.join(u'\t').toUtf8() + '\n';
}

// The header of the tsv and csv formats; a CSV that may have gaps names their column last.
QByteArray channelsHeader(bool csv, TimeStyle style, bool gapColumn = false)
{
    QStringList headings { channelsTimeHeading(style), QStringLiteral("name"),
        QStringLiteral("shown"), QStringLiteral("value"), QStringLiteral("unit") };
    if (gapColumn)
        headings << QStringLiteral("gap");
    return channelsRow(csv, headings);
}

// The readouts of one refresh in a format with the values in base units.
QByteArray channelRows(const std::array<ChannelReading, 4>& channels, ChannelsFormat format,
    const TimeColumn& timeColumn, const QByteArray& time, bool gapColumn = false)
{
    QByteArray out;
    if (format == ChannelsFormat::Json) {
        out = "{\"" + timeColumn.jsonKey() + "\":" + timeColumn.jsonValue(time) + ",\"channels\":[";
        for (std::size_t i = 0; i < channels.size(); ++i) {
            const BaseValue v = baseValue(channels[i].value);
            out += (i ? "," : "") + QByteArray("{\"name\":")
                + jsonString(QString::fromUtf8(channels[i].name))
                + ",\"shown\":" + jsonString(QString::fromUtf8(channels[i].value))
                + ",\"value\":" + (v.number.isEmpty() ? QByteArray("null") : v.number)
                + ",\"unit\":" + (v.unit.isEmpty() ? QByteArray("null") : jsonString(v.unit)) + "}";
        }
        return out + "]}\n";
    }
    const bool csv = format == ChannelsFormat::Csv;
    for (const ChannelReading& channel : channels) {
        const BaseValue v = baseValue(channel.value);
        // A TAB or line break in a shown text would split the row.
        const auto cell = [csv](const QByteArray& text) {
            QString t = QString::fromUtf8(text);
            if (!csv)
                t.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
            return t;
        };
        QStringList cells { QString::fromLatin1(time), cell(channel.name), cell(channel.value),
            QString::fromLatin1(v.number), v.number.isEmpty() ? QString() : v.unit };
        if (gapColumn)
            cells << QString();
        out += channelsRow(csv, cells);
    }
    return out;
}

// A shown text as one cell of a TAB-separated line: a TAB or line break in it would split
// the line.
QByteArray tabCell(QByteArray text) { return withoutLineBreaks(text.replace('\t', ' ')); }

// The watch's own header: "time" and the four names.
QByteArray watchHeader(const std::array<ChannelReading, 4>& channels)
{
    QByteArray line = "time";
    for (const ChannelReading& channel : channels)
        line += '\t' + tabCell(channel.name);
    return line + '\n';
}

// The watch's own line: the time and the four values as shown.
QByteArray watchLine(const std::array<ChannelReading, 4>& channels, const QByteArray& time)
{
    QByteArray line = time;
    for (const ChannelReading& channel : channels)
        line += '\t' + tabCell(channel.value);
    return line + '\n';
}

// Where the lines of log and channels --watch go: standard output, or a file that grows line
// by line.
class RunSink
{
public:
    RunSink(const std::optional<QString>& path, bool append)
    {
        if (path && *path != QLatin1String("-"))
            m_file.emplace(*path, append);
    }
    // Whether what comes first is the start of the file (or of standard output); opens it.
    bool startsEmpty() { return !m_file || m_file->openedEmpty(); }
    void write(const QByteArray& bytes)
    {
        if (m_file)
            m_file->write(bytes);
        else
            Output::data(bytes);
    }
    void close()
    {
        if (m_file)
            m_file->close();
    }

private:
    std::optional<LineFile> m_file;
};

using GapStep = std::function<void(const ReadingGap& gap, const RunMoment& began)>;

// The gap step of a run as --gaps chose: `rows` writes the gap into the output; on standard
// error it is the output's gap line as a message, its start in the run's time style.
GapStep gapStep(const std::optional<RetryOptions>& retry, TimeStyle style, GapStep rows)
{
    const GapsTo to = retry ? retry->gaps : GapsTo::Rows;
    if (to == GapsTo::Rows)
        return rows;
    if (to == GapsTo::None)
        return [](const ReadingGap&, const RunMoment&) {};
    return [style](const ReadingGap& gap, const RunMoment& began) {
        const TimeColumn time { style };
        Output::message(QStringLiteral("ostrel: ")
            + QString::fromUtf8(gapLine(gap, time.from(timeText(style, began)))));
    };
}

// The lines of channels --watch in its format: the refreshes, the gaps, and a header before
// the first of them.
class WatchWriter
{
public:
    WatchWriter(ChannelsFormat format, TimeStyle style, bool gaps, RunSink& sink)
        : m_format(format)
        , m_time { style }
        , m_gapColumn(gaps && format == ChannelsFormat::Csv)
        , m_sink(sink)
    { }

    // The readouts fetched and not yet written.
    std::optional<std::array<ChannelReading, 4>> pending;

    void refresh(const RunMoment& at)
    {
        const QByteArray time = timeText(m_time.style, at);
        QByteArray out = header();
        out += m_format == ChannelsFormat::Text
            ? watchLine(*pending, time)
            : channelRows(*pending, m_format, m_time, time, m_gapColumn);
        pending.reset();
        m_sink.write(out);
    }

    void gap(const ReadingGap& gap, const RunMoment& began)
    {
        const QByteArray time = timeText(m_time.style, began);
        QByteArray out = header();
        if (m_format == ChannelsFormat::Json)
            out += gapJson(gap, m_time, time);
        else if (m_format == ChannelsFormat::Csv)
            // The readouts' cells empty, so a reader of the columns counts only readouts.
            out += csvRow({ QString::fromLatin1(time), {}, {}, {}, {},
                gapCellText(gap.firstPoint, gap.lastPoint, gap.failure) });
        else
            out += gapLine(gap, m_time.from(time)) + '\n';
        m_sink.write(out);
    }

private:
    // The header, once, before the first line, unless a file appended to holds lines already.
    // The watch's own header names the readouts, so it waits for a reading: a run that starts
    // with a gap shows it once the gap ends.
    QByteArray header()
    {
        if (!m_started) {
            m_started = true;
            m_headerWritten = !m_sink.startsEmpty();
        }
        if (m_headerWritten || m_format == ChannelsFormat::Json)
            return {};
        if (m_format == ChannelsFormat::Text && !pending)
            return {};
        m_headerWritten = true;
        return m_format == ChannelsFormat::Text
            ? watchHeader(*pending)
            : channelsHeader(m_format == ChannelsFormat::Csv, m_time.style, m_gapColumn);
    }

    ChannelsFormat m_format;
    TimeColumn m_time;
    bool m_gapColumn;
    RunSink& m_sink;
    bool m_started = false;
    bool m_headerWritten = false;
};

// --------------------------------------------------------------------------- log

// The log's records, written as they come.
class LogWriter
{
public:
    LogWriter(LogFormat format, TimeStyle style, bool gaps, RunSink& sink)
        : m_records(format, style, gaps)
        , m_sink(sink)
    { }

    // A reading's folded text, fetched and not yet written.
    std::optional<QByteArray> pending;

    void reading(qint64 point, const RunMoment& at)
    {
        const QByteArray folded = pending.value_or(QByteArray());
        pending.reset();
        checkStart();
        m_sink.write(m_records.reading(point, at, folded));
    }

    void gap(const ReadingGap& gap, const RunMoment& began)
    {
        checkStart();
        m_sink.write(m_records.gap(gap, began, pending));
    }

private:
    // A file appended to that holds lines already has its CSV header.
    void checkStart()
    {
        if (m_started)
            return;
        m_started = true;
        if (!m_sink.startsEmpty())
            m_records.withoutHeader();
    }

    bool m_started = false;
    LogRecords m_records;
    RunSink& m_sink;
};

} // namespace

int commandChannels(Context& context, const ChannelsOptions& options)
{
    const ChannelsFormat format = options.format;
    Session& session = context.session();
    if (!options.watch) {
        const std::array<ChannelReading, 4> channels = readChannels(session);
        if (format != ChannelsFormat::Text) {
            const TimeColumn local { TimeStyle::Local };
            const QByteArray header = format == ChannelsFormat::Json
                ? QByteArray()
                : channelsHeader(format == ChannelsFormat::Csv, TimeStyle::Local);
            Output::data(header
                + channelRows(channels, format, local,
                    timeText(TimeStyle::Local, { Clock::current().wallMs(), 0 })));
            return ExitCode::Done;
        }
        QByteArray lines;
        // One line per readout, whatever its text holds.
        for (const ChannelReading& channel : channels)
            lines
                += withoutLineBreaks(channel.name) + ' ' + withoutLineBreaks(channel.value) + '\n';
        Output::data(lines);
        return ExitCode::Done;
    }

    RunSink sink(options.path, options.append);
    WatchWriter writer(format, options.time, gapRows(options.retry), sink);
    RepeatSteps steps;
    steps.fetch = [&] { writer.pending = readChannels(session); };
    steps.write = [&](qint64, const RunMoment& at) { writer.refresh(at); };
    steps.writeGap = gapStep(options.retry, options.time,
        [&](const ReadingGap& gap, const RunMoment& began) { writer.gap(gap, began); });
    repeatReadings(session,
        RepeatOptions { *options.watch, options.count, options.duration, options.retry }, steps);
    sink.close();
    return ExitCode::Done;
}

int commandLog(Context& context, const LogOptions& options)
{
    RunSink sink(options.path, options.append);
    Session& session = context.session();
    LogWriter writer(options.format, options.time, gapRows(options.retry), sink);
    RepeatSteps steps;
    steps.fetch = [&] { writer.pending = asCommand([&] { return session.reading(); }); };
    steps.write = [&](qint64 point, const RunMoment& at) { writer.reading(point, at); };
    steps.writeGap = gapStep(options.retry, options.time,
        [&](const ReadingGap& gap, const RunMoment& began) { writer.gap(gap, began); });
    const std::optional<qint64>& count = options.count;
    steps.progress = [&count](qint64 point) {
        return count ? QStringLiteral("reading %1 of %2").arg(point).arg(*count)
                     : QStringLiteral("reading %1 (Ctrl+C ends)").arg(point);
    };
    repeatReadings(session,
        RepeatOptions { options.interval, options.count, options.duration, options.retry }, steps);
    sink.close();
    return ExitCode::Done;
}
