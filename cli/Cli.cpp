#include "cli/Cli.h"

#include "cli/CliError.h"
#include "cli/Output.h"
#include "cli/Session.h"
#include "commands/AnswerCheck.h"
#include "commands/ChannelParse.h"
#include "commands/Commands.h"
#include "commands/KeyCodes.h"
#include "commands/LogLine.h"
#include "commands/LogTable.h"
#include "commands/Login.h"
#include "core/Clock.h"
#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/NumberFormat.h"
#include "core/Settings.h"
#include "link/HttpText.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <ctime>
#include <vector>

namespace {

// ------------------------------------------------------------------ help texts

const char* const ProgramHelp = R"(Usage: ostrel [OPTIONS] COMMAND [ARGS]
Drive an Ostrel lock-in amplifier's web interface from a script: log in, take
screenshots, read the channels, press keys, download data files, log readings and
measure the link, without a window. It speaks to the instrument exactly as
OstrelRemote does.

Options:
  --address IP       the instrument's numeric IPv4 address (default: the settings
                     file's, as the login window last saved it)
  --port PORT        the instrument's TCP port (default: 80)
  --user NAME        the user name (default: the settings file's)
  --password-stdin   read the password from the first line of standard input
  --settings FILE    the settings file (default: Ostrel.ini in the working folder)
  -h, --help         show this help; "ostrel COMMAND --help" shows a command's
  --help-all         show this help and every command's, as the manual page has them
  --version          show the version

Commands:
  login              log in and keep the password in the keyring
  screenshot FILE    save the instrument's display picture ("-": standard output)
  channels           print the four channel readouts
  key KEY...         press front-panel keys
  value NUMBER       send a value, as the value box does
  download WHICH     download the spectra or oscilloscope data file
  log                log lock-in readings, one line per reading
  speedtest          fetch display pictures and measure the link

Password:
  The password comes from standard input with --password-stdin, else from the
  keyring entry that "ostrel login" or OstrelRemote's login window saved for exactly
  this address and user, else from a prompt without echo when standard input is a
  terminal. It is never taken from the command line and never printed or written
  to the settings file. A command that finds itself not logged in logs in once with
  that password and tries once more.

Exit status:
  0  done
  1  usage error: unknown command, option or key name, malformed address or value,
     a password that cannot be sent as given, a settings file that is refused
  2  no answer that counts, and nothing written: a link failure (OstrelRemote's
     message with the address, port and reason), silence, an answer that is
     not a whole HTTP response, one without what the command reads (the channel
     readouts, a picture that decodes whole as a JPEG, a reading of at most 32
     lines of at most 256 bytes), or the instrument did not give what was asked
     (no such data file, stayed busy)
  3  not logged in, or the login was refused
  4  a file could not be written (nothing partial is left behind)
)";

struct CommandHelp
{
    const char* name;
    const char* text;
};

const CommandHelp CommandHelps[] = {
    { "login", R"(Usage: ostrel [OPTIONS] login
Log in to the instrument. On success the password goes into the keyring, bound to
this address and user, and the address and user into the settings file, as the
login window does; later commands log in with it by themselves.
)" },
    { "screenshot", R"(Usage: ostrel [OPTIONS] screenshot FILE|- [--no-key]
Ask the instrument to draw its display (the key "S" with its busy polls), fetch the
picture and save its bytes unchanged in FILE, or write them to standard output for
"-". A file is replaced only once the whole picture is on disk.
  --no-key   fetch the picture the instrument drew last, without asking for a new one
)" },
    { "channels", R"(Usage: ostrel [OPTIONS] channels [--watch SECONDS [--count N]]
Print the four channel readouts, one "name value" line each.
  --watch SECONDS   refresh every SECONDS (a decimal number) until Ctrl+C: a header
                    line "time" and the four names, then per refresh one line of
                    the local time stamp and the four values, separated by TABs
  --count N         stop after N refreshes
)" },
    { "key", R"(Usage: ostrel [OPTIONS] key KEY...
Press front-panel keys in the order given, each with its busy polls. A key is a name
(lia, spec, scope, meas, setup, soft1 to soft5, back, up, down, left, right, knob+,
knob-) or the one-character code the front panel sends (8, C, 4, F, 0, 9, D, 5, 1, A,
7, B, E, 6, 2, +, -).
)" },
    { "value", R"(Usage: ostrel [OPTIONS] value NUMBER
Send a value as the value box does: digits with at most one decimal point (a comma
counts as the point), at most 16 characters. A one-digit value that is also a key
code (0, 1, 2 and 4 to 9) would press that key instead: write it with a point,
as 9.0.
)" },
    { "download", R"(Usage: ostrel [OPTIONS] download spectra|osc [-o FILE] [--store]
Download the spectra or the oscilloscope data file, its bytes unchanged, to standard
output or FILE. A refusal or a missing file is an error and writes nothing.
  -o FILE   save into FILE (replaced only once the whole file is on disk)
  --store   osc only: first ask the instrument to store its oscilloscope data, and
            give it a second to write the file
)" },
    { "log",
        R"(Usage: ostrel [OPTIONS] log [--interval SECONDS] [--count N] [--format tsv|csv] [-o FILE]
Log lock-in readings as the logging window does: one line per reading with the point
number, the elapsed seconds and the reading's data, until Ctrl+C or N readings.
Every line is written out before the next reading, so a run that is killed keeps
every line it wrote.
  --interval SECONDS   time from one reading to the next (default 1; 0: no pause)
  --count N            stop after N readings
  --format tsv|csv     tsv (default): the lines as the logging window lists them;
                       csv: a header line, then one column per data field
  -o FILE              write into FILE instead of standard output
)" },
    { "speedtest", R"(Usage: ostrel [OPTIONS] speedtest [-n N] [--json]
Measure the link as the speed test window does: ask for a new display picture, fetch
it N times (default 10), then print the pictures, the bytes received, the seconds per
picture with the fastest, the median and the 95th percentile, and the speed in kB/s.
  -n N     the number of pictures
  --json   print the figures as one JSON object
)" },
};

QString commandHelp(const QString& name)
{
    for (const CommandHelp& help : CommandHelps)
        if (name == QLatin1String(help.name))
            return QString::fromUtf8(help.text);
    return {};
}

// The program's help, then each command's under a heading of its own.
QString allHelp()
{
    QString text = QString::fromUtf8(ProgramHelp);
    const QString usage = QStringLiteral("Usage: ");
    for (const CommandHelp& help : CommandHelps) {
        QString command = QString::fromUtf8(help.text);
        if (command.startsWith(usage))
            command.remove(0, usage.size());
        // Indented under its heading, as a section of the manual page; the usage line stands
        // apart from the text.
        command.replace(command.indexOf(u'\n'), 1, QLatin1String("\n\n"));
        command.replace(u'\n', QLatin1String("\n  "));
        text += QStringLiteral("\nCommand %1:\n  ").arg(QLatin1String(help.name))
            + command.trimmed() + u'\n';
    }
    return text;
}

// ------------------------------------------------------------------ arguments

// The most readings or refreshes a repeating command takes.
constexpr qint64 MaxCount = 1'000'000'000;

qint64 wholeNumber(const QString& option, const QString& text, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    if (!ok || n < min || n > max)
        throw usageError(QStringLiteral("%1 takes a whole number from %2 to %3, not \"%4\".")
                             .arg(option)
                             .arg(min)
                             .arg(max)
                             .arg(text));
    return n;
}

// Seconds as a decimal number with a point, from 0 up to a day.
std::chrono::nanoseconds seconds(const QString& option, const QString& text)
{
    bool ok = false;
    const double s = QLocale::c().toDouble(text, &ok);
    if (!ok || !std::isfinite(s) || s < 0 || s > 86400)
        throw usageError(
            QStringLiteral("%1 takes seconds from 0 to 86400 (such as 0.5), not \"%2\".")
                .arg(option, text));
    return std::chrono::nanoseconds(std::llround(s * 1e9));
}

// The arguments of one command, taken from the front. "--name value" and "--name=value"
// both give a value.
class Arguments
{
public:
    explicit Arguments(QStringList list)
        : m_list(std::move(list))
    { }

