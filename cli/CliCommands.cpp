#include "cli/CliCommands.h"

#include "cli/CliError.h"
#include "cli/Output.h"
#include "cli/Pace.h"
#include "cli/Session.h"
#include "commands/AnswerCheck.h"
#include "commands/ChannelParse.h"
#include "commands/Commands.h"
#include "commands/KeyCodes.h"
#include "commands/LogLine.h"
#include "commands/LogTable.h"
#include "commands/Login.h"
#include "commands/Statistics.h"
#include "commands/Units.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/NumberFormat.h"
#include "link/HttpText.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <unistd.h>
#include <vector>

int commandLogin(Context& context)
{
    Session& session = context.session();
    session.logIn();
    const CredentialStore::StoredLogin login { session.address(), session.user(),
        *session.password(), session.link().Socket.Port };
    CredentialStore::Backend backend = CredentialStore::Backend::MemoryOnly;
    try {
        backend = rememberLogin(context.settings(), login);
    } catch (const SettingsWriteError& e) {
        throw CliError(ExitCode::File, QStringLiteral("Logged in, but: ") + e.text());
    }
    if (backend == CredentialStore::Backend::Keyring)
        Output::message(QStringLiteral("Logged in as %1 at %2; the keyring keeps the password.")
                            .arg(login.user, login.address));
    else
        Output::message(QStringLiteral("Logged in as %1 at %2. No keyring (Secret Service) "
                                       "answered, so the password was not saved.")
                            .arg(login.user, login.address));
    return ExitCode::Done;
}

int commandScreenshot(Context& context, const ScreenshotOptions& options)
{
    const bool noKey = options.noKey;
    if (options.path != QLatin1String("-"))
        checkWritable(options.path);
    else if (Output::isTerminal(STDOUT_FILENO))
        // As curl does: a picture's bytes would garble the terminal.
        throw usageError(QStringLiteral("screenshot: standard output is a terminal; redirect it "
                                        "(ostrel screenshot - > shot.jpg) or give a FILE."));

    Session& session = context.session();
    QByteArray picture;
    session.withLogin([&] {
        if (!noKey && !session.sendKey(KeyCode::Screen))
            return false;
        ScreenAnswer answer = fetchScreen(session.link());
        if (!answer.isJpeg && answer.notLoggedIn)
            return false;
        session.refuseUnless(AnswerCheck::pictureFault(session.link().lastResponse()));
        picture = std::move(answer.picture);
        return true;
    });
    writeWhole(options.path, picture, QStringLiteral("the picture"));
    return ExitCode::Done;
}

namespace {
std::array<ChannelReading, 4> readChannels(Session& session)
{
    std::array<ChannelReading, 4> channels;
    session.withLogin([&] {
        const ChannelPage page = fetchChannelPage(session.link());
        if (page.notLoggedIn)
            return false;
        session.refuseUnless(AnswerCheck::channelPageFault(page.page));
        channels = page.channels();
        return true;
    });
    for (ChannelReading& channel : channels) {
        channel.name = channel.name.trimmed();
        channel.value = channel.value.trimmed();
    }
    return channels;
}

} // namespace

