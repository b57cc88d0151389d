#pragma once

#include "cli/Context.h"
#include "cli/Repeat.h"
#include "core/TimeStamp.h"

#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

// ostrel's commands, each with what the command line gave it, checked. Each returns the exit
// code or throws CliError.

struct ScreenshotOptions
{
    QString path; // "-": standard output
    bool noKey = false;
};

// How readouts are written: as shown ("name value" lines, or the watch's TSV of shown
// values), or one row per readout with its value in the SI base unit and that unit named.
enum class ChannelsFormat { Text, Tsv, Csv, Json };

struct ChannelsOptions
{
    std::optional<std::chrono::nanoseconds> watch;
    std::optional<qint64> count;
    ChannelsFormat format = ChannelsFormat::Text;
    // With --watch only.
    TimeStyle time = TimeStyle::Local;
    std::optional<std::chrono::nanoseconds> duration;
    std::optional<RetryOptions> retry;
    std::optional<QString> path; // as log's
    bool append = false;
};

struct DownloadOptions
{
    bool spectra = true; // else the oscilloscope data
    QString path = QStringLiteral("-");
    bool store = false;
};

enum class LogFormat { Tsv, Csv, JsonLines };

struct LogOptions
{
    std::chrono::nanoseconds interval = std::chrono::seconds(1);
    std::optional<qint64> count;
    LogFormat format = LogFormat::Tsv;
    std::optional<QString> path;
    bool append = false; // after what the file holds, instead of replacing it
    TimeStyle time = TimeStyle::Elapsed;
    std::optional<std::chrono::nanoseconds> duration;
    std::optional<RetryOptions> retry;
};

struct SpeedtestOptions
{
    qint64 count = 10;
    bool json = false;
};

// What record does: record a run, or read a recording back.
enum class RecordMode { Record, Csv, Frames, Snapshot };

struct RecordOptions
{
    RecordMode mode = RecordMode::Record;
    QString output = QStringLiteral("-"); // the recording, or what is read back into
    QString recording; // the recording read back
    bool force = false; // an existing file is replaced
    std::chrono::nanoseconds interval = std::chrono::seconds(1);
    std::optional<qint64> count;
    std::optional<std::chrono::nanoseconds> duration;
    std::optional<RetryOptions> retry;
    TimeStyle time = TimeStyle::Iso; // the CSV's times
    std::optional<qint64> snapshotMs; // since the start
    std::optional<qint64> snapshotWallMs; // a date and time
};

int commandLogin(Context& context);
int commandScreenshot(Context& context, const ScreenshotOptions& options);
int commandChannels(Context& context, const ChannelsOptions& options);
// Key names or codes, all known (keyCodeFor).
int commandKey(Context& context, const std::vector<char>& codes);
int commandValue(Context& context, const QString& typed);
int commandDownload(Context& context, const DownloadOptions& options);
int commandLog(Context& context, const LogOptions& options);
int commandSpeedtest(Context& context, const SpeedtestOptions& options);
// Records a run (RecordMode::Record).
int commandRecord(Context& context, const RecordOptions& options);
// Reads a recording back (the other modes); needs no instrument.
int commandRecordExport(const RecordOptions& options);

// The value command's text for a value given to ostrel, refused (usage error) when the
// value box would not take it, when it is too long to mean a number, or when the instrument
// would read it as a key press: the request of a value "9" is the request of key code "9".
QByteArray valueForScript(const QString& typed);
