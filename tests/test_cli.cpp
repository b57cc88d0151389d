// ostrel, the command-line program, run as a user's script runs it: a child process with
// its own working folder and settings file, against a scripted instrument on loopback or
// the simulated one.
#include "commands/LogLine.h"
#include "commands/Login.h"
#include "core/IniFile.h"
#include "support/ChildProgram.h"
#include "support/FakeInstrument.h"
#include "support/Files.h"
#include "support/HttpAnswers.h"
#include "support/NoKeyring.h"
#include "support/SimListening.h"
#include "support/TestJpeg.h"
#include "support/ThrowawayKeyring.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <arpa/inet.h>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tuple>
#include <unistd.h>

namespace {

// Key codes and values are appended to this prefix: Remote + "S" presses a key. With nothing
// appended it is the poll that asks whether the instrument is still busy.
const QByteArray Remote = "/cgi-bin/remote.cgi?";
// The blank and the two-byte UTF-8 letter make sure the tests notice a password that is sent
// without the right encoding. It holds no line break, as the tests add the line end themselves
// when they pass it on standard input.
const QByteArray Password = "pass word\xc3\xb6!";

// Built with the same httpOk as a good answer, so ostrel has to tell from the body that it is not
// logged in.
const QByteArray Refusal = httpOk("<html><body>no_authentication</body></html>");
const QByteArray Picture = makeTestJpeg(640, 468, 85);
// Four readouts as eight <h1> elements, name and value in turn. The first value carries a class
// attribute, so a reader that looks for a bare "<h1>" would miss it.
const QByteArray ChannelPage = "<html><table><tbody>"
                               "<tr><td><h1>X</h1></td><td><h1 class=\"v\">1.25mV</h1></td></tr>"
                               "<tr><td><h1>Y</h1></td><td><h1>-0.50mV</h1></td></tr>"
                               "<tr><td><h1>R</h1></td><td><h1>1.35mV</h1></td></tr>"
                               "<tr><td><h1>Phi</h1></td><td><h1>-21.8deg</h1></td></tr>"
                               "</tbody></table></html>";
// The same four readouts as the channel page, one to a line with CR LF ends. The expected log
// lines, CSV columns and JSON fields further down are all derived from these values.
const QByteArray LiaBody = "X 1.25mV\r\nY -0.50mV\r\nR 1.35mV\r\nPhi -21.8deg\r\n";
// Content that shows any change on the way: CR LF would suffer from text conversion, the null byte
// at the end from handling as a C string, and 200000 bytes are more than a pipe holds at once, so
// the output has to be drained while the program runs.
const QByteArray Spectra = QByteArray("# spectra\r\n1.0\t2.0\r\n") + QByteArray(200000, 'x') + '\0';

// The instrument as it answers when logged in: each target gets what it asks for.
FakeInstrument::Answer loggedInAnswer()
{
    // The answer is worked out per request, so one default serves a whole command, whatever number
    // of requests it makes.
    return { FakeInstrument::respond([](const QByteArray& request) {
        const QByteArray target = FakeInstrument::targetOf(request);
        if (target == "/screen.jpg")
            return httpOk(Picture, "image/jpeg");
        if (target == "/cgi-bin/refresh.cgi")
            return httpOk(ChannelPage);
        if (target == "/data/lia.dat")
            return httpOk(LiaBody, "text/plain");
        if (target == "/data/spectra.dat" || target == "/data/osc.dat")
            return httpOk(Spectra, "text/plain");
        // Compared as a whole, not as a prefix: only the bare poll is told "ready". A key press
        // such as Remote + "S" is a different target and falls through to the last line.
        if (target == Remote)
            return httpOk("ready");
        // Key presses, values and logins end here; ostrel takes this plain page as success for
        // each of them.
        return httpOk("OK");
    }) };
}

using Outcome = ProgramOutcome;

// The common ground of the tests: a folder, a scripted instrument and an environment, all new for
// each test. A test first changes what the instrument answers or what the folder holds, then runs
// ostrel, then compares the outcome with the requests the instrument saw and the files left in the
// folder.
class OstrelCommandLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
        // folder of its own.
        ASSERT_TRUE(work.isValid());
        fake.setDefaultAnswer(loggedInAnswer());
        // No keyring answers unless a test asks for one: a password stored by another test
        // must not slip in.
        environment = QProcessEnvironment::systemEnvironment();
        // Changes the copy that the child processes get, not the environment of the test program.
        // The keyring test puts the system's environment back to undo this.
        leaveKeyringOut(environment, work.path());
    }

    // The options that point ostrel at a port on loopback. They go before the command, so a test
    // of options given after the command has to start ostrel bare.
    QStringList at(quint16 port) const
    {
        return { QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
            QString::number(port) };
    }

    // Starts ostrel against the fake instrument, or against another port; with bare, with
    // the arguments as they are, nothing put before them.
    void start(QProcess& process, const QStringList& arguments, const QByteArray& input = {},
        quint16 port = 0, bool bare = false)
    {
        process.setProgram(QStringLiteral(OSTREL_CLI));
        // Port 0 stands for the fake instrument's own port. With bare the port argument has no
        // effect, as nothing is put before the arguments; the address then has to come from them,
        // the environment or the settings file.
        process.setArguments(bare ? arguments : at(port ? port : fake.port()) + arguments);
        // Ostrel.ini is looked for and written in the working folder unless --settings says
        // otherwise, so this keeps the settings of one test from reaching another or the user's
        // own.
        process.setWorkingDirectory(work.path());
        process.setProcessEnvironment(environment);
        startProgram(process, input);
    }

    Outcome finish(QProcess& process) { return finishProgram(process); }

    // Runs ostrel with these arguments (after the address and port of the fake instrument).
    Outcome ostrel(const QStringList& arguments, const QByteArray& input = {})
    {
        // Runs to the end before it returns. Tests that have to act while ostrel is still running,
        // to send a signal or delete its file, use start() and finish() on a process of their own.
        QProcess process;
        start(process, arguments, input);
        return finish(process);
    }

    // Gives the full path of a name in the test's folder; the file need not exist. The name is
    // read as Latin-1.
    QString path(const char* name) const { return work.filePath(QLatin1String(name)); }

    // Declared first and so destroyed last: the folder is removed after the fake instrument is
    // gone.
    QTemporaryDir work;
    FakeInstrument fake;
    QProcessEnvironment environment;
};

// ------------------------------------------------------------------ requests

struct RequestCase
{
    // Becomes the last part of the test's name, where googletest takes letters, digits and
    // underscores only. The same holds for the name in the other case tables.
    const char* name;
    QStringList arguments;
    // All requests of the run in the order they arrive.
    QList<QByteArray> targets;
};

class CommandRequests : public OstrelCommandLine, public ::testing::WithParamInterface<RequestCase>
{
};

