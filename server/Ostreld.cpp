/*
 * Turns the command line into one action and its exit status. run() parses the arguments, then
 * shows help or the version, checks the configuration, edits the users file, or falls through to
 * serve(). The actions share the loaders, which print the problems they meet and hand back an
 * empty optional, so a caller only has to return Refused. Edits of the users file hold its lock
 * from the read to the save. serve() blocks its signals before it loads anything or starts the
 * service, then waits for them in a loop: SIGHUP reloads in place, SIGTERM and SIGINT stop.
 */
#include "server/Ostreld.h"

#include "core/TerminalEcho.h"

#include "link/PercentEncode.h"
#include "server/InstrumentRecording.h"
#include "server/Secrets.h"
#include "server/ServerConfig.h"
#include "server/Service.h"
#include "server/Users.h"
#include "server/WebTls.h"

#include <QScopeGuard>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <termios.h>
#include <unistd.h>

#ifndef OSTREL_VERSION
// Stands in when the build defines no version. It has to be a string literal, since QStringLiteral
// takes it below.
#define OSTREL_VERSION "unknown"
#endif

namespace Ostreld {
namespace {

    // The line break is joined to the text first, so the line goes out in one write, and the flush
    // makes it visible at once even when the stream is a pipe or a file.
    void say(FILE* to, const QString& text)
    {
        const QByteArray line = text.toUtf8() + '\n';
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), to);
        std::fflush(to);
    }

    // One line of the log, to standard error (the journal under systemd).
    void log(const QString& text) { say(stderr, QStringLiteral("ostreld: ") + text); }

    // Returns the exit status as well as printing, so a caller can end with "return usage(...)".
    int usage(const QString& problem)
    {
        say(stderr, QStringLiteral("ostreld: %1\nTry ostreld --help.").arg(problem));
        return Usage;
    }

    // An optional left empty means the option was not given, which parseOptions() needs to tell
    // from one given with an empty value.
    struct Options
    {
        QString config = DefaultConfigPath;
        bool checkConfig = false;
        std::optional<QString> addUser;
        std::optional<QString> role;
        bool passwordStdin = false;
        std::optional<QString> removeUser;
        bool help = false;
        bool version = false;
    };

    // The options, or the usage problem.
    std::variant<Options, QString> parseOptions(const QStringList& arguments)
    {
        Options options;
        for (qsizetype i = 0; i < arguments.size(); ++i) {
            QString option = arguments[i];
            std::optional<QString> value;
            // Splits at the first '=', so a value may hold more of them: "--config=a=b" becomes
            // the option "--config" with the value "a=b". Short options are not split, so "-h=1"
            // ends as an unknown option.
            if (option.startsWith(QStringLiteral("--")) && option.contains(u'=')) {
                value = option.mid(option.indexOf(u'=') + 1);
                option = option.left(option.indexOf(u'='));
            }
            // Takes the value after '=' if there was one, even an empty one, else the next
            // argument. Stepping i here keeps the loop from reading that argument as an option; it
            // is taken as it stands, even if it begins with dashes.
            const auto takeValue = [&]() -> std::optional<QString> {
                if (value)
                    return value;
                if (i + 1 < arguments.size())
                    return arguments[++i];
                return std::nullopt;
            };
            // Returns a problem rather than a success, so "--help=yes" is refused instead of
            // having its value silently dropped.
            const auto flag = [&](bool& into) -> std::optional<QString> {
                if (value)
                    return QStringLiteral("%1 takes no value").arg(option);
                into = true;
                return std::nullopt;
            };
            // Filled by flag() alone; the other branches return their problem directly. The
            // refusal of --password names no value, so a password typed there is not repeated in
            // the log, while an unknown option is quoted whole.
            std::optional<QString> problem;
            if (option == u"--config" || option == u"--add-user" || option == u"--role"
                || option == u"--remove-user") {
                const auto given = takeValue();
                if (!given)
                    return QStringLiteral("%1 needs a value").arg(option);
                if (option == u"--config")
                    options.config = *given;
                else if (option == u"--add-user")
                    options.addUser = *given;
                else if (option == u"--role")
                    options.role = *given;
                else
                    options.removeUser = *given;
            } else if (option == u"--check-config")
                problem = flag(options.checkConfig);
            else if (option == u"--password-stdin")
                problem = flag(options.passwordStdin);
            else if (option == u"--help" || option == u"-h")
                problem = flag(options.help);
            else if (option == u"--version")
                problem = flag(options.version);
            else if (option == u"--password" || option.startsWith(QStringLiteral("--password=")))
                return QStringLiteral("a password is never taken from the command line: "
                                      "use --password-stdin or the terminal's prompt");
            else
                return QStringLiteral("unknown option \"%1\"").arg(arguments[i]);
            if (problem)
                return *problem;
        }
        // Counts the actions asked for: "--check-config --remove-user x" gives 2 and is refused
        // below, and 0 means serve. --help and --version are not counted, as run() looks at them
        // before the actions.
        const int actions = int(options.checkConfig) + int(options.addUser.has_value())
            + int(options.removeUser.has_value());
        if (actions > 1)
            return QStringLiteral("--check-config, --add-user and --remove-user go one at a time");
        if (options.role && !options.addUser)
            return QStringLiteral("--role goes with --add-user");
        if (options.passwordStdin && !options.addUser)
            return QStringLiteral("--password-stdin goes with --add-user");
        // These checks are what addUser() relies on: once they pass, role is set and
        // roleFromName() has an answer for it, so it dereferences both without asking again.
        if (options.addUser) {
            if (!options.role)
                return QStringLiteral("--add-user needs --role view or --role control");
            if (!roleFromName(*options.role))
                return QStringLiteral("--role is view or control, not \"%1\"").arg(*options.role);
            if (!isUserName(*options.addUser))
                return QStringLiteral(
                    "a user name takes letters, digits, '.', '-' and '_', at most 64");
        }
        return options;
    }

    // The configuration, or its errors said on standard error.
    std::optional<ServerConfig> loadConfig(const QString& path)
    {
        // The errors are printed whether or not a configuration came back; callers decide by the
        // returned optional alone.
        ConfigOutcome outcome = loadServerConfig(path);
        for (const QString& error : outcome.errors)
            say(stderr, error);
        return outcome.config;
    }

    // --- The password of a new user -------------------------------------------------------------

    // One line from the descriptor, without its line break; nullopt at the end of input with
    // nothing read, or for a line over 4096 bytes.
    std::optional<QByteArray> readLine(int fd)
    {
        constexpr qsizetype limit = 4096;
        QByteArray line;
        // Room up front: a buffer that grows leaves copies of what it held.
        line.reserve(limit + 2);
        // Tells an empty line from the end of input: "\n" alone gives an empty array, while input
        // that ends at once gives nullopt. A last line without a line break still counts as a
        // line.
        bool readAny = false;
        for (;;) {
            char c = 0;
            // Reads a single byte at a time, past any stdio buffer, so nothing after the line
            // break is taken: the second prompt finds its own line still waiting.
            const ssize_t got = ::read(fd, &c, 1);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            readAny = true;
            if (c == '\n')
                break;
            // Tested before the append, so the array holds at most limit + 1 bytes, within the
            // room reserved above, and never has to move. What was read so far may be part of a
            // password, hence the wipe before giving up.
            if (line.size() > limit) {
                wipeBytes(line);
                return std::nullopt;
            }
            line.append(c);
        }
        // Drops the carriage return of a line that ended in "\r\n", which would otherwise become
        // part of the password.
        if (line.endsWith('\r'))
            line.chop(1);
        if (!readAny) {
            wipeBytes(line);
            return std::nullopt;
        }
        return line;
    }

    // Asks for one line on the terminal. The echo object lives until the line has been read, so it
    // must stay a named local declared before the prompt; a temporary would be gone at the end of
    // its own statement.
    std::optional<QByteArray> promptWithoutEcho(const QString& prompt)
    {
        const EchoOff echo;
        // If the echo could not be turned off, nothing is asked, so no password is typed in view.
        // newPassword() then reports that none was given.
        if (!echo.off())
            return std::nullopt;
        // The prompt goes to standard error without a line break, which leaves standard output
        // free of it. A failed write is ignored, and the line is read all the same.
        const QByteArray text = prompt.toUtf8();
        (void)!::write(STDERR_FILENO, text.constData(), static_cast<size_t>(text.size()));
        return readLine(STDIN_FILENO);
    }

    // The new user's password, or nullopt when the problem has been said.
    std::optional<QByteArray> newPassword(const QString& name, bool fromStdin)
    {
        // Stays empty until one of the two ways below fills it. From here on, a path that gives up
        // with a password in hand wipes it first, unless it is empty; on success the caller takes
        // over that duty.
        std::optional<QByteArray> password;
        if (fromStdin) {
            password = readLine(STDIN_FILENO);
            if (!password) {
                log(QStringLiteral("no password on standard input (one line, at most 4096 bytes)"));
                return std::nullopt;
            }
        } else {
            password = promptWithoutEcho(QStringLiteral("Password for %1: ").arg(name));
            std::optional<QByteArray> again;
            // The second prompt is skipped when the first gave nothing, so the user is not asked
            // to repeat a password that was never read.
            if (password)
                again = promptWithoutEcho(QStringLiteral("Again: "));
            if (!password || !again) {
                if (password)
                    wipeBytes(*password);
                log(QStringLiteral("no password was given"));
                return std::nullopt;
            }
            // The comparison is kept in a bool so the second copy can be wiped right after it, on
            // the matching path as well as the differing one.
            const bool same = *password == *again;
            wipeBytes(*again);
            if (!same) {
                wipeBytes(*password);
                log(QStringLiteral("the two passwords differ: user %1 is not changed").arg(name));
                return std::nullopt;
            }
        }
        // Catches both ways of entry: a bare line break on standard input, and return pressed at
        // both prompts, which compare as equal. There are no bytes left to wipe.
        if (password->isEmpty()) {
            log(QStringLiteral("an empty password is refused"));
            return std::nullopt;
        }
        return password;
    }

    // --- The actions ----------------------------------------------------------------------------

    std::optional<Users> loadUsers(const QString& path, bool missingIsEmpty)
    {
        // missingIsEmpty is handed on to Users::load(). addUser() passes true; removing a user,
        // checking, starting and reloading pass false.
        Users::Outcome outcome = Users::load(path, missingIsEmpty);
        for (const QString& error : outcome.errors)
            say(stderr, error);
        return std::move(outcome.users);
    }

    // Adds a user or replaces an existing one. The file is loaded twice: first to refuse early,
    // then under the lock to get the copy that is changed and saved. The lock is not held while
    // the password is typed, so a slow administrator does not keep others out.
    int addUser(const Options& options)
    {
        const auto config = loadConfig(options.config);
        if (!config)
            return Refused;
        // The users file is read before the password is asked: a bad file is refused at once.
        auto users = loadUsers(config->usersFile, true);
        if (!users)
            return Refused;
        // Without a terminal there is no echo to turn off, so this is treated as a wrong command
        // line, with the Usage status, rather than as a refused file.
        if (!options.passwordStdin && !::isatty(STDIN_FILENO))
            return usage(QStringLiteral("no terminal to ask the password on: give it on standard "
                                        "input with --password-stdin"));
        auto password = newPassword(*options.addUser, options.passwordStdin);
        if (!password)
            return Refused;
        // Read again under the lock: another administrator may have changed it meanwhile.
        const UsersFileLock lock(config->usersFile);
        // From here to the end of the function the lock object is in scope, so the second load,
        // the change and the save fall within it. The password is already in memory, so the early
        // returns before it is hashed wipe it.
        if (lock.refusal()) {
            wipeBytes(*password);
            log(*lock.refusal());
            return Refused;
        }
        // Replaces the copy loaded before the prompt. Saving that older copy would undo a change
        // another administrator made while the password was being typed.
        users = loadUsers(config->usersFile, true);
        if (!users) {
            wipeBytes(*password);
            return Refused;
        }
        const Role role = *roleFromName(*options.role);
        // Asked before set(), because afterwards the user is there in either case and the log
        // could not tell "replaced" from "added".
        const bool replaces = users->role(*options.addUser).has_value();
        // The result is kept so the plain password can be wiped on the next line, whether or not
        // the hashing worked.
        const bool hashed = users->set(*options.addUser, role, *password);
        wipeBytes(*password);
        if (!hashed) {
            log(QStringLiteral("the password could not be hashed (out of memory?)"));
            return Refused;
        }
        // Until this point the change exists in memory alone, so the refusals above leave the
        // users file as it was.
        if (const auto problem = users->save(config->usersFile)) {
            log(*problem);
            return Refused;
        }
        log(QStringLiteral("user %1 (%2) %3 in %4")
                .arg(*options.addUser, roleName(role),
                    replaces ? QStringLiteral("replaced") : QStringLiteral("added"),
                    config->usersFile));
        return Success;
    }

    // Takes the lock before its one load, since nothing here waits for a person, so the table it
    // changes is the one read under the lock.
    int removeUser(const Options& options)
    {
        const auto config = loadConfig(options.config);
        if (!config)
            return Refused;
        const UsersFileLock lock(config->usersFile);
        if (lock.refusal()) {
            log(*lock.refusal());
            return Refused;
        }
        auto users = loadUsers(config->usersFile, false);
        if (!users)
            return Refused;
        // An unknown name is refused before the save, so the file is not rewritten for nothing and
        // a script sees the mistyped name in the exit status.
        if (!users->remove(*options.removeUser)) {
            log(QStringLiteral("there is no user %1 in %2")
                    .arg(*options.removeUser, config->usersFile));
            return Refused;
        }
        if (const auto problem = users->save(config->usersFile)) {
            log(*problem);
            return Refused;
        }
        log(QStringLiteral("user %1 removed from %2").arg(*options.removeUser, config->usersFile));
        return Success;
    }

    // Gives "1 user from PATH" but "0 users from PATH" and "2 users from PATH"; used for the
    // check, the start and the reload messages.
    QString usersSummary(const Users& users, const QString& path)
    {
        return QStringLiteral("%1 user%2 from %3")
            .arg(users.count())
            .arg(users.count() == 1 ? "" : "s")
            .arg(path);
    }

    // Builds one entry for each instrument and joins them with commas. The first port is the
    // instrument's own, the second the one its clients connect to here.
    QString instrumentsSummary(const ServerConfig& config)
    {
        QStringList each;
        for (const InstrumentConfig& instrument : config.instruments)
            each.push_back(QStringLiteral("%1 (%2 port %3, served on port %4)")
                               .arg(instrument.name, instrument.address)
                               .arg(instrument.port)
                               .arg(instrument.servePort));
        return QStringLiteral("%1 instrument%2: %3")
            .arg(config.instruments.size())
            .arg(config.instruments.size() == 1 ? "" : "s")
            .arg(each.join(QStringLiteral(", ")));
    }

    // Everything a start needs: the configuration, the users and every password. Each problem is
    // said; nullopt when there was any.
    struct Loaded
    {
        ServerConfig config;
        Users users;
        QString tlsValidUntil; // with TLS: the certificate's end
    };
    // Shared by checkConfig() and serve(), so a check goes through the same loading as a start.
    // Past the configuration itself it does not stop at the first problem: users, passwords and
    // certificate are all tried, and one run names what is wrong with each.
    std::optional<Loaded> loadAll(const QString& path)
    {
        const auto config = loadConfig(path);
        if (!config)
            return std::nullopt;
        auto users = loadUsers(config->usersFile, false);
        // Turns false for a refused certificate or key too, not just for a password. A failed
        // users file is seen in the users optional instead, and both are looked at after the last
        // check.
        bool passwordsGood = true;
        for (const InstrumentConfig& instrument : config->instruments) {
            // The password is read just to learn whether it can be, then wiped; Loaded does not
            // carry it.
            SecretOutcome secret = readInstrumentPassword(instrument);
            if (secret.secret)
                wipeBytes(*secret.secret);
            else {
                say(stderr,
                    QStringLiteral("%1: instrument %2: %3")
                        .arg(path, instrument.name, secret.refusal));
                passwordsGood = false;
            }
        }
        QString validUntil;
        if (!config->tlsCertificate.isEmpty()) {
            // The context is dropped again at the end of this block. What is kept is the end date,
            // for the summaries; an empty certificate path skips the step and leaves the date
            // empty.
            const WebTls tls = loadWebTls(config->tlsCertificate, config->tlsKey);
            if (tls.context)
                validUntil = tls.validUntil;
            else {
                say(stderr, QStringLiteral("%1: web port: %2").arg(path, tls.refusal));
                passwordsGood = false;
            }
        }
        if (!users || !passwordsGood)
            return std::nullopt;
        // config is const and is therefore copied, while the users are moved out of their
        // optional.
        return Loaded { *config, std::move(*users), validUntil };
    }

    // "; HTTPS on the web port with ..." when it speaks TLS, else nothing.
    QString tlsSummary(const Loaded& loaded)
    {
        // The empty string lets checkConfig() append the result unconditionally. The port
        // dereferenced below relies on a configuration with a certificate also having a web port.
        if (loaded.config.tlsCertificate.isEmpty())
            return {};
        return QStringLiteral("; HTTPS on web port %1 with the certificate %2 (valid until %3)")
            .arg(*loaded.config.webPort)
            .arg(loaded.config.tlsCertificate, loaded.tlsValidUntil);
    }

    // Does what a start does before it creates the service, then tries the record directories as
    // well. Problems go to standard error and the summary to standard output, so a script can tell
    // them apart.
    int checkConfig(const Options& options)
    {
        const auto loaded = loadAll(options.config);
        if (!loaded)
            return Refused;
        // A flag rather than an early return, so that with two unwritable directories both are
        // named, each with the line of the file that set it.
        bool recordable = true;
        for (const InstrumentConfig& instrument : loaded->config.instruments)
            if (!instrument.recordDir.isEmpty())
                if (const auto why = InstrumentRecording::whyUnwritable(instrument.recordDir)) {
                    say(stderr,
                        QStringLiteral("%1:%2: instrument %3: record-dir %4")
                            .arg(options.config)
                            .arg(instrument.recordDirLine)
                            .arg(instrument.name, *why));
                    recordable = false;
                }
        if (!recordable)
            return Refused;
        say(stdout,
            QStringLiteral("%1: ok: %2; %3; listening on %4%5")
                .arg(options.config, instrumentsSummary(loaded->config),
                    usersSummary(loaded->users, loaded->config.usersFile),
                    loaded->config.listen.join(QStringLiteral(", ")), tlsSummary(*loaded)));
        return Success;
    }

    // What a reload cannot change while clients are connected: each needs a restart.
    QStringList restartOnlyChanges(const ServerConfig& running, const ServerConfig& read)
    {
        QStringList changed;
        if (running.listen != read.listen)
            changed << QStringLiteral("listen");
        if (running.webPort != read.webPort)
            changed << QStringLiteral("web-port");
        if (running.metricsLogin != read.metricsLogin)
            changed << QStringLiteral("metrics-login");
        // The files at the same paths are read again at each reload; other paths need a
        // restart, as a port that starts or stops speaking TLS does.
        if (running.tlsCertificate != read.tlsCertificate)
            changed << QStringLiteral("tls-certificate");
        if (running.tlsKey != read.tlsKey)
            changed << QStringLiteral("tls-key");
        if (running.auditFile != read.auditFile)
            changed << QStringLiteral("audit-file");
        if (running.usersFile != read.usersFile)
            changed << QStringLiteral("users");
        // Compares field by field and leaves out recordDirLine, so an instrument that merely moved
        // to another line of the file is no change. A field added to InstrumentConfig that needs a
        // restart has to be added here, or a reload will pass over it in silence.
        const auto same = [](const InstrumentConfig& a, const InstrumentConfig& b) {
            return a.name == b.name && a.address == b.address && a.port == b.port
                && a.user == b.user && a.passwordFile == b.passwordFile
                && a.credential == b.credential && a.servePort == b.servePort
                && a.exclusiveControl == b.exclusiveControl && a.recordDir == b.recordDir
                && a.record == b.record;
        };
        // Given both ends of both lists, std::equal also tells lists of different length apart.
        // Order counts: two instruments that swap places are reported as changed.
        if (!std::equal(running.instruments.begin(), running.instruments.end(),
                read.instruments.begin(), read.instruments.end(), same))
            changed << QStringLiteral("the instruments");
        return changed;
    }

    // SIGHUP: the limits of the file as it is now. A file with errors changes nothing; what
    // only a restart can change is named and left as it runs.
    void reloadLimits(Service& service, ServerConfig& running, const QString& path)
    {
        const std::optional<ServerConfig> read = loadConfig(path);
        if (!read) {
            log(QStringLiteral("limits not reloaded: %1 has errors; keeping the running ones")
                    .arg(path));
            return;
        }
        // Unchanged limits are neither handed to the service nor logged. When they differ, running
        // takes them over as well, so the next SIGHUP compares with what is in force.
        if (read->limits != running.limits) {
            service.replaceLimits(read->limits);
            running.limits = read->limits;
            log(QStringLiteral("reloaded the limits of %1").arg(path));
        }
        // running keeps its old values for these settings, so they are named again at each SIGHUP
        // until the restart.
        const QStringList changed = restartOnlyChanges(running, *read);
        if (!changed.isEmpty())
            log(QStringLiteral("%1 changed in %2: restart ostreld to take it")
                    .arg(changed.join(QStringLiteral(", ")), path));
    }

    // Runs until SIGTERM or SIGINT. The order matters: signals blocked, everything loaded, the
    // service created, and only then the log line that says it has started.
    int serve(const Options& options)
    {
        // Blocked before anything else runs, so the signals wait for sigwaitinfo below, on every
        // thread started later too.
        sigset_t signals;
        sigemptyset(&signals);
        for (const int signal : { SIGTERM, SIGINT, SIGHUP })
            sigaddset(&signals, signal);
        // A new thread inherits the mask of the thread that creates it, so this has to come before
        // the service exists. A thread started earlier could be picked for a SIGTERM, whose
        // default action would end the process without service->stop().
        pthread_sigmask(SIG_BLOCK, &signals, nullptr);

        auto loaded = loadAll(options.config);
        if (!loaded) {
            log(QStringLiteral("not started: the configuration has errors"));
            return Refused;
        }
        // An optional, so that the service can be built inside the try block and still live
        // through the signal loop after it.
        std::optional<Service> service;
        try {
            service.emplace(loaded->config, loaded->users, log);
        } catch (const std::runtime_error& error) {
            log(QStringLiteral("not started: %1").arg(QString::fromStdString(error.what())));
            return Refused;
        }
        log(QStringLiteral("started (version %1) with %2: %3; %4; listening on %5")
                .arg(QStringLiteral(OSTREL_VERSION), options.config,
                    instrumentsSummary(loaded->config),
                    usersSummary(loaded->users, loaded->config.usersFile),
                    loaded->config.listen.join(QStringLiteral(", "))));
        if (loaded->config.webPort)
            log(QStringLiteral("metrics on web port %1 at /metrics (%2)")
                    .arg(*loaded->config.webPort)
                    .arg(loaded->config.metricsLogin ? QStringLiteral("login of any user")
                                                     : QStringLiteral("no login")));
        if (!loaded->config.tlsCertificate.isEmpty())
            log(QStringLiteral("the web port speaks HTTPS only, with the certificate %1 (valid "
                               "until %2)")
                    .arg(loaded->config.tlsCertificate, loaded->tlsValidUntil));
        for (;;) {
            siginfo_t info {};
            // Takes one pending signal at a time, on this thread, as ordinary code. The reload
            // below may therefore allocate, log and read files, which a signal handler must not
            // do.
            const int signal = sigwaitinfo(&signals, &info);
            if (signal < 0)
                continue; // EINTR from a signal outside the set
            // The three parts of a reload stand alone: a configuration with errors keeps the old
            // limits, yet the certificate and the users are still read again. The users come from
            // the path in the running configuration, even if the file now names another.
            if (signal == SIGHUP) {
                reloadLimits(*service, loaded->config, options.config);
                // A renewed certificate (certbot and the like write it at the same path).
                if (const QString said = service->reloadTls(); !said.isEmpty())
                    log(said);
                // The users file may be being edited: a bad one keeps the users loaded before.
                auto users = loadUsers(loaded->config.usersFile, false);
                // The service gets the new users before they are moved into loaded, as the move
                // leaves nothing useful behind. loaded->users follows so that a later failed
                // reload reports the number of users really in force.
                if (users) {
                    service->replaceUsers(*users);
                    loaded->users = std::move(*users);
                    log(QStringLiteral("reloaded %1")
                            .arg(usersSummary(loaded->users, loaded->config.usersFile)));
                } else
                    log(QStringLiteral("users not reloaded: the users file has errors; keeping %1")
                            .arg(usersSummary(loaded->users, loaded->config.usersFile)));
                continue;
            }
            // SIGHUP has gone back to the top of the loop, so of the three blocked signals just
            // SIGTERM and SIGINT get here, and the choice between two names is enough.
            log(QStringLiteral("stopping on %1").arg(signal == SIGTERM ? "SIGTERM" : "SIGINT"));
            service->stop();
            return Success;
        }
    }

} // namespace