    bool atEnd() const { return m_list.isEmpty(); }
    const QString& peek() const { return m_list.front(); }
    QString take() { return m_list.takeFirst(); }

    // When the next argument is this option (or one of its names), takes it and its value.
    std::optional<QString> takeValueOf(std::initializer_list<const char*> names)
    {
        const QString& next = m_list.front();
        for (const char* name : names) {
            const QLatin1String option(name);
            if (next == option) {
                m_list.removeFirst();
                if (m_list.isEmpty())
                    throw usageError(QStringLiteral("%1 needs a value.").arg(option));
                return m_list.takeFirst();
            }
            if (next.startsWith(option + u'=')) {
                const QString value = next.mid(option.size() + 1);
                m_list.removeFirst();
                return value;
            }
        }
        return std::nullopt;
    }

    // When the next argument is this option, its value as seconds (see seconds()).
    std::optional<std::chrono::nanoseconds> takeSeconds(const char* name)
    {
        const std::optional<QString> value = takeValueOf({ name });
        return value ? std::optional(seconds(QLatin1String(name), *value)) : std::nullopt;
    }

    // When the next argument is this option, its value as a whole number from min to max.
    std::optional<qint64> takeWholeNumber(const char* name, qint64 min, qint64 max)
    {
        const std::optional<QString> value = takeValueOf({ name });
        return value ? std::optional(wholeNumber(QLatin1String(name), *value, min, max))
                     : std::nullopt;
    }

