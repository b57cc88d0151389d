/*
 * Defines ostrel's commands and options in one table and turns what the user gave into checked
 * option structs. The parser is built from this table and fills the slots of a GivenArguments,
 * found again by any one of an option's names. The chosen command's run function then reads those
 * slots, throws a usage error for a bad value or combination, and after that makes the Context and
 * calls the command itself. Names with a fixed set of values sit in small arrays that serve both
 * the table's choices and the reading of the value, so the two agree.
 */
#include "cli/CommandTable.h"

#include "cli/CliCommands.h"
#include "cli/CliError.h"
#include "cli/Help.h"
#include "cli/Output.h"
#include "client/Limits.h"
#include "commands/KeyCodes.h"
#include "core/TimeStamp.h"

#include <QDateTime>
#include <QLocale>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

namespace {

// Reverses the toLocal8Bit with which the arguments were handed to the parser.
QString text(const std::string& bytes) { return QString::fromLocal8Bit(bytes); }

// ------------------------------------------------------------------ checks of values

qint64 wholeNumber(const QString& option, const QString& text, qint64 min, qint64 max)
{
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    // A number too large for qint64 leaves ok false and is refused like a word. The user's text is
    // filled in last, so a "%2" typed in it is not taken for a place marker.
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
    // The C locale makes the point the decimal sign whatever the user's locale is.
    const double s = QLocale::c().toDouble(text, &ok);
    if (!ok || !Limits::isIntervalSeconds(s))
        throw usageError(QStringLiteral("%1 takes seconds from 0 to %2 (such as 0.5), not \"%3\".")
                             .arg(option)
                             .arg(Limits::MostIntervalSeconds)
                             .arg(text));
    // Rounded, not cut, since a decimal fraction held as a double can lie just below its value.
    // 0.5 becomes 500,000,000 ns.
    return std::chrono::nanoseconds(std::llround(s * 1e9));
}

// A time such as "90s", "15m", "8h" or "2.5" (seconds), above zero (or zero too, for
// `zeroTakes`) and at most a year.
std::chrono::nanoseconds lengthOfTime(const QString& option, const QString& text, bool zeroTakes)
{
    // Takes one unit letter off the end and multiplies: "15m" leaves "15" with unit 60, so 900 s.
    // Without a letter the unit stays 1.
    QString number = text;
    double unit = 1;
    const std::pair<char16_t, double> units[] = { { u's', 1 }, { u'm', 60 }, { u'h', 3600 } };
    for (const auto& [letter, seconds] : units)
        if (number.endsWith(QChar(letter))) {
            number.chop(1);
            unit = seconds;
            // One letter is removed and no more, so "5ms" leaves "5m" and "1h30m" leaves "1h30";
            // neither is a number, and both are refused. A lone "m" leaves an empty text, refused
            // as well.
            break;
        }
    bool ok = false;
    // The limit is tested on the product, so it holds for seconds whichever unit was typed.
    const double s = QLocale::c().toDouble(number, &ok) * unit;
    if (!ok || !Limits::isDurationSeconds(s, zeroTakes))
        throw usageError(
            QStringLiteral("%1 takes a time such as 90s, 15m, 8h or 2.5 (seconds), "
                           "%2 and at most a year, not \"%3\".")
                .arg(option, zeroTakes ? QStringLiteral("from 0") : QStringLiteral("above 0"),
                    text));
    return std::chrono::nanoseconds(std::llround(s * 1e9));
}

// A value's name and what it stands for, for a value of a few names.
template <typename T> using Named = std::pair<std::string_view, T>;

// The views point at the string literals of the constexpr arrays, so they stay valid after this
// returns.
template <typename T, std::size_t N>
std::vector<std::string_view> namesOf(const Named<T> (&named)[N])
{
    std::vector<std::string_view> names;
    for (const auto& [name, value] : named)
        names.push_back(name);
    return names;
}

// Matches the whole name, case included. An unknown or empty name gives no value, which the
// callers turn into their own usage error.
template <typename T, std::size_t N>
std::optional<T> named(const Named<T> (&named)[N], std::string_view name)
{
    for (const auto& [known, value] : named)
        if (known == name)
            return value;
    return std::nullopt;
}

// The names --time takes, as timeStyleNamed reads them.
constexpr std::string_view TimeStyleNames[] = { "elapsed", "iso", "unix", "local" };

// The time style of --time.
TimeStyle timeStyle(const QString& command, const QString& name)
{
    if (const std::optional<TimeStyle> style = timeStyleNamed(name))
        return *style;
    throw usageError(QStringLiteral("%1: --time is elapsed, iso, unix or local, not \"%2\".")
                         .arg(command, name));
}

// The error text in retryOptions lists these names by hand, so a new choice has to be added there
// too.
constexpr Named<GapsTo> GapChoices[]
    = { { "rows", GapsTo::Rows }, { "stderr", GapsTo::StandardError }, { "none", GapsTo::None } };

// --retry with its optional limit, and where --gaps sends the gaps.
RetryOptions retryOptions(const GivenArguments& given)
{
    RetryOptions retry;
    // A bare --retry has an empty text and leaves giveUpAfter as RetryOptions starts it. A limit
    // of 0 is accepted, which is why zeroTakes is true here and false for --duration.
    if (const QString limit = given.text("--retry"); !limit.isEmpty())
        retry.giveUpAfter = lengthOfTime(QStringLiteral("--retry"), limit, true);
    if (given.has("--gaps")) {
        const std::optional<GapsTo> gaps = named(GapChoices, given.bytes("--gaps"));
        if (!gaps)
            throw usageError(QStringLiteral("%1: --gaps is rows, stderr or none, not \"%2\".")
                                 .arg(given.command(), given.text("--gaps")));
        retry.gaps = *gaps;
    }
    return retry;
}

// The options that log and channels --watch share.
std::vector<CommandOption> withRepeatOptions(std::vector<CommandOption> options)
{
    // record is not built with this: it lists --time, --duration and --retry itself and has no
    // --gaps.
    options.push_back({ "--time", Takes::Value, Completes::Choices,
        { std::begin(TimeStyleNames), std::end(TimeStyleNames) } });
    options.push_back({ "--duration", Takes::Value });
    options.push_back({ "--retry", Takes::OptionalValue });
    options.push_back({ "--gaps", Takes::Value, Completes::Choices, namesOf(GapChoices) });
    return options;
}

// The shared options that the command was given, checked, into its own options.
template <typename Options> void readRepeatOptions(const GivenArguments& given, Options& into)
{
    // A field is written when its option was given and otherwise keeps the default of its struct:
    // elapsed times for log, local times for channels.
    if (given.has("--time"))
        into.time = timeStyle(given.command(), given.text("--time"));
    if (given.has("--duration"))
        into.duration = lengthOfTime(QStringLiteral("--duration"), given.text("--duration"), false);
    // Only a run that keeps going has gaps to send anywhere.
    if (given.has("--gaps") && !given.has("--retry"))
        throw usageError(QStringLiteral("%1: --gaps goes with --retry.").arg(given.command()));
    // The sole place that reads --gaps is inside retryOptions, so without the refusal above a
    // --gaps on its own would be ignored without a word.
    if (given.has("--retry"))
        into.retry = retryOptions(given);
}

constexpr Named<ChannelsFormat> ChannelsFormats[]
    = { { "text", ChannelsFormat::Text }, { "tsv", ChannelsFormat::Tsv },
          { "csv", ChannelsFormat::Csv }, { "json", ChannelsFormat::Json } };

constexpr Named<LogFormat> LogFormats[]
    = { { "tsv", LogFormat::Tsv }, { "csv", LogFormat::Csv }, { "jsonl", LogFormat::JsonLines } };

// download's WHICH: whether it is the spectra.
constexpr Named<bool> DataFiles[] = { { "spectra", true }, { "osc", false } };

// Used twice: as the choices of KEY in the table and as the candidates when an unknown key is
// typed.
std::vector<std::string_view> keyNames()
{
    std::vector<std::string_view> names;
    for (const NamedKey& key : namedKeys())
        names.push_back(key.name);
    return names;
}

// Counts the letters to insert, remove or replace to turn a into b, keeping a single row of the
// usual table. Two swapped letters cost two: "lgo" to "log" is 2.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    // After round i, row[j] is the distance from the first i letters of a to the first j of b. For
    // i = 0 that is j insertions.
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous round's value for column j - 1, which the single row has already
        // overwritten by the time it is needed.
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before row[j] is replaced, because it is the diagonal of the next column.
            const std::size_t above = row[j];
            // At this point row[j] is still from the previous round and row[j - 1] from this one:
            // remove a letter of a, insert one of b, or replace one, which is free when they are
            // equal.
            row[j] = std::min(
                { row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[b.size()];
}

// The name a slip of at most two letters away, the nearest first found; none for a word so
// short that a slip would make it any name at all.
std::optional<std::string_view> nearestName(
    const std::string& typed, const std::vector<std::string_view>& names)
{
    std::string word = typed;
    // The cast to unsigned char is needed: std::tolower is undefined for the negative values that
    // bytes outside ASCII can have in a char.
    for (char& c : word)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::optional<std::string_view> nearest;
    // A distance must be below this bound. Words of three letters or more allow 2, a word of two
    // letters allows 1, one letter must match exactly, and an empty word finds nothing.
    std::size_t best = std::min<std::size_t>(3, word.size());
    for (const std::string_view name : names) {
        const std::size_t distance = editDistance(word, name);
        // Strictly less, so on a tie the earlier name stays. "logn" is 1 away from both login and
        // log, and login comes first in the table.
        if (distance < best) {
            best = distance;
            nearest = name;
        }
    }
    return nearest;
}

// A file name with the date and time of `at` where its pattern asks (night-%Y%m%d.tsv): %Y,
// %m, %d, %H, %M and %S as strftime writes them, and %% for a %. Any other % is refused, so
// no name depends on what a pattern of the C library might do.
QString datedPath(const QString& pattern, const QDateTime& at)
{
    // With a moment on 9 March 2026, "night-%Y%m%d.tsv" becomes "night-20260309.tsv". Characters
    // outside a % pair are copied as they are.
    QString path;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        if (pattern[i] != u'%') {
            path += pattern[i];
            continue;
        }
        // A % at the very end has no letter after it; the null character then falls to the default
        // case and is refused.
        const QChar field = i + 1 < pattern.size() ? pattern[i + 1] : QChar();
        const QDate date = at.date();
        const QTime time = at.time();
        // Pads to two digits, so 9 gives "09" and the names sort by date.
        const auto two = [](int n) { return QStringLiteral("%1").arg(n, 2, 10, QChar(u'0')); };
        switch (field.unicode()) {
        case u'Y':
            path += QStringLiteral("%1").arg(date.year(), 4, 10, QChar(u'0'));
            break;
        case u'm':
            path += two(date.month());
            break;
        case u'd':
            path += two(date.day());
            break;
        case u'H':
            path += two(time.hour());
            break;
        case u'M':
            path += two(time.minute());
            break;
        case u'S':
            path += two(time.second());
            break;
        case u'%':
            path += u'%';
            break;
        default:
            // Both texts are filled in by one arg call on purpose: the refused pattern may itself
            // contain "%1" or "%2", which a second call would replace. %Y and %% in the message
            // are not place markers to QString.
            throw usageError(QStringLiteral("-o takes %Y, %m, %d, %H, %M, %S and %% in its "
                                            "name, not \"%1\" (in \"%2\").")
                                 .arg(QStringView(pattern).mid(i, 2), pattern));
        }
        // Steps over the letter after the %, and the loop's own step then passes on to what
        // follows it.
        ++i;
    }
    return path;
}

// -o FILE, its date pattern filled in, and --append, which needs a file.
template <typename Options> void readOutputOptions(const GivenArguments& given, Options& into)
{
    // The clock is read once, so all fields of the name come from the same moment, in local time.
    // Without -o the path stays unset.
    if (given.has("--output"))
        into.path = datedPath(given.text("--output"), QDateTime::currentDateTime());
    into.append = given.flag("--append");
    // "-" is standard output, which has no earlier content to append to. The path is dereferenced
    // after the test that it is set.
    if (into.append && (!into.path || *into.path == QLatin1String("-")))
        throw usageError(QStringLiteral("%1: --append goes with -o FILE.").arg(given.command()));
}

// ------------------------------------------------------------------ the commands

// Every argument is checked before the settings file is opened or anything is sent.

int runLogin(const GivenArguments&, GlobalOptions global)
{
    Context context(std::move(global));
    return commandLogin(context);
}

int runScreenshot(const GivenArguments& given, GlobalOptions global)
{
    // Asks whether FILE was given, not what it holds, so "-" passes and commandScreenshot decides
    // about the terminal.
    if (!given.has("FILE"))
        throw usageError(QStringLiteral("screenshot needs a FILE, or \"-\" for standard output."));
    Context context(std::move(global));
    return commandScreenshot(context, { given.text("FILE"), given.flag("--no-key") });
}

int runChannels(const GivenArguments& given, GlobalOptions global)
{
    // --format is the one option here that also works without --watch. The others are refused by
    // their presence alone, even when they repeat a default, such as --time local.
    ChannelsOptions o;
    if (given.has("--watch"))
        o.watch = seconds(QStringLiteral("--watch"), given.text("--watch"));
    if (given.has("--count"))
        o.count = wholeNumber(
            QStringLiteral("--count"), given.text("--count"), 1, Limits::MostReadings);
    // One refresh in a file is --watch 0 --count 1, which -o and --append share with log.
    for (const char* option :
        { "--count", "--time", "--duration", "--retry", "--gaps", "-o", "--append" })
        if (given.has(option) && !o.watch)
            throw usageError(
                QStringLiteral("channels: %1 goes with --watch.").arg(QLatin1String(option)));
    // Throws before readRepeatOptions runs, so with a bad -o and a bad --time the message is about
    // -o.
    readOutputOptions(given, o);
    readRepeatOptions(given, o);
    if (given.has("--format")) {
        const std::optional<ChannelsFormat> format
            = named(ChannelsFormats, given.bytes("--format"));
        if (!format)
            throw usageError(
                QStringLiteral("channels: --format is text, tsv, csv or json, not \"%1\".")
                    .arg(given.text("--format")));
        o.format = *format;
    }
    Context context(std::move(global));
    return commandChannels(context, o);
}

int runKey(const GivenArguments& given, GlobalOptions global)
{
    // All names are turned into codes before the Context is made, so a slip in the third key means
    // that the first two are not sent either.
    std::vector<char> codes;
    for (const std::string& name : given.values("KEY")) {
        const std::optional<char> code = keyCodeFor(name);
        if (!code) {
            QString message = QStringLiteral("key: unknown key \"%1\"").arg(text(name));
            if (const std::optional<std::string_view> near = nearestName(name, keyNames()))
                message += QStringLiteral("; did you mean %1?").arg(QLatin1String(*near));
            throw usageError(message + QStringLiteral(" (see \"ostrel key --help\")."));
        }
        // Order and repeats are kept: a key named twice is sent twice.
        codes.push_back(*code);
    }
    if (codes.empty())
        throw usageError(QStringLiteral("key needs at least one KEY (see \"ostrel key --help\")."));
    Context context(std::move(global));
    return commandKey(context, codes);
}

int runValue(const GivenArguments& given, GlobalOptions global)
{
    if (!given.has("NUMBER"))
        throw usageError(QStringLiteral("value needs a NUMBER."));
    // Called for its refusal, before the Context exists; the text itself is passed on as typed.
    valueForScript(given.text("NUMBER"));
    Context context(std::move(global));
    return commandValue(context, given.text("NUMBER"));
}

int runDownload(const GivenArguments& given, GlobalOptions global)
{
    DownloadOptions o;
    // A missing WHICH reads as an empty text, matches no name and gets the same message as an
    // unknown one.
    const std::optional<bool> spectra = named(DataFiles, given.bytes("WHICH"));
    // Tests whether a name matched, not the bool inside: "osc" gives an optional that holds false
    // and passes.
    if (!spectra)
        throw usageError(QStringLiteral("download needs spectra or osc."));
    o.spectra = *spectra;
    o.store = given.flag("--store");
    // Has to follow the assignment of o.spectra, whose default is true; before it, --store would
    // be refused for osc as well.
    if (o.store && o.spectra)
        throw usageError(
            QStringLiteral("download: --store is for the oscilloscope data (osc) only."));
    // Taken as typed, unlike the -o of log and channels: a % in this name is not a date field.
    if (given.has("--output"))
        o.path = given.text("--output");
    Context context(std::move(global));
    return commandDownload(context, o);
}

int runLog(const GivenArguments& given, GlobalOptions global)
{
    // Options that are not given leave the defaults of LogOptions: one reading a second, TSV,
    // elapsed times and no count.
    LogOptions o;
    if (given.has("--interval"))
        o.interval = seconds(QStringLiteral("--interval"), given.text("--interval"));
    if (given.has("--count"))
        o.count = wholeNumber(
            QStringLiteral("--count"), given.text("--count"), 1, Limits::MostReadings);
    if (given.has("--format")) {
        const std::optional<LogFormat> format = named(LogFormats, given.bytes("--format"));
        if (!format)
            throw usageError(QStringLiteral("log: --format is tsv, csv or jsonl, not \"%1\".")
                                 .arg(given.text("--format")));
        o.format = *format;
    }
    readOutputOptions(given, o);
    readRepeatOptions(given, o);
    Context context(std::move(global));
    return commandLog(context, o);
}

int runSpeedtest(const GivenArguments& given, GlobalOptions global)
{
    SpeedtestOptions o;
    // Without -n the default of 10 pictures stands.
    if (given.has("-n"))
        o.count = wholeNumber(QStringLiteral("-n"), given.text("-n"), 1, Limits::MostPictures);
    o.json = given.flag("--json");
    Context context(std::move(global));
    return commandSpeedtest(context, o);
}

// Record and Snapshot are left out because they are no values of --export: the first is the mode
// without either option, the second has an option of its own.
constexpr Named<RecordMode> RecordExports[]
    = { { "csv", RecordMode::Csv }, { "frames", RecordMode::Frames } };

// --snapshot's moment: seconds from the start, or a date and time (ISO 8601; local time
// where it gives no offset).
void snapshotMoment(const QString& text, RecordOptions& into)
{
    // Sets exactly one of the two moments or throws. Seconds are tried first: "90.5" gives 90,500
    // ms, and a bare "2026" within the range means 2026 seconds, not a year.
    bool ok = false;
    const double s = QLocale::c().toDouble(text, &ok);
    if (ok && std::isfinite(s) && s >= 0 && s <= Limits::MostDurationSeconds) {
        into.snapshotMs = std::llround(s * 1000);
        return;
    }
    // Negative, infinite or too large numbers also come here and are refused unless they read as a
    // date.
    const QDateTime at = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!at.isValid())
        throw usageError(QStringLiteral("record: --snapshot takes seconds from the start (90.5) "
                                        "or a date and time (2026-03-29T03:00:00+02:00), not "
                                        "\"%1\".")
                             .arg(text));
    // Counted from the epoch in UTC, so an offset in the text is taken into account: 03:00 at
    // +02:00 is the same moment as 01:00 UTC.
    into.snapshotWallMs = at.toMSecsSinceEpoch();
}

