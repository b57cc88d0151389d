#include "cli/Help.h"

namespace {

const char* const ProgramHelpText = R"(Usage: ostrel [OPTIONS] COMMAND [ARGS]
Drive an Ostrel lock-in amplifier's web interface from a script: log in, take
screenshots, read the channels, press keys, download data files, log readings and
measure the link, without a window. It speaks to the instrument exactly as
OstrelRemote does.

Options (before or after the command; "--name=value" and "-nVALUE" work too, and
"--" ends the options):
  -a, --address IP   the instrument's numeric IPv4 address (default: the settings
                     file's, as the login window last saved it)
  -p, --port PORT    the instrument's TCP port (default: 80)
  -u, --user NAME    the user name (default: the settings file's)
  --password-stdin   read the password from the first line of standard input
  --settings FILE    the settings file (default: Ostrel.ini in the working folder)
  -h, --help         show this help; "ostrel help COMMAND" or "ostrel COMMAND
                     --help" shows a command's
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
  help [COMMAND]     show this help or a command's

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

} // namespace

const char* programHelp() { return ProgramHelpText; }

QString commandHelp(const QString& name)
{
    for (const CommandHelp& help : CommandHelps)
        if (name == QLatin1String(help.name))
            return QString::fromUtf8(help.text);
    return {};
}

QString allHelp()
{
    QString text = QString::fromUtf8(ProgramHelpText);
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
