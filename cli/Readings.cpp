// The commands that read the instrument again and again: channels (with --watch) and log.
#include "cli/CliCommands.h"

#include "cli/CliError.h"
#include "cli/Output.h"
#include "cli/Repeat.h"
#include "client/Session.h"
#include "commands/ChannelParse.h"
#include "commands/LogLine.h"
#include "commands/LogTable.h"
#include "commands/ReadingRetry.h"
#include "commands/Units.h"
#include "core/Clock.h"
#include "core/NumberFormat.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <array>
#include <cmath>

namespace {

QByteArray jsonString(const QString& text)
{
    // QJsonDocument escapes as JSON wants; the array's brackets come off.
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// How one style of time stamp is named and written in each format.
struct TimeColumn
{
    TimeStyle style;

    // The JSON key: "seconds", "time" (a date and time) or "unix_time".
    QByteArray jsonKey() const
    {
        return style == TimeStyle::Elapsed ? "seconds"
            : style == TimeStyle::Unix     ? "unix_time"
                                           : "time";
    }
    // The JSON value: a number of seconds, or a date and time as a string.
    QByteArray jsonValue(const QByteArray& text) const
    {
        return style == TimeStyle::Elapsed || style == TimeStyle::Unix
            ? text
            : jsonString(QString::fromLatin1(text));
    }
    // A gap's start as the lines around it give their time: seconds with their unit.
    QByteArray from(const QByteArray& text) const
    {
        return style == TimeStyle::Elapsed ? text + " s" : text;
    }
};

// A gap as a row of CSV: the cells of its line ("# gap", "points 5-7", "from ...", what
// failed), filled up to the width of the rows around it. Its first cell is no number, so no
// reader takes it for a reading, and as the line starts with "#" a reader told to skip
// comment lines skips it.
QByteArray gapCsvRow(const QByteArray& line, qsizetype width)
{
    QStringList cells = QString::fromLatin1(line).split(u'\t');
    while (cells.size() < width)
        cells << QString();
    return csvRow(cells);
}

// A gap as one line of JSON: {"gap":{"first_point":5,"last_point":7,"seconds":12.3,...}}.
QByteArray gapJson(const ReadingGap& gap, const TimeColumn& time, const QByteArray& began)
{
    return "{\"gap\":{\"first_point\":" + QByteArray::number(gap.firstPoint) + ",\"last_point\":"
        + QByteArray::number(gap.lastPoint) + ",\"" + time.jsonKey() + "\":" + time.jsonValue(began)
        + ",\"failure\":" + jsonString(gap.failure.simplified()) + "}}\n";
}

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

constexpr qsizetype ChannelsRowWidth = 5; // time, name, shown, value, unit

QByteArray channelsRow(bool csv, const QStringList& cells)
{
    return csv ? csvRow(cells) : cells.join(u'\t').toUtf8() + '\n';
}

// The header of the tsv and csv formats.
QByteArray channelsHeader(bool csv, TimeStyle style)
{
    return channelsRow(csv,
        { channelsTimeHeading(style), QStringLiteral("name"), QStringLiteral("shown"),
            QStringLiteral("value"), QStringLiteral("unit") });
}

// The readouts of one refresh in a format with the values in base units.
QByteArray channelRows(const std::array<ChannelReading, 4>& channels, ChannelsFormat format,
    const TimeColumn& timeColumn, const QByteArray& time)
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
        out += channelsRow(csv,
            { QString::fromLatin1(time), cell(channel.name), cell(channel.value),
                QString::fromLatin1(v.number), v.number.isEmpty() ? QString() : v.unit });
    }
    return out;
}

// The watch's own header: "time" and the four names.
QByteArray watchHeader(const std::array<ChannelReading, 4>& channels)
{
    QByteArray line = "time";
    for (const ChannelReading& channel : channels)
        line += '\t' + channel.name;
    return line + '\n';
}

// The watch's own line: the time and the four values as shown.
QByteArray watchLine(const std::array<ChannelReading, 4>& channels, const QByteArray& time)
{
    QByteArray line = time;
    for (const ChannelReading& channel : channels)
        line += '\t' + channel.value;
    return line + '\n';
}