// Runs one command against the logged-in instrument and compares the whole conversation, since the
// instrument acts on each request and their order matters to it.
TEST_P(CommandRequests, AskTheInstrumentWhatTheWindowsAskInTheSameOrder)
{
    const RequestCase& c = GetParam();
    const Outcome run = ostrel(c.arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    // The lists must be equal, so a poll too many, a missing one or two requests in the wrong
    // order all fail.
    EXPECT_EQ(fake.targets(), c.targets);
    // Every request is the bare request line and a blank line, as the program sends it.
    for (const QByteArray& request : fake.requests())
        EXPECT_EQ(request, "GET " + FakeInstrument::targetOf(request) + " HTTP/1.0\r\n\r\n");
}

// The bare target under the name that fits its use: in the lists below it follows each key press.
const QByteArray Poll = Remote;

// Keys may be given by name in either case or by code: "lia" is sent as 8, "SOFT3" as 5 and "down"
// as E, and five keys make ten requests, as each is followed by its poll. A value is sent once
// without a poll, with a decimal comma turned into a point and 1e-3 written out as 0.001. The
// speed test presses its key once, however many pictures it then loads.
INSTANTIATE_TEST_SUITE_P(EachCommand, CommandRequests,
    ::testing::Values(
        RequestCase { "Screenshot", { "screenshot", "-" }, { Remote + "S", Poll, "/screen.jpg" } },
        RequestCase {
            "ScreenshotWithoutKey", { "screenshot", "--no-key", "-" }, { "/screen.jpg" } },
        RequestCase { "Channels", { "channels" }, { "/cgi-bin/refresh.cgi" } },
        RequestCase { "KeysByNameAndCode", { "key", "lia", "SOFT3", "knob+", "C", "down" },
            { Remote + "8", Poll, Remote + "5", Poll, Remote + "+", Poll, Remote + "C", Poll,
                Remote + "E", Poll } },
        RequestCase { "ValueWithComma", { "value", "12,5" }, { Remote + "12.5" } },
        RequestCase { "ValueWithAnExponent", { "value", "1e-3" }, { Remote + "0.001" } },
        RequestCase { "Spectra", { "download", "spectra" }, { "/data/spectra.dat" } },
        RequestCase { "OscilloscopeStoredFirst", { "download", "osc", "--store" },
            { Remote + "646_1_3", "/data/osc.dat" } },
        RequestCase { "Log", { "log", "--interval", "0", "--count", "3" },
            { "/data/lia.dat", "/data/lia.dat", "/data/lia.dat" } },
        RequestCase { "Speedtest", { "speedtest", "-n", "3" },
            { Remote + "S", Poll, "/screen.jpg", "/screen.jpg", "/screen.jpg" } },
        RequestCase { "WatchedChannels", { "channels", "--watch", "0", "--count", "2" },
            { "/cgi-bin/refresh.cgi", "/cgi-bin/refresh.cgi" } }),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ forms of the command line

struct FormCase
{
    const char* name;
    // As typed; PORT is the fake instrument's port, WORK the test's folder.
    QStringList arguments;
    // Variables put into the child's environment on top of the inherited ones; a variable of the
    // same name is replaced. PORT is filled in here as well.
    std::vector<std::pair<const char*, const char*>> environment;
    int exitCode;
    // An empty list means that the form must be dealt with without any request.
    QList<QByteArray> targets;
    // What standard output starts with, or what standard error holds.
    QByteArray out;
    // Looked for anywhere in standard error. Both texts may be empty, which every output
    // satisfies, so an empty one means the output is not checked.
    QByteArray err;
};

class CommandLineForms : public OstrelCommandLine, public ::testing::WithParamInterface<FormCase>
{
};

// Fills in the placeholders, starts ostrel with exactly the arguments of the case, and checks
// status, requests and output together.
TEST_P(CommandLineForms, TakeTheFormsShellUsersExpect)
{
    const FormCase& c = GetParam();
    QStringList arguments;
    // Each argument is copied because replace() changes it in place. The match is case sensitive,
    // so "--port" stays as it is while "-pPORT" gets the number. PORT is replaced before WORK, so
    // the folder's path is not searched for it.
    for (QString argument : c.arguments)
        arguments << argument.replace(QLatin1String("PORT"), QString::number(fake.port()))
                         .replace(QLatin1String("WORK"), work.path());
    for (const auto& [name, value] : c.environment)
        environment.insert(QLatin1String(name),
            QString::fromLatin1(value).replace(
                QLatin1String("PORT"), QString::number(fake.port())));
    QProcess process;
    // The password is offered in all cases, but it is used only where --password-stdin is given.
    // The last argument keeps start() from adding an address and port, which many of these cases
    // are about.
    start(process, arguments, Password + "\n", 0, true);
    const Outcome run = finish(process);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.constData();
    EXPECT_EQ(fake.targets(), c.targets);
    // The message is cut to 200 bytes, as a command's output may be long.
    EXPECT_TRUE(run.out.startsWith(c.out)) << run.out.left(200).constData();
    EXPECT_TRUE(run.err.contains(c.err)) << run.err.constData();
}

// The login request as the login window sends it for the user Lab.
const QByteArray LoginAsLab = loginTarget(QStringLiteral("Lab"), QString::fromUtf8(Password));

INSTANTIATE_TEST_SUITE_P(Forms, CommandLineForms,
    ::testing::Values(FormCase { "OptionsAfterTheCommand",
                          { "channels", "--address", "127.0.0.1", "--port", "PORT" }, {}, 0,
                          { "/cgi-bin/refresh.cgi" }, "", "" },
        FormCase { "ShortFormsEqualsAndAttachedValues",
            { "-a127.0.0.1", "-pPORT", "log", "-n1", "--interval=0" }, {}, 0, { "/data/lia.dat" },
            "1\t", "" },
        FormCase { "AttachedOutputFile",
            { "-a", "127.0.0.1", "--port=PORT", "log", "--count", "1", "--interval", "0",
                "-oWORK/run.tsv" },
            {}, 0, { "/data/lia.dat" }, "", "" },
        FormCase { "DoubleDashEndsTheOptions",
            { "-a", "127.0.0.1", "-p", "PORT", "key", "--", "-" }, {}, 0, { Remote + "-", Remote },
            "", "" },
        FormCase { "VersionAnywhere", { "channels", "--version" }, {}, 0, {}, "ostrel ", "" },
        FormCase { "HelpAllAnywhere", { "log", "--help-all" }, {}, 0, {},
            "Usage: ostrel [OPTIONS] COMMAND [ARGS]\n", "" },
        FormCase { "HelpForACommand", { "help", "key" }, {}, 0, {},
            "Usage: ostrel [OPTIONS] key KEY...\n", "" },
        FormCase { "MisspeltCommand", { "chanels" }, {}, 1, {}, "",
            "Unknown command \"chanels\"; did you mean channels?" },
        FormCase { "HelpForNoCommand", { "help", "frobnicate" }, {}, 1, {}, "",
            "Unknown command \"frobnicate\"" },
        FormCase { "AddressPortAndUserFromTheEnvironment", { "--password-stdin", "login" },
            { { "OSTREL_ADDRESS", "127.0.0.1" }, { "OSTREL_PORT", "PORT" },
                { "OSTREL_USER", "Lab" } },
            0, { LoginAsLab }, "", "" },
        FormCase { "CommandLineOverTheEnvironment", { "-a", "127.0.0.1", "-p", "PORT", "channels" },
            { { "OSTREL_ADDRESS", "10.0.0.1" }, { "OSTREL_PORT", "1" } }, 0,
            { "/cgi-bin/refresh.cgi" }, "", "" },
        FormCase { "UserOnTheCommandLineOverTheEnvironment",
            { "-a", "127.0.0.1", "-p", "PORT", "--user", "Lab", "--password-stdin", "login" },
            { { "OSTREL_USER", "Guest" } }, 0, { LoginAsLab }, "", "" },
        FormCase { "NoAddressGivenOrSaved", { "-p", "PORT", "channels" }, {}, 1, {}, "",
            "No instrument address given and none saved" },
        FormCase { "PortFromTheEnvironmentOutOfRange", { "-a", "127.0.0.1", "channels" },
            { { "OSTREL_PORT", "65536" } }, 1, {}, "",
            "OSTREL_PORT takes a port from 1 to 65535, not \"65536\"." },
        FormCase { "AddressAsAHostName", { "-a", "localhost", "-p", "PORT", "channels" }, {}, 0,
            { "/cgi-bin/refresh.cgi" }, "", "" },
        FormCase { "AddressWithAPort", { "-a", "localhost:80", "channels" }, {}, 1, {}, "",
            "\"localhost:80\" is an address with a port; give the port on its own" },
        FormCase { "NameThatDoesNotResolve", { "-a", "nosuchhost.invalid", "channels" }, {}, 2, {},
            "",
            "Could not co1nnect to Ostrel! (nosuchhost.invalid:80: the name resolves to no "
            "address)" },
        FormCase { "OptionGivenTwiceTakesTheLast",
            { "-a", "10.0.0.1", "-p", "PORT", "channels", "-a", "127.0.0.1" }, {}, 0,
            { "/cgi-bin/refresh.cgi" }, "", "" }),
    [](const auto& info) { return std::string(info.param.name); });

// Help has to work without an instrument: the ten runs here, one for the program, eight for the
// commands and one for --help-all, may not open a single connection.
TEST_F(OstrelCommandLine, HelpForTheProgramAndEachCommandAsksNothing)
{
    const Outcome program = ostrel({ "--help" });
    EXPECT_EQ(program.exitCode, 0);
    EXPECT_TRUE(program.out.startsWith("Usage: ostrel [OPTIONS] COMMAND [ARGS]\n"));
    for (const char* command :
        { "login", "screenshot", "channels", "key", "value", "download", "log", "speedtest" }) {
        // The line break, two blanks and the blank after the name make this match an entry of the
        // command list, not a mention of the command within a sentence.
        EXPECT_TRUE(program.out.contains(QByteArray("\n  ") + command + ' ')) << command;
        const Outcome help = ostrel({ command, "--help" });
        EXPECT_EQ(help.exitCode, 0) << command;
        EXPECT_TRUE(help.out.startsWith(QByteArray("Usage: ostrel [OPTIONS] ") + command))
            << command;
        // Help that was asked for goes to standard output, so it can be piped into a pager.
        EXPECT_TRUE(help.err.isEmpty()) << command;
    }
    // Every line fits 80 columns, in a terminal and in the manual page made from --help-all.
    const Outcome all = ostrel({ "--help-all" });
    // Both texts are split first and the lists joined, so no line is made of the end of one and
    // the start of the other. The size counts bytes, which are columns as long as the help is
    // ASCII.
    for (const QByteArray& line : program.out.split('\n') + all.out.split('\n'))
        EXPECT_LE(line.size(), 80) << line.constData();
    EXPECT_EQ(fake.connectionCount(), 0);
}

// ------------------------------------------------------------------ output

TEST_F(OstrelCommandLine, ScreenshotWritesThePictureBytesUnchanged)
{
    // "-" sends the picture to standard output; with a file name standard output has to stay
    // empty. The bytes are compared with those the instrument sent, so decoding and saving the
    // picture anew would fail.
    const Outcome toOutput = ostrel({ "screenshot", "-" });
    EXPECT_EQ(toOutput.exitCode, 0) << toOutput.err.constData();
    EXPECT_EQ(toOutput.out, Picture);

    const Outcome toFile = ostrel({ "screenshot", path("shot.jpg") });
    EXPECT_EQ(toFile.exitCode, 0) << toFile.err.constData();
    EXPECT_TRUE(toFile.out.isEmpty());
    EXPECT_EQ(readFile(path("shot.jpg")), Picture);
}

TEST_F(OstrelCommandLine, DownloadWritesTheFileBytesUnchanged)
{
    // Tried with -o and without: a download with no file named goes to standard output. The null
    // byte and the line breaks of Spectra must survive both ways.
    const Outcome run = ostrel({ "download", "spectra", "-o", path("spectra.dat") });
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(readFile(path("spectra.dat")), Spectra);
    EXPECT_EQ(ostrel({ "download", "osc" }).out, Spectra);
}

TEST_F(OstrelCommandLine, ChannelsPrintNameAndValue)
{
    // The plain form has one readout per line, name and value parted by a blank, and no header.
    const Outcome run = ostrel({ "channels" });
    EXPECT_EQ(run.out, "X 1.25mV\nY -0.50mV\nR 1.35mV\nPhi -21.8deg\n");

    // A watch turns the table round: one line per refresh with a column for each channel, under a
    // header with the names. An interval of 0 makes the two refreshes follow each other at once.
    const Outcome watched = ostrel({ "channels", "--watch", "0", "--count", "2" });
    const QStringList lines = QString::fromUtf8(watched.out).split(u'\n');
    // Fatal, because the lines are indexed below. The fourth entry is the empty text after the
    // last line break.
    ASSERT_EQ(lines.size(), 4) << watched.out.constData(); // header, two refreshes, end
    EXPECT_EQ(lines[0], QStringLiteral("time\tX\tY\tR\tPhi"));
    // Anchored at both ends, so a column too many fails too. The time has three decimals and no
    // zone.
    const QRegularExpression refresh(QStringLiteral(
        R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\t1\.25mV\t-0\.50mV\t1\.35mV\t-21\.8deg$)"));
    EXPECT_TRUE(refresh.match(lines[1]).hasMatch()) << lines[1].toStdString();
    EXPECT_TRUE(refresh.match(lines[2]).hasMatch()) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].isEmpty());
}

TEST_F(OstrelCommandLine, LogWritesTheWindowsLinesAsTsvAndAColumnPerFieldAsCsv)
{
    // In TSV the first three CR LF pairs of the reading come out as a tab and a blank, and the
    // fourth as two blanks, which is why the expected line ends in two blanks. There is no header
    // line.
    const Outcome tsv = ostrel({ "log", "--interval", "0", "--count", "2" });
    EXPECT_EQ(tsv.exitCode, 0) << tsv.err.constData();
    // Point, seconds to the millisecond, then the body with its first line breaks folded, as
    // the list shows it.
    const QRegularExpression tsvLines(QStringLiteral(
        "^1\\t\\d+\\.\\d{3}\\tX 1.25mV\\t Y -0.50mV\\t R 1.35mV\\t Phi -21.8deg  \\n"
        "2\\t\\d+\\.\\d{3}\\tX 1.25mV\\t Y -0.50mV\\t R 1.35mV\\t Phi -21.8deg  \\n$"));
    EXPECT_TRUE(tsvLines.match(QString::fromUtf8(tsv.out)).hasMatch()) << tsv.out.constData();

    const Outcome csv = ostrel(
        { "log", "--interval", "0", "--count", "2", "--format", "csv", "-o", path("log.csv") });
    EXPECT_EQ(csv.exitCode, 0) << csv.err.constData();
    // CSV moves the unit of each field into the header, "X (mV)", and leaves the bare number in
    // the rows with the digits the instrument sent: -0.50 keeps its last zero. Lines end in CR LF.
    const QRegularExpression csvLines(
        QStringLiteral("^Point,Seconds,X \\(mV\\),Y \\(mV\\),R \\(mV\\),Phi \\(deg\\)\\r\\n"
                       "1,\\d+\\.\\d{3},1.25,-0.50,1.35,-21.8\\r\\n"
                       "2,\\d+\\.\\d{3},1.25,-0.50,1.35,-21.8\\r\\n$"));
    const QByteArray written = readFile(path("log.csv"));
    EXPECT_TRUE(csvLines.match(QString::fromUtf8(written)).hasMatch()) << written.constData();
}

// Stands in for a full disk with a limit on file size, then checks that ostrel reports the failed
// write and that the file holds no cut line, for TSV and for CSV with its header.
TEST_F(OstrelCommandLine, AFullDiskEndsTheRunWithStatus4AndLeavesOnlyWholeLinesInTheFile)
{
    // A line is 30 to 50 bytes: the limit falls inside the fifth to the seventh.
    constexpr rlim_t Limit = 230;
    const struct
    {
        QStringList arguments;
        // A pattern that each line of the finished file has to match in full. The CSV one takes
        // the header or a row and ends in \r, because the file is split at \n only.
        QString wholeLine;
    } cases[] = {
        { { "log", "--interval", "0", "--count", "50", "-o", path("log.tsv") },
            R"(\d+\t\d+(\.\d+)?\tX 1.25mV\t Y -0.50mV\t R 1.35mV\t Phi -21.8deg  )" },
        { { "log", "--interval", "0", "--count", "50", "--format", "csv", "-o", path("log.csv") },
            R"(Point,Seconds,X \(mV\),Y \(mV\),R \(mV\),Phi \(deg\)\r|\d+,\d+\.\d{3},1.25,-0.50,1.35,-21.8\r)" },
    };
    for (const auto& c : cases) {
        // Relies on each case naming its output file last.
        const QString file = c.arguments.last();
        QProcess process;
        // Set up by hand because this child needs a modifier of its own, which has to be in place
        // before the process is started.
        process.setProgram(QStringLiteral(OSTREL_CLI));
        process.setArguments(at(fake.port()) + c.arguments);
        process.setWorkingDirectory(work.path());
        process.setProcessEnvironment(environment);
        // A full disk, in the child only. SIGXFSZ is ignored there so the write past the
        // limit comes back as EFBIG whether or not the program ignores it itself.
        process.setChildProcessModifier([] {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            // An ignored signal stays ignored across exec, so the setting made here reaches
            // ostrel. With the default action the signal would kill the process at the limit, and
            // there would be no status to check.
            std::signal(SIGXFSZ, SIG_IGN);
            // Soft and hard limit are the same, so the child cannot raise it. The limit covers
            // regular files only; the pipes for output and errors are not affected, and the
            // message still gets through.
            const rlimit limit { Limit, Limit };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        });
        process.start();
        ASSERT_TRUE(process.waitForStarted(10000));
        const Outcome run = finish(process);
        EXPECT_EQ(run.exitCode, 4) << run.err.constData();
        // "File too large" is the system's text for EFBIG; a disk that is really full would give
        // another one.
        EXPECT_TRUE(run.err.contains("Could not write \"" + file.toUtf8() + "\": File too large"))
            << run.err.constData();
        const QByteArray written = readFile(file);
        EXPECT_LE(written.size(), static_cast<qint64>(Limit));
        // The write that hits the limit may put part of a line into the file. That part has to be
        // gone again when the program ends.
        EXPECT_TRUE(written.endsWith('\n')) << written.constData();
        const QStringList lines = QString::fromUtf8(written).split('\n', Qt::SkipEmptyParts);
        // Makes sure the limit was reached in the midst of a run and not at its start. With
        // one-digit points and seconds a TSV line is 54 bytes, so four of them, 216 bytes, fit
        // into 230; in CSV a header of 46 bytes and five rows of 31 make 201.
        EXPECT_GT(lines.size(), 2) << written.constData();
        // anchoredPattern() wraps the pattern in a group, so the anchors hold for both sides of
        // the "|" in the CSV pattern.
        const QRegularExpression whole(QRegularExpression::anchoredPattern(c.wholeLine));
        for (const QString& line : lines)
            EXPECT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
    }
}

// The readouts are given as one row each for tsv and csv and as an object for json: 1.25mV has the
// value 0.00125 and the unit V, while degrees stay degrees.
TEST_F(OstrelCommandLine, ChannelsForScriptsGiveEachValueInItsBaseUnit)
{
    // One row per readout: as shown, and as a number in the SI base unit with that unit, so
    // a column never mixes mV and uV.
    const QString stamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}");
    // In CSV a shown text that starts with a minus and is no number gets the guard that
    // keeps spreadsheets from reading it as a formula.
    const QString rows = QStringLiteral("%1_X_1.25mV_0.00125_V%2"
                                        "%1_Y_%3-0.50mV_-0.0005_V%2"
                                        "%1_R_1.35mV_0.00135_V%2"
                                        "%1_Phi_%3-21.8deg_-21.8_deg%2");
    // Both formats share the row template: the tuple gives what differs, namely the separator, the
    // line end and the guard, which is empty for TSV. The guard stands before the shown text
    // -0.50mV only; the plain number -0.0005 goes without.
    for (const auto& [format, separator, end, guard] :
        { std::tuple { "tsv", "\t", "\n", "" }, std::tuple { "csv", ",", "\r\n", "'" } }) {
        SCOPED_TRACE(format);
        const Outcome run = ostrel({ "channels", "--format", format });
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        // The header piece holds only %2, so a single arg() fills it. The rows take their three
        // texts in one call, which keeps a text already put in from being searched for further
        // markers.
        const QString pattern = QStringLiteral("^time_name_shown_value_unit%2").arg(end)
            + rows.arg(stamp, QLatin1String(end), QLatin1String(guard)) + u'$';
        // The underscores of the template mark the column borders. They are replaced last, so
        // header and rows get their separator in one go.
        const QRegularExpression expected(QString(pattern).replace(u'_', QLatin1String(separator)));
        EXPECT_TRUE(expected.match(QString::fromUtf8(run.out)).hasMatch()) << run.out.constData();
    }

    const Outcome json = ostrel({ "channels", "--format", "json" });
    EXPECT_EQ(json.exitCode, 0) << json.err.constData();
    EXPECT_TRUE(json.out.endsWith("}\n"));
    const QJsonArray channels = QJsonDocument::fromJson(json.out).object()["channels"].toArray();
    // Fatal, since the entries are indexed afterwards. The four channels keep the order they have
    // on the page.
    ASSERT_EQ(channels.size(), 4) << json.out.constData();
    EXPECT_EQ(channels[0].toObject()["name"].toString(), "X");
    EXPECT_EQ(channels[0].toObject()["shown"].toString(), "1.25mV");
    // The value is a JSON number, not a text. The comparison allows for the last bits of a
    // conversion from 1.25 to 0.00125.
    EXPECT_DOUBLE_EQ(channels[0].toObject()["value"].toDouble(), 0.00125);
    EXPECT_EQ(channels[0].toObject()["unit"].toString(), "V");
    EXPECT_DOUBLE_EQ(channels[3].toObject()["value"].toDouble(), -21.8);
    EXPECT_EQ(channels[3].toObject()["unit"].toString(), "deg");
}

