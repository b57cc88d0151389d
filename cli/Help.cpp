/*
 * Holds the texts that ostrel prints as help and joins them in three ways: the program's help
 * alone, one command's help, or both together. programHelp() and allHelp() start from Intro and
 * end with the same four closing parts, while commandHelp() and allHelp() read the CommandHelps
 * table. allHelp() reshapes each command's text by its line layout, so that layout is a rule for
 * whoever edits the table. Nothing here compares the texts with the code they describe, so a
 * changed option has to be changed here by hand as well.
 */
#include "cli/Help.h"

#include <QByteArray>

namespace {

// The program's help in parts: the manual page (help2man, from --help-all) puts the command
// sections after the first and turns the last four into sections of their own. Every line
// fits 80 columns.

const char* const Intro = R"(Usage: ostrel [OPTIONS] COMMAND [ARGS]
Drive an Ostrel lock-in amplifier's web interface from a script: log in, take
screenshots, read the channels, press keys, download data files, log readings
and measure the link, without a window. It speaks to the instrument exactly as
OstrelRemote does.

Options (before or after the command; "--name=value" and "-nVALUE" work too,
and "--" ends the options):
  -a, --address HOST the instrument's host name (lockin.lab), numeric IPv4
                     address or IPv6 address (fe80::1 or [fe80::1]), without a
                     port (default: the settings file's, as the last login
                     saved it); a name's every address is tried in turn
  -p, --port PORT    the instrument's TCP port (default: the settings file's,
                     else 80)
  -u, --user NAME    the user name (default: the settings file's)
  --password-stdin   read the password from the first line of standard input
                     (without echo on a terminal)
  --settings FILE    the settings file (default: Ostrel.ini in the working
                     folder)
  -h, --help         show this help; "ostrel help COMMAND" or "ostrel COMMAND
                     --help" shows a command's
  --help-all         show this help and every command's, as the manual page has
                     them
  --version          show the version

Commands:
  login              log in and keep the password in the keyring
  screenshot FILE    save the instrument's display picture ("-": standard
                     output)
  channels           print the four channel readouts
  key KEY...         press front-panel keys
  value NUMBER       send a value, as the value box does
  download WHICH     download the spectra or oscilloscope data file
  log                log lock-in readings, one line per reading
  record [RECORDING] record the display and the readings into a video file
                     (-o FILE.mkv), or read a RECORDING back
  speedtest          fetch display pictures and measure the link
  help [COMMAND]     show this help or a command's

Password:
  The password comes from standard input with --password-stdin, else from the
  keyring entry that "ostrel login" or OstrelRemote's login window saved for
  exactly this address, port and user, else from a prompt without echo when
  standard input is a terminal. It is never taken from the command line and
  never printed or written to the settings file. A command that finds itself
  not logged in logs in once with that password and tries once more. A log or
  channels --watch run with --retry gets the password at its start, so that
  an instrument that restarts hours later finds it without asking.
)";

// The line break right after the opening bracket belongs to the text. Each of the four closing
// parts starts and ends with one, so joining them leaves one blank line between sections. The
// numbers are repeated in the command texts (log names status 2 and 3, record names status 4), so
// a status that changes its meaning has to be changed there too.
const char* const ExitStatus = R"(
Exit status:
  0  done
  1  usage error: unknown command, option or key name, malformed address or
     value, a password that cannot be sent as given, a settings file that is
     refused, no address given and none saved
  2  no answer that counts, and nothing written: a link failure (OstrelRemote's
     message with the address, port and reason), silence, an answer that is
     not a whole HTTP response, one without what the command reads (the
     channel readouts, a picture that decodes whole as a JPEG, a reading of at
     most 32 lines of at most 256 bytes), or the instrument did not give what
     was asked (no such data file, stayed busy); with --retry MAX, no reading
     for that long; with --retry, no reading in the whole run
  3  not logged in, or the login was refused
  4  a file could not be written (nothing partial is left behind)
)";

// Each entry puts its variable between the command line and the settings file: with -p 8080 and
// OSTREL_PORT=81 the text promises port 8080, and without -p port 81. Intro describes the defaults
// of the same three values, down to port 80, so an edit to the order concerns both parts.
const char* const Environment = R"(
Environment:
  OSTREL_ADDRESS   the address where the command line gives none; above the
                   settings file's
  OSTREL_PORT      the port where the command line gives none; above the
                   settings file's
  OSTREL_USER      the user where the command line gives none; above the
                   settings file's
)";