// The lines of channels --watch in its format: the refreshes, the gaps, and a header before
// the first of them.
class WatchWriter
{
public:
    WatchWriter(ChannelsFormat format, TimeStyle style)
        : m_format(format)
        , m_time { style }
    { }

    // The readouts fetched and not yet written.
    std::optional<std::array<ChannelReading, 4>> pending;

    void refresh(const RunMoment& at)
    {
        const QByteArray time = timeText(m_time.style, at);
        QByteArray out = header();
        out += m_format == ChannelsFormat::Text ? watchLine(*pending, time)
                                                : channelRows(*pending, m_format, m_time, time);
        pending.reset();
        Output::data(out);
    }

    void gap(const ReadingGap& gap, const RunMoment& began)
    {
        const QByteArray time = timeText(m_time.style, began);
        const QByteArray line = gapLine(gap, m_time.from(time));
        QByteArray out = header();
        out += m_format == ChannelsFormat::Json ? gapJson(gap, m_time, time)
            : m_format == ChannelsFormat::Csv   ? gapCsvRow(line, ChannelsRowWidth)
                                                : line + '\n';
        Output::data(out);
    }

private:
    // The header, once, before the first line. The watch's own header names the readouts, so
    // it waits for a reading: a run that starts with a gap shows it once the gap ends.
    QByteArray header()
    {
        if (m_headerWritten || m_format == ChannelsFormat::Json)
            return {};
        if (m_format == ChannelsFormat::Text && !pending)
            return {};
        m_headerWritten = true;
        return m_format == ChannelsFormat::Text
            ? watchHeader(*pending)
            : channelsHeader(m_format == ChannelsFormat::Csv, m_time.style);
    }

    ChannelsFormat m_format;
    TimeColumn m_time;
    bool m_headerWritten = false;
};

// --------------------------------------------------------------------------- log

// One reading as one line of JSON: its point number, time and fields, each field as shown
// and, where it reads as a number, its name, its value in the SI base unit and that unit.
QByteArray readingJson(const LogEntry& entry, const TimeColumn& time)
{
    bool numbered = false;
    const qint64 point = entry.point.toLongLong(&numbered);
    QByteArray out
        = "{\"point\":" + (numbered ? QByteArray::number(point) : jsonString(entry.point)) + ",\""
        + time.jsonKey() + "\":"
        + (entry.seconds.isEmpty() ? QByteArray("null") : time.jsonValue(entry.seconds.toLatin1()))
        + ",\"fields\":[";
    const bool page = isPage(entry.fields);
    for (qsizetype i = 0; i < entry.fields.size(); ++i) {
        const QString& field = entry.fields[i];
        const std::optional<LogField> f = page ? std::nullopt : parseField(field);
        QByteArray name = "null", value = "null", unit = "null";
        if (f) {
            const UnitScale scale = unitScale(f->unit);
            const double base = f->value * scale.factor;
            if (std::isfinite(base)) {
                value = QByteArray::number(base, 'g', 12);
                if (!scale.base.isEmpty())
                    unit = jsonString(scale.base);
            }
            if (!f->label.isEmpty())
                name = jsonString(f->label);
        }
        out += (i ? "," : "") + QByteArray("{\"name\":") + name + ",\"shown\":" + jsonString(field)
            + ",\"value\":" + value + ",\"unit\":" + unit + "}";
    }
    return out + "]}\n";
}

// Where the log's lines go: standard output, or a file that grows line by line.
class LogSink
{
public:
    explicit LogSink(const std::optional<QString>& path)
    {
        if (path && *path != QLatin1String("-"))
            m_file.emplace(*path);
    }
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

// The log's lines in its format: the readings, the gaps, and the CSV header before both.
class LogWriter
{
public:
    LogWriter(LogFormat format, TimeStyle style, LogSink& sink)
        : m_format(format)
        , m_time { style }
        , m_sink(sink)
    { }

    // A reading's folded text, fetched and not yet written.
    std::optional<QByteArray> pending;

