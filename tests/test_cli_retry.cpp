// ostrel log and channels --watch left running for hours: --retry over link failures and
// instrument restarts, gap lines in each format, the summary, --time and --duration. ostrel
// runs as a child process against the simulated instrument in this process, or a scripted
// one, both on loopback.
#include "commands/Login.h"
#include "sim/SimServer.h"
#include "support/ChildProgram.h"
#include "support/FakeInstrument.h"
#include "support/Files.h"
#include "support/HttpAnswers.h"
#include "support/NoKeyring.h"
#include "support/SimRequests.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Runs the command-line program once or more per test and checks what it wrote against what the
// instrument side saw. start() launches it with the password on standard input and starts the
// shared clock. The test then steps in with a restart or a signal, or just waits, and finish()
// collects exit code, output and running time. readLog() and readSummary() turn log and standard
// error into figures in whole milliseconds, so the two can be compared exactly. The fixture holds
// one clock and one work directory, so runs within a test go one after another, each start()
// paired with its finish().
const QByteArray Password = "restart & remember";
// Begins with X because readLog() knows a reading by the "X " after its time column.
const QByteArray LiaBody = "X 1.25mV\r\nY -0.50mV\r\nR 1.35mV\r\nPhi -21.8deg\r\n";
// Carries the same four values as LiaBody, so log and channels can be held to the same numbers.
const QByteArray ChannelPage = "<html><table><tbody>"
                               "<tr><td><h1>X</h1></td><td><h1>1.25mV</h1></td></tr>"
                               "<tr><td><h1>Y</h1></td><td><h1>-0.50mV</h1></td></tr>"
                               "<tr><td><h1>R</h1></td><td><h1>1.35mV</h1></td></tr>"
                               "<tr><td><h1>Phi</h1></td><td><h1>-21.8deg</h1></td></tr>"
                               "</tbody></table></html>";

const QByteArray Refusal = httpOk("<html><body>no_authentication</body></html>");

// Polls the condition every 10 ms for up to 20 s; only a guard against a hang.
template <class F> bool within(F&& condition)
{
    QElapsedTimer waited;
    waited.start();
    // The condition is tested before the first sleep, so one that already holds costs no wait.
    while (!condition() && waited.elapsed() < 20000)
        QThread::msleep(10);
    // Asked once more, so a condition that comes true during the last sleep still counts. It is
    // therefore called at least twice and has to stay true once it is: a growing count suits, a
    // one-time event does not.
    return condition();
}

// The lines of a TSV log: readings with their point and elapsed milliseconds, and gaps with
// their points and start.
struct LogLines
{
    struct Reading
    {
        int point;
        qint64 ms;
    };
    struct Gap
    {
        // Both ends belong to the gap; a gap of one point has first equal to last.
        int first, last;
        // On the same scale as Reading::ms, so the two can be subtracted.
        qint64 fromMs;
        QString failure;
    };
    QList<Reading> readings;
    QList<Gap> gaps;
    QList<int> points; // in the order of the lines, a gap's points included
    // One entry shorter than gaps when the log ends in a gap, as no reading closes that one.
    QList<qint64> gapLengthsMs; // from each gap's start to the reading after it
    QStringList strange; // lines that are neither
};

// Rounds rather than truncates: 1.734 * 1000 may fall just below 1734 in floating point, and the
// tests compare these values for equality.
qint64 msOf(const QString& seconds) { return qRound64(seconds.toDouble() * 1000); }

// Sorts each line into reading, gap or strange, carrying the start of an open gap forward to the
// next reading. For "2\t0.100\tX ...", "# gap\tpoints 3-4\tfrom 0.200 s\t..." and "5\t0.900\tX
// ..." the points are 2, 3, 4, 5 and the one gap length is 900 - 200 = 700 ms.
LogLines readLog(const QByteArray& text)
{
    // Matches elapsed seconds only; a line stamped with a date would land in strange.
    static const QRegularExpression reading(QStringLiteral("^(\\d+)\\t([0-9.]+)\\tX "));
    // The second number is optional: "points 2" is a single failed try, "points 1-3" a run of
    // them.
    static const QRegularExpression gap(
        QStringLiteral("^# gap\\tpoints (\\d+)(?:-(\\d+))?\\tfrom ([0-9.]+) s\\t(.+)$"));
    LogLines log;
    // The start of the gap above the next reading; plain numbers, as an optimising build warns
    // of an optional it cannot follow.
    bool gapOpen = false;
    // Meaningful only while gapOpen is set.
    qint64 openGapFrom = 0;
    // Skipping empty parts keeps the final newline from counting as a strange line.
    for (const QString& line : QString::fromLatin1(text).split(u'\n', Qt::SkipEmptyParts)) {
        if (const auto m = reading.match(line); m.hasMatch()) {
            log.readings.append({ m.captured(1).toInt(), msOf(m.captured(2)) });
            log.points << m.captured(1).toInt();
            if (gapOpen)
                log.gapLengthsMs << log.readings.last().ms - openGapFrom;
            // Closed by the first reading after the gap, so later readings add no further lengths.
            gapOpen = false;
        } else if (const auto g = gap.match(line); g.hasMatch()) {
            const int first = g.captured(1).toInt();
            // The group is empty when the line names a single point.
            const int last = g.captured(2).isEmpty() ? first : g.captured(2).toInt();
            log.gaps.append({ first, last, msOf(g.captured(3)), g.captured(4) });
            // Spelled out one by one, so that a hole or a repeat shows when points is compared
            // with 1, 2, 3 and so on.
            for (int p = first; p <= last; ++p)
                log.points << p;
            // A second gap line with no reading between would replace this start. That leaves
            // fewer lengths than gaps, which expectSummaryOfLines() reports.
            openGapFrom = log.gaps.last().fromMs;
            gapOpen = true;
        } else {
            log.strange << line;
        }
    }
    return log;
}

// "ostrel: 142 readings, 5 gaps (12 points), longest gap 1.734 s, 6.512 s without readings."
struct Summary
{
    // -1 stands for no summary found, so a missing one cannot pass for a real count of 0.
    int readings = -1, gaps = -1, gapPoints = -1;
    qint64 longestMs = -1, withoutMs = -1;
};