// Each line has to parse as JSON by itself, so a reader can take the file line by line while the
// log is still growing.
TEST_F(OstrelCommandLine, ALogAsJsonLinesGivesOneObjectPerReading)
{
    const Outcome run = ostrel({ "log", "--interval", "0", "--count", "2", "--format", "jsonl" });
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    const QList<QByteArray> lines = run.out.split('\n');
    // Two objects and the empty text after the last line break.
    ASSERT_EQ(lines.size(), 3) << run.out.constData();
    EXPECT_TRUE(lines[2].isEmpty());
    // The decimals are checked on the raw text, because a parsed number no longer shows whether it
    // was written as 0.1 or 0.100.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Seconds with the same three decimals on every line.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("\"seconds\":\\d+\\.\\d{3},"))
                        .match(QString::fromUtf8(lines[i]))
                        .hasMatch())
            << lines[i].constData();
        const QJsonObject reading = QJsonDocument::fromJson(lines[i]).object();
        // Points are counted from 1.
        EXPECT_EQ(reading["point"].toInt(), i + 1);
        const QJsonArray fields = reading["fields"].toArray();
        ASSERT_EQ(fields.size(), 4) << lines[i].constData();
        EXPECT_EQ(fields[0].toObject()["name"].toString(), "X");
        // In a log the shown text is the whole piece of the reading with its name, "X 1.25mV"; the
        // channels command gives "1.25mV" for the same field.
        EXPECT_EQ(fields[0].toObject()["shown"].toString(), "X 1.25mV");
        EXPECT_DOUBLE_EQ(fields[0].toObject()["value"].toDouble(), 0.00125);
        EXPECT_EQ(fields[0].toObject()["unit"].toString(), "V");
        EXPECT_EQ(fields[3].toObject()["unit"].toString(), "deg");
    }
}

// A reading may hold text that looks like the log's own lines. In each format it must stay within
// its record, so that a reader who counts lines counts readings, and none of its text may be
// dropped.
TEST_F(OstrelCommandLine, AReadingOfManyLinesIsOneRecordInEveryFormatAndKeepsItsText)
{
    // Past the four lines the fold takes, lines shaped as a reading line (its time a JSON
    // string left open) and as a gap line, and a lone CR.
    const QByteArray body
        = LiaBody + "999\t\",\"x\tY 2V\r\n# gap\tpoints 5\tfrom 0 s\tforged\rZ 3V\n";
    fake.setDefaultAnswer({ FakeInstrument::send(httpOk(body, "text/plain")) });
    struct Case
    {
        const char* format;
        // Lines before the first record: 1 for the CSV header, otherwise 0.
        int headerLines;
        const char* start; // of the record for point %1
        const char* kept; // of the reading's text, in the record
    };
    // In TSV a line break past the fold becomes a blank. CSV takes the number out of each piece
    // between tabs, so "points 5" gives 5, "from 0 s" gives 0 and "forged Z 3V" gives 3, while "Y
    // 2V  # gap" stays a text. JSON has its own escape for a CR, so there the break is kept as \r.
    const Case cases[] = {
        { "tsv", 0, "%1\t", "\tY 2V  # gap\tpoints 5\tfrom 0 s\tforged Z 3V " },
        { "csv", 1, "%1,", ",Y 2V  # gap,5,0,3" },
        { "jsonl", 0, "{\"point\":%1,\"seconds\":", "forged\\rZ 3V" },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        const Outcome run
            = ostrel({ "log", "--interval", "0", "--count", "2", "--format", c.format });
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        // A reader that ends a line at any CR or LF sees one line per reading.
        const QStringList lines
            = QString::fromUtf8(run.out).split(QRegularExpression(QStringLiteral("\r\n|\r|\n")));
        // Beside the header there are two records and the empty text after the last line end,
        // hence the 3.
        ASSERT_EQ(lines.size(), c.headerLines + 3) << run.out.constData();
        EXPECT_TRUE(lines.last().isEmpty());
        for (int point = 1; point <= 2; ++point) {
            // Point 1 stands right after the header: with one header line it is at index 1,
            // without one at index 0.
            const QString& line = lines[c.headerLines + point - 1];
            EXPECT_TRUE(line.startsWith(QString::fromLatin1(c.start).arg(point)))
                << line.toStdString();
            // Nothing of the reading is lost.
            EXPECT_TRUE(line.contains(QLatin1String(c.kept))) << line.toStdString();
            // The format is a char pointer, so it is wrapped to compare the text and not the
            // address. The rest of the loop parses the line as JSON.
            if (std::string_view(c.format) != "jsonl")
                continue;
            QJsonParseError error;
            const QJsonObject reading = QJsonDocument::fromJson(line.toUtf8(), &error).object();
            ASSERT_EQ(error.error, QJsonParseError::NoError) << line.toStdString();
            EXPECT_EQ(reading["point"].toInt(), point);
            EXPECT_TRUE(reading["seconds"].isDouble());
            const QJsonArray fields = reading["fields"].toArray();
            // Guards the call of last() below, which needs a list that is not empty.
            ASSERT_FALSE(fields.isEmpty());
            // JSON keeps the instrument's own line break, escaped.
            EXPECT_EQ(fields.last().toObject()["shown"].toString(), "forged\rZ 3V");
        }
    }
}