// Two commands in one: with --export or --snapshot it reads a recording back, otherwise it
// records. The mode is settled first, because it decides which of the remaining options are
// allowed.
int runRecord(const GivenArguments& given, GlobalOptions global)
{
    RecordOptions o;
    o.force = given.flag("--force");
    if (given.has("--output"))
        o.output = given.text("--output");
    // Both would set o.mode, and the later one would win without a word.
    if (given.has("--export") && given.has("--snapshot"))
        throw usageError(QStringLiteral("record: --export or --snapshot, not both."));
    if (given.has("--export")) {
        const std::optional<RecordMode> mode = named(RecordExports, given.bytes("--export"));
        if (!mode)
            throw usageError(QStringLiteral("record: --export is csv or frames, not \"%1\".")
                                 .arg(given.text("--export")));
        o.mode = *mode;
    }
    if (given.has("--snapshot")) {
        o.mode = RecordMode::Snapshot;
        snapshotMoment(given.text("--snapshot"), o);
    }
    // Reading back is complete within this block, which returns or throws, so the checks below it
    // are for recording alone.
    if (o.mode != RecordMode::Record) {
        for (const char* option : { "--interval", "--count", "--duration", "--retry" })
            if (given.has(option))
                throw usageError(QStringLiteral("record: %1 is for recording, not with %2.")
                                     .arg(QLatin1String(option),
                                         given.has("--export") ? QStringLiteral("--export")
                                                               : QStringLiteral("--snapshot")));
        if (!given.has("RECORDING"))
            throw usageError(QStringLiteral("record: which recording? (ostrel record --export "
                                            "csv FILE.mkv)"));
        o.recording = given.text("RECORDING");
        // The default output "-" is standard output, which cannot take a folder of frames, so the
        // option must be there.
        if (o.mode == RecordMode::Frames && !given.has("--output"))
            throw usageError(QStringLiteral("record: --export frames needs -o FOLDER."));
        if (given.has("--time")) {
            // Presence is what counts, so --time is refused with frames and with --snapshot even
            // when it names the default style.
            if (o.mode != RecordMode::Csv)
                throw usageError(QStringLiteral("record: --time goes with --export csv."));
            o.time = timeStyle(given.command(), given.text("--time"));
        }
        // Returns before a Context is made: the program's global options play no part in reading a
        // recording back.
        return commandRecordExport(o);
    }
    // Refused rather than guessed at: a FILE alone could be meant as the recording to write or as
    // the one to read.
    if (given.has("RECORDING"))
        throw usageError(QStringLiteral("record: the recording is -o FILE.mkv; a FILE alone is "
                                        "read back with --export or --snapshot."));
    if (given.has("--time"))
        throw usageError(QStringLiteral("record: --time goes with --export csv."));
    // "-" is the default of o.output, and a recording is not written to standard output, so both a
    // missing -o and an explicit "-" are refused.
    if (!given.has("--output") || o.output == QLatin1String("-"))
        throw usageError(QStringLiteral("record needs -o FILE.mkv."));
    if (given.has("--interval"))
        o.interval = seconds(QStringLiteral("--interval"), given.text("--interval"));
    if (given.has("--count"))
        o.count = wholeNumber(
            QStringLiteral("--count"), given.text("--count"), 1, Limits::MostReadings);
    if (given.has("--duration"))
        o.duration = lengthOfTime(QStringLiteral("--duration"), given.text("--duration"), false);
    if (given.has("--retry")) {
        // Engages the optional even without a limit; that is how commandRecord can tell a bare
        // --retry from none.
        o.retry = RetryOptions {};
        if (const QString limit = given.text("--retry"); !limit.isEmpty())
            o.retry->giveUpAfter = lengthOfTime(QStringLiteral("--retry"), limit, true);
    }
    Context context(std::move(global));
    return commandRecord(context, o);
}