// Searches the whole of standard error, since a failure message may follow the summary. Without a
// match every figure stays at -1.
Summary readSummary(const QByteArray& err)
{
    // The plural endings are optional, to take "1 gap (1 point)" as well as "5 gaps (12 points)".
    static const QRegularExpression pattern(
        QStringLiteral("ostrel: (\\d+) readings?, (\\d+) gaps? \\((\\d+) points?\\), longest gap "
                       "([0-9.]+) s, ([0-9.]+) s without readings\\.\\n"));
    const auto m = pattern.match(QString::fromUtf8(err));
    if (!m.hasMatch())
        return {};
    return { m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(),
        msOf(m.captured(4)), msOf(m.captured(5)) };
}

// A minimal RFC 4180 reader, as a script's CSV library reads.
QList<QStringList> readCsv(const QByteArray& bytes)
{
    const QString text = QString::fromUtf8(bytes);
    QList<QStringList> rows;
    QStringList row;
    QString cell;
    // Inside quotes, commas and line ends are plain text of the cell.
    bool quoted = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            // A doubled quote inside a quoted cell stands for one quote and both characters are
            // consumed. This has to be tested before the closing quote, or the cell would end at
            // the first of the pair.
            if (c == u'"' && i + 1 < text.size() && text[i + 1] == u'"') {
                cell += c;
                ++i;
            } else if (c == u'"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == u'"') {
            quoted = true;
        } else if (c == u',') {
            row << cell;
            // Only CR LF ends a row. A bare line feed becomes part of the cell, so output with the
            // wrong line ends gives too few rows.
            cell.clear();
        } else if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') {
            row << cell;
            rows << row;
            row.clear();
            cell.clear();
            ++i;
        } else {
            cell += c;
        }
    }
    // A last row without its CR LF is left out, so the row count also shows that the output ended
    // with a whole line.
    return rows;
}

// Adds the running time to the collected exit code and output, for the tests that bound when a run
// ends.
struct Outcome : ProgramOutcome
{
    qint64 ms = 0; // from start to end
};

class OstrelRetry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(work.isValid());
        environment = QProcessEnvironment::systemEnvironment();
        // No keyring: the password comes from standard input only.
        leaveKeyringOut(environment, work.path());
    }

    // Only tests that called startSim() have a simulator. It is stopped here because simLog,
    // declared after sim, is destroyed before it; the log is still there while the server stops.
    void TearDown() override
    {
        if (sim)
            sim->stop();
    }

    // The simulated instrument with a password, logging each request.
    quint16 startSim()
    {
        SimServerConfig config;
        config.password = Password;
        config.busyMs = 0;
        // Has to come before the config is moved into the server.
        simLog.attach(config);
        sim = std::make_unique<SimServer>(std::move(config));
        // Port 0 lets the system pick a free port; the port returned is the one to give to
        // start().
        return sim->start("127.0.0.1", 0);
    }

    QList<QByteArray> simTargets()
    {
        QList<QByteArray> targets;
        // The target is the third space-separated field. value() gives an empty entry for a
        // shorter line instead of failing.
        for (const QByteArray& line : simLog.lines())
            targets << line.split(' ').value(2);
        return targets;
    }

    int simLines(const QByteArray& part) { return simLog.count(part); }

    // Starts ostrel at this port, with the password on standard input (from a file when
    // inputFile is given, else a pipe closed after it).
    void start(QProcess& process, quint16 port, const QStringList& arguments,
        const QString& inputFile = {})
    {
        process.setProgram(QStringLiteral(OSTREL_CLI));
        process.setArguments(
            QStringList { "-a", "127.0.0.1", "-p", QString::number(port), "--password-stdin" }
            + arguments);
        process.setWorkingDirectory(work.path());
        process.setProcessEnvironment(environment);
        if (!inputFile.isEmpty())
            process.setStandardInputFile(inputFile);
        clock.start();
        // The password on standard input: from the file, else a pipe closed after it.
        startProgram(process,
            inputFile.isEmpty() ? std::optional<QByteArray>(Password + '\n') : std::nullopt,
            fileSizeLimit);
    }

    Outcome finish(QProcess& process)
    {
        // Fills the base part from the collected result; ms is set afterwards, once the program
        // has ended.
        Outcome run { finishProgram(process) };
        run.ms = clock.elapsed();
        return run;
    }

    // Returns only after the program has ended, so the arguments or the instrument's answers have
    // to bring the run to an end: a count, a duration, a limit or a failure.
    Outcome ostrel(quint16 port, const QStringList& arguments)
    {
        QProcess process;
        start(process, port, arguments);
        return finish(process);
    }

    // Sends what Ctrl+C sends; QProcess::terminate() would send SIGTERM. The process has to be
    // running, as processId() is 0 otherwise and kill() with 0 signals the test's own process
    // group.
    static void interrupt(QProcess& process)
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    }

    // Names a file in the work directory, which is removed with the fixture.
    QString path(const char* name) const { return work.filePath(QLatin1String(name)); }

    QTemporaryDir work;
    QProcessEnvironment environment;
    std::optional<rlim_t> fileSizeLimit; // the child's, as `ulimit -f` sets it
    std::unique_ptr<SimServer> sim;
    SimRequests simLog;
    QElapsedTimer clock;
};

// The summary's figures are those of the lines: readings, gaps, their points and lengths.
void expectSummaryOfLines(const Summary& summary, const LogLines& log)
{
    EXPECT_EQ(summary.readings, log.readings.size());
    EXPECT_EQ(summary.gaps, log.gaps.size());
    int gapPoints = 0;
    // Both ends count: points 1-3 are 3 - 1 + 1 = 3.
    for (const LogLines::Gap& gap : log.gaps)
        gapPoints += gap.last - gap.first + 1;
    EXPECT_EQ(summary.gapPoints, gapPoints);
    // Fatal, because the length of a gap that no reading ended cannot be worked out from the
    // lines, and the comparisons below would mean nothing.
    ASSERT_EQ(log.gapLengthsMs.size(), log.gaps.size()) << "a gap is the last line";
    qint64 longest = 0, total = 0;
    for (const qint64 length : log.gapLengthsMs) {
        longest = std::max(longest, length);
        total += length;
    }
    EXPECT_EQ(summary.longestMs, longest);
    EXPECT_EQ(summary.withoutMs, total);
}

