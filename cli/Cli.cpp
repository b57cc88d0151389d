#include "cli/Cli.h"

#include "cli/CliCommands.h"
#include "cli/CliError.h"
#include "cli/Context.h"
#include "cli/Help.h"
#include "cli/Output.h"
#include "client/Limits.h"
#include "commands/KeyCodes.h"
#include "core/Errors.h"
#include "core/TimeStamp.h"

#include <CLI/CLI.hpp>
#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

// The arguments go through CLI11 (a well-kept parser Debian ships as a header library):
// options before or after the command, "--name=value", attached short values ("-n3",
// "-oFILE"), "--" ending the options. QCommandLineParser knows no commands and takes no
// attached short values. The values are checked here, with ostrel's own messages.

namespace {

const char* const CommandNames[]
    = { "login", "screenshot", "channels", "key", "value", "download", "log", "speedtest", "help" };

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
    if (!ok || !Limits::isIntervalSeconds(s))
        throw usageError(QStringLiteral("%1 takes seconds from 0 to %2 (such as 0.5), not \"%3\".")
                             .arg(option)
                             .arg(Limits::MostIntervalSeconds)
                             .arg(text));
    return std::chrono::nanoseconds(std::llround(s * 1e9));
}

// An option that takes one value; given twice, its last value counts, as in most programs.
void single(CLI::App* app, const char* name, std::string& into)
{
    app->add_option(name, into)->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// A time such as "90s", "15m", "8h" or "2.5" (seconds), above zero (or zero too, for
// `zeroTakes`) and at most a year.
std::chrono::nanoseconds lengthOfTime(const QString& option, const QString& text, bool zeroTakes)
{
    QString number = text;
    double unit = 1;
    const std::pair<char16_t, double> units[] = { { u's', 1 }, { u'm', 60 }, { u'h', 3600 } };
    for (const auto& [letter, seconds] : units)
        if (number.endsWith(QChar(letter))) {
            number.chop(1);
            unit = seconds;
            break;
        }
    bool ok = false;
    const double s = QLocale::c().toDouble(number, &ok) * unit;
    if (!ok || !Limits::isDurationSeconds(s, zeroTakes))
        throw usageError(
            QStringLiteral("%1 takes a time such as 90s, 15m, 8h or 2.5 (seconds), "
                           "%2 and at most a year, not \"%3\".")
                .arg(option, zeroTakes ? QStringLiteral("from 0") : QStringLiteral("above 0"),
                    text));
    return std::chrono::nanoseconds(std::llround(s * 1e9));
}

QString text(const std::string& bytes) { return QString::fromLocal8Bit(bytes); }

// The time style of --time.
TimeStyle timeStyle(const QString& command, const std::string& name)
{
    if (const std::optional<TimeStyle> style = timeStyleNamed(text(name)))
        return *style;
    throw usageError(QStringLiteral("%1: --time is elapsed, iso, unix or local, not \"%2\".")
                         .arg(command, text(name)));
}

// --retry with its optional limit.
RetryOptions retryOptions(const std::string& limit)
{
    RetryOptions retry;
    if (!limit.empty())
        retry.giveUpAfter = lengthOfTime(QStringLiteral("--retry"), text(limit), true);
    return retry;
}

// The options that log and channels --watch share, each given as its text.
struct RepeatTexts
{
    std::string time, duration, retry;
};

void addRepeatOptions(CLI::App* command, RepeatTexts& into)
{
    single(command, "--time", into.time);
    single(command, "--duration", into.duration);
    // "--retry", "--retry 600" or "--retry=600": the limit may be left out.
    command->add_option("--retry", into.retry)
        ->expected(0, 1)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

// The shared options that `command` was given, checked, into its own options.
template <typename Options>
void readRepeatOptions(const CLI::App* command, const RepeatTexts& given, Options& into)
{
    if (command->count("--time"))
        into.time = timeStyle(text(command->get_name()), given.time);
    if (command->count("--duration"))
        into.duration = lengthOfTime(QStringLiteral("--duration"), text(given.duration), false);
    if (command->count("--retry"))
        into.retry = retryOptions(given.retry);
}

std::size_t editDistance(const std::string& a, const std::string& b)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min(
                { row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[b.size()];
}

[[noreturn]] void unknownCommand(const std::string& name)
{
    QString message = QStringLiteral("Unknown command \"%1\"").arg(text(name));
    const char* nearest = nullptr;
    std::size_t best = 3; // a slip of at most two letters
    for (const char* command : CommandNames) {
        const std::size_t distance = editDistance(name, command);
        if (distance < best) {
            best = distance;
            nearest = command;
        }
    }
    if (nearest)
        message += QStringLiteral("; did you mean %1?").arg(QLatin1String(nearest));
    throw usageError(message + QStringLiteral(" (see \"ostrel --help\")."));
}

// The password is never an argument: refused before anything could repeat it.
void refusePasswordArguments(const QStringList& arguments)
{
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("--"))
            return;
        if (argument.startsWith(QLatin1String("--password"))
            && argument != QLatin1String("--password-stdin"))
            throw usageError(QStringLiteral("The password is never taken on the command line "
                                            "(others can read it there): use --password-stdin."));
    }
}

// What a parse error means, in ostrel's words and without CLI11's.
[[noreturn]] void parseRefused(const CLI::ParseError& error, const CLI::App* command)
{
    const QString name = command ? text(command->get_name()) : QString();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)
        && std::string(error.what()).find("missing") != std::string::npos) {
        // "--count: 1 required TEXT missing": the option is what comes before the colon.
        const std::string what = error.what();
        const QString option = text(what.substr(0, what.find(':')));
        throw usageError(QStringLiteral("%1 needs a value.").arg(option));
    }
    throw usageError(
        (name.isEmpty() ? QString() : name + QStringLiteral(": ")) + text(error.what()));
}