// "ostrel help [COMMAND]": the program's help, or the command's.
int runHelp(const GivenArguments& given, GlobalOptions)
{
    // The caller passes empty global options and has not read the program's own, so a bad --port
    // does not keep the help from being shown.
    const std::string& topic = given.bytes("COMMAND");
    if (topic.empty()) {
        Output::data(programHelp());
        return ExitCode::Done;
    }
    const QString page = commandHelp(text(topic));
    // An empty page is how commandHelp reports a word it has no page for. unknownCommand throws,
    // so the output below is not reached then.
    if (page.isEmpty() || topic == "help")
        unknownCommand(topic);
    Output::data(page.toUtf8());
    return ExitCode::Done;
}

std::vector<std::string_view> commandNames(std::span<const Command> commands)
{
    std::vector<std::string_view> names;
    for (const Command& command : commands)
        names.push_back(command.name);
    return names;
}

std::vector<Command> makeTable()
{
    // A names string such as "-n,--count" is both what CLI11 gets to define the option and the key
    // of its slot; a name without a dash is a positional argument. The run functions look options
    // up by these names, and has() is simply false for one that is not here, so a rename must be
    // made in both places. The order matters too: nearestName prefers the earlier command on a
    // tie.
    std::vector<Command> commands = {
        { "login", {}, runLogin },
        { "screenshot",
            { { "FILE", Takes::Value, Completes::Files }, { "--no-key", Takes::Nothing } },
            runScreenshot },
        { "channels",
            withRepeatOptions({ { "--watch", Takes::Value }, { "--count", Takes::Value },
                { "--format", Takes::Value, Completes::Choices, namesOf(ChannelsFormats) },
                { "-o,--output", Takes::Value, Completes::Files },
                { "--append", Takes::Nothing } }),
            runChannels },
        { "key", { { "KEY", Takes::Values, Completes::Choices, keyNames() } }, runKey },
        { "value", { { "NUMBER", Takes::Value } }, runValue },
        { "download",
            { { "WHICH", Takes::Value, Completes::Choices, namesOf(DataFiles) },
                { "-o,--output", Takes::Value, Completes::Files }, { "--store", Takes::Nothing } },
            runDownload },
        { "log",
            withRepeatOptions({ { "--interval", Takes::Value }, { "-n,--count", Takes::Value },
                { "--format", Takes::Value, Completes::Choices, namesOf(LogFormats) },
                { "-o,--output", Takes::Value, Completes::Files },
                { "--append", Takes::Nothing } }),
            runLog },
        { "record",
            { { "RECORDING", Takes::Value, Completes::Files },
                { "-o,--output", Takes::Value, Completes::Files }, { "--interval", Takes::Value },
                { "-n,--count", Takes::Value }, { "--duration", Takes::Value },
                { "--retry", Takes::OptionalValue }, { "--force", Takes::Nothing },
                { "--export", Takes::Value, Completes::Choices, namesOf(RecordExports) },
                { "--snapshot", Takes::Value },
                { "--time", Takes::Value, Completes::Choices,
                    { std::begin(TimeStyleNames), std::end(TimeStyleNames) } } },
            runRecord },
        { "speedtest", { { "-n", Takes::Value }, { "--json", Takes::Nothing } }, runSpeedtest },
        { "help", { { "COMMAND", Takes::Value, Completes::Choices } }, runHelp },
    };
    // The choices of "help COMMAND" are the names in this same table, so they are filled in once
    // it is complete. This relies on help being the last command and COMMAND its first option.
    commands.back().options.front().choices = commandNames(commands);
    return commands;
}

} // namespace

