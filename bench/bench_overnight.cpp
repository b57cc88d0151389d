// The logging window left running overnight with "Keep going after link failures" on: the
// whole program, offscreen, against the simulated instrument in this process (SimServer on
// 127.0.0.1, a free port), logged in through the login window with the password kept in
// memory (no session bus).
//
// Reconnect/D: logging at a 100 ms interval, the instrument restarts for D ms (and forgets
// the login). The time from the instrument taking connections again (its listener's own
// time stamp) to the first new reading in the list, beside the back-off step the window had
// scheduled then: the wait set by its last try that began before that moment.
// ReconnectOstrel/D: the same for ostrel log --retry, from the time stamps of its lines.
//
// DropRun: logging at a 50 ms interval for ten minutes (OSTREL_OVERNIGHT_SECONDS shortens
// it) against an instrument that drops 5 % of the connections (seeded), writing to a file
// as well. Every reading the instrument sent in full must be a line of the list and of the
// file, every dropped one a point of a gap line; resident memory (VmRSS) from minute 1 to
// the end. Beside it, ostrel log --retry against a simulator of its own that drops as many:
// the same counts from its file, and its resident memory. Runs once whatever
// --benchmark_repetitions says.
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/Program.h"
#include "app/Startup.h"
#include "commands/ReadingRetry.h"
#include "data/Log.h"
#include "gui/Action.h"
#include "gui/SaveDialog.h"
#include "sim/SimServer.h"
#include "support/Controls.h"
#include "support/NoKeyring.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include <malloc.h>

namespace {

using SteadyClock = std::chrono::steady_clock;

const QByteArray Password = "overnight-bench";

double msBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// VmRSS of a process ("self" for this one) in kB.
long residentKbOf(const QString& process)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(process));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

long residentKb() { return residentKbOf(QStringLiteral("self")); }

// Runs the event loop until the condition holds (checked every 2 ms) or the guard time is
// up; false on the guard. Only a guard: the figures come from the time stamps.
template <class F> bool runUntil(F&& condition, int guardMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (condition())
            loop.quit();
    });
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    check.start(2);
    guard.start(guardMs);
    loop.exec();
    return condition();
}

int listLineCount(const QPlainTextEdit& list)
{
    return list.document()->isEmpty() ? 0 : list.document()->blockCount();
}

// The whole program against the simulator, made once for every benchmark of this process.
class Overnight
{
public:
    struct Tick
    {
        SteadyClock::time_point begin;
        quint32 waitAfter; // the wait the window set for its next try
    };

    // Made by the first benchmark that runs; none when only listing them.
    static Overnight& get()
    {
        if (!s_program)
            s_program.reset(new Overnight);
        return *s_program;
    }
    // Ends the program and the simulator while the application object still exists.
    static void end()
    {
        if (s_program)
            s_program->close();
        s_program.reset();
    }

    // Empty when the program could not be brought up, else why.
    const QString& trouble() const { return m_trouble; }
    SimServer& sim() { return *m_sim; }
    int boxes() const { return m_boxes; }

    // Ticks and reading lines seen since the last clear.
    std::vector<Tick> ticks;
    std::vector<SteadyClock::time_point> readingsAt;

    // Starts a run at this interval with the check box on, writing to `file` when given.
    // Ends a run still going first.
    bool startRun(const QString& intervalSeconds, const QString& file = {})
    {
        if (!stopRun())
            return false;
        control<QLineEdit>(LogForm, "Edit1")->setText(intervalSeconds);
        QTest::keyClick(control<QLineEdit>(LogForm, "Edit1"), Qt::Key_Return);
        control<QCheckBox>(LogForm, "KeepGoingCheckBox")->setChecked(true);
        ticks.clear();
        readingsAt.clear();
        control<QPushButton>(LogForm, "Button1")->click();
        // After Start, which empties the list: the file then holds this run's lines alone
        // (it starts with the lines the list shows).
        if (!file.isEmpty()) {
            m_saveDialogs.answer = [file](TSaveDialog&) { return std::optional<QString>(file); };
            control<QPushButton>(LogForm, "WriteFileButton")->click();
            m_saveDialogs.answer = nullptr;
        }
        return control<QPushButton>(LogForm, "Button1")->text() == QLatin1String("Stop");
    }