// ------------------------------------------------------------------ restarts

TEST_F(OstrelRetry, EveryReadingAroundFiveRestartsIsLoggedOnceWithOneGapLineEach)
{
    const quint16 port = startSim();
    QProcess process;
    start(process, port, { "log", "--interval", "0.1", "--retry", "-o", path("run.tsv") });
    // Parses the file afresh while ostrel is still writing it, so the waits below also need
    // readings to reach the file during the run.
    const auto readings = [this] { return readLog(readFile(path("run.tsv"))).readings.size(); };
    const int downMs[] = { 600, 900, 1200, 700, 1000 };
    for (int i = 0; i < 5; ++i) {
        const qsizetype before = readings();
        // Three new readings before each restart keep the gaps apart; two outages without a
        // reading between them could not give one gap line each.
        ASSERT_TRUE(within([&] { return readings() >= before + 3; }));
        sim->restartFor(downMs[i]);
        ASSERT_TRUE(within([&] { return sim->restarts() == i + 1; }));
    }
    const qsizetype after = readings();
    // Readings after the last restart close its gap, which gives that gap a length to compare with
    // the summary.
    ASSERT_TRUE(within([&] { return readings() >= after + 3; }));
    interrupt(process);
    const Outcome run = finish(process);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();

    const LogLines log = readLog(readFile(path("run.tsv")));
    EXPECT_EQ(log.strange, QStringList());
    EXPECT_EQ(log.gaps.size(), 5);
    // Every point once, in order: the gaps' points fill exactly the holes between readings.
    QList<int> expected;
    // Counting up to the number of points found catches both errors: a skipped point and a
    // repeated one each make the lists differ.
    for (int p = 1; p <= log.points.size(); ++p)
        expected << p;
    EXPECT_EQ(log.points, expected);
    for (const LogLines::Gap& gap : log.gaps)
        EXPECT_TRUE(gap.failure.contains("connection refused")) << gap.failure.toStdString();
    // Every reading the instrument answered is in the file once. Each answer that was the
    // refusal page (at the start and after each restart) was followed by one login.
    const int logins = simLines(" /cgi-bin/login.cgi");
    // One login at the start and one after each of the five restarts.
    EXPECT_EQ(logins, 6);
    // The refusal pages also count as answers with status 200, one per login, so they are taken
    // off: 100 answers with 6 logins would mean 94 readings in the file.
    EXPECT_EQ(log.readings.size(), simLines(" /data/lia.dat 200 ") - logins);
    // Nothing but readings and logins was asked for.
    for (const QByteArray& target : simTargets())
        EXPECT_TRUE(
            target == "/data/lia.dat" || target.startsWith("/cgi-bin/login.cgi?") || target == "-")
            << target.constData();
    expectSummaryOfLines(readSummary(run.err), log);
}

TEST_F(OstrelRetry, ARunKilledAtARandomMomentKeepsEveryLineWhole)
{
    const quint16 port = startSim();
    // Seeded: a failure shows again with the same moment.
    const unsigned seed = 2326;
    // The generator's sequence is fixed by the C++ standard, but the distribution's mapping is
    // not, so the moment repeats with the same standard library.
    std::mt19937 random(seed);
    // Counted from the restart, not from the program's start, so the kill falls in or soon after
    // the outage.
    const int killAfterMs = std::uniform_int_distribution<int>(900, 2600)(random);
    QProcess process;
    start(process, port, { "log", "--interval", "0.02", "--retry", "-o", path("run.tsv") });
    // Counts line ends, so a line still being written is not included.
    const auto lines = [this] { return readFile(path("run.tsv")).count('\n'); };
    ASSERT_TRUE(within([&] { return lines() >= 5; }));
    sim->restartFor(500);
    ASSERT_TRUE(within([&] { return sim->restarts() == 1; }));
    QThread::msleep(static_cast<unsigned long>(killAfterMs));
    ::kill(static_cast<pid_t>(process.processId()), SIGKILL);
    // SIGKILL cannot be caught, so nothing is written on the way out. Waiting here makes sure the
    // process is gone before its file is read.
    process.waitForFinished(10000);

    const QByteArray kept = readFile(path("run.tsv"));
    // Checked on the bytes, because readLog() would accept a reading cut anywhere after its "X ".
    EXPECT_TRUE(kept.endsWith('\n')) << "a line was cut; seed " << seed;
    const LogLines log = readLog(kept);
    EXPECT_EQ(log.strange, QStringList()) << "seed " << seed;
    // The gap's line is there once a reading ended it.
    EXPECT_LE(log.gaps.size(), 1) << "seed " << seed;
    QList<int> expected;
    // Holds wherever the kill fell: the points in the file run from 1 without a hole, and a gap
    // still open has no line yet.
    for (int p = 1; p <= log.points.size(); ++p)
        expected << p;
    EXPECT_EQ(log.points, expected) << "seed " << seed;
}

// ------------------------------------------------------------------ logging in again

TEST_F(OstrelRetry, ARefusedLoginAfterARestartEndsWithStatus3AndTheSummary)
{
    FakeInstrument fake;
    // Advanced only by requests for readings, since the comparison of the target comes first;
    // logins do not count.
    std::atomic<int> readingsServed { 0 };
    fake.setDefaultAnswer({ FakeInstrument::respond([&](const QByteArray& request) {
        const QByteArray target = FakeInstrument::targetOf(request);
        // Two readings, then the instrument has forgotten the login and refuses this one.
        if (target == "/data/lia.dat" && ++readingsServed <= 2)
            return httpOk(LiaBody, "text/plain");
        return Refusal;
    }) });
    // Ten readings are asked for and two are served, so the count cannot be what ends this run.
    const Outcome run
        = ostrel(fake.port(), { "log", "--interval", "0.05", "--retry", "--count", "10" });
    EXPECT_EQ(run.exitCode, 3) << run.err.constData();
    // The failure is the last line, so the summary has to come before it.
    EXPECT_TRUE(run.err.endsWith("ostrel: Login failed! User or password might be wrong.\n"))
        << run.err.constData();
    EXPECT_EQ(readSummary(run.err).readings, 2) << run.err.constData();
    EXPECT_EQ(readLog(run.out).readings.size(), 2);
    // One login was tried: the refusal ends the run rather than being tried again.
    EXPECT_EQ(fake.targets().count(fake.targets().value(3)), 1);
    EXPECT_TRUE(fake.targets().value(3).startsWith("/cgi-bin/login.cgi"));
}