// A raw string like this one ends at the first closing bracket that is directly followed by a
// double quote. Quotes and brackets may otherwise stand unescaped, as in the keyring entry's name
// here, where the quote comes before the bracket. A text that needs them the other way round needs
// a delimiter of its own in the literal.
const char* const Files = R"(
Files:
  Ostrel.ini       the settings file in the working folder (or --settings
                   FILE), shared with OstrelRemote: the address (IP), the port
                   (Port, only when it is not 80) and the user, as the last
                   login saved them; never the password
  keyring          the desktop's Secret Service keeps one entry per address,
                   port and user ("OstrelRemote instrument login"); without
                   one, a password is kept for the run only
)";

// The percent signs in the file names reach the reader as they stand, because this part is only
// joined on with a plus, in programHelp() and allHelp(), and does not pass through QString::arg()
// or a format function.
const char* const Examples = R"(
Examples:
  $ ostrel -a 192.168.0.10 --password-stdin login < password.txt
  $ ostrel screenshot display.jpg
  $ ostrel channels --format csv
  $ ostrel channels --watch 0.5 --count 20
  $ ostrel key spec soft1 knob+ knob+
  $ ostrel value 12.5
  $ ostrel download spectra -o spectra.dat
  $ ostrel log --interval 1 --count 3600 --format csv -o run.csv
  $ ostrel log --retry --duration 8h --time iso -o night.tsv
  $ ostrel log --retry --gaps stderr --format csv -o run.csv
  $ ostrel record --interval 10 --duration 8h -o night.mkv
  $ ostrel record --export csv night.mkv -o night.csv
  $ ostrel channels --watch 0 --count 1 --format csv -o day-%Y%m%d.csv --append
  $ ostrel speedtest -n 30 --json
)";

// One row of the help table. Both members point at string literals, which live as long as the
// program, so a row owns nothing. commandHelp() hands out the text as it stands while allHelp()
// takes it apart, so a text has to suit both uses.
struct CommandHelp
{
    // The command's name exactly as it is typed. It is compared and put into the heading as
    // Latin-1, while the text is decoded as UTF-8, so the name has to stay plain ASCII.
    const char* name;
    // allHelp() relies on this layout: the text starts with "Usage: ", every further usage line
    // starts with a space, the description starts in the first column right after them, and the
    // last line ends with a line break. If the description's first line were indented, it would be
    // taken for usage and the blank line would come too late.
    const char* text;
};