    void reading(qint64 point, const RunMoment& at)
    {
        const QByteArray folded = pending.value_or(QByteArray());
        pending.reset();
        if (m_format == LogFormat::Tsv) {
            m_sink.write(logLine(point, tsvTime(at), folded) + '\n');
            return;
        }
        QList<LogEntry> entries = entriesOf(point, at, folded);
        QByteArray rows;
        if (m_format == LogFormat::JsonLines) {
            for (const LogEntry& entry : entries)
                rows += readingJson(entry, m_time);
        } else {
            rows = csvHeaderFor(entries);
            for (const LogEntry& entry : entries)
                rows += logCsvRow(entry, *m_columns, u'.');
        }
        m_sink.write(rows);
    }

    void gap(const ReadingGap& gap, const RunMoment& began)
    {
        if (m_format == LogFormat::Tsv) {
            m_sink.write(gapLine(gap, m_time.from(tsvTime(began))) + '\n');
            return;
        }
        const QByteArray time = timeText(m_time.style, began);
        if (m_format == LogFormat::JsonLines) {
            m_sink.write(gapJson(gap, m_time, time));
            return;
        }
        // The header comes first: it is named after the reading that ends the gap, if one
        // does.
        QByteArray rows = csvHeaderFor(
            pending ? entriesOf(gap.lastPoint + 1, began, *pending) : QList<LogEntry>());
        rows += gapCsvRow(
            gapLine(gap, m_time.from(time)), 2 + static_cast<qsizetype>(m_columns->keys.size()));
        m_sink.write(rows);
    }

private:
    // The time as the logging window lists it: elapsed seconds with six digits.
    QByteArray tsvTime(const RunMoment& at) const
    {
        return m_time.style == TimeStyle::Elapsed
            ? formatGeneral(static_cast<double>(at.elapsedMs) / 1000.0, 6, u'.').toLatin1()
            : timeText(m_time.style, at);
    }

    // The reading as entries of the list, with its time as CSV and JSON give it: seconds to
    // the millisecond the clock counts, the same number of decimals on every line, so a
    // column of them lines up and sorts as text.
    QList<LogEntry> entriesOf(qint64 point, const RunMoment& at, const QByteArray& folded) const
    {
        const QByteArray line = logLine(point, QByteArrayView("0"), folded);
        QList<LogEntry> entries = logEntries(QString::fromLatin1(line).split(u'\n'));
        const QString time = QString::fromLatin1(timeText(m_time.style, at));
        for (LogEntry& entry : entries)
            if (entry.point == QString::number(point))
                entry.seconds = time;
        return entries;
    }

    // The CSV header, once: its columns are named after the first reading's fields.
    QByteArray csvHeaderFor(const QList<LogEntry>& entries)
    {
        if (m_columns)
            return {};
        m_columns = logCsvColumns(entries);
        return logCsvHeader(*m_columns,
            m_time.style == TimeStyle::Elapsed    ? QStringLiteral("Seconds")
                : m_time.style == TimeStyle::Unix ? QStringLiteral("Unix time")
                                                  : QStringLiteral("Time"));
    }

    LogFormat m_format;
    TimeColumn m_time;
    LogSink& m_sink;
    std::optional<LogCsvColumns> m_columns;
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
        for (const ChannelReading& channel : channels)
            lines += channel.name + ' ' + channel.value + '\n';
        Output::data(lines);
        return ExitCode::Done;
    }

    WatchWriter writer(format, options.time);
    RepeatSteps steps;
    steps.target = "/cgi-bin/refresh.cgi";
    steps.fetch = [&] { writer.pending = readChannels(session); };
    steps.write = [&](qint64, const RunMoment& at) { writer.refresh(at); };
    steps.writeGap = [&](const ReadingGap& gap, const RunMoment& began) { writer.gap(gap, began); };
    return repeatReadings(session,
        RepeatOptions { *options.watch, options.count, options.duration, options.retry }, steps);
}

int commandLog(Context& context, const LogOptions& options)
{
    LogSink sink(options.path);
    Session& session = context.session();
    LogWriter writer(options.format, options.time, sink);
    RepeatSteps steps;
    steps.target = "/data/lia.dat";
    steps.fetch = [&] { writer.pending = asCommand([&] { return session.reading(); }); };
    steps.write = [&](qint64 point, const RunMoment& at) { writer.reading(point, at); };
    steps.writeGap = [&](const ReadingGap& gap, const RunMoment& began) { writer.gap(gap, began); };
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