    // Presses Stop and waits for the tick that ends the run.
    bool stopRun()
    {
        if (control<QPushButton>(LogForm, "Button1")->text() == QLatin1String("Stop"))
            control<QPushButton>(LogForm, "Button1")->click();
        // During a gap the next tick may be up to 30 s away.
        return runUntil([] { return !LogForm->tickTimer().enabled(); }, 35000);
    }

private:
    Overnight()
    {
        QDir::setCurrent(m_work.path());
        SimServerConfig config;
        config.password = Password;
        config.busyMs = 0;
        config.dropSeed = 20231;
        m_sim = std::make_unique<SimServer>(std::move(config));
        try {
            m_simPort = m_sim->start("127.0.0.1", 0);
        } catch (const std::exception& e) {
            m_trouble = QString::fromUtf8(e.what());
            return;
        }

        // A message box would stop the run: note it and close it.
        QObject::connect(&m_boxWatch, &QTimer::timeout, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                ++m_boxes;
                box->reject();
            }
        });
        m_boxWatch.start(50);

        CreateWindows({ .instrumentPort = m_simPort, .saveDialogs = &m_saveDialogs });
        control<QLineEdit>(AuthForm, "UserEdit")->setText(QStringLiteral("User"));
        control<QLineEdit>(AuthForm, "PwdEdit")->setText(QString::fromLatin1(Password));
        control<QLineEdit>(AuthForm, "IPEdit")->setText(QStringLiteral("127.0.0.1"));
        control<QPushButton>(AuthForm, "ConnectButton")->click();
        if (control<QPushButton>(AuthForm, "ConnectButton")->text() != QLatin1String("Stop")) {
            m_trouble = QStringLiteral("the login failed");
            return;
        }
        control<QAction>(MainForm, "LogData1")->trigger();
        control<QLineEdit>(LogForm, "Edit2")->setText(QStringLiteral("100000000"));
        QTest::keyClick(control<QLineEdit>(LogForm, "Edit2"), Qt::Key_Return);

        // The moment the list gains a line, and what each tick left scheduled.
        QObject::connect(control<QPlainTextEdit>(LogForm, "Memo1")->document(),
            &QTextDocument::contentsChanged, [this] { m_listChangedAt = SteadyClock::now(); });
        LogForm->tickTimer().setHandler(
            [this] {
                const QPlainTextEdit& list = *control<QPlainTextEdit>(LogForm, "Memo1");
                const SteadyClock::time_point begin = SteadyClock::now();
                const int before = listLineCount(list);
                WindowProbe::Timer1Timer(*LogForm);
                ticks.push_back({ begin, LogForm->tickTimer().interval() });
                if (listLineCount(list) > before && !isGapLine(list.document()->lastBlock().text()))
                    readingsAt.push_back(m_listChangedAt);
            },
            "Timer1Timer");
    }

    void close()
    {
        if (LogForm)
            stopRun();
        m_boxWatch.stop();
        if (MainForm)
            DestroyWindows();
        if (m_sim)
            m_sim->stop();
        QDir::setCurrent(m_oldDir);
    }

    static inline std::unique_ptr<Overnight> s_program;
    QString m_oldDir = QDir::currentPath();
    QTemporaryDir m_work;
    std::unique_ptr<SimServer> m_sim;
    quint16 m_simPort = 0;
    SaveDialogAnswerer m_saveDialogs;
    QTimer m_boxWatch;
    int m_boxes = 0;
    QString m_trouble;
    SteadyClock::time_point m_listChangedAt;
};