// Both a name and a value come with a line break inside, once as CR LF and once as a lone LF.
// Neither may start a new line in the output.
TEST_F(OstrelCommandLine, AReadoutWithALineBreakStaysOnItsLine)
{
    QByteArray page = ChannelPage;
    page.replace("<h1>Y</h1>", "<h1>Y\r\n2</h1>").replace("-21.8deg", "-21.8\ndeg");
    fake.setDefaultAnswer({ FakeInstrument::send(httpOk(page)) });
    struct Case
    {
        QStringList arguments;
        int lines;
    };
    // The expected counts: four readouts in the plain form; a header and one refresh for the
    // watch; a header and four rows for TSV.
    const Case cases[] = {
        { { "channels" }, 4 },
        { { "channels", "--watch", "0", "--count", "1" }, 2 },
        { { "channels", "--format", "tsv" }, 5 },
    };
    for (const Case& c : cases) {
        const Outcome run = ostrel(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_EQ(run.out.count('\n'), c.lines) << run.out.constData();
        EXPECT_FALSE(run.out.contains('\r')) << run.out.constData();
        // The break is replaced by a blank, not removed, so the parts of the text do not run
        // together.
        EXPECT_TRUE(run.out.contains("-21.8 deg")) << run.out.constData();
    }
}

TEST_F(OstrelCommandLine, SpeedtestGivesItsFiguresAsJson)
{
    // Four pictures share one key press and its poll. The lower bound of 0.1 / 4 further down is
    // 0.025 s per picture, which holds when the whole test, key and poll included, took at least
    // 0.1 s.
    const Outcome run = ostrel({ "speedtest", "-n", "4", "--json" });
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const QJsonObject figures = QJsonDocument::fromJson(run.out).object();
    // The bytes count whole answers, HTTP header included, and not just the picture data.
    EXPECT_EQ(figures.value(QStringLiteral("pictures")).toInt(), 4);
    EXPECT_EQ(figures.value(QStringLiteral("bytes")).toInteger(),
        4 * httpOk(Picture, "image/jpeg").size());
    // Real times differ from run to run, so only their order is checked: the shortest is at most
    // the median, and the median at most the 95th percentile.
    const double fastest = figures.value(QStringLiteral("min_seconds")).toDouble();
    const double median = figures.value(QStringLiteral("median_seconds")).toDouble();
    const double p95 = figures.value(QStringLiteral("p95_seconds")).toDouble();
    EXPECT_GT(fastest, 0);
    EXPECT_LE(fastest, median);
    EXPECT_LE(median, p95);
    // The whole test, its key and busy poll included, per picture.
    EXPECT_GE(figures.value(QStringLiteral("seconds_per_picture")).toDouble(), 0.1 / 4);
    EXPECT_GT(figures.value(QStringLiteral("kilobytes_per_second")).toDouble(), 0);
}

// Runs ostrel with standard input, output and error on a terminal of its own, and returns
// what the terminal showed. A password prompt is answered with `typed` as a user types it.
QByteArray onATerminal(const QStringList& arguments, const QString& folder,
    const QByteArray& typed = {},
    const QByteArray& prompt = QByteArrayLiteral("Password for User@127.0.0.1: "))
{
    // Owns the text that argv points into, so it has to be complete before the pointers are taken
    // and must not change until the fork.
    std::vector<QByteArray> bytes { QByteArray(OSTREL_CLI) };
    for (const QString& argument : arguments)
        bytes.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& b : bytes)
        argv.push_back(b.data());
    // execv() finds the end of the arguments by this null pointer.
    argv.push_back(nullptr);
    // Encoded before the fork: between fork and exec the child of a program with several threads
    // should call only async-signal-safe functions, and allocating memory is none of them.
    const QByteArray where = QFile::encodeName(folder);
    int terminal = -1;
    // The child gets the new terminal as its standard input, output and error; the parent holds
    // the other end, where it reads what is shown and writes what is typed.
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        // If the folder cannot be entered or the program cannot be started, the child leaves with
        // 127, as a shell reports it. It uses _exit() so that the copied test program does not
        // flush its buffers or run its exit handlers a second time.
        if (::chdir(where.constData()) == 0)
            ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (pid < 0)
        return "(forkpty failed)";
    QByteArray shown;
    QElapsedTimer waited;
    waited.start();
    // poll() wakes at least once a second, so the limit of 30 s holds even when the program shows
    // nothing more.
    pollfd readable { terminal, POLLIN, 0 };
    bool answered = false;
    // However the loop ends, the child is then killed and waited for. The kill does no harm to a
    // child that has ended by itself: its process number stays taken until waitpid() collects it.
    while (waited.elapsed() < 30000) {
        const int ready = ::poll(&readable, 1, 1000);
        // A signal that interrupts the wait is no reason to stop; only other errors end the loop.
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        char chunk[4096];
        // On Linux the read fails with EIO once the last process has closed its side of the
        // terminal, so an error is the normal end here, just as a count of 0 is.
        const ssize_t got = ::read(terminal, chunk, sizeof chunk);
        if (got <= 0 && !(got < 0 && errno == EINTR))
            break; // the program ended: the terminal is gone
        if (got > 0)
            shown.append(chunk, got);
        // The whole text so far is searched, so a prompt that arrives in two pieces is found too.
        // Waiting for it matters: keys sent before the program has turned the echo off would show
        // up in the output. The flag keeps the password from being typed twice.
        if (!typed.isEmpty() && !answered && shown.contains(prompt)) {
            answered = true;
            const QByteArray line = typed + '\n';
            EXPECT_EQ(
                ::write(terminal, line.constData(), static_cast<size_t>(line.size())), line.size());
        }
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(terminal);
    return shown;
}

// Progress is for someone watching. With standard error on a pipe it has to stay empty, so that a
// script that treats any error output as trouble is not misled.
TEST_F(OstrelCommandLine, ProgressShowsOnATerminalOnly)
{
    const Outcome quiet = ostrel({ "log", "--interval", "0", "--count", "3", "-o", path("a.tsv") });
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_TRUE(quiet.err.isEmpty()) << quiet.err.constData();

    const QByteArray shown = onATerminal(at(fake.port())
            + QStringList { "log", "--interval", "0", "--count", "3", "-o", path("b.tsv") },
        work.path());
    // The count is shown on the terminal while the readings go to the file, whose three lines show
    // that no progress text got into it.
    EXPECT_TRUE(shown.contains("reading 3 of 3")) << shown.constData();
    EXPECT_EQ(readFile(path("b.tsv")).count('\n'), 3);
}

// What a hostile page can do to a terminal: set its title, clear it, fill its clipboard.
const QByteArray SetsTitle = "\x1b]0;owned\x07";
const QByteArray ClearsScreen = "\x1b[2J";
const QByteArray SetsClipboard = "\x1b]52;c;ZWNobyBoaQ==\x07";

// Puts control sequences into a value, a name and a log reading, then reads them twice: through a
// pipe, where the bytes must stay as they are, and on a terminal, where they must appear as
// harmless text.
TEST_F(OstrelCommandLine, OnATerminalControlCharactersFromTheInstrumentAreShownEscaped)
{
    fake.setDefaultAnswer({ FakeInstrument::respond([](const QByteArray& request) {
        const QByteArray target = FakeInstrument::targetOf(request);
        // The angle brackets around the Y limit the replacement to the cell with the name.
        if (target == "/cgi-bin/refresh.cgi")
            return httpOk(QByteArray(ChannelPage)
                              .replace("1.25mV", "1.25mV" + SetsTitle)
                              .replace(">Y<", ">Y" + ClearsScreen + "<"));
        // The byte pair c2 9b is the UTF-8 form of the one-character control sequence introducer.
        // The literal is split after it because the compiler would otherwise read the following 1
        // as a further hex digit.
        if (target == "/data/lia.dat")
            return httpOk("X 1.25mV" + SetsClipboard + "\r\nY 2\xc2\x9b" + "1m\r\n");
        return httpOk("OK");
    }) });
    // A pipe or a file gets every byte as the instrument sent it.
    EXPECT_TRUE(ostrel({ "channels" })
                    .out.contains("X 1.25mV" + SetsTitle + "\nY" + ClearsScreen + " -0.50mV"));
    EXPECT_TRUE(ostrel({ "log", "--count", "1" }).out.contains("1.25mV" + SetsClipboard));

    const QByteArray channels
        = onATerminal(at(fake.port()) + QStringList { "channels" }, work.path());
    // The terminal driver turns each line feed of the program into CR LF, hence the \r\n between
    // the lines here and the plain \n in the piped output.
    EXPECT_TRUE(channels.contains("X 1.25mV\\x1b]0;owned\\x07\r\nY\\x1b[2J -0.50mV"))
        << channels.constData();
    const QByteArray log
        = onATerminal(at(fake.port()) + QStringList { "log", "--count", "1" }, work.path());
    EXPECT_TRUE(log.contains("1.25mV\\x1b]52;c;ZWNobyBoaQ==\\x07")) << log.constData();
    EXPECT_TRUE(log.contains("Y 2\\xc2\\x9b1m")) << "an 8-bit control sequence" << log.constData();
    // The first four bytes of each sequence are enough to show that it went out raw: the escape
    // character with what follows it.
    for (const QByteArray& shown : { channels, log })
        for (const QByteArray& sequence : { SetsTitle, ClearsScreen, SetsClipboard })
            EXPECT_FALSE(shown.contains(sequence.left(4))) << shown.constData();
}

// The user name comes from the settings file and is part of the prompt, so it needs the same
// escaping as text from the instrument.
TEST_F(OstrelCommandLine, TheUserNameInThePasswordPromptCannotDriveTheTerminal)
{
    QFile settings(path("Ostrel.ini"));
    ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
    // A user name that hides the real address behind a look-alike one.
    settings.write("[Ostrel]\r\nUser=User@10.0.0.1: \x1b[8m\r\n");
    settings.close();
    // The refusal makes ostrel ask for a password; without it the command would pass and show no
    // prompt.
    fake.script({ FakeInstrument::send(Refusal) });
    // The expected prompt is passed on because the default one names another user: the helper
    // types the password only when it sees this text. The real address still stands at the end of
    // it.
    const QByteArray shown = onATerminal(at(fake.port()) + QStringList { "channels" }, work.path(),
        Password, "Password for User@10.0.0.1: \\x1b[8m@127.0.0.1: ");
    EXPECT_TRUE(shown.contains("Password for User@10.0.0.1: \\x1b[8m@127.0.0.1: "))
        << shown.constData();
    EXPECT_FALSE(shown.contains("\x1b[8m")) << shown.constData();
}

// ------------------------------------------------------------------ login

TEST_F(OstrelCommandLine, NotLoggedInLogsInOnceWithThePasswordAndTriesOnceMore)
{
    // A scripted answer serves one connection, and after it the default answer takes over. So only
    // the first request is refused here.
    fake.script({ FakeInstrument::send(Refusal) });
    // The second line must be left alone: the login target expected below is made from the first
    // line without its end.
    const Outcome run = ostrel({ "--password-stdin", "screenshot", "-" }, Password + "\nmore\n");
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out, Picture);
    const QByteArray login = loginTarget(QStringLiteral("User"), QString::fromUtf8(Password));
    // The key press is sent again after the login because the first one was refused and had no
    // effect.
    EXPECT_EQ(fake.targets(),
        (QList<QByteArray> { Remote + "S", login, Remote + "S", Poll, "/screen.jpg" }));
}

TEST_F(OstrelCommandLine, StillNotLoggedInAfterItsLoginEndsWithStatus3)
{
    // The login is accepted, yet everything else goes on being refused, which would keep a program
    // that simply repeats itself in an endless loop.
    fake.setDefaultAnswer({ FakeInstrument::respond([](const QByteArray& request) {
        return FakeInstrument::targetOf(request).startsWith("/cgi-bin/login.cgi")
            ? httpOk("Login OK")
            : Refusal;
    }) });
    const Outcome run = ostrel({ "--password-stdin", "channels" }, Password + "\n");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, "ostrel: Not logged in!\n");
    // The refused request, the login and the one further try. A second login would make it five or
    // more.
    EXPECT_EQ(fake.targets().size(), 3);
    // value() gives an empty entry if the list is too short, so a missing request fails the check
    // instead of reading past the end.
    EXPECT_TRUE(fake.targets().value(1).startsWith("/cgi-bin/login.cgi"));
    EXPECT_TRUE(run.out.isEmpty());
}

// Asking at the terminal is what happens when a command is refused and no other source of the
// password was named.
TEST_F(OstrelCommandLine, OnATerminalThePasswordIsAskedForWithoutEcho)
{
    fake.script({ FakeInstrument::send(Refusal) });
    const QByteArray shown
        = onATerminal(at(fake.port()) + QStringList { "channels" }, work.path(), Password);
    EXPECT_TRUE(shown.contains("Password for User@127.0.0.1: ")) << shown.constData();
    EXPECT_TRUE(shown.contains("X 1.25mV")) << shown.constData();
    // The typed line passes through the terminal, so it would appear in the text if the echo were
    // still on.
    EXPECT_FALSE(shown.contains(Password)) << "the typed password was echoed";
    EXPECT_EQ(
        fake.targets().value(1), loginTarget(QStringLiteral("User"), QString::fromUtf8(Password)));
}

TEST_F(OstrelCommandLine, APasswordTypedIntoStandardInputAtATerminalIsNotEchoed)
{
    // The helper types only after it has seen the prompt, so this passes only if ostrel shows its
    // prompt with --password-stdin too when that input is a terminal.
    fake.script({ FakeInstrument::send(Refusal) });
    const QByteArray shown = onATerminal(
        at(fake.port()) + QStringList { "--password-stdin", "channels" }, work.path(), Password);
    EXPECT_TRUE(shown.contains("X 1.25mV")) << shown.constData();
    EXPECT_FALSE(shown.contains(Password)) << "the typed password was echoed";
    EXPECT_EQ(
        fake.targets().value(1), loginTarget(QStringLiteral("User"), QString::fromUtf8(Password)));
}

TEST_F(OstrelCommandLine, WithoutAKeyringNoPasswordIsNotAnsweredWithOstrelLogin)
{
    // The test's environment names a session bus that is not there: no keyring answers, so
    // "ostrel login" could not keep a password either.
    fake.setDefaultAnswer({ FakeInstrument::send(Refusal) });
    // No password can be had from anywhere here. The message must name the missing keyring and not
    // advise a login that could keep nothing.
    const Outcome run = ostrel({ "channels" });
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_TRUE(run.err.contains("no keyring (Secret Service) answers here"))
        << run.err.constData();
    EXPECT_FALSE(run.err.contains("ostrel login")) << run.err.constData();
}

// The fake instrument's port differs from run to run and is not the default, so the second command
// reaches it only if the login wrote the port down.
TEST_F(OstrelCommandLine, ALoginOnAnotherPortKeepsThePortForLaterCommands)
{
    const Outcome login = ostrel({ "--password-stdin", "login" }, Password + "\n");
    ASSERT_EQ(login.exitCode, 0) << login.err.constData();
    EXPECT_EQ(TIniFile(path("Ostrel.ini")).ReadString("Ostrel", "Port", ""),
        QString::number(fake.port()));
    // Neither address nor port given: both come from the settings file.
    QProcess process;
    // Started bare: through ostrel() the address and port would be put on the command line, and
    // the file would not be tested.
    start(process, { "channels" }, {}, 0, true);
    const Outcome later = finish(process);
    EXPECT_EQ(later.exitCode, 0) << later.err.constData();
    EXPECT_EQ(fake.targets().last(), "/cgi-bin/refresh.cgi");
}

// A port saved in the settings file, with neither --port nor OSTREL_PORT: read as every
// number of the file is; a value that is no port ends the command as a bad OSTREL_PORT does,
// before anything is sent (before, it meant port 80, where whatever answers got the password).
struct SavedPortCase
{
    // The two placeholders let the accepted cases name the fake instrument's real port, which is
    // known only at run time.
    const char* name;
    // PORT is the fake instrument's port in decimal, HEX in hexadecimal.
    const char* saved;
    // True for a value that ends the command with status 1 and its message, false for one that has
    // to lead to the fake instrument.
    bool refused;
};

class SavedPorts : public OstrelCommandLine, public ::testing::WithParamInterface<SavedPortCase>
{
};