// ------------------------------------------------------------------ the table

std::span<const CommandOption> programOptions()
{
    // Static, because the returned span merely points at the vector and callers use it after this
    // returns.
    static const std::vector<CommandOption> options = {
        { "-a,--address", Takes::Value },
        { "-u,--user", Takes::Value },
        { "-p,--port", Takes::Value },
        { "--settings", Takes::Value, Completes::Files },
        { "--password-stdin", Takes::Nothing },
        { "-h,--help", Takes::Nothing },
        { "--help-all", Takes::Nothing },
        { "--version", Takes::Nothing },
    };
    return options;
}

// A field whose option was not given stays as GlobalOptions starts it, so what was given can be
// told from what was not.
GlobalOptions globalOptions(const GivenArguments& given)
{
    GlobalOptions options;
    if (given.has("--address"))
        options.address = given.text("--address");
    if (given.has("--user"))
        options.user = given.text("--user");
    if (given.has("--settings"))
        options.settings = given.text("--settings");
    if (given.has("--port"))
        options.port = portNumber(QStringLiteral("--port"), given.text("--port"));
    options.passwordStdin = given.flag("--password-stdin");
    return options;
}

std::span<const Command> commandTable()
{
    // Built at the first call and unchanged after it. The parser keeps pointers to these elements,
    // so they must not move.
    static const std::vector<Command> commands = makeTable();
    return commands;
}