void Reconnect(benchmark::State& state)
{
    Overnight& program = Overnight::get();
    if (!program.trouble().isEmpty()) {
        state.SkipWithError(program.trouble().toUtf8().constData());
        return;
    }
    const int downMs = static_cast<int>(state.range(0));
    if (!program.startRun(QStringLiteral("0.1"))) {
        state.SkipWithError("the run did not start");
        return;
    }
    SimServer& sim = program.sim();
    const int boxesBefore = program.boxes();
    double latencyMs = 0;
    double dueStepMs = 0;
    for (auto _ : state) {
        // A few readings first, so the run is at its own pace.
        const std::size_t warm = program.readingsAt.size() + 3;
        if (!runUntil([&] { return program.readingsAt.size() >= warm; }, 10000)) {
            state.SkipWithError("no readings before the restart");
            return;
        }
        const int restarts = sim.restarts();
        sim.restartFor(downMs);
        auto firstAfter = [&]() -> std::optional<SteadyClock::time_point> {
            if (sim.restarts() <= restarts)
                return std::nullopt;
            const SteadyClock::time_point up = sim.listeningAgainAt();
            for (const auto& at : program.readingsAt)
                if (at > up)
                    return at;
            return std::nullopt;
        };
        if (!runUntil([&] { return firstAfter().has_value(); }, downMs + 40000)) {
            state.SkipWithError("no reading after the restart");
            return;
        }
        const SteadyClock::time_point up = sim.listeningAgainAt();
        // The step due: the wait set by the last try that began before the instrument was up.
        const auto last = std::find_if(program.ticks.rbegin(), program.ticks.rend(),
            [up](const Overnight::Tick& tick) { return tick.begin < up; });
        if (last == program.ticks.rend()) {
            state.SkipWithError("no try before the instrument was up");
            return;
        }
        latencyMs = msBetween(up, *firstAfter());
        dueStepMs = last->waitAfter;
        state.SetIterationTime(latencyMs / 1000.0);
    }
    state.counters["latency_ms"] = latencyMs;
    state.counters["due_step_ms"] = dueStepMs;
    state.counters["latency_minus_step_ms"] = latencyMs - dueStepMs;
    state.counters["latency_over_step_plus_150"] = latencyMs / (dueStepMs + 150);
    if (program.boxes() > boxesBefore)
        state.SkipWithError("the run showed a message box");
}