// The order of the rows is the order of the sections in allHelp(). It matches the command list in
// Intro, which is separate text and has to be extended by hand; a new row reaches both functions
// that read the table without another change. The log text also serves as the reference for
// others: channels and record point to it for --time and --retry, so an edit there changes what
// their texts say.
const CommandHelp CommandHelps[] = {
    { "login", R"(Usage: ostrel [OPTIONS] login
Log in to the instrument. On success the password goes into the keyring, bound
to this address, port and user, and the address, port and user into the
settings file, as the login window does; later commands log in with it by
themselves.
)" },
    { "screenshot", R"(Usage: ostrel [OPTIONS] screenshot FILE|- [--no-key]
Ask the instrument to draw its display (the key "S" with its busy polls),
fetch the picture and save its bytes unchanged in FILE, or write them to
standard output for "-" (not to a terminal: redirect it). A file is replaced
only once the whole picture is on disk.
  --no-key   fetch the picture the instrument drew last, without asking for a
             new one
)" },
    { "channels", R"(Usage: ostrel [OPTIONS] channels [--watch SECONDS [--count N]
                        [--duration TIME] [--time STYLE]
                        [--retry [MAX] [--gaps rows|stderr|none]]
                        [-o FILE [--append]]] [--format text|tsv|csv|json]
Print the four channel readouts, one "name value" line each.
  --watch SECONDS   refresh every SECONDS (a decimal number) until Ctrl+C: a
                    header line "time" and the four names, then per refresh
                    one line of the local time stamp and the four values,
                    separated by TABs
  --count N         stop after N refreshes (failed ones with --retry too)
  --duration TIME   stop after TIME: 90s, 15m, 8h or seconds (2.5)
  --time STYLE      the time stamp: local (default: the local time without
                    its UTC offset), iso, unix or elapsed, as for log; the
                    time column is named "time", "unix_time" or "seconds"
  --retry [MAX]     keep going after a failed refresh as log does: a gap line
                    (in json an object {"gap":...}; in csv a row with empty
                    readout cells and its text in a last column "gap") where
                    refreshes failed, and a summary on standard error at the
                    end
  --gaps WHERE      with --retry, as for log: rows (default) as above; stderr:
                    the output holds the refreshes alone (a csv without the
                    "gap" column) and each gap line goes to standard error,
                    after "ostrel: "; none: gaps only in the summary's count
  -o FILE           with --watch, as for log: write into FILE instead of
                    standard output, replacing it once the first line is
                    ready; %Y, %m, %d, %H, %M, %S and %% in FILE give the
                    run's start. One refresh into a file: --watch 0 --count 1
  --append          with -o: add the lines after what FILE holds; a header
                    only when FILE is new or empty
  --format FORMAT   text (default): as above; tsv or csv: a header line, then
                    per refresh one row per readout with the time stamp, the
                    name, the value as shown, its number in the SI base
                    unit (1.25mV gives 0.00125) and that unit (V); json: per
                    refresh one line of JSON with the same fields
)" },
    { "key", R"(Usage: ostrel [OPTIONS] key KEY...
Press front-panel keys in the order given, each with its busy polls. A key is
a name (lia, spec, scope, meas, setup, soft1 to soft5, back, up, down, left,
right, knob+, knob-) or the one-character code the front panel sends (8, C,
4, F, 0, 9, D, 5, 1, A, 7, B, E, 6, 2, +, -).
)" },
    { "value", R"(Usage: ostrel [OPTIONS] value NUMBER
Send a value as the value box does: digits with at most one decimal point (a
comma counts as the point), at most 16 characters. A number with an exponent
(1e-3, 2.5E2) is sent written out plainly (0.001, 250). The value box takes no
sign: a negative value is refused. A one-digit value that is also a key code
(0, 1, 2 and 4 to 9) would press that key instead: write it with a point, as
9.0.
)" },
    { "download", R"(Usage: ostrel [OPTIONS] download spectra|osc [-o FILE] [--store]
Download the spectra or the oscilloscope data file, its bytes unchanged, to
standard output or FILE. A refusal or a missing file is an error and writes
nothing.
  -o FILE   save into FILE (replaced only once the whole file is on disk)
  --store   osc only: first ask the instrument to store its oscilloscope data,
            and give it a second to write the file
)" },
    { "log", R"(Usage: ostrel [OPTIONS] log [--interval SECONDS] [--count N]
                   [--duration TIME] [--format tsv|csv|jsonl] [--time STYLE]
                   [--retry [MAX] [--gaps rows|stderr|none]]
                   [-o FILE [--append]]
Log lock-in readings as the logging window does: one line per reading with the
point number, the elapsed seconds and the reading's data, until Ctrl+C, N
points or the end of the duration. Every line is written out before the next
reading, so a run that is killed keeps every line it wrote. SIGTERM (a stop
by systemd or timeout) and SIGHUP (a closed terminal) end a run as Ctrl+C
does: after the line under way, with the open gap and the summary written
and the exit status the run earned; a second one ends it at once.
  --interval SECONDS   time from one reading to the next (default 1; 0: no
                       pause)
  -n, --count N        stop after N points (with --retry a failed try uses
                       up a point, as in the logging window)
  --duration TIME      stop after TIME: 90s, 15m, 8h or seconds (2.5); no
                       reading is made at its end or later
  --format FORMAT      tsv (default): the lines as the logging window lists
                       them, the seconds with three decimals, each reading
                       on one line (a line break its folding leaves is a
                       space); csv: a header line, then one column per data
                       field, the seconds with three decimals; jsonl: one
                       line of JSON per reading, its fields each an object:
                       "shown", the field as the instrument wrote it;
                       "name", the name before its number ("X"), null where
                       the field has none; "value", the number in the SI
                       base unit of the field's unit, null where the field
                       is no number; "unit", that base unit, the unit the
                       field shows after its number without its prefix
                       ("X 1.2mV" gives 0.0012 and "V", "Phi 45.2deg" 45.2
                       and "deg"), null where the instrument writes none, as
                       its lock-in data file does ("X 1.0407E-3" gives
                       0.0010407 and null)
  --time STYLE         elapsed (default): seconds since the start, on a clock
                       that setting the system time does not move; iso: the
                       local date and time with milliseconds and the UTC
                       offset of that moment (2026-12-16T14:03:07.250+01:00);
                       unix: seconds since 1970 UTC, three decimals; local:
                       the local date and time without the offset. The CSV
                       column is "Seconds", "Time" or "Unix time", the JSON
                       key "seconds", "time" or "unix_time".
  --retry [MAX]        keep going after a failed reading (no answer, one that
                       does not count, an instrument that restarted): try
                       again after 0.5 s, 1, 2, 4, ... at most 30 s, and at
                       the interval again once a reading arrives. If the
                       instrument forgot the login, log in again with the
                       password got at the start; a refused login ends the
                       run (status 3). With MAX (a TIME), give up (status 2)
                       once tries have failed for that long. Only readings
                       are asked for again.
  --gaps WHERE         with --retry, where the gaps go: rows (default): into
                       the output, as below; stderr: the output holds the
                       readings alone, as a run without gaps writes it (a CSV
                       without the "Gap" column), and each gap line goes to
                       standard error as the gap ends, after "ostrel: ";
                       none: nowhere, the summary still counts them
  -o FILE              write into FILE instead of standard output; an existing
                       FILE is replaced (once the first line is ready). FILE
                       may hold the run's start in local time: %Y, %m, %d,
                       %H, %M and %S as in strftime, %% for a % (no other %),
                       so night-%Y%m%d.tsv is a new file each day
  --append             with -o: add the lines after what FILE holds; a CSV
                       header only when FILE is new or empty
The failed tries in a row make one gap line, written when the next reading
arrives or the run ends: "# gap<TAB>points 5-7<TAB>from 12.300 s<TAB>what
failed", its start written as the readings' time. A CSV with --retry has a
last column "Gap": a gap is a row of its first point, its start, empty cells
for the readings (a missing value to pandas, csvkit and Miller) and
"points 5-7: what failed" under "Gap", as the logging window's CSV has it;
a reading's "Gap" cell is empty. In JSON lines it is an object:
  {"gap":{"first_point":5,"last_point":7,"seconds":12.300,"failure":"..."}}
At the end (the count, the duration, Ctrl+C, SIGTERM, SIGHUP or giving up) a
summary goes to standard error, such as "ostrel: 142 readings, 5 gaps (12
points), longest gap 1.734 s, 6.512 s without readings." A gap lasts from its
first failed try to the reading that ends it, or to the end of the run. A
run that got no reading at all ends with status 2 (with -o and the gaps as
rows, its file holds the gap). Without --retry the first failure ends the run
with status 2, and no summary is printed.
)" },
    { "record", R"(Usage: ostrel [OPTIONS] record -o FILE.mkv [--interval SECONDS]
                   [--count N] [--duration TIME] [--retry [MAX]] [--force]
       ostrel record --export csv RECORDING [--time STYLE] [-o FILE]
       ostrel record --export frames RECORDING -o FOLDER [--force]
       ostrel record --snapshot TIME RECORDING [-o FILE]
Record what the instrument showed into one Matroska file that plays as a
video (mpv FILE.mkv, VLC): at each interval the display picture (as
screenshot fetches it) and a reading (as log reads it), until Ctrl+C, N
rounds or the end of the duration. The pictures are stored as they came,
never decoded or compressed again, each at the moment it arrived; a picture
equal to the last one stored is not stored again, so a still display costs
nothing. The readings are a subtitle track shown under the picture until
the next one is due (at most 10 s), key presses above it. The file's tags
give the start (ISO 8601 with its UTC offset), the instrument's address and
ostrel's version. Each picture and reading is written out before the next
round, so a recording that is killed or loses its power plays up to there.
Ctrl+C, SIGTERM and SIGHUP end it as they end log, with the file closed
properly; a disk that is full or a file that cannot be written ends it with
status 4. A time-lapse is a recording with a long interval (--interval 10),
sped up by the player: mpv --speed=60 FILE.mkv.
  -o FILE.mkv          record into FILE.mkv; the file is made once the first
                       picture is ready and written as the recording grows
                       (a recording cannot wait to replace a file whole)
  --force              replace a FILE.mkv (or pictures of --export frames)
                       that exists already; without it they are refused
  --interval SECONDS   time from one round to the next (default 1)
  -n, --count N        stop after N rounds
  --duration TIME      stop after TIME: 90s, 15m, 8h or seconds (2.5)
  --retry [MAX]        keep going after a failed round as log does; each gap
                       goes to standard error as "ostrel: # gap..." when it
                       ends, and a summary at the end
Reading a recording back (RECORDING is a file that record made; nothing is
asked of the instrument):
  --export csv         the readings and key presses as log --format csv
                       writes readings: the same columns and numbers, at the
                       times they were recorded; a recording with key presses
                       has a last column "Key", a key press a row of its own
                       with the readings' cells empty. Into -o FILE, or
                       standard output
  --time STYLE         with --export csv: iso (default; the date and time
                       with the UTC offset), unix, local or elapsed (seconds
                       since the start), as for log
  --export frames      each picture as a JPEG file of its own, byte for byte
                       as it was stored, into -o FOLDER (made if missing):
                       frame-000001.jpg, frame-000002.jpg, ...
  --snapshot TIME      the picture shown at TIME, seconds since the start
                       (90.5) or a date and time (2026-03-29T03:00:00+02:00;
                       the local time without an offset), into -o FILE or
                       standard output
)" },
    { "speedtest", R"(Usage: ostrel [OPTIONS] speedtest [-n N] [--json]
Measure the link as the speed test window does: ask for a new display
picture, fetch it N times (default 10), then print the pictures, the bytes
received, the seconds per picture with the fastest, the median and the 95th
percentile, and the speed in kB/s.
  -n N     the number of pictures
  --json   print the figures as one JSON object
)" },
};

} // namespace