// Compares the exact name; null for a word that is no command.
const Command* commandNamed(std::string_view name)
{
    for (const Command& command : commandTable())
        if (name == command.name)
            return &command;
    return nullptr;
}

// "-n,--count" splits at the comma into "-n" and "--count"; a names string without a comma comes
// back as one name. The views point into the argument, which must outlive them.
std::vector<std::string_view> optionNames(const char* names)
{
    std::vector<std::string_view> split;
    std::string_view rest = names;
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        split.push_back(rest.substr(0, comma));
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return split;
}

// ------------------------------------------------------------------ what was given

GivenArguments::GivenArguments(QString command)
    : m_command(std::move(command))
{ }

// Makes the slot at the first call. The parser holds on to this reference while further slots are
// added, so m_slots must be a container whose elements stay in place.
GivenArguments::Slot& GivenArguments::slot(const char* names) { return m_slots[names]; }

// One name of several is enough: "-n" and "--count" find the same slot. The dashes belong to the
// name, so "count" finds nothing. Null means that the command has no such option.
const GivenArguments::Slot* GivenArguments::find(std::string_view name) const
{
    for (const auto& [names, slot] : m_slots) {
        const std::vector<std::string_view> each = optionNames(names.c_str());
        if (std::ranges::find(each, name) != each.end())
            return &slot;
    }
    return nullptr;
}

