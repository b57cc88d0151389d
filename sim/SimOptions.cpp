/*
 * Turns the argument list into a SimOptions value in one pass from left to right, and reads a
 * password line from a device. parse() splits an argument into name and value, takes the value
 * from the next argument when there is no "=", and returns nothing at the first mistake. Checks
 * that involve more than one option wait until the loop is over. An option given twice keeps its
 * last value. parse() only records where the password is to come from; reading it with
 * readPasswordLine() is left to the caller.
 */
#include "sim/SimOptions.h"

#include <QObject>

namespace {

// "--name=value" or "--name value". Returns the value, or nothing when it is missing.
std::optional<QString> takeValue(
    const QStringList& args, qsizetype& i, const QString& inlineValue, bool hasInline)
{
    // An inline value counts even when it is empty: "--user=" yields an empty string, not a
    // missing value. Hence the separate hasInline flag.
    if (hasInline)
        return inlineValue;
    if (i + 1 >= args.size())
        return std::nullopt;
    // Moves the caller's loop index, so the value is not parsed again as an option. The next
    // argument is taken whatever it looks like: "--user --quiet" sets the user to "--quiet".
    return args[++i];
}

} // namespace

QString SimOptions::usage()
{
    // The defaults named here are typed out, not derived from the member initialisers of
    // SimOptions, so change both together.
    return QStringLiteral(
        "Usage: ostrel-sim [options]\n"
        "A simulated lock-in amplifier web interface for testing OstrelRemote.\n"
        "\n"
        "  --address A         numeric IPv4 or IPv6 address to listen on (default 127.0.0.1)\n"
        "  --port P            TCP port, 0 for any free one (default 80)\n"
        "  --user NAME         user name that logs in (default User)\n"
        "  --password-file F   the password is the first line of file F\n"
        "  --password-stdin    the password is the first line of standard input\n"
        "  --busy-ms N         milliseconds the instrument stays busy after a key (default 150)\n"
        "  --fault NAME[:ARG]  start with a fault mode (see sim/README.md)\n"
        "  --seed N            seed of the drop fault's random choices (default 1)\n"
        "  --restarts E:D      restart E seconds after each start, down for D seconds\n"
        "  --quiet             no request log on standard output\n"
        "  --help              this text\n"
        "\n"
        "The password is never taken on the command line. Once listening, the simulator\n"
        "prints \"listening on A:P\". SIGINT or SIGTERM stop it.\n");
}

