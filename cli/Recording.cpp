// ostrel record: the pictures and readings of a run into one recording, and the recording
// read back as CSV, as numbered pictures or as the picture of one moment.
#include "cli/CliCommands.h"

#include "cli/CliError.h"
#include "cli/Output.h"
#include "cli/Records.h"
#include "cli/Repeat.h"
#include "client/Session.h"
#include "commands/LogLine.h"
#include "commands/LogTable.h"
#include "commands/ReadingRetry.h"
#include "core/TimeStamp.h"
#include "record/Recorder.h"
#include "record/RecordingReader.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <unistd.h>

#ifndef OSTREL_VERSION
// The value has to be a string literal, because record() joins it to "ostrel " at compile time.
#define OSTREL_VERSION "0"
#endif

namespace {

// Runs calls of the recorder; what it throws comes out as a file error.
template <typename Calls> decltype(auto) asRecording(Calls&& calls)
{
    try {
        // The decltype(auto) return type hands on what the call returns unchanged, so
        // openRecording gets its reader and a call without a result stays void.
        return calls();
    } catch (const RecordError& error) {
        throw CliError(ExitCode::File, error.text());
    }
}

RecordingReader openRecording(const QString& path)
{
    return asRecording([&] { return RecordingReader(path); });
}

// Every item of a recording, pictures and events in the file's order.
template <typename OnItem> void eachItem(RecordingReader& reader, OnItem&& onItem)
{
    // This uses the reader up: each export makes one pass, and anything it needs from several
    // items has to be collected on the way.
    while (const std::optional<RecordedItem> item = reader.next())
        onItem(*item);
}

// The moment of an item `ms` after the recording's start.
RunMoment momentOf(const RecordingReader& reader, qint64 ms)
{
    // Without a start time the wall time counts from 0 and means nothing, so callers run needStart
    // first. With a start of 1000000, an item at 2500 gives wall 1002500 and elapsed 2500.
    return { reader.startWallMs().value_or(0) + ms, ms };
}

void needStart(const RecordingReader& reader, const QString& path, TimeStyle style)
{
    if (!reader.startWallMs() && style != TimeStyle::Elapsed)
        throw CliError(ExitCode::File,
            QStringLiteral("%1 has no start time; --time elapsed gives its times.").arg(path));
}

// The readings and keys as the log's CSV writes readings: the same columns, cells and
// times; a recording with key presses has a last column "Key", where a key press is a row
// of its own with the readings' cells empty.
QByteArray eventsAsCsv(RecordingReader& reader, TimeStyle style)
{
    // The events are held until the pass ends, because the header comes first and depends on them:
    // on whether there is a key press anywhere and on the first reading's fields.
    std::vector<RecordedEvent> events;
    bool keys = false;
    eachItem(reader, [&](const RecordedItem& item) {
        if (const auto* event = std::get_if<RecordedEvent>(&item)) {
            keys = keys || event->kind == EventKind::Key;
            events.push_back(*event);
        }
    });
    const auto entryOf = [](qint64 point, const QByteArray& time, const QByteArray& text) {
        return LogEntry { QString::number(point), QString::fromLatin1(time),
            dataFields(QString::fromLatin1(withoutLineBreaks(text))) };
    };
    LogCsvColumns columns;
    for (const RecordedEvent& event : events)
        if (event.kind == EventKind::Reading) {
            // Only the fields matter for the columns, so the point number and the empty time are
            // placeholders. With no reading in the recording, the columns stay as constructed.
            columns = logCsvColumns({ entryOf(1, {}, event.text) });
            break;
        }
    // The log's gap column serves as the "Key" column, so logCsvRow is told of one more column
    // after the readings' own.
    columns.gapColumn = keys;
    QByteArray csv = logCsvHeader(columns,
        style == TimeStyle::Elapsed    ? QStringLiteral("Seconds")
            : style == TimeStyle::Unix ? QStringLiteral("Unix time")
                                       : QStringLiteral("Time"));
    // Cuts the header after its last comma, dropping the gap column's heading together with the
    // line end, and puts "Key" and a new line end there.
    if (keys)
        csv = csv.left(csv.lastIndexOf(',') + 1) + "Key\r\n";
    qint64 point = 0;
    for (const RecordedEvent& event : events) {
        const QByteArray time = timeText(style, momentOf(reader, event.ms));
        if (event.kind == EventKind::Reading) {
            // Only readings advance the point number: reading, key, reading gives points 1, none,
            // 2.
            csv += logCsvRow(entryOf(++point, time, event.text), columns, u'.');
            continue;
        }
        // The cells must match the header in number: point and time, one empty cell for each of
        // the columns' keys, then the key's text. Three keys make 2 + 3 + 1 = 6 cells.
        QStringList cells { QString(), QString::fromLatin1(time) };
        for (std::size_t c = 0; c < columns.keys.size(); ++c)
            cells << QString();
        cells << QString::fromLatin1(event.text);
        csv += csvRow(cells);
    }
    return csv;
}

int exportCsv(const RecordOptions& o)
{
    // Checked before the recording is opened, so an output that cannot be written ends the command
    // before the work of reading.
    if (o.output != QLatin1String("-"))
        checkWritable(o.output);
    RecordingReader reader = openRecording(o.recording);
    needStart(reader, o.recording, o.time);
    writeWhole(o.output, eventsAsCsv(reader, o.time), QStringLiteral("the CSV"));
    return ExitCode::Done;
}

int exportFrames(const RecordOptions& o)
{
    const QString& folder = o.output;
    if (!QDir().mkpath(folder))
        throw CliError(ExitCode::File, QStringLiteral("Cannot make the folder %1.").arg(folder));
    RecordingReader reader = openRecording(o.recording);
    qint64 n = 0;
    eachItem(reader, [&](const RecordedItem& item) {
        const auto* picture = std::get_if<RecordedPicture>(&item);
        if (!picture)
            return;
        // Numbers count pictures only, from 1, padded to six digits: the seventh is
        // frame-000007.jpg. From 1000000 on the names grow a digit and no longer sort in order.
        const QString path
            = QDir(folder).filePath(QStringLiteral("frame-%1.jpg").arg(++n, 6, 10, QChar(u'0')));
        // Checked picture by picture, so a name that is taken ends the export there and the
        // pictures written before it stay in the folder.
        if (!o.force && QFileInfo::exists(path))
            throw CliError(ExitCode::File,
                QStringLiteral("%1 exists already; --force replaces it.").arg(path));
        writeWhole(path, picture->jpeg, QStringLiteral("the picture"));
    });
    Output::message(QStringLiteral("ostrel: %1 pictures in %2.").arg(n).arg(folder));
    return ExitCode::Done;
}

int exportSnapshot(const RecordOptions& o)
{
    if (o.output != QLatin1String("-"))
        checkWritable(o.output);
    else if (Output::isTerminal(STDOUT_FILENO))
        throw usageError(QStringLiteral("record: standard output is a terminal; redirect it or "
                                        "give -o FILE."));
    RecordingReader reader = openRecording(o.recording);
    qint64 atMs = 0;
    if (o.snapshotWallMs) {
        if (!reader.startWallMs())
            throw CliError(ExitCode::File,
                QStringLiteral("%1 has no start time; give --snapshot in seconds.")
                    .arg(o.recording));
        // Turns a wall time into milliseconds from the start: five seconds after it gives 5000. A
        // time before the start comes out negative, which matches no picture timed from 0 on.
        atMs = *o.snapshotWallMs - *reader.startWallMs();
    } else
        atMs = o.snapshotMs.value_or(0);
    std::optional<RecordedPicture> shown;
    eachItem(reader, [&](const RecordedItem& item) {
        const auto* picture = std::get_if<RecordedPicture>(&item);
        // Each match replaces the one before, so the last in the file's order wins: with pictures
        // at 0, 1000 and 2000, a moment of 1500 gives the one at 1000. A moment past the end gives
        // the last picture.
        if (picture && picture->ms <= atMs)
            shown = *picture;
    });
    if (!shown)
        throw CliError(ExitCode::File,
            QStringLiteral("%1 shows no picture yet at that moment.").arg(o.recording));
    writeWhole(o.output, shown->jpeg, QStringLiteral("the picture"));
    return ExitCode::Done;
}

int record(Context& context, const RecordOptions& o)
{
    RunClock clock;
    const RunMoment start = clock.now();
    Session& session = context.session();
    RecordingInfo info;
    // The wall time at the clock's zero, since the items below are stamped with elapsed time from
    // that same clock. Wall 50003 at elapsed 3 gives 50000.
    info.startWallMs = start.wallMs - start.elapsedMs;
    info.address = session.target().address;
    info.program = QStringLiteral("ostrel " OSTREL_VERSION);
    info.readingShownFor = std::chrono::duration_cast<std::chrono::milliseconds>(o.interval);
    std::optional<Recorder> recorder;
    try {
        recorder.emplace(
            o.output, info, o.force ? Recorder::Existing::Replace : Recorder::Existing::Refuse);
    } catch (const RecordExistsError& error) {
        throw CliError(ExitCode::File, error.text() + QStringLiteral(" --force replaces it."));
    } catch (const RecordError& error) {
        throw CliError(ExitCode::File, error.text());
    }

    std::optional<QByteArray> pending;
    RepeatSteps steps;
    steps.fetch = [&] {
        const QByteArray picture = asCommand([&] { return session.screenshot(true); });
        // The picture goes into the recording at once, stamped after it has arrived. If the
        // reading after it fails, the picture is already recorded.
        asRecording([&] { recorder->picture(picture, clock.now().elapsedMs); });
        pending = asCommand([&] { return session.reading(); });
    };
    steps.write = [&](qint64, const RunMoment&) {
        const QByteArray text = pending.value_or(QByteArray());
        pending.reset();
        // Stamped from the run's own clock, not from the moment passed in, so pictures and
        // readings count from the same zero.
        asRecording([&] { recorder->reading(text, clock.now().elapsedMs); });
    };
    steps.writeGap = [](const ReadingGap& gap, const RunMoment&) {
        Output::message(QStringLiteral("ostrel: ")
            + QString::fromUtf8(gapLine(gap, millisecondsAsSeconds(gap.beganMs) + " s")));
    };
    const std::optional<qint64>& count = o.count;
    steps.progress = [&count](qint64 point) {
        return count ? QStringLiteral("recording %1 of %2").arg(point).arg(*count)
                     : QStringLiteral("recording %1 (Ctrl+C ends)").arg(point);
    };
    std::optional<RetryOptions> retry = o.retry;
    // Overrides the gaps choice in a copy of the options: this command's gap step writes messages,
    // not rows in the recording.
    if (retry)
        retry->gaps = GapsTo::StandardError;
    repeatReadings(session, RepeatOptions { o.interval, o.count, o.duration, retry }, steps);
    // Closed here and not left to the destructor, so a RecordError while finishing is reported as
    // a file error.
    asRecording([&] { recorder->close(); });
    return ExitCode::Done;
}

} // namespace

int commandRecord(Context& context, const RecordOptions& options)
{
    return record(context, options);
}

int commandRecordExport(const RecordOptions& options)
{
    switch (options.mode) {
    case RecordMode::Record:
        // Recording needs a Context, which this function does not get; commandRecord runs it, and
        // here the mode does nothing.
        break;
    case RecordMode::Csv:
        return exportCsv(options);
    case RecordMode::Frames:
        return exportFrames(options);
    case RecordMode::Snapshot:
        return exportSnapshot(options);
    }
    return ExitCode::Done;
}