// Goes by the count that CommandLine::parse copies in after parsing, so a bare --retry counts as
// given although its text is empty.
bool GivenArguments::has(std::string_view name) const
{
    const Slot* slot = find(name);
    return slot && slot->count > 0;
}

// For options that take nothing: the parser writes slot.flag for those alone, so ask has() about
// an option with a value.
bool GivenArguments::flag(std::string_view name) const
{
    const Slot* slot = find(name);
    return slot && slot->flag;
}

QString GivenArguments::text(std::string_view name) const
{
    return QString::fromLocal8Bit(bytes(name));
}

const std::string& GivenArguments::bytes(std::string_view name) const
{
    // Static, so the reference stays valid when there is no such slot. An option not given and one
    // given an empty value can both read as empty; has() tells them apart.
    static const std::string none;
    const Slot* slot = find(name);
    return slot ? slot->value : none;
}

const std::vector<std::string>& GivenArguments::values(std::string_view name) const
{
    // As in bytes(), an empty list that outlives the call. The list is filled for options declared
    // with Takes::Values.
    static const std::vector<std::string> none;
    const Slot* slot = find(name);
    return slot ? slot->values : none;
}

// ------------------------------------------------------------------ a word that is no command

void unknownCommand(const std::string& name)
{
    // Always throws; leftOver and runHelp count on it not returning. For "lgo" the message asks
    // "did you mean log?"; a word too far from all commands gets no suggestion.
    QString message = QStringLiteral("Unknown command \"%1\"").arg(text(name));
    if (const std::optional<std::string_view> near
        = nearestName(name, commandNames(commandTable())))
        message += QStringLiteral("; did you mean %1?").arg(QLatin1String(*near));
    throw usageError(message + QStringLiteral(" (see \"ostrel --help\")."));
}