// Joins the parts on the first call and returns the same pointer on each later one. The caller
// must not free it. Since the text contains percent signs, as in %Y%m%d, it has to be printed as
// data and not as a printf format.
const char* programHelp()
{
    // Static, because the returned pointer leads into this array's memory, and a plain local would
    // be gone on return. Intro is wrapped first since two bare char pointers cannot be added; once
    // the left side is a QByteArray, the other parts can follow as they are.
    static const QByteArray text = QByteArray(Intro) + ExitStatus + Environment + Files + Examples;
    return text.constData();
}

// Returns the whole text unchanged, with its "Usage: " and without the program's own options. No
// text in the table is empty, so an empty result can only mean an unknown name. "help" counts as
// one too, since the table has no row for it.
QString commandHelp(const QString& name)
{
    // The comparison is exact and minds the case: "log" finds its row, while "Log", "lo" and an
    // empty name pass all nine rows and find none.
    for (const CommandHelp& help : CommandHelps)
        if (name == QLatin1String(help.name))
            return QString::fromUtf8(help.text);
    return {};
}

// Builds a new string on each call. The closing parts are listed here and again in programHelp(),
// so a new part has to be added in both places, and in the same order if the two helps are to
// agree.
QString allHelp()
{
    // Intro ends with a line break and each heading below starts with one, which leaves one blank
    // line before the first command. The same holds from one section to the next and from the last
    // one to ExitStatus.
    QString text = QString::fromUtf8(Intro);
    const QString usage = QStringLiteral("Usage: ");
    for (const CommandHelp& help : CommandHelps) {
        // A decoded copy, so the table keeps its "Usage: " for commandHelp(). The word is removed
        // before any position is worked out: in the login text the first line break then stands at
        // 22, right behind "ostrel [OPTIONS] login", and not at 29. Only the first usage line
        // carries the word; the further forms of record are indented with spaces instead.
        QString command = QString::fromUtf8(help.text);
        if (command.startsWith(usage))
            command.remove(0, usage.size());
        // The usage lines (the first and those indented under it) stand apart from the
        // text, and all of it is indented under its heading, as a section of the manual page.
        qsizetype usageEnd = command.indexOf(u'\n');
        // Moves on from one line break to the next as long as the line behind it starts with a
        // space. For login the next character is the L of the description, so the loop does not
        // run; for record it runs four times, past one continued line and three further forms. At
        // the end of the text mid() gives an empty string, which ends the loop.
        while (usageEnd >= 0 && command.mid(usageEnd + 1, 1) == QLatin1String(" "))
            usageEnd = command.indexOf(u'\n', usageEnd + 1);
        // usageEnd now marks the break after the last usage line, and doubling it makes the blank
        // line. This has to come before the indenting below: after that every line would start
        // with a space, and the search above would run through the whole text.
        command.replace(usageEnd, 1, QLatin1String("\n\n"));
        // The first line has no break before it and gets no indent here; the heading below ends
        // with the two spaces it needs. Options that stood two columns in, such as "-n N" of
        // speedtest, now stand four in, still deeper than the description.
        command.replace(u'\n', QLatin1String("\n  "));
        // trimmed() takes off what the final line break has become, a break with two spaces behind
        // it, and one plain break is put back. The name is filled in before the command's text is
        // joined on, so percent signs in that text, such as %Y in log, never meet arg(). The login
        // section thus reads "Command login:", the indented usage line, a blank line and the
        // indented description.
        text += QStringLiteral("\nCommand %1:\n  ").arg(QLatin1String(help.name))
            + command.trimmed() + u'\n';
    }
    // Last, where the manual page makes sections of them.
    return text + QString::fromUtf8(ExitStatus) + QString::fromUtf8(Environment)
        + QString::fromUtf8(Files) + QString::fromUtf8(Examples);
}