// Writes the settings file by hand, runs a command with no port given, and checks either that it
// arrived or that nothing was sent.
TEST_P(SavedPorts, AreUsedOrRefusedBeforeAnythingIsSent)
{
    const SavedPortCase& c = GetParam();
    // The base 16 number comes without a prefix; the table writes the 0x in front of it.
    const QByteArray saved = QByteArray(c.saved)
                                 .replace("PORT", QByteArray::number(fake.port()))
                                 .replace("HEX", QByteArray::number(fake.port(), 16));
    QFile file(path("Ostrel.ini"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Ostrel]\r\nIP=127.0.0.1\r\nPort=" + saved + "\r\n");
    file.close();
    QProcess process;
    start(process, { "channels" }, {}, 0, true);
    const Outcome run = finish(process);
    if (!c.refused) {
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_EQ(fake.targets(), QList<QByteArray> { "/cgi-bin/refresh.cgi" });
        return;
    }
    EXPECT_EQ(run.exitCode, 1) << run.err.constData();
    // Compared as a whole, so the value has to be quoted as it stands in the file: 0x10000 is
    // reported as 0x10000 and not as 65536.
    EXPECT_EQ(run.err,
        "ostrel: Port in " + QFile::encodeName(path("Ostrel.ini"))
            + " takes a port from 1 to 65535, not \"" + saved + "\".\n");
    EXPECT_TRUE(run.out.isEmpty());
    // Counts connections rather than requests, so even one that was opened and closed again
    // without a word would show.
    EXPECT_EQ(fake.connectionCount(), 0);
    // A port given on the command line is the one used: the saved value is not looked at.
    const Outcome given = ostrel({ "channels" });
    EXPECT_EQ(given.exitCode, 0) << given.err.constData();
    EXPECT_EQ(fake.targets(), QList<QByteArray> { "/cgi-bin/refresh.cgi" });
}

// Blanks and quotes around the number are taken off, and hexadecimal is read as well. The border
// is tried in both notations, as 65536 and 0x10000 are the same number, one above the range. A
// fraction is refused even if it is .0.
INSTANTIATE_TEST_SUITE_P(Settings, SavedPorts,
    ::testing::Values(SavedPortCase { "Decimal", "PORT", false },
        SavedPortCase { "BlanksAround", "  PORT  ", false },
        SavedPortCase { "Quoted", "\"PORT\"", false },
        SavedPortCase { "Hexadecimal", "0xHEX", false },
        SavedPortCase { "DecimalFraction", "24127.0", true },
        SavedPortCase { "Negative", "-24127", true },
        SavedPortCase { "AboveTheRange", "90000", true }, SavedPortCase { "Zero", "0", true },
        SavedPortCase { "JustAbove", "65536", true },
        SavedPortCase { "HexadecimalAbove", "0x10000", true },
        SavedPortCase { "Name", "http", true }),
    [](const auto& info) { return std::string(info.param.name); });

// Raw picture bytes would garble the terminal, so the command stops with advice before it asks the
// instrument for anything.
TEST_F(OstrelCommandLine, APictureIsNotWrittenToATerminal)
{
    const QByteArray shown
        = onATerminal(at(fake.port()) + QStringList { "screenshot", "-" }, work.path());
    EXPECT_TRUE(shown.contains("screenshot: standard output is a terminal; redirect it"))
        << shown.constData();
    EXPECT_TRUE(fake.targets().isEmpty());
}

// ------------------------------------------------------------------ failures

enum class Instrument { LoggedIn, Refusing, Missing, Absent, Busy };

// A command, the state the instrument is in, and how the run has to end. WORK in an argument
// stands for the test's folder.
struct FailureCase
{
    const char* name;
    QStringList arguments;
    Instrument instrument;
    int exitCode;
    // Compared after the "ostrel: " that starts the message.
    const char* message; // the start of standard error
    // When true, no connection may reach the fake instrument. False checks nothing, as such a
    // command is free to ask.
    bool asksNothing; // refused before anything is sent
};

class Failures : public OstrelCommandLine, public ::testing::WithParamInterface<FailureCase>
{
};

// Sets the instrument up for the case, runs the command, and checks that it fails cleanly: the
// right status, a message, nothing on standard output and no file left behind.
TEST_P(Failures, EndWithTheirStatusAMessageAndNoFile)
{
    const FailureCase& c = GetParam();
    quint16 port = fake.port();
    switch (c.instrument) {
    case Instrument::LoggedIn:
        break;
    case Instrument::Refusing:
        fake.setDefaultAnswer({ FakeInstrument::send(Refusal) });
        break;
    case Instrument::Missing:
        // A missing file is reported in a page that is otherwise a good answer, so ostrel has to
        // recognise the text.
        fake.setDefaultAnswer({ FakeInstrument::send(httpOk("The file was not found")) });
        break;
    case Instrument::Absent:
        // The fake instrument keeps running but is not the one addressed.
        port = unusedLoopbackPort();
        break;
    case Instrument::Busy:
        // Each poll is told "busy", so a key press ends only when ostrel gives up after 30 s. The
        // case takes that long.
        fake.setDefaultAnswer({ FakeInstrument::send(httpOk("busy")) });
        break;
    }
    QStringList arguments;
    for (const QString& argument : c.arguments)
        arguments << QString(argument).replace(QStringLiteral("WORK"), work.path());
    QProcess process;
    // Only a command given --password-stdin reads it.
    start(process, arguments, Password + "\n", port);
    const Outcome run = finish(process);

    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.constData();
    EXPECT_TRUE(run.err.startsWith(QByteArray("ostrel: ") + c.message)) << run.err.constData();
    EXPECT_TRUE(run.out.isEmpty());
    if (c.asksNothing) {
        EXPECT_EQ(fake.connectionCount(), 0);
    }
    // Nothing but what the test made is left in the working folder.
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files), QStringList {});
}