TEST_F(OstrelRetry, ThePasswordIsReadAtTheStartNotWhenARestartNeedsIt)
{
    FakeInstrument fake;
    std::atomic<bool> forgotten { false };
    // Atomic because the test polls it in within() while the handler counts.
    std::atomic<int> readingsServed { 0 };
    fake.setDefaultAnswer({ FakeInstrument::respond([&](const QByteArray& request) {
        const QByteArray target = FakeInstrument::targetOf(request);
        if (target.startsWith("/cgi-bin/login.cgi")) {
            // Only the exact target for the right password clears the flag. A login with an empty
            // password would be refused and the run would not reach its six readings.
            forgotten = target != loginTarget(QStringLiteral("User"), QString::fromUtf8(Password));
            return forgotten ? Refusal : httpOk("Login OK");
        }
        // The third reading finds the instrument restarted.
        if (!forgotten && ++readingsServed == 3)
            forgotten = true;
        return forgotten ? Refusal : httpOk(LiaBody, "text/plain");
    }) });
    // Standard input is a file that is emptied once the run is under way (a script's
    // here-document is gone by then too): hours later, there is no password left to read.
    QFile input(path("password"));
    ASSERT_TRUE(input.open(QIODevice::WriteOnly));
    input.write(Password + '\n');
    input.close();
    QProcess process;
    start(process, fake.port(), { "log", "--interval", "0.1", "--retry", "--count", "6" },
        path("password"));
    // The first request for a reading shows that the run is under way before the file is emptied.
    ASSERT_TRUE(within([&] { return readingsServed >= 1; }));
    // Truncates the very file the program has open as its input, so a read from now on meets the
    // end of the file.
    ASSERT_TRUE(input.resize(0));
    const Outcome run = finish(process);
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    const LogLines log = readLog(run.out);
    EXPECT_EQ(log.readings.size(), 6) << run.out.constData();
    // A login that succeeds is not a failed try, so it leaves no gap line.
    EXPECT_EQ(log.gaps.size(), 0);
}

// ------------------------------------------------------------------ giving up, ending

TEST_F(OstrelRetry, RetryWithALimitGivesUpWithStatus2WhenTheTimeIsUp)
{
    const quint16 nobody = unusedLoopbackPort();
    const Outcome run = ostrel(nobody, { "log", "--interval", "0.1", "--retry", "4" });
    EXPECT_EQ(run.exitCode, 2);
    // Tries at 0, 0.5, 1.5, 3.5 and, cut from the back-off's 7.5, at 4 s.
    EXPECT_TRUE(run.out.startsWith("# gap\tpoints 1-5\tfrom 0")) << run.out.constData();
    EXPECT_EQ(run.out.count('\n'), 1);
    EXPECT_GE(run.ms, 3950);
    // Well short of 7.5 s, with room for a slow machine.
    EXPECT_LT(run.ms, 6000);
    EXPECT_TRUE(run.err.contains(": given up (--retry 4). The last failure: Could not co1nnect"))
        << run.err.constData();
    const Summary summary = readSummary(run.err);
    EXPECT_EQ(summary.readings, 0) << run.err.constData();
    EXPECT_EQ(summary.gaps, 1);
    EXPECT_EQ(summary.gapPoints, 5);
    EXPECT_GE(summary.withoutMs, 4000);
    EXPECT_LT(summary.withoutMs, 6000);
}