double maximum(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// What the lines of a run hold: readings, gaps and the points both use up.
struct LineCount
{
    int readings = 0;
    int gaps = 0;
    int gapPoints = 0;
    int other = 0; // neither a reading nor a gap line
    int outOfOrder = 0; // point numbers not one after the last (duplicates, holes)
    int lastPoint = 0;
};

LineCount countLines(const QStringList& lines)
{
    static const QRegularExpression reading(QStringLiteral("^(\\d+)\\t[0-9.]+\\tX "));
    static const QRegularExpression gap(QStringLiteral("^# gap\\tpoints (\\d+)(?:-(\\d+))?\\t"));
    LineCount count;
    auto next = [&count](int first, int last) {
        if (first != count.lastPoint + 1 || last < first)
            ++count.outOfOrder;
        count.lastPoint = last;
    };
    for (const QString& line : lines) {
        if (const auto m = reading.match(line); m.hasMatch()) {
            ++count.readings;
            next(m.captured(1).toInt(), m.captured(1).toInt());
        } else if (const auto g = gap.match(line); g.hasMatch()) {
            const int first = g.captured(1).toInt();
            const int last = g.captured(2).isEmpty() ? first : g.captured(2).toInt();
            ++count.gaps;
            count.gapPoints += last - first + 1;
            next(first, last);
        } else {
            ++count.other;
        }
    }
    return count;
}

// ostrel log --retry beside the window's run, against a simulator of its own that drops as
// many connections: its lines go to a file and nothing holds them, so its memory is the
// figure of a run itself.
class OstrelRun
{
public:
    // Empty when it is logging, else why not; `log` is what follows "log --retry".
    QString start(const QStringList& log)
    {
        SimServerConfig config;
        config.password = Password;
        config.busyMs = 0;
        config.dropSeed = 4099;
        m_sim = std::make_unique<SimServer>(std::move(config));
        std::uint16_t port = 0;
        try {
            port = m_sim->start("127.0.0.1", 0);
        } catch (const std::exception& e) {
            return QString::fromUtf8(e.what());
        }
        m_file = m_folder.filePath(QStringLiteral("ostrel.tsv"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // No settings file or keyring of the user's: the password comes on standard input.
        environment.insert(QStringLiteral("HOME"), m_folder.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_folder.path());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(QStringLiteral(OSTREL_CLI_PATH),
            QStringList { QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
                QStringLiteral("--port"), QString::number(port), QStringLiteral("--user"),
                QStringLiteral("User"), QStringLiteral("--password-stdin"), QStringLiteral("log"),
                QStringLiteral("--retry"), QStringLiteral("-o"), m_file }
                + log);
        if (!m_process.waitForStarted(10000))
            return QStringLiteral("ostrel did not start");
        m_process.write(Password + '\n');
        m_process.closeWriteChannel();
        return {};
    }
    // VmRSS of the ostrel process in kB.
    long residentKb() const { return residentKbOf(QString::number(m_process.processId())); }
    // Waits for the run's end (its duration); true when it ended well.
    bool finish()
    {
        const bool ended = m_process.waitForFinished(60000);
        m_sim->stop();
        return ended && m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    int answered() const { return m_sim->readingsAnswered(); }
    SimServer& sim() { return *m_sim; }
    // Ends a run that has no end of its own.
    void kill()
    {
        m_process.kill();
        m_process.waitForFinished(10000);
        m_sim->stop();
    }
    QStringList lines() const
    {
        QFile file(m_file);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines = QString::fromLatin1(file.readAll()).split(u'\n');
        if (!lines.isEmpty() && lines.back().isEmpty())
            lines.removeLast();
        return lines;
    }

private:
    QTemporaryDir m_folder;
    std::unique_ptr<SimServer> m_sim;
    QProcess m_process;
    QString m_file;
};

void DropRun(benchmark::State& state)
{
    Overnight& program = Overnight::get();
    if (!program.trouble().isEmpty()) {
        state.SkipWithError(program.trouble().toUtf8().constData());
        return;
    }
    const int seconds = qEnvironmentVariableIsSet("OSTREL_OVERNIGHT_SECONDS")
        ? qEnvironmentVariableIntValue("OSTREL_OVERNIGHT_SECONDS")
        : 600;
    SimServer& sim = program.sim();
    QTemporaryDir folder;
    const QString file = folder.filePath(QStringLiteral("overnight.txt"));
    const int boxesBefore = program.boxes();
    long afterOneMinute = 0;
    long atEnd = 0;
    int linesAtOneMinute = 0;
    int linesAtEnd = 0;
    int answered = 0;
    OstrelRun ostrel;
    long ostrelAfterOneMinute = 0;
    long ostrelAtEnd = 0;
    bool ostrelEnded = false;
    for (auto _ : state) {
        // With no run going nothing is in flight: every reading the simulator counts from
        // here on is one of this run.
        if (!program.stopRun()) {
            state.SkipWithError("the run before did not stop");
            return;
        }
        const int answeredBefore = sim.readingsAnswered();
        sim.setFault(*SimFault::parse("drop:5"));
        if (!program.startRun(QStringLiteral("0.05"), file)) {
            state.SkipWithError("the run did not start");
            return;
        }
        // A few seconds longer than the window's: its memory is read at the same moment.
        if (const QString trouble
            = ostrel.start({ QStringLiteral("--interval"), QStringLiteral("0.05"),
                QStringLiteral("--duration"), QString::number(seconds + 5) });
            !trouble.isEmpty()) {
            state.SkipWithError(trouble.toUtf8().constData());
            return;
        }
        ostrel.sim().setFault(*SimFault::parse("drop:5"));
        const int first = std::min(seconds, 60);
        runUntil([] { return false; }, first * 1000);
        afterOneMinute = residentKb();
        ostrelAfterOneMinute = ostrel.residentKb();
        linesAtOneMinute = listLineCount(*control<QPlainTextEdit>(LogForm, "Memo1"));
        runUntil([] { return false; }, (seconds - first) * 1000);
        atEnd = residentKb();
        ostrelAtEnd = ostrel.residentKb();
        ostrelEnded = ostrel.finish();
        linesAtEnd = listLineCount(*control<QPlainTextEdit>(LogForm, "Memo1"));
        const bool stopped = program.stopRun();
        sim.setFault(SimFault {});
        if (!stopped) {
            state.SkipWithError("the run did not stop");
            return;
        }
        answered = sim.readingsAnswered() - answeredBefore;
    }
    const QStringList list = TLogForm::listLines(*control<QPlainTextEdit>(LogForm, "Memo1"));
    const LineCount lines = countLines(list);
    QFile written(file);
    const bool fileSame = written.open(QIODevice::ReadOnly)
        && written.readAll() == (list.join(u'\n') + u'\n').toLatin1();

    state.counters["readings_answered"] = answered;
    state.counters["readings_logged"] = lines.readings;
    state.counters["readings_lost"] = answered - lines.readings;
    state.counters["gaps"] = lines.gaps;
    state.counters["gap_points"] = lines.gapPoints;
    state.counters["points"] = LogForm->pointCount();
    state.counters["points_not_accounted"]
        = LogForm->pointCount() - lines.readings - lines.gapPoints;
    state.counters["lines_out_of_order"] = lines.outOfOrder;
    state.counters["lines_neither"] = lines.other;
    state.counters["file_same_as_list"] = fileSame ? 1 : 0;
    state.counters["rss_kB_after_1min"] = static_cast<double>(afterOneMinute);
    state.counters["rss_kB_at_end"] = static_cast<double>(atEnd);
    state.counters["rss_growth_kB"] = static_cast<double>(atEnd - afterOneMinute);
    state.counters["lines_added_after_1min"] = linesAtEnd - linesAtOneMinute;
    state.counters["seconds"] = seconds;
    const LineCount ostrelLines = countLines(ostrel.lines());
    state.counters["ostrel_readings_answered"] = ostrel.answered();
    state.counters["ostrel_readings_logged"] = ostrelLines.readings;
    state.counters["ostrel_readings_lost"] = ostrel.answered() - ostrelLines.readings;
    state.counters["ostrel_gaps"] = ostrelLines.gaps;
    state.counters["ostrel_lines_out_of_order"] = ostrelLines.outOfOrder;
    state.counters["ostrel_lines_neither"] = ostrelLines.other;
    state.counters["ostrel_ended_well"] = ostrelEnded ? 1 : 0;
    state.counters["ostrel_rss_kB_after_1min"] = static_cast<double>(ostrelAfterOneMinute);
    state.counters["ostrel_rss_growth_kB"]
        = static_cast<double>(ostrelAtEnd - ostrelAfterOneMinute);
    // How much of the memory the list and the plot hold, which keep every line of the run
    // until the next Start: the resident memory with the allocator's free pages given back,
    // before and after emptying them. Start empties both, as for a new run, and Stop at once
    // ends that run at its first tick.
    ::malloc_trim(0);
    const long trimmed = residentKb();
    QPushButton* startStop = control<QPushButton>(LogForm, "Button1");
    startStop->click();
    startStop->click();
    ::malloc_trim(0);
    state.counters["rss_kB_held_by_list_and_plot"] = static_cast<double>(trimmed - residentKb());
    if (program.boxes() > boxesBefore)
        state.SkipWithError("the run showed a message box");
}

// ReconnectOstrel/D: the same for ostrel log --retry --interval 0.1 --time unix against a
// simulator of its own. Its lines say when: the first reading after the gap, on the wall
// clock, against the simulator's time stamp of taking connections again; the step due is the
// back-off after the gap's last failed try (one try a point, so the gap's point count).
void ReconnectOstrel(benchmark::State& state)
{
    const int downMs = static_cast<int>(state.range(0));
    OstrelRun ostrel;
    if (const QString trouble = ostrel.start({ QStringLiteral("--interval"), QStringLiteral("0.1"),
            QStringLiteral("--time"), QStringLiteral("unix") });
        !trouble.isEmpty()) {
        state.SkipWithError(trouble.toUtf8().constData());
        return;
    }
    static const QRegularExpression reading(QStringLiteral("^(\\d+)\\t([0-9.]+)\\tX "));
    static const QRegularExpression gap(QStringLiteral("^# gap\\tpoints (\\d+)(?:-(\\d+))?\\t"));
    double latencyMs = 0;
    double dueStepMs = 0;
    for (auto _ : state) {
        if (!runUntil([&] { return ostrel.lines().size() >= 5; }, 10000)) {
            state.SkipWithError("no readings before the restart");
            break;
        }
        const int restarts = ostrel.sim().restarts();
        ostrel.sim().restartFor(downMs);
        // The first reading after a gap line, with the gap's point count.
        struct After
        {
            double unixSeconds;
            int gapPoints;
        };
        auto firstAfter = [&]() -> std::optional<After> {
            if (ostrel.sim().restarts() <= restarts)
                return std::nullopt;
            std::optional<int> points;
            for (const QString& line : ostrel.lines()) {
                if (const auto g = gap.match(line); g.hasMatch())
                    points = (g.captured(2).isEmpty() ? g.captured(1) : g.captured(2)).toInt()
                        - g.captured(1).toInt() + 1;
                else if (const auto r = reading.match(line); r.hasMatch() && points)
                    return After { r.captured(2).toDouble(), *points };
            }
            return std::nullopt;
        };
        if (!runUntil([&] { return firstAfter().has_value(); }, downMs + 40000)) {
            state.SkipWithError("no reading after the restart");
            break;
        }
        // The simulator's steady time stamp on the wall clock ostrel's lines use.
        const auto wallNow = std::chrono::system_clock::now();
        const auto up = wallNow
            - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                SteadyClock::now() - ostrel.sim().listeningAgainAt());
        const double upSeconds = std::chrono::duration<double>(up.time_since_epoch()).count();
        const After after = *firstAfter();
        latencyMs = (after.unixSeconds - upSeconds) * 1000.0;
        dueStepMs = static_cast<double>(backOffAfter(after.gapPoints).count());
        state.SetIterationTime(std::max(latencyMs, 0.0) / 1000.0);
    }
    ostrel.kill();
    state.counters["latency_ms"] = latencyMs;
    state.counters["due_step_ms"] = dueStepMs;
    state.counters["latency_minus_step_ms"] = latencyMs - dueStepMs;
}

} // namespace

// Down times that leave different back-off steps due: 1 s, 2 s, and 2 s with the next try
// close behind the return. One restart a repetition; the table reads the worst as well.
void restartRuns(benchmark::internal::Benchmark* b)
{
    b->Arg(700)->Arg(1700)->Arg(3500)->Iterations(1)->UseManualTime();
    b->Unit(benchmark::kMillisecond)->ComputeStatistics("max", maximum);
}

BENCHMARK(ReconnectOstrel)->Apply(restartRuns);
BENCHMARK(Reconnect)->Apply(restartRuns);
// One run of ten minutes: a repetitions flag must not multiply it.
BENCHMARK(DropRun)->Iterations(1)->Repetitions(1)->UseRealTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The login keeps the password in memory for this run, away from any keyring, where the
    // logging window finds it again after a restart.
    leaveKeyringOut();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Overnight::end();
    benchmark::Shutdown();
    return 0;
}