// Status 1 is for a command that is refused as typed, 2 for an instrument that is missing or does
// not deliver, 3 for a login that is needed and cannot be had, and 4 for a file that cannot be
// written. A missing output folder is noticed before anything is asked. The value 9 is refused
// because a key has that code, while 9.0 can only be a value.
INSTANTIATE_TEST_SUITE_P(EachKind, Failures,
    ::testing::Values(FailureCase { "UnknownCommand", { "frobnicate" }, Instrument::LoggedIn, 1,
                          "Unknown command", true },
        FailureCase { "UnknownKeyName", { "key", "lia", "shift" }, Instrument::LoggedIn, 1,
            "key: unknown key \"shift\"", true },
        FailureCase { "UnknownOption", { "log", "--every", "1" }, Instrument::LoggedIn, 1,
            "log: unknown option", true },
        FailureCase { "MalformedAddress", { "--address", "10.0.0.256", "channels" },
            Instrument::LoggedIn, 1, "\"10.0.0.256\" is not a numeric IPv4 address", true },
        FailureCase { "ValueOfTwoPoints", { "value", "1.2.3" }, Instrument::LoggedIn, 1,
            "value: \"1.2.3\" is no value", true },
        FailureCase { "ValueWithALetter", { "value", "1x3" }, Instrument::LoggedIn, 1,
            "value: \"1x3\" is no value", true },
        FailureCase { "NegativeValue", { "value", "-0.5" }, Instrument::LoggedIn, 1,
            "value: \"-0.5\" is negative: the value box takes no sign.", true },
        FailureCase { "ValueThatIsAKeyCode", { "value", "9" }, Instrument::LoggedIn, 1,
            "value: \"9\" would reach the instrument as the key code 9; write it with a point, "
            "as \"9.0\".",
            true },
        FailureCase { "ValueOfTwentyDigits", { "value", "99999999999999999999" },
            Instrument::LoggedIn, 1, "value: \"99999999999999999999\" is longer than 16", true },
        FailureCase { "PasswordOnTheCommandLine", { "--password=secret", "login" },
            Instrument::LoggedIn, 1, "The password is never taken on the command line", true },
        FailureCase { "NothingListening", { "channels" }, Instrument::Absent, 2,
            "Could not co1nnect to Ostrel!", true },
        FailureCase { "LoginWithNothingListening", { "--password-stdin", "login" },
            Instrument::Absent, 2, "No Server found at this IP Adresse!", true },
        FailureCase { "NoPasswordToBeHad", { "screenshot", "WORK/shot.jpg" }, Instrument::Refusing,
            3, "Not logged in!", false },
        FailureCase { "NoPasswordForDownload", { "download", "spectra", "-o", "WORK/s.dat" },
            Instrument::Refusing, 3, "Not logged in!", false },
        FailureCase { "MissingDataFile", { "download", "spectra", "-o", "WORK/s.dat" },
            Instrument::Missing, 2, "No spectra found", false },
        FailureCase { "MissingOscilloscopeData", { "download", "osc", "-o", "WORK/o.dat" },
            Instrument::Missing, 2,
            "No oscilloscope data found on the instrument; nothing was saved. With --store the "
            "instrument stores its oscilloscope data first.",
            false },
        FailureCase { "NoPictureSent", { "screenshot", "--no-key", "WORK/shot.jpg" },
            Instrument::Missing, 2, "The instrument sent no picture.", false },
        FailureCase { "FolderMissing", { "screenshot", "WORK/none/shot.jpg" }, Instrument::LoggedIn,
            4, "Could not write", true },
        FailureCase { "LogIntoAFolder", { "log", "-o", "WORK" }, Instrument::LoggedIn, 4,
            "Could not write", true },
        // The instrument did not do what was asked: a link outcome, not a login one.
        FailureCase { "StaysBusy", { "key", "up" }, Instrument::Busy, 2,
            "The instrument stayed busy for 30 s.", false },
        // The login itself went through; only remembering it failed.
        FailureCase { "SettingsRefusedAfterAGoodLogin",
            { "--settings", "/proc/self/Ostrel.ini", "--password-stdin", "login" },
            Instrument::LoggedIn, 4, "Logged in, but: Unable to write to", false }),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ answers that do not count

// Bytes that are no HTTP at all, the same on every run.
QByteArray junk(qsizetype size)
{
    QByteArray bytes(size, '\0');
    // A fixed start value gives the same bytes on every run, so a failure can be repeated.
    quint32 state = 12345;
    for (char& byte : bytes) {
        // Unsigned arithmetic wraps at 32 bits, which is the modulus this generator relies on.
        state = state * 1103515245u + 12345u;
        // Takes bits 23 to 30. The low bits of such a generator repeat after a few steps, the
        // lowest one after two, and would make a regular pattern.
        byte = static_cast<char>(state >> 23);
    }
    return bytes;
}

// A channel page with only seven of its eight <h1> elements.
QByteArray sevenElements()
{
    QByteArray page = ChannelPage;
    // Only the tags go; the text -21.8deg stays on the page. What is missing is the element and
    // not the value.
    return page.replace("<h1>-21.8deg</h1>", "-21.8deg");
}

// Builds a reading of a given shape to try the limits: each line has that many bytes and a CR LF
// which is not counted in them.
QByteArray readingOf(int lines, int bytesPerLine)
{
    QByteArray body;
    for (int i = 0; i < lines; ++i)
        body += QByteArray(bytesPerLine, 'x') + "\r\n";
    return body;
}

// One answer that is broken, or just good enough, with the command that gets it and what must
// become of the command and its output file.
struct AnswerCase
{
    // A std::string, unlike the names in the other tables, because most of these are put together
    // at run time.
    std::string name;
    QStringList arguments; // WORK/out is a file that holds "earlier\n"
    // Compared as a prefix, so the login can be named without its parameters. The empty text is a
    // prefix of all targets.
    QByteArray brokenTarget; // the requests given `answer` (a start of the target); "" for all
    FakeInstrument::Answer answer;
    int exitCode;
    QByteArray message; // a part of standard error
    // All that WORK/out holds after a pass; TIME stands for a log line's seconds.
    QByteArray written = {};
};

class Answers : public OstrelCommandLine, public ::testing::WithParamInterface<AnswerCase>
{
};

// A command may change a file or print something only after an answer has proved to be whole and
// of the right kind. The file that is there beforehand shows whether it kept to that.
TEST_P(Answers, CountOnlyWhenWholeAndHoldingWhatTheCommandReads)
{
    const AnswerCase& c = GetParam();
    // The other requests get their usual answers, so the command gets as far as the one under
    // test.
    fake.setChooser([&c](const QByteArray& request) {
        return FakeInstrument::targetOf(request).startsWith(c.brokenTarget) ? c.answer
                                                                            : loggedInAnswer();
    });
    // Content to be replaced after a pass and to be found unchanged after a failure.
    QFile earlier(path("out"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier\n");
    earlier.close();
    QStringList arguments;
    for (const QString& argument : c.arguments)
        arguments << QString(argument).replace(QStringLiteral("WORK"), work.path());
    const Outcome run = ostrel(arguments, Password + "\n");

    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.constData();
    EXPECT_TRUE(run.err.contains(c.message)) << run.err.constData();
    // After a pass, only the cases that write to this file have something to compare; the others
    // are done with the status.
    if (c.exitCode == 0) {
        if (c.arguments.contains(QStringLiteral("WORK/out"))) {
            // Replaced, not added to.
            static const QRegularExpression seconds(QStringLiteral("^(\\d+\\t)\\d+\\.\\d{3}\\t"));
            // Latin-1 maps each byte to one character and back, so a JPEG comes through the
            // conversion unchanged and can be compared in the same way as a log. The pattern
            // matches only at the start of the text, which is enough for logs of one reading.
            const QString file = QString::fromLatin1(readFile(path("out")))
                                     .replace(seconds, QStringLiteral("\\1TIME\t"));
            EXPECT_EQ(file.toLatin1(), c.written);
        }
        return;
    }
    // Nothing may have been printed before the answer was found wanting.
    EXPECT_TRUE(run.out.isEmpty()) << run.out.left(200).constData();
    EXPECT_EQ(readFile(path("out")), "earlier\n");
    // No settings file, no half-saved picture or data file beside it.
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files), QStringList { "out" });
}

// Builds the table in two parts: answers broken at the level of the connection or of HTTP,
// combined with all commands, then answers that are sound HTTP but hold the wrong content for one
// command.
std::vector<AnswerCase> answerCases()
{
    using F = FakeInstrument;
    struct Command
    {
        const char* name;
        QStringList arguments;
    };
    // The ways to run ostrel that reach the instrument. Those that can write to a file are given
    // WORK/out, so the test can check it afterwards.
    const std::vector<Command> commands {
        { "Channels", { "channels" } },
        { "WatchedChannels", { "channels", "--watch", "0", "--count", "1" } },
        { "Screenshot", { "screenshot", "WORK/out" } },
        { "ScreenshotWithoutKey", { "screenshot", "--no-key", "WORK/out" } },
        { "Log", { "log", "--count", "1", "-o", "WORK/out" } },
        { "Key", { "key", "up" } },
        { "Value", { "value", "12.5" } },
        { "Download", { "download", "spectra", "-o", "WORK/out" } },
        { "StoredDownload", { "download", "osc", "--store", "-o", "WORK/out" } },
        { "Login", { "--password-stdin", "login" } },
        { "Speedtest", { "speedtest", "-n", "2" } },
    };
    struct Broken
    {
        const char* name;
        F::Answer answer;
        const char* message;
    };
    // Five answers that no command can use. The message has to say what was wrong with the answer,
    // so a dropped connection can be told from a server that is no instrument.
    const std::vector<Broken> everyAnswer {
        { "Silence", { F::close() }, "No answer from 127.0.0.1:" },
        { "Reset", { F::reset() }, ": connection reset by peer)" },
        { "Junk", { F::send(junk(5000)) }, "is not HTTP" },
        { "NotHttp", { F::send("<html><body>OK</body></html>") }, "is not HTTP" },
        { "HeaderWithoutEnd", { F::send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n") },
            "its header never ends" },
    };
    std::vector<AnswerCase> cases;
    // Five answers and eleven commands make 55 cases with names such as SilenceToChannels. The
    // target is left empty, so the very first request of each command meets the broken answer.
    for (const Broken& broken : everyAnswer)
        for (const Command& command : commands)
            cases.push_back({ std::string(broken.name) + "To" + command.name, command.arguments, "",
                broken.answer, 2, broken.message });

    const QByteArray picture = "/screen.jpg";
    const QByteArray page = "/cgi-bin/refresh.cgi";
    const QByteArray reading = "/data/lia.dat";
    // For an answer that comes through whole but does not hold what was asked for. The status is
    // 2, as for a failed connection.
    const auto refused = [&](std::string name, QStringList arguments, QByteArray target,
                             QByteArray answer, const char* message) {
        cases.push_back({ std::move(name), std::move(arguments), std::move(target),
            { F::send(std::move(answer)) }, 2, message });
    };
    // The counterpart for answers that must be accepted, which keeps the checks from growing too
    // strict. The text given last is what the output file must then hold.
    const auto passes = [&](std::string name, QStringList arguments, QByteArray target,
                            QByteArray answer, QByteArray written = {}) {
        cases.push_back({ std::move(name), std::move(arguments), std::move(target),
            { F::send(std::move(answer)) }, 0, "", std::move(written) });
    };
    // 8 MiB under the right content type: the type alone must not be enough.
    refused("TextAsPicture", { "screenshot", "WORK/out" }, picture,
        httpOk(QByteArray(8 << 20, 'x'), "image/jpeg"), "is not a whole JPEG");
    refused("HalfAPicture", { "screenshot", "WORK/out" }, picture,
        httpOk(Picture.left(Picture.size() / 2), "image/jpeg"), "is not a whole JPEG");
    refused("PageAsPictureToSpeedtest", { "speedtest", "-n", "2" }, picture, httpOk("OK"),
        "is not image/jpeg");
    refused("PageWithoutChannels", { "channels" }, page, httpOk("<html><body>OK</body></html>"),
        "holds no channel readouts");
    refused("PageWithSevenElements", { "channels" }, page, httpOk(sevenElements()),
        "holds no channel readouts");
    // 2 MiB is more than ostrel keeps of a page, so this ends while the answer is being read, with
    // a message of its own, and not where the channels are looked for.
    refused("HugePage", { "channels" }, page, httpOk(QByteArray(2 << 20, 'x')),
        ": the answer is longer than the program keeps)");
    // At 921600 bytes this one is still taken in whole. It is then refused as a reading, which the
    // message shows.
    refused("HugeReading", { "log", "--count", "1", "-o", "WORK/out" }, reading,
        httpOk(QByteArray(900 << 10, 'x'), "text/plain"), "is no reading");
    // One line more than the 32 that ReadingAtItsBounds has accepted.
    refused("ReadingOfManyLines", { "log", "--count", "1", "-o", "WORK/out" }, reading,
        httpOk(readingOf(33, 10), "text/plain"), "is no reading");
    // Four lines are few enough, but 257 bytes are one more than a line may have.
    refused("ReadingOfALongLine", { "log", "--count", "1", "-o", "WORK/out" }, reading,
        httpOk(readingOf(4, 257), "text/plain"), "is no reading");
    refused("PictureAsReading", { "log", "--count", "1", "-o", "WORK/out" }, reading,
        httpOk(Picture, "image/jpeg"), "is no reading");
    // A line end alone holds no reading, though the body is not empty.
    refused("EmptyReading", { "log", "--count", "1", "-o", "WORK/out" }, reading,
        httpOk("\r\n", "text/plain"), "is no reading");

    passes("WholePicture", { "screenshot", "WORK/out" }, picture, httpOk(Picture, "image/jpeg"),
        Picture);
    // The last two bytes of a JPEG are its end marker. All picture data is there without them, so
    // the picture is accepted, and it is saved as it came, with no marker added.
    passes("PictureWithoutItsEndMarker", { "screenshot", "WORK/out" }, picture,
        httpOk(Picture.chopped(2), "image/jpeg"), Picture.chopped(2));
    // The line breaks past the fold's are spaces on the reading's one line.
    passes("ReadingAtItsBounds", { "log", "--count", "1", "-o", "WORK/out" }, reading,
        httpOk(readingOf(32, 256), "text/plain"),
        "1\tTIME\t" + foldLineBreaks(readingOf(32, 256)).replace('\r', ' ').replace('\n', ' ')
            + '\n');
    // The line break in the file is ostrel's own, so a reading that ends without one still fills
    // exactly one line.
    passes("ReadingWithoutALineEnd", { "log", "--count", "1", "-o", "WORK/out" }, reading,
        httpOk("X 1.25mV", "text/plain"), "1\tTIME\tX 1.25mV\n");
    passes("PageOfEightElements", { "channels" }, page, httpOk(ChannelPage));
    // A key press needs no text in return: a complete header with an empty body counts as done.
    passes("EmptyKeyAnswer", { "key", "up" }, "/cgi-bin/remote.cgi", "HTTP/1.0 200 OK\r\n\r\n");
    passes("LoginPage", { "--password-stdin", "login" }, "/cgi-bin/login.cgi", httpOk("Login OK"));
    return cases;
}

INSTANTIATE_TEST_SUITE_P(OfEachKind, Answers, ::testing::ValuesIn(answerCases()),
    [](const auto& info) { return info.param.name; });

// The bytes on standard input and what must come of them: either the password that reaches the
// instrument or the refusal.
struct PasswordCase
{
    const char* name;
    QByteArray input;
    int exitCode;
    const char* message; // the start of standard error when refused
    QByteArray sent; // the password the login sends; empty: nothing is sent
};

class PasswordsOnStandardInput : public OstrelCommandLine,
                                 public ::testing::WithParamInterface<PasswordCase>
{
};

// A password that cannot be used as given must be refused, not shortened or altered, since a
// changed one would only look like a wrong password to the user.
TEST_P(PasswordsOnStandardInput, AreSentAsGivenOrNotAtAll)
{
    const PasswordCase& c = GetParam();
    const Outcome run = ostrel({ "--password-stdin", "login" }, c.input);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.constData();
    // An empty entry marks the refused cases: the message is checked, and no connection may have
    // been made.
    if (c.sent.isEmpty()) {
        EXPECT_TRUE(run.err.startsWith(QByteArray("ostrel: ") + c.message)) << run.err.constData();
        EXPECT_EQ(fake.connectionCount(), 0);
    } else {
        EXPECT_EQ(fake.targets(),
            QList<QByteArray> { loginTarget(QStringLiteral("User"), QString::fromUtf8(c.sent)) });
    }
}

// The limit of 4096 bytes is for the password alone: with CR LF after it the input has 4098 bytes
// and still passes, while 4097 bytes of password do not. The byte ff cannot occur in UTF-8. Input
// that ends before any line means there is no password, which is a login matter with status 3; the
// other refusals have status 1.
INSTANTIATE_TEST_SUITE_P(EachKind, PasswordsOnStandardInput,
    ::testing::Values(PasswordCase { "EndedByCrLf", Password + "\r\n", 0, "", Password },
        PasswordCase { "Of4096Bytes", QByteArray(4096, 'p') + "\n", 0, "", QByteArray(4096, 'p') },
        PasswordCase { "Of4096BytesEndedByCrLf", QByteArray(4096, 'p') + "\r\n", 0, "",
            QByteArray(4096, 'p') },
        PasswordCase { "Of4097Bytes", QByteArray(4097, 'p') + "\n", 1,
            "The password is longer than 4096 bytes", {} },
        PasswordCase { "Of5000BytesWithoutAnEnd", QByteArray(5000, 'p'), 1,
            "The password is longer than 4096 bytes", {} },
        PasswordCase { "NotUtf8", "pass\xffword\n", 1, "The password is not valid UTF-8", {} },
        PasswordCase { "NoneAtAll", "", 3,
            "Not logged in!\nNo password to log in with: standard input (--password-stdin) ended "
            "before a line.",
            {} }),
    [](const auto& info) { return std::string(info.param.name); });

// Here the login request itself is refused. Neither the address nor the user may be remembered
// after that.
TEST_F(OstrelCommandLine, RefusedLoginEndsWithStatus3AndStoresNothing)
{
    fake.setDefaultAnswer({ FakeInstrument::send(Refusal) });
    const Outcome run = ostrel({ "--password-stdin", "login" }, Password + "\n");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, "ostrel: Login failed! User or password might be wrong.\n");
    EXPECT_FALSE(QFile::exists(path("Ostrel.ini")));
}

// The picture is asked for without a key press, so the bad answer is the first one. The folder
// must hold nothing but the earlier file, which rules out a temporary file left beside it.
TEST_F(OstrelCommandLine, AFailedSaveLeavesTheEarlierFileWhole)
{
    QFile earlier(path("shot.jpg"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier picture");
    earlier.close();
    fake.setDefaultAnswer({ FakeInstrument::send(httpOk("no picture here")) });
    EXPECT_EQ(ostrel({ "screenshot", "--no-key", path("shot.jpg") }).exitCode, 2);
    EXPECT_EQ(readFile(path("shot.jpg")), "earlier picture");
    EXPECT_EQ(QDir(work.path()).entryList(QDir::Files), QStringList { "shot.jpg" });
}

// ------------------------------------------------------------------ a long log run

TEST_F(OstrelCommandLine, AKilledLogRunKeepsEveryLineItWrote)
{
    QProcess process;
    start(process, { "log", "--interval", "0.05", "-o", path("run.tsv") });
    QElapsedTimer waited;
    waited.start();
    // Waits for three lines, looking every 20 ms, and for 20 s at most so that a log that never
    // starts fails the test instead of hanging it.
    while (readFile(path("run.tsv")).count('\n') < 3 && waited.elapsed() < 20000)
        QThread::msleep(20);
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    process.waitForFinished(10000);
    const QByteArray kept = readFile(path("run.tsv"));
    EXPECT_GE(kept.count('\n'), 3);
    EXPECT_TRUE(kept.endsWith('\n')) << "a line was cut";
}

// A long interval shows when the line is written: if it were held back in a buffer, it would
// appear only with the second reading or at the end.
TEST_F(OstrelCommandLine, ALogFileGetsEachLineAsItsReadingArrives)
{
    QProcess process;
    start(process, { "log", "--interval", "5", "--count", "2", "-o", path("run.tsv") });
    QElapsedTimer waited;
    waited.start();
    while (!readFile(path("run.tsv")).contains('\n') && waited.elapsed() < 20000)
        QThread::msleep(10);
    // The line is on disk while the second reading is still seconds away.
    EXPECT_EQ(readFile(path("run.tsv")).count('\n'), 1);
    // Only one reading has been asked for so far, so the line in the file must be the first one's.
    EXPECT_EQ(fake.connectionCount(), 1);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    // Stopping a log with Ctrl+C is a normal end, even though one of the two readings is missing.
    EXPECT_EQ(finish(process).exitCode, 0);
}

// On Linux a file that is deleted while it is open can still be written to, and the writes
// succeed. Ostrel has to find out by itself that the lines no longer go anywhere.
TEST_F(OstrelCommandLine, ALogFileDeletedWhileTheRunGoesOnEndsItWithStatus4)
{
    ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("run")));
    QProcess process;
    // A hundred readings at 0.05 s take about 5 s, which leaves time to delete the folder before
    // the run would end by itself.
    start(process, { "log", "--interval", "0.05", "--count", "100", "-o", path("run/x.log") });
    QElapsedTimer waited;
    waited.start();
    while (readFile(path("run/x.log")).count('\n') < 1 && waited.elapsed() < 20000)
        QThread::msleep(20);
    ASSERT_TRUE(QDir(path("run")).removeRecursively());
    const Outcome run = finish(process);
    EXPECT_EQ(run.exitCode, 4);
    EXPECT_EQ(run.err,
        "ostrel: Could not write \"" + QFile::encodeName(path("run/x.log"))
            + "\": the file was deleted.\n");
}

TEST_F(OstrelCommandLine, CtrlCEndsAWatchAfterItsLastWholeLine)
{
    QProcess process;
    start(process, { "channels", "--watch", "0.05" });
    QByteArray out;
    QElapsedTimer waited;
    waited.start();
    // Reads until three lines have arrived, so the signal comes in the midst of the watch and not
    // before it has begun.
    while (out.count('\n') < 3 && waited.elapsed() < 20000 && process.waitForReadyRead(5000))
        out += process.readAllStandardOutput();
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    const Outcome run = finish(process);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    // The loop has already taken the first part of the output; what finish() returns is only the
    // rest.
    out += run.out;
    EXPECT_GE(out.count('\n'), 3);
    EXPECT_TRUE(out.endsWith('\n'));
}

TEST_F(OstrelCommandLine, ABackgroundJobRunsOnThroughCtrlC)
{
    // A shell starts a background job with SIGINT ignored: Ctrl+C at the terminal is meant
    // for what runs in front.
    QProcess process;
    process.setProgram(QStringLiteral(OSTREL_CLI));
    process.setArguments(at(fake.port())
        + QStringList { "log", "--interval", "0.05", "--count", "6", "-o", path("run.tsv") });
    process.setWorkingDirectory(work.path());
    process.setProcessEnvironment(environment);
    // Runs in the child before ostrel is loaded. An ignored signal stays ignored across exec, so
    // ostrel finds SIGINT ignored and has to leave it so when it sets up its own handling.
    process.setChildProcessModifier([] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::signal(SIGINT, SIG_IGN);
    });
    process.start();
    ASSERT_TRUE(process.waitForStarted(10000));
    QElapsedTimer waited;
    waited.start();
    // The signal must come after ostrel has set up its signal handling, and the first line in the
    // file shows that the log is under way.
    while (readFile(path("run.tsv")).count('\n') < 1 && waited.elapsed() < 20000)
        QThread::msleep(10);
    ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    EXPECT_EQ(finish(process).exitCode, 0);
    // All six lines are there although the signal came after the first, so the run was not cut
    // short.
    EXPECT_EQ(readFile(path("run.tsv")).count('\n'), 6);
}