    bool takeFlag(const char* name)
    {
        if (m_list.front() != QLatin1String(name))
            return false;
        m_list.removeFirst();
        return true;
    }

private:
    QStringList m_list;
};

[[noreturn]] void unknownArgument(const QString& command, const QString& argument)
{
    if (argument.startsWith(u'-') && argument != QLatin1String("-"))
        throw usageError(QStringLiteral("%1: unknown option \"%2\" (see \"ostrel %1 --help\").")
                             .arg(command, argument));
    throw usageError(QStringLiteral("%1: unexpected argument \"%2\" (see \"ostrel %1 --help\").")
                         .arg(command, argument));
}

// ------------------------------------------------------------------ Ctrl+C

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

// Ctrl+C ends a repeating command after the line under way; a second one ends the process.
void stopOnInterrupt()
{
    struct sigaction action
    {
    };
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

// Sleeps until the deadline on the monotonic clock; false when Ctrl+C came first.
bool sleepUntil(const timespec& deadline)
{
    while (!interrupted) {
        const int result = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (result == 0)
            return true;
        if (result != EINTR)
            return true;
    }
    return false;
}

timespec monotonicNow()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec later(timespec t, std::chrono::nanoseconds by)
{
    const long long ns = static_cast<long long>(t.tv_nsec) + by.count();
    t.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return t;
}

bool before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Paces a repeating command: the first round at once, each next one an interval after the
// one before it was due; a round that ran late is not made up for by a burst.
class Pace
{
public:
    explicit Pace(std::chrono::nanoseconds interval)
        : m_interval(interval)
        , m_next(monotonicNow())
    { }
    // Waits for the next round; false when Ctrl+C came.
    bool wait()
    {
        if (interrupted || !sleepUntil(m_next))
            return false;
        m_next = later(m_next, m_interval);
        const timespec now = monotonicNow();
        if (before(m_next, now))
            m_next = now;
        return true;
    }

private:
    std::chrono::nanoseconds m_interval;
    timespec m_next;
};

// ------------------------------------------------------------------ context

struct GlobalOptions
{
    std::optional<QString> address;
    std::optional<QString> user;
    std::optional<QString> settings;
    quint16 port = 80;
    bool passwordStdin = false;
    bool help = false;
};

bool isNumericIPv4(const QString& address)
{
    in_addr parsed {};
    return ::inet_pton(AF_INET, address.toLatin1().constData(), &parsed) == 1
        && address == QString::fromLatin1(address.toLatin1());
}

class Context
{
public:
    explicit Context(GlobalOptions options)
        : m_options(std::move(options))
        , m_settings(QDir::current().absoluteFilePath(
              m_options.settings.value_or(QStringLiteral("Ostrel.ini"))))
    {
        if (const std::optional<QString> refusal = m_settings.refusal())
            throw usageError(*refusal);
    }

    TIniFile& settings() { return m_settings; }

    // The session for the address and user of the options, else of the settings file.
    Session& session()
    {
        if (m_session)
            return *m_session;
        const QString address = m_options.address.value_or(
            m_settings.ReadString(Settings::Ostrel, Settings::IP, Settings::DefaultIP));
        if (!isNumericIPv4(address))
            throw usageError(QStringLiteral("\"%1\" is not a numeric IPv4 address (such as "
                                            "192.168.0.10); give one with --address.")
                                 .arg(address));
        const QString user = m_options.user.value_or(
            m_settings.ReadString(Settings::Ostrel, Settings::User, Settings::DefaultUser));
        m_session.emplace(address, m_options.port, user, m_options.passwordStdin);
        return *m_session;
    }

private:
    GlobalOptions m_options;
    TIniFile m_settings;
    std::optional<Session> m_session;
};

// ------------------------------------------------------------------ commands

void noMoreArguments(const QString& command, Arguments& args)
{
    if (!args.atEnd())
        unknownArgument(command, args.peek());
}

int commandLogin(Context& context, Arguments& args)
{
    noMoreArguments(QStringLiteral("login"), args);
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

int commandScreenshot(Context& context, Arguments& args)
{
    const QString command = QStringLiteral("screenshot");
    std::optional<QString> path;
    bool noKey = false;
    while (!args.atEnd()) {
        if (args.takeFlag("--no-key"))
            noKey = true;
        else if (!path && (!args.peek().startsWith(u'-') || args.peek() == QLatin1String("-")))
            path = args.take();
        else
            unknownArgument(command, args.peek());
    }
    if (!path)
        throw usageError(QStringLiteral("screenshot needs a FILE, or \"-\" for standard output."));
    if (*path != QLatin1String("-"))
        checkWritable(*path);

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
    writeWhole(*path, picture, QStringLiteral("the picture"));
    return ExitCode::Done;
}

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

int commandChannels(Context& context, Arguments& args)
{
    const QString command = QStringLiteral("channels");
    std::optional<std::chrono::nanoseconds> watch;
    std::optional<qint64> count;
    while (!args.atEnd()) {
        if (const auto value = args.takeSeconds("--watch"))
            watch = value;
        else if (const auto value = args.takeWholeNumber("--count", 1, MaxCount))
            count = value;
        else
            unknownArgument(command, args.peek());
    }
    if (count && !watch)
        throw usageError(QStringLiteral("channels: --count goes with --watch."));

    Session& session = context.session();
    if (!watch) {
        QByteArray lines;
        for (const ChannelReading& channel : readChannels(session))
            lines += channel.name + ' ' + channel.value + '\n';
        Output::data(lines);
        return ExitCode::Done;
    }

    stopOnInterrupt();
    Pace pace(*watch);
    for (qint64 round = 0; (!count || round < *count) && pace.wait(); ++round) {
        const std::array<ChannelReading, 4> channels = readChannels(session);
        QByteArray line;
        if (round == 0) {
            line = "time";
            for (const ChannelReading& channel : channels)
                line += '\t' + channel.name;
            line += '\n';
        }
        line += QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toLatin1();
        for (const ChannelReading& channel : channels)
            line += '\t' + channel.value;
        line += '\n';
        Output::data(line);
    }
    return ExitCode::Done;
}

int commandKey(Context& context, Arguments& args)
{
    std::vector<char> codes;
    while (!args.atEnd()) {
        const QString name = args.take();
        const std::optional<char> code = keyCodeFor(name.toStdString());
        if (!code)
            throw usageError(
                QStringLiteral("key: unknown key \"%1\" (see \"ostrel key --help\").").arg(name));
        codes.push_back(*code);
    }
    if (codes.empty())
        throw usageError(QStringLiteral("key needs at least one KEY (see \"ostrel key --help\")."));
    Session& session = context.session();
    for (const char code : codes)
        session.withLogin([&] { return session.sendKey(code); });
    return ExitCode::Done;
}

// The longest value ostrel sends: a double holds no more significant digits.
constexpr qsizetype MaxValueLength = 16;

// The value command's text for a value given to ostrel, refused (usage error) when the
// value box would not take it, when it is too long to mean a number, or when the instrument
// would read it as a key press: the request of a value "9" is the request of key code "9".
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

int commandValue(Context& context, Arguments& args)
{
    if (args.atEnd())
        throw usageError(QStringLiteral("value needs a NUMBER."));
    const QString typed = args.take();
    noMoreArguments(QStringLiteral("value"), args);
    const QByteArray text = valueForScript(typed);
    Session& session = context.session();
    session.withLogin([&] { return session.link().SendValue(text); });
    return ExitCode::Done;
}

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

int commandDownload(Context& context, Arguments& args)
{
    const QString command = QStringLiteral("download");
    std::optional<QString> which;
    QString path = QStringLiteral("-");
    bool store = false;
    while (!args.atEnd()) {
        if (const std::optional<QString> value = args.takeValueOf({ "-o", "--output" }))
            path = *value;
        else if (args.takeFlag("--store"))
            store = true;
        else if (!which && !args.peek().startsWith(u'-'))
            which = args.take();
        else
            unknownArgument(command, args.peek());
    }
    const bool spectra = which == QLatin1String("spectra");
    if (!spectra && which != QLatin1String("osc"))
        throw usageError(QStringLiteral("download needs spectra or osc."));
    if (store && spectra)
        throw usageError(
            QStringLiteral("download: --store is for the oscilloscope data (osc) only."));
    if (path != QLatin1String("-"))
        checkWritable(path);

    Session& session = context.session();
    if (store)
        session.withLogin([&] { return storeOscilloscopeData(session.link()); });
    showReceived(session.link(), *which);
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

int commandLog(Context& context, Arguments& args)
{
    const QString command = QStringLiteral("log");
    std::chrono::nanoseconds interval = std::chrono::seconds(1);
    std::optional<qint64> count;
    bool csv = false;
    std::optional<QString> path;
    while (!args.atEnd()) {
        if (const auto value = args.takeSeconds("--interval"))
            interval = *value;
        else if (const auto value = args.takeWholeNumber("--count", 1, MaxCount))
            count = value;
        else if (const std::optional<QString> value = args.takeValueOf({ "--format" })) {
            if (*value != QLatin1String("tsv") && *value != QLatin1String("csv"))
                throw usageError(
                    QStringLiteral("log: --format is tsv or csv, not \"%1\".").arg(*value));
            csv = *value == QLatin1String("csv");
        } else if (const std::optional<QString> value = args.takeValueOf({ "-o", "--output" }))
            path = *value;
        else
            unknownArgument(command, args.peek());
    }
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
        const QByteArray line = logLine(point, elapsed, folded, u'.');
        if (!csv) {
            sink.write(line + '\n');
        } else {
            const QList<LogEntry> entries = logEntries(QString::fromLatin1(line).split(u'\n'));
            QByteArray rows;
            if (!columns) {
                columns = logCsvColumns(entries);
                rows = logCsvHeader(*columns);
            }
            for (const LogEntry& entry : entries)
                rows += logCsvRow(entry, *columns, u'.');
            sink.write(rows);
        }
        Output::progress(count ? QStringLiteral("reading %1 of %2").arg(point).arg(*count)
                               : QStringLiteral("reading %1 (Ctrl+C ends)").arg(point));
    }
    Output::endProgress();
    sink.close();
    return ExitCode::Done;
}

double median(const std::vector<double>& sorted)
{
    const std::size_t n = sorted.size();
    return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
}

// The nearest-rank percentile of sorted values.
double percentile(const std::vector<double>& sorted, double p)
{
    const auto rank
        = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(sorted.size())));
    return sorted[std::clamp<std::size_t>(rank, 1, sorted.size()) - 1];
}

QString figure(double value, int digits) { return formatGeneral(value, digits, u'.'); }

int commandSpeedtest(Context& context, Arguments& args)
{
    const QString command = QStringLiteral("speedtest");
    qint64 count = 10;
    bool json = false;
    while (!args.atEnd()) {
        if (const auto value = args.takeWholeNumber("-n", 1, 100'000))
            count = *value;
        else if (args.takeFlag("--json"))
            json = true;
        else
            unknownArgument(command, args.peek());
    }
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

struct Command
{
    const char* name;
    int (*run)(Context&, Arguments&);
};

const Command Commands[] = {
    { "login", commandLogin },
    { "screenshot", commandScreenshot },
    { "channels", commandChannels },
    { "key", commandKey },
    { "value", commandValue },
    { "download", commandDownload },
    { "log", commandLog },
    { "speedtest", commandSpeedtest },
};

GlobalOptions takeGlobalOptions(Arguments& args)
{
    GlobalOptions options;
    while (!args.atEnd() && args.peek().startsWith(u'-')) {
        if (const std::optional<QString> value = args.takeValueOf({ "--address" }))
            options.address = *value;
        else if (const std::optional<QString> value = args.takeValueOf({ "--user" }))
            options.user = *value;
        else if (const std::optional<QString> value = args.takeValueOf({ "--settings" }))
            options.settings = *value;
        else if (const auto value = args.takeWholeNumber("--port", 1, 65535))
            options.port = static_cast<quint16>(*value);
        else if (args.takeFlag("--password-stdin"))
            options.passwordStdin = true;
        else if (args.takeFlag("--help") || args.takeFlag("-h"))
            options.help = true;
        else if (args.peek().startsWith(QLatin1String("--password")))
            throw usageError(QStringLiteral("The password is never taken on the command line "
                                            "(others can read it there): use --password-stdin."));
        else
            throw usageError(
                QStringLiteral("Unknown option \"%1\" (see \"ostrel --help\").").arg(args.peek()));
    }
    return options;
}

int run(const QStringList& arguments)
{
    Arguments args(arguments);
    const auto first = [&args](const char* option) {
        return !args.atEnd() && args.peek() == QLatin1String(option);
    };
    if (first("--version")) {
        Output::data(QStringLiteral("ostrel %1\n").arg(QLatin1String(OSTREL_VERSION)).toUtf8());
        return ExitCode::Done;
    }
    if (first("--help-all")) {
        Output::data(allHelp().toUtf8());
        return ExitCode::Done;
    }
    GlobalOptions options = takeGlobalOptions(args);
    if (options.help) {
        Output::data(ProgramHelp);
        return ExitCode::Done;
    }
    if (args.atEnd())
        throw usageError(QStringLiteral("No command given (see \"ostrel --help\")."));
    const QString name = args.take();
    const Command* command = nullptr;
    for (const Command& c : Commands)
        if (name == QLatin1String(c.name))
            command = &c;
    if (!command)
        throw usageError(
            QStringLiteral("Unknown command \"%1\" (see \"ostrel --help\").").arg(name));
    if (!args.atEnd()
        && (args.peek() == QLatin1String("--help") || args.peek() == QLatin1String("-h"))) {
        Output::data(commandHelp(name).toUtf8());
        return ExitCode::Done;
    }
    Context context(std::move(options));
    return command->run(context, args);
}

} // namespace

int runOstrel(const QStringList& arguments)
{
    try {
        return run(arguments);
    } catch (const CliError& e) {
        Output::message(QStringLiteral("ostrel: ") + e.message());
        return e.exitCode();
    } catch (const AppError& e) {
        // A settings file that cannot be read or written.
        Output::message(QStringLiteral("ostrel: ") + e.text());
        return ExitCode::File;
    }
}