TEST_F(OstrelRetry, ARunThatGotNoReadingAtAllEndsWithStatus2AfterItsSummary)
{
    const quint16 nobody = unusedLoopbackPort();
    for (const QStringList& arguments :
        { QStringList { "log", "--interval", "0.1", "--retry", "--duration", "1s" },
            QStringList { "channels", "--watch", "0.1", "--retry", "--count", "2" } }) {
        SCOPED_TRACE(arguments.join(' ').toStdString());
        const Outcome run = ostrel(nobody, arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err.constData();
        const Summary summary = readSummary(run.err);
        EXPECT_EQ(summary.readings, 0) << run.err.constData();
        EXPECT_EQ(summary.gaps, 1);
        // After the summary, what failed.
        EXPECT_TRUE(run.err.contains("readings.\nostrel: No reading arrived. The last failure: "
                                     "Could not co1nnect to Ostrel! (127.0.0.1:"))
            << run.err.constData();
    }
}

TEST_F(OstrelRetry, WithoutRetryTheFirstFailureEndsTheRunAsBefore)
{
    FakeInstrument fake;
    // The two scripted answers are used up by the first run; the runs after it meet nothing but
    // resets.
    fake.script({ FakeInstrument::send(httpOk(LiaBody, "text/plain")) });
    fake.script({ FakeInstrument::send(httpOk(LiaBody, "text/plain")) });
    fake.setDefaultAnswer({ FakeInstrument::reset() });
    for (const QStringList& arguments : { QStringList { "log", "--interval", "0.05" },
             QStringList { "channels", "--watch", "0" } }) {
        const Outcome run = ostrel(fake.port(), arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_FALSE(run.out.contains("# gap"));
        // One line: the failure, no summary.
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
        EXPECT_TRUE(run.err.startsWith("ostrel: ")) << run.err.constData();
    }
    // With the scripted answers gone, the very first request fails and no reading is printed.
    EXPECT_EQ(readLog(ostrel(fake.port(), { "log", "--interval", "0" }).out).readings.size(), 0);
}

TEST_F(OstrelRetry, CtrlCDuringABackOffEndsTheRunAtOnceWithItsSummary)
{
    const quint16 nobody = unusedLoopbackPort();
    QProcess process;
    start(process, nobody, { "log", "--interval", "0.1", "--retry" });
    // Tries at 0, 0.5 and 1.5 s; then a wait of 2 s.
    QThread::msleep(2000);
    QElapsedTimer ended;
    ended.start();
    interrupt(process);
    const Outcome run = finish(process);
    EXPECT_LT(ended.elapsed(), 1000);
    // No reading arrived: no success either.
    EXPECT_EQ(run.exitCode, 2) << run.err.constData() << run.out.constData();
    EXPECT_TRUE(run.out.startsWith("# gap\tpoints 1-3\t")) << run.out.constData();
    const Summary summary = readSummary(run.err);
    EXPECT_EQ(summary.gaps, 1) << run.err.constData();
    EXPECT_EQ(summary.gapPoints, 3);
}

TEST_F(OstrelRetry, AStopOrAClosedTerminalEndsTheRunAsCtrlCDoes)
{
    const quint16 nobody = unusedLoopbackPort();
    for (const int stop : { SIGTERM, SIGHUP }) {
        SCOPED_TRACE(stop == SIGTERM ? "SIGTERM" : "SIGHUP");
        // The instrument is down all along: the file still gets the night's gap.
        QFile::remove(path("night.tsv"));
        QProcess process;
        start(process, nobody, { "log", "--interval", "0.1", "--retry", "-o", path("night.tsv") });
        // Tries at 0, 0.5 and 1.5 s; then a wait of 2 s.
        QThread::msleep(2000);
        QElapsedTimer ended;
        ended.start();
        ::kill(static_cast<pid_t>(process.processId()), stop);
        const Outcome run = finish(process);
        EXPECT_LT(ended.elapsed(), 1000);
        EXPECT_EQ(run.exitCode, 2) << run.err.constData();
        EXPECT_TRUE(readFile(path("night.tsv")).startsWith("# gap\tpoints 1-3\t"))
            << readFile(path("night.tsv")).constData();
        EXPECT_EQ(readSummary(run.err).gapPoints, 3) << run.err.constData();
        EXPECT_TRUE(run.err.contains("No reading arrived.")) << run.err.constData();

        // With readings coming, the run ends with success and its summary.
        const quint16 port = startSim();
        start(process, port, { "log", "--interval", "0.05", "--retry", "-o", path("run.tsv") });
        ASSERT_TRUE(
            within([&] { return readLog(readFile(path("run.tsv"))).readings.size() >= 2; }));
        ::kill(static_cast<pid_t>(process.processId()), stop);
        const Outcome up = finish(process);
        EXPECT_EQ(up.exitCode, 0) << up.err.constData();
        EXPECT_EQ(readSummary(up.err).readings, readLog(readFile(path("run.tsv"))).readings.size())
            << up.err.constData();
        sim->stop();
        sim.reset();
        QFile::remove(path("run.tsv"));
    }
}

TEST_F(OstrelRetry, DurationEndsTheRunOnTimeWhicheverComesFirst)
{
    FakeInstrument fake;
    fake.setDefaultAnswer({ FakeInstrument::send(httpOk(LiaBody, "text/plain")) });
    // Readings due at 0, 0.3, 0.6 and 0.9 s; the one due at 1.2 s is past the end.
    Outcome run = ostrel(fake.port(), { "log", "--interval", "0.3", "--duration", "1s" });
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(readLog(run.out).readings.size(), 4);
    EXPECT_GE(run.ms, 950);
    EXPECT_LT(run.ms, 1800);
    EXPECT_TRUE(run.err.isEmpty()) << "no summary without --retry";

    run = ostrel(fake.port(), { "log", "--interval", "0", "--count", "2", "--duration", "1h" });
    EXPECT_EQ(readLog(run.out).readings.size(), 2);
    EXPECT_LT(run.ms, 1800);

    // A back-off is cut at the end: tries at 0, 0.5 and 1.5 s, the next one would be at 3.5.
    const quint16 nobody = unusedLoopbackPort();
    run = ostrel(nobody, { "channels", "--watch", "1", "--retry", "--duration", "0.035m" });
    EXPECT_EQ(run.exitCode, 2) << run.err.constData();
    EXPECT_GE(run.ms, 2050);
    EXPECT_LT(run.ms, 3000);
    EXPECT_EQ(readSummary(run.err).gapPoints, 3) << run.err.constData();
}

// ------------------------------------------------------------------ gaps in each format

// One reading, one failed try (the connection reset), then readings again.
class GapFormats : public OstrelRetry
{
protected:
    void SetUp() override
    {
        OstrelRetry::SetUp();
        fake.setDefaultAnswer({ answer() });
    }
    static FakeInstrument::Step answer()
    {
        return FakeInstrument::respond([](const QByteArray& request) {
            return FakeInstrument::targetOf(request) == "/data/lia.dat"
                ? httpOk(LiaBody, "text/plain")
                : httpOk(ChannelPage);
        });
    }
    // The next run's second try (and the `tries` - 1 after it) find the connection reset.
    void failSecondTry(int tries = 1)
    {
        fake.script({ answer() });
        for (int i = 0; i < tries; ++i)
            fake.script({ FakeInstrument::reset() });
    }
    FakeInstrument fake;
};

TEST_F(GapFormats, CsvGivesAGapARowOfItsOwnThatNoReaderTakesForAReading)
{
    failSecondTry();
    const Outcome run = ostrel(
        fake.port(), { "log", "--interval", "0.05", "--retry", "--count", "3", "--format", "csv" });
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    const QList<QStringList> rows = readCsv(run.out);
    ASSERT_EQ(rows.size(), 4) << run.out.constData();
    EXPECT_EQ(rows[0],
        (QStringList { "Point", "Seconds", "X (mV)", "Y (mV)", "R (mV)", "Phi (deg)", "Gap" }));
    EXPECT_EQ(
        rows[1], (QStringList { "1", rows[1].value(1), "1.25", "-0.50", "1.35", "-21.8", "" }));
    // The gap: its point and start, no reading in the readings' cells, its text in its own.
    EXPECT_EQ(rows[2].value(0), "2");
    EXPECT_TRUE(rows[2].value(1).contains(QRegularExpression("^0\\.\\d{3}$")))
        << rows[2].value(1).toStdString();
    EXPECT_EQ(rows[2].mid(2, 4), QStringList(4, QString()));
    EXPECT_TRUE(rows[2].value(6).startsWith("points 2: ")) << rows[2].value(6).toStdString();
    EXPECT_EQ(rows[2].size(), rows[0].size());
    EXPECT_EQ(rows[3].value(0), "3");
    EXPECT_EQ(rows[3].value(6), "");
}

// What a tool prints for the file, or nullopt (with the reason in `missing`) when it is not
// installed.
std::optional<QByteArray> toolSays(
    const QString& tool, const QStringList& arguments, QString& missing)
{
    if (QStandardPaths::findExecutable(tool).isEmpty()) {
        missing += tool + u' ';
        return std::nullopt;
    }
    QProcess process;
    process.start(tool, arguments);
    if (!process.waitForFinished(60000))
        return "(did not end)";
    return process.readAllStandardOutput().trimmed() + process.readAllStandardError();
}

TEST_F(GapFormats, TheCommonToolsCountOnlyTheReadingsOfACsvWithGaps)
{
    // Readings at points 1, 4 and 5; points 2 and 3 make a gap.
    failSecondTry(2);
    const Outcome run = ostrel(fake.port(),
        { "log", "--interval", "0.05", "--retry", "--count", "5", "--format", "csv", "-o",
            path("run.csv") });
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    const QString csv = path("run.csv");
    QString missing;
    // The system's Python, where Debian's python3-pandas is.
    std::optional<QByteArray> pandas = toolSays(QStringLiteral("/usr/bin/python3"),
        { "-c",
            "import sys\ntry:\n import pandas\nexcept ImportError:\n sys.exit('no pandas')\n"
            "d = pandas.read_csv(sys.argv[1])\n"
            "print(d['X (mV)'].count(), d['X (mV)'].mean(), d['Gap'].count())",
            csv },
        missing);
    if (pandas && pandas->contains("no pandas")) {
        missing += QStringLiteral("python3-pandas ");
        pandas.reset();
    }
    if (pandas) {
        EXPECT_EQ(*pandas, "3 1.25 1");
    }
    const std::optional<QByteArray> csvstat
        = toolSays(QStringLiteral("csvstat"), { "-c", "X (mV)", "--mean", csv }, missing);
    if (csvstat) {
        EXPECT_EQ(*csvstat, "1.25");
    }
    const std::optional<QByteArray> miller = toolSays(QStringLiteral("mlr"),
        { "--icsv", "--onidx", "stats1", "-a", "count,mean", "-f", "X (mV)", csv }, missing);
    if (miller) {
        EXPECT_EQ(*miller, "3 1.25");
    }
    if (!missing.isEmpty())
        GTEST_SKIP() << "not installed (scripts/deps test): " << missing.toStdString();
}

TEST_F(GapFormats, JsonLinesGiveAGapObject)
{
    // A gap of two points, so that its first and last cannot pass for each other.
    failSecondTry(2);
    const Outcome run = ostrel(fake.port(),
        { "log", "--interval", "0.05", "--retry", "--count", "4", "--format", "jsonl", "--time",
            "unix" });
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << run.out.constData();
    const QJsonObject gap = QJsonDocument::fromJson(lines[1]).object()["gap"].toObject();
    EXPECT_EQ(gap["first_point"].toInt(), 2);
    EXPECT_EQ(gap["last_point"].toInt(), 3);
    EXPECT_GT(gap["unix_time"].toDouble(), 1.7e9);
    EXPECT_FALSE(gap["failure"].toString().isEmpty());
    const QJsonObject reading = QJsonDocument::fromJson(lines[2]).object();
    EXPECT_EQ(reading["point"].toInt(), 4);
    EXPECT_GE(reading["unix_time"].toDouble(), gap["unix_time"].toDouble());
}

TEST_F(GapFormats, ChannelsWatchGivesTheGapInEachFormat)
{
    struct Case
    {
        const char* format;
        QRegularExpression gap;
        int lines;
    };
    const Case cases[] = {
        { "text", QRegularExpression("^# gap\\tpoints 2\\tfrom \\d{4}-\\d\\d-\\d\\dT[0-9:.]+\\t"),
            4 },
        { "tsv", QRegularExpression("^# gap\\tpoints 2\\tfrom [0-9-]+T[0-9:.]+\\t"), 10 },
        { "csv", QRegularExpression("^[0-9-]+T[0-9:.]+,,,,,points 2: \\S"), 10 },
        { "json", QRegularExpression("^\\{\"gap\":\\{\"first_point\":2,\"last_point\":2,\"time\":"),
            3 },
    };
    for (const Case& c : cases) {
        failSecondTry();
        const Outcome run = ostrel(fake.port(),
            { "channels", "--watch", "0.05", "--retry", "--count", "3", "--format", c.format });
        EXPECT_EQ(run.exitCode, 0) << c.format << run.err.constData();
        const QList<QByteArray> lines = run.out.split('\n');
        EXPECT_EQ(run.out.count('\n'), c.lines) << c.format << run.out.constData();
        const qsizetype gapAt = std::string_view(c.format) == "json" ? 1
            : std::string_view(c.format) == "text"                   ? 2
                                                                     : 5;
        EXPECT_TRUE(QString::fromUtf8(lines.value(gapAt)).contains(c.gap))
            << c.format << ": " << lines.value(gapAt).constData();
        if (std::string_view(c.format) == "csv") {
            // The gap's row as wide as the header, as a reader of the columns wants.
            const QList<QStringList> rows = readCsv(run.out);
            ASSERT_EQ(rows.size(), 10) << run.out.constData();
            EXPECT_EQ(rows[0], (QStringList { "time", "name", "shown", "value", "unit", "gap" }));
            EXPECT_EQ(rows[1].value(5), "");
            EXPECT_EQ(rows[5].size(), rows[0].size()) << lines.value(gapAt).constData();
        }
    }
}

TEST_F(GapFormats, GapsGoToTheOutputToStandardErrorOrNowhereAsChosen)
{
    struct Case
    {
        QStringList command;
        const char* format;
        const char* gaps;
        const char* gapRecord; // what only a gap record in the output holds
        int records; // readings, and a gap as rows
        int headerLines;
    };
    const QStringList log { "log", "--interval", "0.05" };
    const QStringList watch { "channels", "--watch", "0.05" };
    const Case cases[] = {
        { log, "tsv", "rows", "# gap\tpoints 2\t", 3, 0 },
        { log, "tsv", "stderr", "# gap", 2, 0 },
        { log, "tsv", "none", "# gap", 2, 0 },
        { log, "csv", "rows", ",points 2: ", 3, 1 },
        { log, "csv", "stderr", "points 2", 2, 1 },
        { log, "csv", "none", "points 2", 2, 1 },
        { log, "jsonl", "rows", "{\"gap\":{\"first_point\":2,", 3, 0 },
        { log, "jsonl", "stderr", "\"gap\"", 2, 0 },
        { log, "jsonl", "none", "\"gap\"", 2, 0 },
        // Four rows a refresh.
        { watch, "csv", "rows", ",points 2: ", 9, 1 },
        { watch, "csv", "stderr", "points 2", 8, 1 },
        { watch, "text", "none", "# gap", 2, 1 },
    };
    for (const Case& c : cases) {
        const QString name
            = c.command.first() + u' ' + QLatin1String(c.format) + u' ' + QLatin1String(c.gaps);
        SCOPED_TRACE(name.toStdString());
        failSecondTry();
        const Outcome run = ostrel(fake.port(),
            c.command
                + QStringList {
                    "--retry", "--count", "3", "--format", c.format, "--gaps", c.gaps });
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        const bool rows = std::string_view(c.gaps) == "rows";
        EXPECT_EQ(run.out.contains(c.gapRecord), rows) << run.out.constData();
        EXPECT_EQ(run.out.count('\n'), c.records + c.headerLines) << run.out.constData();
        // On standard error: the gap's line as the TSV has it, then the summary, which counts
        // the gap whatever became of its line.
        const QRegularExpression gapMessage(
            QStringLiteral("^ostrel: # gap\\tpoints 2\\tfrom [0-9:.T-]+( s)?\\t\\S.*\\n"
                           "ostrel: \\d+ readings?, 1 gap \\(1 point\\)"));
        EXPECT_EQ(
            QString::fromUtf8(run.err).contains(gapMessage), std::string_view(c.gaps) == "stderr")
            << run.err.constData();
        if (std::string_view(c.gaps) != "stderr") {
            EXPECT_FALSE(run.err.contains("# gap")) << run.err.constData();
        }
        EXPECT_EQ(readSummary(run.err).gaps, 1) << run.err.constData();
        if (!rows && c.headerLines) {
            // The header of a run that had no gaps: nothing tells a reader there were any.
            const Outcome plain = ostrel(
                fake.port(), c.command + QStringList { "--count", "1", "--format", c.format });
            EXPECT_EQ(run.out.left(run.out.indexOf('\n')).toStdString(),
                plain.out.left(plain.out.indexOf('\n')).toStdString());
        }
    }
}

// ------------------------------------------------------------------ time stamps

TEST_F(GapFormats, TimeStampsAreWrittenInTheStyleAsked)
{
    struct Case
    {
        QStringList arguments;
        QRegularExpression line;
    };
    const Case cases[] = {
        { { "log", "--count", "1" }, QRegularExpression("^1\\t0\\.\\d{3}\\tX ") },
        { { "log", "--count", "1", "--time", "iso" },
            QRegularExpression("^1\\t\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}[+-]\\d\\d:"
                               "\\d\\d\\tX ") },
        { { "log", "--count", "1", "--time", "unix" },
            QRegularExpression("^1\\t\\d{10}\\.\\d{3}\\tX ") },
        { { "log", "--count", "1", "--time", "local", "--format", "csv" },
            QRegularExpression(
                "^Point,Time,.*\\r\\n1,\\d{4}-\\d\\d-\\d\\dT[0-9:]+\\.\\d{3},1.25,") },
        // The watch's default stays the local time without an offset.
        { { "channels", "--watch", "0", "--count", "1" },
            QRegularExpression(
                "^time\\tX\\tY\\tR\\tPhi\\n\\d{4}-\\d\\d-\\d\\dT[0-9:]+\\.\\d{3}\\t1\\.25mV") },
        { { "channels", "--watch", "0", "--count", "1", "--time", "elapsed", "--format", "json" },
            QRegularExpression("^\\{\"seconds\":0\\.\\d{3},\"channels\":") },
    };
    for (const Case& c : cases) {
        const Outcome run = ostrel(fake.port(), c.arguments);
        EXPECT_EQ(run.exitCode, 0) << c.arguments.join(' ').toStdString() << run.err.constData();
        EXPECT_TRUE(QString::fromUtf8(run.out).contains(c.line))
            << c.arguments.join(' ').toStdString() << ": " << run.out.constData();
    }
}

// ------------------------------------------------------------------ the command line

TEST_F(GapFormats, RetryParsesWithOrWithoutItsLimitAndOnlyWhereReadingsRepeat)
{
    struct Case
    {
        QStringList arguments;
        int exitCode;
        const char* err; // the start of the message, for a usage error
    };
    // The limit after --retry is optional: a following option such as -u or --count is not taken
    // for it, while a plain word is, so "soon" is refused as a time. The accepted and refused
    // durations mark out the units: 8h passes, 2d and 0 do not.
    const Case cases[] = {
        { { "log", "--retry", "--count", "1" }, 0, "" },
        { { "log", "--count", "1", "--retry" }, 0, "" },
        { { "log", "--retry=600", "-n1" }, 0, "" },
        { { "log", "--retry", "-u", "User", "-n1" }, 0, "" },
        { { "channels", "--retry", "--watch", "0", "--count", "1" }, 0, "" },
        { { "log", "--retry", "10m", "-n1", "--duration", "8h" }, 0, "" },
        { { "--retry", "log", "-n1" }, 1, "ostrel: log: unknown option \"--retry\"" },
        { { "log", "--retry", "soon", "-n1" }, 1, "ostrel: --retry takes a time" },
        { { "log", "--duration", "0", "-n1" }, 1, "ostrel: --duration takes a time" },
        { { "log", "--duration", "2d", "-n1" }, 1, "ostrel: --duration takes a time" },
        { { "log", "--time", "gmt", "-n1" }, 1, "ostrel: log: --time is elapsed, iso" },
        { { "channels", "--retry" }, 1, "ostrel: channels: --retry goes with --watch." },
        { { "channels", "--time", "iso" }, 1, "ostrel: channels: --time goes with --watch." },
        { { "key", "--retry", "lia" }, 1, "ostrel: key: unknown option \"--retry\"" },
        { { "value", "12.5", "--retry" }, 1, "ostrel: value: unknown option \"--retry\"" },
        { { "download", "spectra", "--retry" }, 1, "ostrel: download: unknown option" },
        { { "screenshot", "-", "--retry" }, 1, "ostrel: screenshot: unknown option" },
    };
    for (const Case& c : cases) {
        // The same instrument serves all cases, so its count grows and only the difference tells
        // about this run.
        const int before = fake.connectionCount();
        const Outcome run = ostrel(fake.port(), c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode)
            << c.arguments.join(' ').toStdString() << ": " << run.err.constData();
        if (c.exitCode != 0) {
            EXPECT_TRUE(run.err.startsWith(c.err)) << run.err.constData();
            // Refused before anything was sent.
            EXPECT_EQ(fake.connectionCount(), before) << c.arguments.join(' ').toStdString();
        }
    }
}

TEST_F(OstrelRetry, AFailedKeyOrValueIsNeverSentAgain)
{
    // Their exchange fails: the command ends with status 2, and what it sent went out once.
    // (--retry is refused for them on the command line, above; the login's one more try is
    // for a refusal only.)
    for (const QStringList& arguments :
        { QStringList { "key", "lia" }, QStringList { "value", "12.5" } }) {
        FakeInstrument fake;
        fake.setDefaultAnswer({ FakeInstrument::reset() });
        const Outcome run = ostrel(fake.port(), arguments);
        EXPECT_EQ(run.exitCode, 2) << run.err.constData();
        EXPECT_EQ(fake.targets().size(), 1) << arguments.join(' ').toStdString();
    }
}

// ------------------------------------------------------------------ where the lines cannot go

// Where a run's lines go, and how that stops taking them.
enum class Sink {
    HeadOfStandardOutput, // ostrel log | head -1
    PipeWhoseReaderQuits, // -o a named pipe that a reader leaves after one line
    PipeNothingReads, // -o a named pipe that no program has open
    StandardOutputFileAtItsLimit, // ostrel log > file, under ulimit -f
    OutputFileAtItsLimit, // -o file, under ulimit -f
};

struct SinkCase
{
    const char* name;
    Sink sink;
    const char* failure; // the end of the message line before the summary
};

class LinesCannotGo : public OstrelRetry, public ::testing::WithParamInterface<SinkCase>
{
};

TEST_P(LinesCannotGo, TheRunEndsWithStatus4AndItsSummaryNotWithASignal)
{
    const SinkCase& c = GetParam();
    FakeInstrument fake;
    fake.setDefaultAnswer({ FakeInstrument::send(httpOk(LiaBody, "text/plain")) });
    QStringList arguments { "log", "--interval", "0.02", "--retry", "--count", "100000" };
    const QString file = path(
        c.sink == Sink::PipeWhoseReaderQuits || c.sink == Sink::PipeNothingReads ? "pipe"
                                                                                 : "run.tsv");
    const QByteArray native = QFile::encodeName(file);
    QProcess head;
    QProcess process;
    int reader = -1;
    switch (c.sink) {
    case Sink::HeadOfStandardOutput:
        process.setStandardOutputProcess(&head);
        head.start(QStringLiteral("head"), { "-n", "1" });
        ASSERT_TRUE(head.waitForStarted(10000));
        break;
    case Sink::PipeWhoseReaderQuits:
        ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
        reader = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        arguments << "-o" << file;
        break;
    case Sink::PipeNothingReads:
        ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
        arguments << "-o" << file;
        break;
    case Sink::StandardOutputFileAtItsLimit:
        process.setStandardOutputFile(file);
        fileSizeLimit = 300;
        break;
    case Sink::OutputFileAtItsLimit:
        arguments << "-o" << file;
        fileSizeLimit = 300;
        break;
    }
    start(process, fake.port(), arguments);
    QByteArray piped;
    if (reader >= 0) {
        EXPECT_TRUE(within([&] {
            char buffer[4096];
            const ssize_t got = ::read(reader, buffer, sizeof buffer);
            if (got > 0)
                piped.append(buffer, got);
            return piped.contains('\n');
        }));
        ::close(reader);
    }
    const Outcome run = finish(process);
    EXPECT_EQ(run.exitCode, 4) << run.err.constData();
    const QByteArray start = "ostrel: Could not write ";
    EXPECT_TRUE(run.err.contains(start)) << run.err.constData();
    EXPECT_TRUE(run.err.contains(QByteArray(c.failure) + '\n')) << run.err.constData();
    EXPECT_GE(readSummary(run.err).readings, 0) << "no summary: " << run.err.constData();
    if (c.sink == Sink::HeadOfStandardOutput) {
        const ProgramOutcome first = finishProgram(head);
        EXPECT_EQ(readLog(first.out).readings.size(), 1) << first.out.constData();
    }
    if (c.sink == Sink::PipeWhoseReaderQuits) {
        EXPECT_TRUE(piped.startsWith("1\t")) << piped.constData();
    }
    if (fileSizeLimit) {
        EXPECT_TRUE(readFile(file).startsWith("1\t"));
        EXPECT_LE(readFile(file).size(), *fileSizeLimit);
    }
}

INSTANTIATE_TEST_SUITE_P(PipesAndFileSizeLimits, LinesCannotGo,
    ::testing::Values(SinkCase { "HeadOfStandardOutput", Sink::HeadOfStandardOutput,
                          "standard output: Broken pipe" },
        SinkCase { "PipeWhoseReaderQuits", Sink::PipeWhoseReaderQuits, "Broken pipe" },
        SinkCase { "PipeNothingReads", Sink::PipeNothingReads, "no program is reading the pipe." },
        SinkCase { "StandardOutputFileAtItsLimit", Sink::StandardOutputFileAtItsLimit,
            "standard output: File too large" },
        SinkCase { "OutputFileAtItsLimit", Sink::OutputFileAtItsLimit, "File too large" }),
    [](const ::testing::TestParamInfo<SinkCase>& info) { return std::string(info.param.name); });

} // namespace