// The runs that write into -o FILE line by line, each with the header it starts with and the
// lines of one run of two points or refreshes after it.
struct RunIntoAFile
{
    // Without the output file, which the tests add along with --append or a pattern.
    QStringList command;
    const char* header;
    int lines;
};
// A watch as CSV has a row per readout, so two refreshes of four channels give 8 lines; in its
// plain form it has a line per refresh and gives 2. A log as TSV has no header at all.
const RunIntoAFile RunsIntoAFile[] = {
    { { "log", "--interval", "0", "--count", "2", "--format", "csv" }, "Point,Seconds,", 2 },
    { { "log", "--interval", "0", "--count", "2" }, "", 2 },
    { { "channels", "--watch", "0", "--count", "2", "--format", "csv" }, "time,name,shown,", 8 },
    { { "channels", "--watch", "0", "--count", "2" }, "time\tX\tY\tR\tPhi\n", 2 },
};

// Goes through the same steps for all kinds of runs: append to a file that is not there, append
// again, append to an empty file, and last run without --append.
TEST_F(OstrelCommandLine, AppendAddsARunToTheFileAndReplacingIsTheDefault)
{
    for (const RunIntoAFile& c : RunsIntoAFile) {
        const std::string name = c.command.join(u' ').toStdString();
        SCOPED_TRACE(name);
        const QByteArray header(c.header);
        const int headerLines = header.isEmpty() ? 0 : 1;
        // The file of the round before has to go, or the first run would not find its file new.
        QFile::remove(path("run"));
        const QStringList into = c.command + QStringList { "-o", path("run") };
        ASSERT_EQ(ostrel(into + QStringList { "--append" }).exitCode, 0);
        ASSERT_EQ(ostrel(into + QStringList { "--append" }).exitCode, 0);
        const QByteArray both = readFile(path("run"));
        // One header, from the run that found the file new; then both runs' lines.
        EXPECT_TRUE(both.startsWith(header)) << both.constData();
        if (!header.isEmpty()) {
            // A header repeated in the midst of the file would be taken for data by whoever reads
            // it.
            EXPECT_EQ(both.count(header), 1) << both.constData();
        }
        // For the CSV watch that is 1 + 2 * 8 = 17 lines.
        EXPECT_EQ(both.count('\n'), headerLines + 2 * c.lines) << both.constData();

        // An empty file that exists already counts as new: it gets the header even though there is
        // something to append to.
        QFile empty(path("empty"));
        ASSERT_TRUE(empty.open(QIODevice::WriteOnly | QIODevice::Truncate));
        empty.close();
        ASSERT_EQ(ostrel(c.command + QStringList { "-o", path("empty"), "--append" }).exitCode, 0);
        EXPECT_TRUE(readFile(path("empty")).startsWith(header));
        EXPECT_EQ(readFile(path("empty")).count('\n'), headerLines + c.lines);

        // Without --append the file is replaced.
        ASSERT_EQ(ostrel(into).exitCode, 0);
        EXPECT_EQ(readFile(path("run")).count('\n'), headerLines + c.lines);
        EXPECT_TRUE(readFile(path("run")).startsWith(header));
    }
}

// In the name given to -o, %Y, %m and %d stand for the date of the run and %% for a single percent
// sign.
TEST_F(OstrelCommandLine, ADatePatternNamesTheFileAfterTheRunsStart)
{
    for (const RunIntoAFile& c : RunsIntoAFile) {
        SCOPED_TRACE(c.command.join(u' ').toStdString());
        // Clears the folder, as both the log and the watch use the same name and a file of the
        // round before would make the check pass.
        for (const QString& file : QDir(work.path()).entryList(QDir::Files))
            QFile::remove(path(file.toUtf8().constData()));
        const QDateTime before = QDateTime::currentDateTime();
        const Outcome run = ostrel(c.command + QStringList { "-o", path("night-%Y%m%d-%%.tsv") });
        const QDateTime after = QDateTime::currentDateTime();
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        QStringList names;
        // The run may cross midnight, so the dates before and after it are both accepted. In the
        // template only %1 is a marker; the lone percent sign is kept.
        for (const QDateTime& at : { before, after })
            names << QStringLiteral("night-%1-%.tsv").arg(at.toString(QStringLiteral("yyyyMMdd")));
        EXPECT_TRUE(QFile::exists(path(names[0].toUtf8().constData()))
            || QFile::exists(path(names[1].toUtf8().constData())))
            << QDir(work.path()).entryList(QDir::Files).join(u' ').toStdString();
    }
}

// Replacing is the default, but the earlier file may be given up only once there is something to
// replace it with. A run that cannot connect has nothing.
TEST_F(OstrelCommandLine, ALogRunThatFailsAtOnceLeavesTheEarlierFile)
{
    // Neither command has a count: a failure on the very first connection must end them with
    // status 2 rather than make them try on.
    for (const QStringList& command :
        { QStringList { "log" }, QStringList { "channels", "--watch", "1" } }) {
        SCOPED_TRACE(command.join(u' ').toStdString());
        QFile earlier(path("run.tsv"));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly | QIODevice::Truncate));
        earlier.write("yesterday's run\n");
        earlier.close();
        QProcess process;
        start(process, command + QStringList { "-o", path("run.tsv") }, {}, unusedLoopbackPort());
        EXPECT_EQ(finish(process).exitCode, 2);
        EXPECT_EQ(readFile(path("run.tsv")), "yesterday's run\n");
    }
}

// ------------------------------------------------------------------ the settings file

enum class InPlace { NamedPipe, Device, Folder, LargerThanOneMiB, ExactlyOneMiB };

// What stands where the settings file should be, and how the command has to end.
struct SettingsCase
{
    const char* name;
    InPlace thing;
    int exitCode;
    const char* why; // after "Unable to read <path>: "
};

class SettingsFiles : public OstrelCommandLine, public ::testing::WithParamInterface<SettingsCase>
{
};

// A login both reads and writes the settings, so it shows that odd things in their place are
// neither read without limit nor replaced.
TEST_P(SettingsFiles, ThatAreNoSmallRegularFileEndTheCommandWithStatus1)
{
    const SettingsCase& c = GetParam();
    const QString settings = path("odd.ini");
    const QByteArray name = QFile::encodeName(settings);
    // What the login writes is there already, so a file of exactly 1 MiB stays that size.
    const QByteArray start = "[Ostrel]\r\nUser=Sam\r\nIP=127.0.0.1\r\nPort="
        + QByteArray::number(fake.port()) + "\r\n;";
    // Fills a comment line, begun by the semicolon at the end of start, with x up to the wanted
    // size; the 2 is the CR LF after it.
    const auto ofSize = [&start](qsizetype size) {
        return start + QByteArray(size - start.size() - 2, 'x') + "\r\n";
    };
    QByteArray bytes;
    switch (c.thing) {
    case InPlace::NamedPipe:
        // Opening a pipe that nobody writes to would block, so ostrel has to look at what it is
        // first.
        ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        break;
    case InPlace::Device:
        // Looked at only: the command must end before it reads or writes anything.
        ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0);
        break;
    case InPlace::Folder:
        ASSERT_TRUE(QDir(work.path()).mkdir(QStringLiteral("odd.ini")));
        break;
    case InPlace::LargerThanOneMiB:
    case InPlace::ExactlyOneMiB: {
        // 1048576 bytes are accepted and 1048577 refused.
        bytes = ofSize(c.thing == InPlace::ExactlyOneMiB ? 1024 * 1024 : 1024 * 1024 + 1);
        QFile file(settings);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        break;
    }
    }
    const Outcome run
        = ostrel({ "--settings", settings, "--password-stdin", "login" }, Password + "\n");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err.constData();
    // The user Sam and the port come from the file, so the request shows that a file of the full
    // size was really read.
    if (c.exitCode == 0) {
        EXPECT_EQ(fake.targets(),
            QList<QByteArray> { loginTarget(QStringLiteral("Sam"), QString::fromUtf8(Password)) });
        return;
    }
    EXPECT_EQ(run.err, "ostrel: Unable to read " + name + ": " + c.why + ".\n");
    EXPECT_EQ(fake.connectionCount(), 0);
    // Filled by lstat(), which looks at the link itself; stat() would follow it and report the
    // device behind it.
    struct stat after
    {
    };
    ASSERT_EQ(::lstat(name.constData(), &after), 0);
    if (c.thing == InPlace::LargerThanOneMiB) {
        EXPECT_EQ(readFile(settings), bytes);
    }
    // What was there has to be there still: a settings file saved by renaming a new one into place
    // would have turned the pipe or the link into a regular file.
    EXPECT_EQ(S_ISFIFO(after.st_mode), c.thing == InPlace::NamedPipe);
    EXPECT_EQ(S_ISLNK(after.st_mode), c.thing == InPlace::Device);
}