namespace {

QByteArray jsonString(const QString& text)
{
    // QJsonDocument escapes as JSON wants; the array's brackets come off.
    const QByteArray array = QJsonDocument(QJsonArray { text }).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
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

QByteArray timeStamp()
{
    return QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toLatin1();
}

// The readouts of one refresh in a format with the values in base units.
QByteArray channelRows(
    const std::array<ChannelReading, 4>& channels, ChannelsFormat format, bool header)
{
    const QByteArray time = timeStamp();
    QByteArray out;
    if (format == ChannelsFormat::Json) {
        out = "{\"time\":" + jsonString(QString::fromLatin1(time)) + ",\"channels\":[";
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
    const auto row = [csv](const QStringList& cells) {
        if (!csv)
            return cells.join(u'\t').toUtf8() + '\n';
        QStringList quoted;
        for (const QString& cell : cells)
            quoted << csvField(cell);
        return quoted.join(u',').toUtf8() + "\r\n";
    };
    if (header)
        out += row({ QStringLiteral("time"), QStringLiteral("name"), QStringLiteral("shown"),
            QStringLiteral("value"), QStringLiteral("unit") });
    for (const ChannelReading& channel : channels) {
        const BaseValue v = baseValue(channel.value);
        // A TAB or line break in a shown text would split the row.
        const auto cell = [csv](const QByteArray& text) {
            QString t = QString::fromUtf8(text);
            if (!csv)
                t.replace(u'\t', u' ').replace(u'\n', u' ').replace(u'\r', u' ');
            return t;
        };
        out += row({ QString::fromLatin1(time), cell(channel.name), cell(channel.value),
            QString::fromLatin1(v.number), v.number.isEmpty() ? QString() : v.unit });
    }
    return out;
}

} // namespace

int commandChannels(Context& context, const ChannelsOptions& options)
{
    const std::optional<std::chrono::nanoseconds>& watch = options.watch;
    const std::optional<qint64>& count = options.count;
    const ChannelsFormat format = options.format;
    Session& session = context.session();
    if (!watch) {
        const std::array<ChannelReading, 4> channels = readChannels(session);
        if (format != ChannelsFormat::Text) {
            Output::data(channelRows(channels, format, true));
            return ExitCode::Done;
        }
        QByteArray lines;
        for (const ChannelReading& channel : channels)
            lines += channel.name + ' ' + channel.value + '\n';
        Output::data(lines);
        return ExitCode::Done;
    }

    stopOnInterrupt();
    Pace pace(*watch);
    for (qint64 round = 0; (!count || round < *count) && pace.wait(); ++round) {
        const std::array<ChannelReading, 4> channels = readChannels(session);
        if (format != ChannelsFormat::Text) {
            Output::data(channelRows(channels, format, round == 0));
            continue;
        }
        QByteArray line;
        if (round == 0) {
            line = "time";
            for (const ChannelReading& channel : channels)
                line += '\t' + channel.name;
            line += '\n';
        }
        line += timeStamp();
        for (const ChannelReading& channel : channels)
            line += '\t' + channel.value;
        line += '\n';
        Output::data(line);
    }
    return ExitCode::Done;
}

int commandKey(Context& context, const std::vector<char>& codes)
{
    Session& session = context.session();
    for (const char code : codes)
        session.withLogin([&] { return session.sendKey(code); });
    return ExitCode::Done;
}

namespace {
// The longest value ostrel sends: a double holds no more significant digits.
constexpr qsizetype MaxValueLength = 16;
} // namespace

QByteArray valueForScript(const QString& typed)
{
    const std::optional<QByteArray> text = valueCommandText(typed);
    if (!text)
        throw usageError(QStringLiteral("value: \"%1\" is no value the value box takes: digits "
                                        "with at most one decimal point.")
                             .arg(typed));
    if (text->size() > MaxValueLength)
        throw usageError(QStringLiteral("value: \"%1\" is longer than %2 characters.")
                             .arg(typed)
                             .arg(MaxValueLength));
    if (keyCodeFor(text->toStdString()))
        throw usageError(QStringLiteral("value: \"%1\" would reach the instrument as the key "
                                        "code %1; write it with a point, as \"%1.0\".")
                             .arg(QString::fromLatin1(*text)));
    return *text;
}

int commandValue(Context& context, const QString& typed)
{
    const QByteArray text = valueForScript(typed);
    Session& session = context.session();
    session.withLogin([&] { return session.link().SendValue(text); });
    return ExitCode::Done;
}

namespace {
QString megabytes(qsizetype bytes)
{
    return QString::number(static_cast<double>(bytes) / 1e6, 'f', 1) + QStringLiteral(" MB");
}

// Shows how much of an answer has come, at most ten times a second.
void showReceived(InstrumentLink& link, const QString& what)
{
    if (!Output::showsProgress())
        return;
    link.Socket.OnReceived
        = [what, last = std::chrono::steady_clock::time_point()](qsizetype received) mutable {
              const auto now = std::chrono::steady_clock::now();
              if (now - last < std::chrono::milliseconds(100))
                  return;
              last = now;
              Output::progress(QStringLiteral("%1: %2 received").arg(what, megabytes(received)));
          };
}

} // namespace

int commandDownload(Context& context, const DownloadOptions& options)
{
    const bool spectra = options.spectra;
    const bool store = options.store;
    const QString& path = options.path;
    if (path != QLatin1String("-"))
        checkWritable(path);

    Session& session = context.session();
    if (store)
        session.withLogin([&] { return storeOscilloscopeData(session.link()); });
    showReceived(session.link(), spectra ? QStringLiteral("spectra") : QStringLiteral("osc"));
    DataFileAnswer answer;
    session.withLogin([&] {
        answer
            = fetchDataFile(session.link(), spectra ? DataFile::Spectra : DataFile::Oscilloscope);
        return answer.kind != DataFileAnswer::Kind::NotLoggedIn;
    });
    session.link().Socket.OnReceived = nullptr;
    Output::endProgress();
    if (answer.kind == DataFileAnswer::Kind::Missing)
        throw CliError(ExitCode::Link,
            spectra ? QStringLiteral("No spectra found on the instrument; nothing was saved.")
                : store
                ? QStringLiteral("No oscilloscope data found on the instrument; nothing was saved.")
                : QStringLiteral("No oscilloscope data found on the instrument; nothing was "
                                 "saved. With --store the instrument stores its "
                                 "oscilloscope data first."));
    writeWhole(path, answer.bytes, QStringLiteral("the data file"));
    return ExitCode::Done;
}

namespace {
// One reading as one line of JSON: its point number, seconds and fields, each field as shown
// and, where it reads as a number, its name, its value in the SI base unit and that unit.
QByteArray readingJson(const LogEntry& entry)
{
    bool numbered = false;
    const qint64 point = entry.point.toLongLong(&numbered);
    QByteArray out = "{\"point\":"
        + (numbered ? QByteArray::number(point) : jsonString(entry.point)) + ",\"seconds\":"
        + (entry.seconds.isEmpty() ? QByteArray("null") : entry.seconds.toLatin1())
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

} // namespace

int commandLog(Context& context, const LogOptions& options)
{
    const std::chrono::nanoseconds interval = options.interval;
    const std::optional<qint64>& count = options.count;
    const LogFormat format = options.format;
    const std::optional<QString>& path = options.path;
    LogSink sink(path);
    Session& session = context.session();

    stopOnInterrupt();
    Pace pace(interval);
    const quint32 start = Clock::current().tickCount();
    std::optional<LogCsvColumns> columns;
    qint32 point = 0;
    while ((!count || point < *count) && pace.wait()) {
        QByteArray folded;
        session.withLogin([&] {
            Reading reading = fetchReading(session.link());
            if (reading.notLoggedIn)
                return false;
            session.refuseUnless(AnswerCheck::readingFault(session.link().lastResponse()));
            folded = std::move(reading.text);
            return true;
        });
        ++point;
        const quint32 elapsed = Clock::current().tickCount() - start;
        Output::progress(count ? QStringLiteral("reading %1 of %2").arg(point).arg(*count)
                               : QStringLiteral("reading %1 (Ctrl+C ends)").arg(point));
        const QByteArray line = logLine(point, elapsed, folded, u'.');
        if (format == LogFormat::Tsv) {
            sink.write(line + '\n');
            continue;
        }
        QList<LogEntry> entries = logEntries(QString::fromLatin1(line).split(u'\n'));
        // Seconds to the millisecond the clock counts, the same number of decimals on every
        // line, so a column of them lines up and sorts as text.
        const QString seconds = QString::number(elapsed / 1000.0, 'f', 3);
        for (LogEntry& entry : entries)
            if (entry.point == QString::number(point))
                entry.seconds = seconds;
        if (format == LogFormat::JsonLines) {
            QByteArray rows;
            for (const LogEntry& entry : entries)
                rows += readingJson(entry);
            sink.write(rows);
            continue;
        }
        QByteArray rows;
        if (!columns) {
            columns = logCsvColumns(entries);
            rows = logCsvHeader(*columns);
        }
        for (const LogEntry& entry : entries)
            rows += logCsvRow(entry, *columns, u'.');
        sink.write(rows);
    }
    Output::endProgress();
    sink.close();
    return ExitCode::Done;
}

namespace {
QString figure(double value, int digits) { return formatGeneral(value, digits, u'.'); }

} // namespace

int commandSpeedtest(Context& context, const SpeedtestOptions& options)
{
    const qint64 count = options.count;
    const bool json = options.json;
    Session& session = context.session();
    using SteadyClock = std::chrono::steady_clock;
    const SteadyClock::time_point start = SteadyClock::now();
    session.withLogin([&] { return session.sendKey(KeyCode::Screen); });
    std::vector<double> perPicture;
    perPicture.reserve(static_cast<std::size_t>(count));
    Output::progress(QStringLiteral("picture 1 of %1").arg(count));
    // A picture that meets "not logged in" logs in once and is asked for again.
    PictureRun run;
    session.withLogin([&] {
        run = fetchPictures(
            session.link(), count,
            [&session] {
                session.logIn();
                return true;
            },
            [&](double seconds) {
                // The run counts whole answers; one that is no picture ends it.
                session.refuseUnless(
                    AnswerCheck::pictureHeaderFault(session.link().lastResponse()));
                perPicture.push_back(seconds);
                if (static_cast<qint64>(perPicture.size()) < count)
                    Output::progress(
                        QStringLiteral("picture %1 of %2").arg(perPicture.size() + 1).arg(count));
            });
        return true;
    });
    if (run.notLoggedIn)
        Session::throwNotLoggedIn();
    const qint64 bytes = run.bytes;
    Output::endProgress();
    const double total = std::chrono::duration<double>(SteadyClock::now() - start).count();
    std::vector<double> sorted = perPicture;
    std::ranges::sort(sorted);
    // As the speed test window counts: the time of the whole test (the key included) per
    // picture, and bytes per millisecond as kB/s.
    const double secondsPerPicture = total / static_cast<double>(count);
    const double kilobytesPerSecond
        = total > 0 ? static_cast<double>(bytes) / (total * 1000.0) : 0.0;
    if (json) {
        const QJsonObject figures {
            { QStringLiteral("pictures"), count },
            { QStringLiteral("bytes"), bytes },
            { QStringLiteral("seconds_per_picture"), secondsPerPicture },
            { QStringLiteral("min_seconds"), sorted.front() },
            { QStringLiteral("median_seconds"), median(sorted) },
            { QStringLiteral("p95_seconds"), percentile(sorted, 95) },
            { QStringLiteral("kilobytes_per_second"), kilobytesPerSecond },
        };
        Output::data(QJsonDocument(figures).toJson(QJsonDocument::Compact) + '\n');
        return ExitCode::Done;
    }
    const QString text = QStringLiteral("Pictures: %1\nBytes: %2\nTime/Picture: %3 s\n"
                                        "Fastest: %4 s\nMedian: %5 s\n95th percentile: %6 s\n"
                                        "Speed: %7 kB/s\n")
                             .arg(count)
                             .arg(bytes)
                             .arg(figure(secondsPerPicture, 4), figure(sorted.front(), 4),
                                 figure(median(sorted), 4), figure(percentile(sorted, 95), 4),
                                 figure(kilobytesPerSecond, 6));
    Output::data(text.toUtf8());
    return ExitCode::Done;
}