// The text has one place marker, %1, filled with the default path at the end. It ends in a line
// break, which run() cuts off before printing.
QString helpText()
{
    return QStringLiteral(
        "Usage: ostreld [--config FILE] [ACTION]\n"
        "Serves one or more instruments to any number of clients, from one configuration file.\n"
        "\n"
        "Options:\n"
        "  --config FILE              the configuration file (default %1)\n"
        "  --check-config             check the configuration, the users file and every\n"
        "                             instrument's password file; print each problem as\n"
        "                             FILE:LINE: PROBLEM, or a summary when all is well\n"
        "  --add-user NAME --role view|control\n"
        "                             add the user to the users file, or replace its role and\n"
        "                             password; the password is asked twice on the terminal\n"
        "                             without echo\n"
        "  --password-stdin           with --add-user: read the password as one line of\n"
        "                             standard input instead (never from the command line)\n"
        "  --remove-user NAME         remove the user from the users file\n"
        "  --help                     show this help\n"
        "  --version                  show the version\n"
        "\n"
        "Without an action ostreld loads and checks everything, then serves each instrument\n"
        "on its serve-port at the listen addresses, in the instrument's own protocol, to the\n"
        "users of the users file, until SIGTERM or SIGINT; SIGHUP reloads the users, the\n"
        "limits and the web port's certificate. A login holds for the client's address, as\n"
        "the instrument's does: every program on a machine shares it. With web-port set it\n"
        "also serves the browser page and /metrics on that port, in Prometheus' text format,\n"
        "to a login of any user (unless metrics-login is off); with tls-certificate and\n"
        "tls-key it speaks HTTPS only. It logs one line per event to standard error.\n"
        "\n"
        "Exit status:\n"
        "  0  success\n"
        "  1  the configuration, the users file, a password file or the web port's certificate\n"
        "     or key is refused (every problem is named), the user to remove is not there, or\n"
        "     the users file could not be written\n"
        "  2  the command line is wrong\n")
        .arg(DefaultConfigPath);
}

// A wrong command line is reported before anything else, so "--help --bogus" gives the usage
// problem and not the help. After that the first match wins: help, version, then the actions, of
// which parseOptions() lets through at most one.
int run(const QStringList& arguments)
{
    const auto parsed = parseOptions(arguments);
    if (const auto* problem = std::get_if<QString>(&parsed))
        return usage(*problem);
    const Options& options = std::get<Options>(parsed);
    if (options.help) {
        // say() adds a line break of its own, so the last one of the text is dropped to avoid an
        // empty line at the end.
        say(stdout, helpText().chopped(1));
        return Success;
    }
    if (options.version) {
        say(stdout, QStringLiteral("ostreld %1").arg(QStringLiteral(OSTREL_VERSION)));
        return Success;
    }
    if (options.checkConfig)
        return checkConfig(options);
    if (options.addUser)
        return addUser(options);
    if (options.removeUser)
        return removeUser(options);
    return serve(options);
}

} // namespace Ostreld