// An argument left over: an unknown option or one argument too many.
[[noreturn]] void leftOver(const std::string& argument, const CLI::App* command)
{
    if (!command)
        unknownCommand(argument);
    const QString name = text(command->get_name());
    if (argument.size() > 1 && argument[0] == '-')
        throw usageError(QStringLiteral("%1: unknown option \"%2\" (see \"ostrel %1 --help\").")
                             .arg(name, text(argument)));
    throw usageError(QStringLiteral("%1: unexpected argument \"%2\" (see \"ostrel %1 --help\").")
                         .arg(name, text(argument)));
}

int run(const QStringList& arguments)
{
    refusePasswordArguments(arguments);

    CLI::App app { "", "ostrel" };
    // ostrel's own help texts, which the manual page is made from.
    app.set_help_flag();
    app.allow_extras();
    // Options of the program after a command's name reach the program.
    app.fallthrough();
    app.require_subcommand(0, 1);

    std::string address, user, settings, port;
    bool passwordStdin = false, help = false, helpAll = false, version = false;
    single(&app, "-a,--address", address);
    single(&app, "-u,--user", user);
    single(&app, "-p,--port", port);
    single(&app, "--settings", settings);
    app.add_flag("--password-stdin", passwordStdin);
    app.add_flag("-h,--help", help);
    app.add_flag("--help-all", helpAll);
    app.add_flag("--version", version);

    std::vector<std::pair<CLI::App*, bool>> commands;
    const auto command = [&app, &commands](const char* name) {
        CLI::App* sub = app.add_subcommand(name);
        sub->allow_extras();
        commands.emplace_back(sub, false);
        sub->add_flag("-h,--help", commands.back().second);
        return sub;
    };
    // The vector's elements move as it grows: the flags are bound once it is complete.
    commands.reserve(std::size(CommandNames));

    CLI::App* login = command("login");

    CLI::App* screenshot = command("screenshot");
    std::string shotPath;
    bool noKey = false;
    single(screenshot, "FILE", shotPath);
    screenshot->add_flag("--no-key", noKey);

    CLI::App* channels = command("channels");
    std::string watch, watchCount, channelsFormat;
    single(channels, "--watch", watch);
    single(channels, "--count", watchCount);
    single(channels, "--format", channelsFormat);
    RepeatTexts channelsRepeat;
    addRepeatOptions(channels, channelsRepeat);

    CLI::App* key = command("key");
    std::vector<std::string> keys;
    key->add_option("KEY", keys);

    CLI::App* value = command("value");
    std::string number;
    single(value, "NUMBER", number);

    CLI::App* download = command("download");
    std::string which, downloadPath;
    bool store = false;
    single(download, "WHICH", which);
    single(download, "-o,--output", downloadPath);
    download->add_flag("--store", store);

    CLI::App* log = command("log");
    std::string interval, logCount, format, logPath;
    single(log, "--interval", interval);
    single(log, "-n,--count", logCount);
    single(log, "--format", format);
    single(log, "-o,--output", logPath);
    RepeatTexts logRepeat;
    addRepeatOptions(log, logRepeat);

    CLI::App* speedtest = command("speedtest");
    std::string pictures;
    bool json = false;
    single(speedtest, "-n", pictures);
    speedtest->add_flag("--json", json);

    CLI::App* helpCommand = command("help");
    std::string topic;
    single(helpCommand, "COMMAND", topic);

    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(arguments.size()));
    for (auto it = arguments.crbegin(); it != arguments.crend(); ++it)
        args.push_back(it->toLocal8Bit().toStdString());

    CLI::App* chosen = nullptr;
    try {
        app.parse(args);
    } catch (const CLI::ParseError& error) {
        for (auto& [sub, wanted] : commands)
            if (sub->parsed())
                chosen = sub;
        parseRefused(error, chosen);
    }
    for (auto& [sub, wanted] : commands)
        if (sub->parsed())
            chosen = sub;

    if (version) {
        Output::data(QStringLiteral("ostrel %1\n").arg(QLatin1String(OSTREL_VERSION)).toUtf8());
        return ExitCode::Done;
    }
    if (helpAll) {
        Output::data(allHelp().toUtf8());
        return ExitCode::Done;
    }
    for (auto& [sub, wanted] : commands)
        if (sub == chosen && wanted && sub != helpCommand) {
            Output::data(commandHelp(text(sub->get_name())).toUtf8());
            return ExitCode::Done;
        }
    if (help || chosen == helpCommand) {
        if (chosen == helpCommand && !topic.empty()) {
            const QString page = commandHelp(text(topic));
            if (page.isEmpty() || topic == "help")
                unknownCommand(topic);
            Output::data(page.toUtf8());
        } else {
            Output::data(programHelp());
        }
        return ExitCode::Done;
    }
    for (const std::string& extra : app.remaining())
        if (extra != "--")
            leftOver(extra, chosen);
    for (auto& [sub, wanted] : commands)
        for (const std::string& extra : sub->remaining())
            if (extra != "--")
                leftOver(extra, sub);
    if (!chosen)
        throw usageError(QStringLiteral("No command given (see \"ostrel --help\")."));

    GlobalOptions options;
    if (app.count("--address"))
        options.address = text(address);
    if (app.count("--user"))
        options.user = text(user);
    if (app.count("--settings"))
        options.settings = text(settings);
    if (app.count("--port"))
        options.port = portNumber(QStringLiteral("--port"), text(port));
    options.passwordStdin = passwordStdin;

    // Every argument is checked before the settings file is opened or anything is sent.
    if (chosen == login) {
        Context context(std::move(options));
        return commandLogin(context);
    }
    if (chosen == screenshot) {
        if (!screenshot->count("FILE"))
            throw usageError(
                QStringLiteral("screenshot needs a FILE, or \"-\" for standard output."));
        Context context(std::move(options));
        return commandScreenshot(context, { text(shotPath), noKey });
    }
    if (chosen == channels) {
        ChannelsOptions o;
        if (channels->count("--watch"))
            o.watch = seconds(QStringLiteral("--watch"), text(watch));
        if (channels->count("--count"))
            o.count
                = wholeNumber(QStringLiteral("--count"), text(watchCount), 1, Limits::MostReadings);
        for (const char* option : { "--count", "--time", "--duration", "--retry" })
            if (channels->count(option) && !o.watch)
                throw usageError(
                    QStringLiteral("channels: %1 goes with --watch.").arg(QLatin1String(option)));
        readRepeatOptions(channels, channelsRepeat, o);
        if (channels->count("--format")) {
            const std::pair<const char*, ChannelsFormat> formats[]
                = { { "text", ChannelsFormat::Text }, { "tsv", ChannelsFormat::Tsv },
                      { "csv", ChannelsFormat::Csv }, { "json", ChannelsFormat::Json } };
            const auto found = std::ranges::find_if(
                formats, [&](const auto& f) { return channelsFormat == f.first; });
            if (found == std::end(formats))
                throw usageError(
                    QStringLiteral("channels: --format is text, tsv, csv or json, not \"%1\".")
                        .arg(text(channelsFormat)));
            o.format = found->second;
        }
        Context context(std::move(options));
        return commandChannels(context, o);
    }
    if (chosen == key) {
        std::vector<char> codes;
        for (const std::string& name : keys) {
            const std::optional<char> code = keyCodeFor(name);
            if (!code)
                throw usageError(
                    QStringLiteral("key: unknown key \"%1\" (see \"ostrel key --help\").")
                        .arg(text(name)));
            codes.push_back(*code);
        }
        if (codes.empty())
            throw usageError(
                QStringLiteral("key needs at least one KEY (see \"ostrel key --help\")."));
        Context context(std::move(options));
        return commandKey(context, codes);
    }
    if (chosen == value) {
        if (!value->count("NUMBER"))
            throw usageError(QStringLiteral("value needs a NUMBER."));
        valueForScript(text(number));
        Context context(std::move(options));
        return commandValue(context, text(number));
    }
    if (chosen == download) {
        DownloadOptions o;
        if (which != "spectra" && which != "osc")
            throw usageError(QStringLiteral("download needs spectra or osc."));
        o.spectra = which == "spectra";
        o.store = store;
        if (store && o.spectra)
            throw usageError(
                QStringLiteral("download: --store is for the oscilloscope data (osc) only."));
        if (download->count("--output"))
            o.path = text(downloadPath);
        Context context(std::move(options));
        return commandDownload(context, o);
    }
    if (chosen == log) {
        LogOptions o;
        if (log->count("--interval"))
            o.interval = seconds(QStringLiteral("--interval"), text(interval));
        if (log->count("--count"))
            o.count
                = wholeNumber(QStringLiteral("--count"), text(logCount), 1, Limits::MostReadings);
        if (log->count("--format")) {
            if (format != "tsv" && format != "csv" && format != "jsonl")
                throw usageError(QStringLiteral("log: --format is tsv, csv or jsonl, not \"%1\".")
                                     .arg(text(format)));
            o.format = format == "csv" ? LogFormat::Csv
                : format == "jsonl"    ? LogFormat::JsonLines
                                       : LogFormat::Tsv;
        }
        if (log->count("--output"))
            o.path = text(logPath);
        readRepeatOptions(log, logRepeat, o);
        Context context(std::move(options));
        return commandLog(context, o);
    }
    if (chosen != speedtest)
        throw usageError(QStringLiteral("No command given (see \"ostrel --help\")."));
    SpeedtestOptions o;
    if (speedtest->count("-n"))
        o.count = wholeNumber(QStringLiteral("-n"), text(pictures), 1, Limits::MostPictures);
    o.json = json;
    Context context(std::move(options));
    return commandSpeedtest(context, o);
}

} // namespace

int runOstrel(const QStringList& arguments)
{
    try {
        return run(arguments);
    } catch (const CliError& e) {
        Output::message(QStringLiteral("ostrel: ") + e.message());
        return e.exitCode();
    } catch (const ClientError& e) {
        const CliError ended = cliError(e);
        Output::message(QStringLiteral("ostrel: ") + ended.message());
        return ended.exitCode();
    } catch (const AppError& e) {
        // A settings file that cannot be read or written.
        Output::message(QStringLiteral("ostrel: ") + e.text());
        return ExitCode::File;
    }
}