std::optional<SimOptions> SimOptions::parse(const QStringList& args, QString* error)
{
    SimOptions o;
    // Returns std::nullopt, so "return failWith(...)" both reports the mistake and ends the parse.
    // The caller may pass a null error to ignore the message.
    auto failWith = [error](const QString& text) {
        if (error)
            *error = text;
        return std::nullopt;
    };

    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        if (!arg.startsWith(QLatin1String("--")))
            // Never echo it: it may be a password typed in the wrong place.
            return failWith(QStringLiteral("unexpected argument (ostrel-sim takes options only)"));
        // Only the first "=" splits. "--fault=slow:5" has it at index 7, so the name is mid(2, 5),
        // "fault", and the value is "slow:5"; "--password-file=a=b" names the file "a=b".
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        const QString name = eq < 0 ? arg.mid(2) : arg.mid(2, eq - 2);
        const QString inlineValue = eq < 0 ? QString() : arg.mid(eq + 1);
        const bool hasInline = eq >= 0;
        // Call this at most once per option, since without an inline value each call uses up
        // another argument.
        auto value = [&]() { return takeValue(args, i, inlineValue, hasInline); };
        // A switch refuses an inline value, so "--quiet=0" is an error instead of turning quiet
        // on.
        auto flag = [&](bool& target) {
            if (hasInline)
                return false;
            target = true;
            return true;
        };

        if (name == QLatin1String("help")) {
            if (!flag(o.help))
                return failWith(QStringLiteral("--help takes no value"));
        } else if (name == QLatin1String("quiet")) {
            if (!flag(o.quiet))
                return failWith(QStringLiteral("--quiet takes no value"));
        } else if (name == QLatin1String("password-stdin")) {
            if (!flag(o.passwordStdin))
                return failWith(QStringLiteral("--password-stdin takes no value"));
        } else if (name == QLatin1String("password")) {
            // Fails without looking at the value, and the message does not repeat it.
            return failWith(QStringLiteral(
                "the password is never taken on the command line (other users can read it "
                "there): use --password-file FILE or --password-stdin"));
        } else if (name == QLatin1String("address")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return failWith(QStringLiteral("--address needs a numeric address"));
            o.address = v->toLatin1();
        } else if (name == QLatin1String("port")) {
            const auto v = value();
            bool ok = false;
            // ok stays false for a missing value and for text that is negative, not a number or
            // too large for uint, so one test covers them all. The upper bound keeps the cast to
            // 16 bits exact: 70000 would otherwise become 4464.
            const uint port = v ? v->toUInt(&ok) : 0;
            if (!ok || port > 65535)
                return failWith(QStringLiteral("--port needs a number from 0 to 65535"));
            o.port = static_cast<std::uint16_t>(port);
        } else if (name == QLatin1String("busy-ms")) {
            const auto v = value();
            bool ok = false;
            const uint ms = v ? v->toUInt(&ok) : 0;
            if (!ok || ms > 3600000)
                return failWith(QStringLiteral("--busy-ms needs a number from 0 to 3600000"));
            o.busyMs = static_cast<int>(ms);
        } else if (name == QLatin1String("user")) {
            // An empty name is accepted here, unlike an empty address or file name.
            const auto v = value();
            if (!v)
                return failWith(QStringLiteral("--user needs a name"));
            o.user = v->toUtf8();
        } else if (name == QLatin1String("password-file")) {
            const auto v = value();
            if (!v || v->isEmpty())
                return failWith(QStringLiteral("--password-file needs a file name"));
            o.passwordFile = *v;
        } else if (name == QLatin1String("fault")) {
            // Kept as text; neither the fault's name nor its argument is checked at this point.
            const auto v = value();
            if (!v || v->isEmpty())
                return failWith(QStringLiteral("--fault needs NAME or NAME:ARG"));
            o.fault = *v;
        } else if (name == QLatin1String("seed")) {
            const auto v = value();
            bool ok = false;
            const qulonglong seed = v ? v->toULongLong(&ok) : 0;
            if (!ok)
                return failWith(QStringLiteral("--seed needs a whole number"));
            o.seed = seed;
        } else if (name == QLatin1String("restarts")) {
            const auto v = value();
            // "60:5" means every 60 seconds, down for 5. With "60" or "60:5:1" there are not two
            // parts, so both ok flags stay false and the value is refused. EVERY must be at least
            // 1 because 0 stands for no schedule in SimOptions.
            const QStringList parts = v ? v->split(QLatin1Char(':')) : QStringList();
            bool okEvery = false;
            bool okDown = false;
            const uint every = parts.size() == 2 ? parts[0].toUInt(&okEvery) : 0;
            const uint down = parts.size() == 2 ? parts[1].toUInt(&okDown) : 0;
            if (!okEvery || !okDown || every < 1 || every > 86400 || down > 3600)
                return failWith(QStringLiteral(
                    "--restarts needs EVERY:DOWN in seconds (EVERY 1 to 86400, DOWN 0 to 3600)"));
            o.restartEverySeconds = static_cast<int>(every);
            o.restartDownSeconds = static_cast<int>(down);
        } else {
            return failWith(QStringLiteral("unknown option --%1 (see --help)").arg(name));
        }
    }

    // Comes before the password checks, so that "--help" works alone. A mistake in any argument
    // still wins, since the whole list has been parsed by now.
    if (o.help)
        return o;
    // Together with the next check this demands exactly one password source.
    if (!o.passwordFile.isEmpty() && o.passwordStdin)
        return failWith(
            QStringLiteral("give either --password-file or --password-stdin, not both"));
    if (o.passwordFile.isEmpty() && !o.passwordStdin)
        return failWith(QStringLiteral(
            "no password given: use --password-file FILE or --password-stdin (there is no "
            "built-in password)"));
    return o;
}

std::optional<QByteArray> readPasswordLine(QIODevice& device)
{
    // readLine() keeps the line feed, so a blank first line arrives as "\n" and gives an empty
    // password, while an empty result means end of data or a read error and gives nothing.
    QByteArray line = device.readLine();
    if (line.isEmpty())
        return std::nullopt;
    // The LF goes first, then everything from the first CR on: "abc\r\n" and "abc\rdef" both give
    // "abc". Spaces are kept as part of the password.
    if (line.endsWith('\n'))
        line.chop(1);
    // A lone CR also ends the line (a file saved with old Mac line ends).
    if (const qsizetype cr = line.indexOf('\r'); cr >= 0)
        line.truncate(cr);
    return line;
}