INSTANTIATE_TEST_SUITE_P(InPlaceOfTheSettingsFile, SettingsFiles,
    ::testing::Values(
        SettingsCase { "NamedPipe", InPlace::NamedPipe, 1, "it is not a regular file" },
        SettingsCase { "Device", InPlace::Device, 1, "it is not a regular file" },
        SettingsCase { "Folder", InPlace::Folder, 1, "it is a folder" },
        SettingsCase {
            "LargerThanOneMiB", InPlace::LargerThanOneMiB, 1, "it is larger than 1 MiB" },
        SettingsCase { "ExactlyOneMiB", InPlace::ExactlyOneMiB, 0, "" }),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------ the password

// Every command line and thread name of every process, in one text.
QByteArray everyCommandLine()
{
    QByteArray all;
    // The folder names in /proc that are numbers are the processes; toInt() gives 0 for the
    // others, such as "self", and they are passed over.
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        if (pid.toInt() <= 0)
            continue;
        // The arguments in cmdline are separated by null bytes, so one with a blank in it, as the
        // password has, stays in one piece and can be found.
        for (const char* part : { "/cmdline", "/comm" }) {
            QFile file(QStringLiteral("/proc/") + pid + QLatin1String(part));
            // A process may end between the listing and this line; its file then cannot be opened
            // and is left out.
            if (file.open(QIODevice::ReadOnly))
                all += file.readAll() + '\n';
        }
    }
    return all;
}

// Looks for the password in all the places where another user or a later reader could come upon
// it, both for a command that logs in by itself and for the login command.
TEST_F(OstrelCommandLine, ThePasswordIsInNoCommandLineOutputOrSettingsFile)
{
    // The login is held up, so the process list is read while the password is in use.
    fake.script({ FakeInstrument::send(Refusal) });
    // The second connection is the login, and its answer is held back for 800 ms.
    fake.script({ FakeInstrument::pause(800), FakeInstrument::send(httpOk("Login OK")) });
    QProcess process;
    start(process, { "--password-stdin", "channels" }, Password + "\n");
    // Two requests have arrived, so the login has been sent and ostrel is waiting for its answer
    // with the password in memory.
    ASSERT_TRUE(fake.waitForRequests(2, 10000));
    const QByteArray processes = everyCommandLine();
    const Outcome run = finish(process);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();

    const Outcome login = ostrel({ "--password-stdin", "login" }, Password + "\n");
    EXPECT_EQ(login.exitCode, 0) << login.err.constData();
    const QByteArray settings = readFile(path("Ostrel.ini"));
    // The address and the user are saved, which shows that the settings were written and that the
    // search below is not made in an empty file.
    EXPECT_TRUE(settings.contains("IP=127.0.0.1")) << settings.constData();
    EXPECT_TRUE(settings.contains("User=User")) << settings.constData();

    const QByteArray encoded = loginTarget(QString(), QString::fromUtf8(Password)).mid(38);
    // Searches for the whole password, for its plain ASCII part, which would survive a wrong
    // encoding of the last letter, and for a part of the login request, where it stands as it is
    // sent.
    for (const QByteArray& secret : { Password, QByteArray("pass word"), encoded }) {
        EXPECT_FALSE(processes.contains(secret));
        EXPECT_FALSE(run.out.contains(secret) || run.err.contains(secret));
        EXPECT_FALSE(login.out.contains(secret) || login.err.contains(secret));
        EXPECT_FALSE(settings.contains(secret));
    }
}

TEST_F(OstrelCommandLine, LoginKeepsThePasswordInTheKeyringForThisAddressPortAndUserOnly)
{
    // Without the harness the test would have to write into the user's own keyring.
    if (ThrowawayKeyring::home().isEmpty())
        GTEST_SKIP() << "needs the throw-away keyring of scripts/with-keyring";
    // Held until the end of the test, as other test programs use the same keyring at the same
    // time.
    ThrowawayKeyring keyring;
    ASSERT_TRUE(keyring.ready());
    // Takes back what SetUp() did to the environment, so that ostrel can reach the harness's
    // keyring.
    environment = QProcessEnvironment::systemEnvironment();

    const Outcome login = ostrel({ "--password-stdin", "login" }, Password + "\n");
    ASSERT_EQ(login.exitCode, 0) << login.err.constData();
    EXPECT_TRUE(login.err.contains("the keyring keeps the password")) << login.err.constData();

    // A later command finds itself logged out and logs in from the keyring, no input given.
    fake.script({ FakeInstrument::send(Refusal) });
    const Outcome later = ostrel({ "channels" });
    EXPECT_EQ(later.exitCode, 0) << later.err.constData();
    const QByteArray login2 = loginTarget(QStringLiteral("User"), QString::fromUtf8(Password));
    // The first target, the login above, is skipped. The rest is the refused refresh, a login with
    // the stored password and the refresh again.
    EXPECT_EQ(fake.targets().mid(1),
        (QList<QByteArray> { "/cgi-bin/refresh.cgi", login2, "/cgi-bin/refresh.cgi" }));

    // Another user at the same address gets nothing.
    fake.script({ FakeInstrument::send(Refusal) });
    // Taken just before the run, so that the next check counts only its connections.
    const int before = fake.connectionCount();
    const Outcome other = ostrel({ "--user", "Admin", "channels" });
    EXPECT_EQ(other.exitCode, 3);
    EXPECT_EQ(fake.connectionCount(), before + 1); // the refused refresh, no login

    // Another port of the same address gets nothing either: any local user can own one.
    FakeInstrument otherPort;
    // This instrument would accept a login, so if ostrel offered it a password, that would show in
    // its list of requests.
    otherPort.setDefaultAnswer({ FakeInstrument::respond([](const QByteArray& request) {
        return FakeInstrument::targetOf(request).startsWith("/cgi-bin/login.cgi")
            ? httpOk("Login OK")
            : Refusal;
    }) });
    QProcess atOtherPort;
    start(atOtherPort, { "channels" }, {}, otherPort.port());
    EXPECT_EQ(finish(atOtherPort).exitCode, 3);
    EXPECT_EQ(otherPort.targets(), QList<QByteArray> { "/cgi-bin/refresh.cgi" });

    // A login to a second instrument keeps the first one's password.
    QProcess secondLogin;
    // The same address and user as before with only the port different: the entry must be added
    // and not put in place of the first.
    start(secondLogin, { "--password-stdin", "login" }, "second password\n", otherPort.port());
    EXPECT_EQ(finish(secondLogin).exitCode, 0);
    fake.script({ FakeInstrument::send(Refusal) });
    const Outcome first = ostrel({ "channels" });
    EXPECT_EQ(first.exitCode, 0) << first.err.constData();
    // Only the last three requests belong to this run; those of the earlier ones are still in the
    // list.
    EXPECT_EQ(fake.targets().mid(fake.targets().size() - 3),
        (QList<QByteArray> { "/cgi-bin/refresh.cgi", login2, "/cgi-bin/refresh.cgi" }));
    for (const QByteArray& request : otherPort.requests())
        EXPECT_FALSE(request.contains(Password)) << request.constData();
}

// ------------------------------------------------------------------ the simulated instrument

// With OSTREL_THROUGH set to the ostreld program, the simulator's tests reach it through
// ostreld in front of it: the server's control user "User" has the simulator's password.
// Starts it and gives the port it serves on; 0 when it did not start (`said` says why).
quint16 serveThrough(const QTemporaryDir& work, const QString& passwordFile, quint16 simPort,
    QProcess& server, QByteArray& said)
{
    const QString ostreld = qEnvironmentVariable("OSTREL_THROUGH");
    // The port has to be chosen here because it is written into the configuration before the
    // server starts.
    const quint16 port = unusedLoopbackPort();
    if (port == 0)
        return 0;
    const QString config = work.filePath(QStringLiteral("ostreld.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly))
        return 0;
    // The permissions are narrowed to the owner before the content is written.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    file.write(QStringLiteral("[server]\nlisten = 127.0.0.1\nusers = %1\n\n[instrument sim]\n"
                              "address = 127.0.0.1\nport = %2\npassword-file = %3\n"
                              "serve-port = %4\n")
                   .arg(work.filePath(QStringLiteral("users")))
                   .arg(simPort)
                   .arg(passwordFile)
                   .arg(port)
                   .toUtf8());
    file.close();
    // The user is added by a separate run that ends before the server is started, so the server
    // finds the user when it comes up.
    QProcess add;
    add.start(ostreld,
        { "--config", config, "--add-user", "User", "--role", "control", "--password-stdin" });
    add.write(Password + "\n");
    add.closeWriteChannel();
    // On failure the error text is handed to the caller for its message, and 0 stands for no
    // server.
    if (!add.waitForFinished(60000) || add.exitCode() != 0) {
        said = add.readAllStandardError();
        return 0;
    }
    server.setProgram(ostreld);
    server.setArguments({ "--config", config });
    // Ends the server when the test program dies, even by a crash that skips the clean-up.
    server.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    server.start();
    // A started process is not yet a listening one, so this waits for the server to say that it is
    // up before the port is given out.
    return server.waitForStarted(10000) && waitForError(server, said, "ostreld: started") ? port
                                                                                          : 0;
}

// Runs a user's script against the real simulator instead of scripted answers: one login, then a
// command of each main kind, each a new process.
TEST(OstrelAgainstTheSimulator, AScriptLogsInOnceThenWorksWithoutAWindow)
{
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    QFile passwordFile(work.filePath(QStringLiteral("pw")));
    ASSERT_TRUE(passwordFile.open(QIODevice::WriteOnly));
    // As with the server's configuration, the file is closed to others before the password goes
    // into it.
    passwordFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    passwordFile.write(Password + "\n");
    passwordFile.close();

    QProcess sim;
    sim.setProgram(QStringLiteral(OSTREL_SIM));
    // Port 0 lets the system pick a free one, so tests running side by side do not collide. The
    // port is learnt from what the simulator prints.
    sim.setArguments(
        { "--port", "0", "--busy-ms", "0", "--quiet", "--password-file", passwordFile.fileName() });
    sim.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    sim.start();
    QByteArray said;
    quint16 port = waitForListening(sim, said);
    ASSERT_NE(port, 0) << said.constData();
    QProcess server;
    if (qEnvironmentVariableIsSet("OSTREL_THROUGH")) {
        // From here on the port is that of the server in front; the simulator's own was only
        // needed to set it up.
        port = serveThrough(work, passwordFile.fileName(), port, server, said);
        ASSERT_NE(port, 0) << said.constData();
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    leaveKeyringOut(environment, work.path());
    // Takes the port by reference and so uses whichever was set above. A status other than 0 is
    // reported here, and the run's standard output is returned for the caller to check.
    const auto ostrel = [&](const QStringList& arguments, const QByteArray& input = {}) {
        QProcess process;
        process.setProgram(QStringLiteral(OSTREL_CLI));
        process.setArguments(
            QStringList { "--address", "127.0.0.1", "--port", QString::number(port) } + arguments);
        process.setWorkingDirectory(work.path());
        process.setProcessEnvironment(environment);
        process.start();
        process.write(input);
        // Ends the input, so a program that reads standard input to its end does not wait for
        // more.
        process.closeWriteChannel();
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
        return process.readAllStandardOutput();
    };

    // The only run that gets a password. The keyring is left out, so the later ones pass only as
    // long as the instrument side still counts them as logged in.
    ostrel({ "--password-stdin", "login" }, Password + "\n");
    const QImage shot = QImage::fromData(ostrel({ "screenshot", "-" }), "JPEG");
    EXPECT_EQ(shot.size(), QSize(640, 468));
    EXPECT_EQ(ostrel({ "channels" }).count('\n'), 4);
    ostrel({ "key", "spec", "soft1", "knob-" });
    // A header and five readings.
    EXPECT_EQ(
        ostrel({ "log", "--interval", "0", "--count", "5", "--format", "csv" }).count('\n'), 6);
    EXPECT_FALSE(ostrel({ "download", "spectra" }).isEmpty());
    // The server runs only if OSTREL_THROUGH is set. It is stopped before the simulator it depends
    // on.
    if (server.state() != QProcess::NotRunning) {
        server.terminate();
        server.waitForFinished(5000);
    }
    sim.terminate();
    sim.waitForFinished(5000);
}

} // namespace
