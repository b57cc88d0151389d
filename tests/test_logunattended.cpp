// The logging window left alone for a long run: "Keep going after link failures" against a
// simulated instrument that restarts, and "Write to file...".
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/Program.h"
#include "commands/Login.h"
#include "commands/ReadingRetry.h"
#include "core/WriteSignals.h"
#include "data/Log.h"
#include "data/LogPlot.h"
#include "gui/Action.h"
#include "gui/SaveDialog.h"
#include "link/InstrumentLink.h"
#include "sim/SimServer.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/FakeInstrument.h"
#include "support/FileSizeLimit.h"
#include "support/Files.h"
#include "support/ModalAnswer.h"
#include "support/NoKeyring.h"
#include "support/SimRequests.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"

#include <QCategoryAxis>
#include <QDir>
#include <QFile>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <condition_variable>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include <unistd.h>

namespace {

// The space and the ampersand cannot stand as they are in a URL's query or a form body, so a login
// with this password also depends on its encoding.
const QByteArray Password = "restart & remember";

// Polls the condition for up to ten seconds; only a guard against a hang.
template <class F> bool within(F&& condition)
{
    // 2000 sleeps of 5 ms make the ten seconds. The sleep blocks this thread and runs no Qt
    // events, so the condition has to be brought about by another thread, as the simulator's
    // restarts are.
    for (int i = 0; i < 2000 && !condition(); ++i)
        ::usleep(5000);
    // The condition is asked once more after the loop, even when it ended the loop. It must
    // therefore have no side effects and stay true for a moment: a state that flips back between
    // the two calls would count as a failure.
    return condition();
}

// Should opening the pipe wait for a reader after all, this one opens it after ten seconds, so
// that the test fails instead of hanging.
class LateReader
{
public:
    // The path is moved into the lambda, so the thread owns its copy and does not depend on the
    // caller's.
    explicit LateReader(QByteArray path)
        : m_thread([this, path = std::move(path)] {
            // wait_for lets go of the mutex while it waits, so the destructor and cameIn() can
            // take it. Asking m_ending as the predicate also covers a destructor that runs before
            // the thread has begun to wait: the notification would be lost, the flag is not.
            std::unique_lock lock(m_mutex);
            if (m_done.wait_for(lock, std::chrono::seconds(10), [this] { return m_ending; }))
                return;
            // Opening the read end releases a writer that is blocked in its own open. With
            // O_NONBLOCK this open returns at once even if no writer is there, so the thread can
            // always be joined.
            m_fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            // Set whether or not the open succeeded: it says that the ten seconds ran out, and
            // m_fd says whether there is a descriptor to close.
            m_cameIn = true;
        })
    { }
    ~LateReader()
    {
        {
            // The flag changes under the mutex, so the change cannot fall between the thread's
            // look at m_ending and its going to sleep, where the notification would be missed.
            std::lock_guard lock(m_mutex);
            m_ending = true;
        }
        m_done.notify_one();
        // After the join no other thread touches m_fd, so it is read without the mutex. Closing
        // before the join could miss a descriptor the thread was just opening.
        m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    LateReader(const LateReader&) = delete;
    LateReader& operator=(const LateReader&) = delete;

    bool cameIn()
    {
        std::lock_guard lock(m_mutex);
        return m_cameIn;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_ending = false;
    bool m_cameIn = false;
    int m_fd = -1;
    // Declared last because members are initialised in this order: the thread starts at once and
    // uses the mutex, the condition variable and the flags, which must exist by then.
    std::thread m_thread;
};

// The program's own handling of SIGPIPE and SIGXFSZ, for this test process while it lives.
class WriteSignalsIgnored
{
public:
    // Both dispositions are read before ignoreWriteSignals() changes them; the destructor puts
    // these back, so later tests in the process see the signals as they were.
    WriteSignalsIgnored()
    {
        ::sigaction(SIGPIPE, nullptr, &m_pipe);
        ::sigaction(SIGXFSZ, nullptr, &m_fileSize);
        ignoreWriteSignals();
    }
    ~WriteSignalsIgnored()
    {
        ::sigaction(SIGPIPE, &m_pipe, nullptr);
        ::sigaction(SIGXFSZ, &m_fileSize, nullptr);
    }
    // A copy would restore the saved dispositions a second time, perhaps while another guard still
    // needs the signals ignored.
    WriteSignalsIgnored(const WriteSignalsIgnored&) = delete;
    WriteSignalsIgnored& operator=(const WriteSignalsIgnored&) = delete;

private:
    // The word struct is needed here: the function sigaction has the same name and hides the type.
    // The empty braces zero the structure.
    struct sigaction m_pipe
    {
    };
    struct sigaction m_fileSize
    {
    };
};

// Runs the program against a simulator in the same process. The tests bring the ticks themselves
// through tick(), so a back-off of seconds costs no waiting; real time passes only where a test
// waits for the simulator to go down or come back. What the window lists is compared with the
// file, the status text and the simulator's own request log.
class UnattendedLog : public AppTest
{
protected:
    static void SetUpTestSuite()
    {
        // No keyring: the login window keeps the password in memory, where the logging
        // window finds it again for this address and user.
        leaveKeyringOut();
    }

    void SetUp() override
    {
        // The order matters: simLog is attached to the configuration before that is moved into the
        // simulator, and the simulator is listening, with its port in instrumentPort, before the
        // program starts.
        AppTest::SetUp();
        SimServerConfig config;
        config.password = Password;
        config.busyMs = 0;
        simLog.attach(config);
        sim = std::make_unique<SimServer>(std::move(config));
        // Port 0 lets the system pick a free port, and start() returns the one it got. Test
        // processes running side by side so do not collide.
        simPort = sim->start("127.0.0.1", 0);
        instrumentPort = simPort;
        startProgram();
    }

    void TearDown() override
    {
        // The answer set by startRun() or by a test would otherwise go on naming this test's file.
        // The simulator stops last, so it is still there while the base class tears down.
        saveDialogs.answer = nullptr;
        AppTest::TearDown();
        sim->stop();
    }

    // Logs in through the login window, as a user would.
    void logIn()
    {
        // This member hides the global logIn(), which a test has to call as ::logIn. The
        // assertions below return from this helper only; the test that called it carries on.
        control<QLineEdit>(AuthForm, "UserEdit")->setText("User");
        control<QLineEdit>(AuthForm, "PwdEdit")->setText(QString::fromLatin1(Password));
        control<QLineEdit>(AuthForm, "IPEdit")->setText("127.0.0.1");
        // It has to exist before the click, since a message box would be modal and hold the click
        // up. No texts means that no box came, and the button reading "Stop" that the login was
        // accepted.
        ModalAnswer answer;
        QTest::mouseClick(control<QPushButton>(AuthForm, "ConnectButton"), Qt::LeftButton);
        ASSERT_EQ(answer.texts(), QStringList());
        ASSERT_EQ(control<QPushButton>(AuthForm, "ConnectButton")->text(), "Stop");
    }

    // Opens the logging window with room for many points, writing to `file` when given.
    void startRun(bool keepGoing, const QString& file = {})
    {
        // Without a file the choice is left as it is, so a file kept from an earlier start is
        // still written to. A file is chosen before Button1 starts the run, so its first line is
        // already written there.
        control<QAction>(MainForm, "LogData1")->trigger();
        // In seconds: a tick every 100 ms, the interval the tests expect whenever no back-off is
        // on. The Return key enters the value, as a user would.
        control<QLineEdit>(LogForm, "Edit1")->setText("0.1");
        QTest::keyClick(control<QLineEdit>(LogForm, "Edit1"), Qt::Key_Return);
        control<QLineEdit>(LogForm, "Edit2")->setText("100000");
        QTest::keyClick(control<QLineEdit>(LogForm, "Edit2"), Qt::Key_Return);
        control<QCheckBox>(LogForm, "KeepGoingCheckBox")->setChecked(keepGoing);
        if (!file.isEmpty()) {
            // The answer is set before the click because the save dialog is opened from within it.
            saveDialogs.answer = [file](TSaveDialog&) { return std::optional<QString>(file); };
            QTest::mouseClick(control<QPushButton>(LogForm, "WriteFileButton"), Qt::LeftButton);
        }
        QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    }

    // One tick after the wait the window asked for, as the timer would bring it.
    void tick()
    {
        // The clock moves by the interval in force before the handler runs, because the handler
        // may set a new one. Three failures in a row from 100 ms move it by 100, 500 and 1000 ms
        // and leave 2000 ms for the next tick. The handler is called even when the timer is
        // disabled, so a test of a finished run must also look at tickTimer().enabled().
        clock.now += LogForm->tickTimer().interval();
        runAction([] { WindowProbe::Timer1Timer(*LogForm); });
    }

    QStringList lines() const
    {
        return TLogForm::listLines(*control<QPlainTextEdit>(LogForm, "Memo1"));
    }

    // The readings the simulator answered in full, by its own request log.
    int answeredReadings() { return simLog.count(" /data/lia.dat 200 "); }

    std::unique_ptr<SimServer> sim;
    quint16 simPort = 0;
    SimRequests simLog;
};

TEST_F(UnattendedLog, KeepGoingIsOffByDefault)
{
    EXPECT_FALSE(control<QCheckBox>(LogForm, "KeepGoingCheckBox")->isChecked());
    EXPECT_EQ(
        control<QCheckBox>(LogForm, "KeepGoingCheckBox")->text(), "Keep going after link failures");
    EXPECT_EQ(control<QPushButton>(LogForm, "WriteFileButton")->text(), "Write to file...");
}

TEST_F(UnattendedLog, KeepGoingIsKeptInTheSettingsForTheNextStart)
{
    control<QCheckBox>(LogForm, "KeepGoingCheckBox")->setChecked(true);
    // The setting is in the file as soon as the box is ticked, before the program ends, so a
    // program that is killed later has it too.
    EXPECT_TRUE(iniText().contains("KeepGoing=1")) << iniText().toStdString();
    endProgram();
    startProgram();
    EXPECT_TRUE(control<QCheckBox>(LogForm, "KeepGoingCheckBox")->isChecked());
    control<QCheckBox>(LogForm, "KeepGoingCheckBox")->setChecked(false);
    endProgram();
    startProgram();
    EXPECT_FALSE(control<QCheckBox>(LogForm, "KeepGoingCheckBox")->isChecked());
    // Switching it off is written as 0; the key is not just removed.
    EXPECT_TRUE(iniText().contains("KeepGoing=0"));
}

TEST_F(UnattendedLog, TheFileWrittenToIsKeptAndAppendedToAfterARestartUntilWritingIsStopped)
{
    const auto status = [] { return control<QLabel>(LogForm, "StatusLabel")->text(); };
    const auto stopWriting = [] { return control<QPushButton>(LogForm, "StopWritingButton"); };
    EXPECT_EQ(stopWriting()->text(), "Stop writing");
    EXPECT_FALSE(stopWriting()->isEnabled()) << "no file chosen";
    logIn();
    const QString file = dir.filePath("kept.txt");
    startRun(false, file);
    tick();
    tick();
    const QByteArray firstRun = readFile(file);
    ASSERT_EQ(firstRun, (lines().join('\n') + '\n').toLatin1());
    LogForm->close();
    EXPECT_TRUE(iniText().contains(("WriteFile=" + file).toUtf8())) << iniText().toStdString();

    endProgram();
    startProgram();
    EXPECT_EQ(status().toStdString(), ("writing to " + file).toStdString());
    EXPECT_TRUE(stopWriting()->isEnabled());
    logIn();
    // No file is passed: the one kept in the settings has to be enough.
    startRun(false);
    tick();
    // The list holds this run's lines only, so the file must be the old bytes followed by the
    // list. A file opened for overwriting would lose firstRun.
    EXPECT_EQ(readFile(file), firstRun + (lines().join('\n') + '\n').toLatin1())
        << "the first run's lines stay, the new ones follow them";

    QTest::mouseClick(stopWriting(), Qt::LeftButton);
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(stopWriting()->isEnabled());
    // Taken after the click and compared after one more tick of the same run, which still adds a
    // line to the list but must add none to the file.
    const QByteArray stopped = readFile(file);
    tick();
    EXPECT_EQ(readFile(file), stopped);
    LogForm->close();
    endProgram();
    startProgram();
    EXPECT_EQ(status(), "");
    EXPECT_FALSE(stopWriting()->isEnabled());
}

TEST_F(UnattendedLog, AKeptFileThatIsGoneOrCannotBeWrittenAtStartIsSaidAndNotMadeAgain)
{
    const QString gone = dir.filePath("moved-away.txt");
    const QString folder = dir.filePath("a-folder");
    ASSERT_TRUE(QDir(dir.path()).mkdir("a-folder"));
    const struct
    {
        // Each path fails in its own way: one names nothing, the other a directory, which the
        // system refuses to open for writing with EISDIR.
        QString path;
        QString why;
    } cases[] = {
        { gone, "the file is no longer there." },
        { folder, QString::fromLocal8Bit(std::strerror(EISDIR)) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // The program started by SetUp() or by the round before ends first, so nothing it saves
        // can replace the settings written here, and the next start reads them.
        endProgram();
        writeIni("[LogForm]\nWriteFile=" + c.path.toUtf8() + "\n");
        startProgram();
        EXPECT_EQ(control<QLabel>(LogForm, "StatusLabel")->text().toStdString(),
            ("Writing \"" + c.path + "\" stopped: " + c.why).toStdString());
        // Writing has stopped, but the file is still the chosen one, so the button stays enabled
        // as the way to give it up.
        EXPECT_TRUE(control<QPushButton>(LogForm, "StopWritingButton")->isEnabled());
        logIn();
        startRun(false);
        tick();
        EXPECT_EQ(lines().size(), 1) << "the run goes on";
        LogForm->close();
    }
    // Looked at after both rounds, so neither the start nor the run that followed it has made the
    // missing file.
    EXPECT_FALSE(QFile::exists(gone));
}

TEST_F(UnattendedLog, TheStatusSaysWhetherTheRunGoesOnTriesAgainOrStopped)
{
    logIn();
    startRun(true);
    const auto status = [] { return control<QLabel>(LogForm, "StatusLabel")->text(); };
    tick();
    EXPECT_EQ(status(), "No gaps; running");
    sim->restartFor(150);
    // Without this wait the tick could still reach the simulator before it goes down, and there
    // would be no gap to report.
    ASSERT_TRUE(within([this] { return sim->down(); }));
    tick();
    EXPECT_TRUE(status().contains(QRegularExpression("^Gaps: 1, the last at [0-9:]{8}; trying "
                                                     "again since [0-9:]{8}$")))
        << status().toStdString();
    ASSERT_TRUE(within([this] { return sim->restarts() == 1; }));
    tick();
    EXPECT_TRUE(status().endsWith("; running"))
        << "readings come in again: " << status().toStdString();
    // The click alone changes the status. The run itself ends at the tick after it, which must
    // leave the text as it is.
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    EXPECT_TRUE(status().endsWith("; stopped")) << status().toStdString();
    tick();
    EXPECT_TRUE(status().endsWith("; stopped")) << status().toStdString();
    LogForm->close();
}

TEST_F(UnattendedLog, EveryReadingAroundFiveRestartsIsLoggedOnceWithOneGapLinePerRestart)
{
    logIn();
    const QString file = dir.filePath("overnight.txt");
    startRun(true, file);
    int restarts = 0;
    // Six rounds of four readings with a restart after each of the first five. The first gap takes
    // points 5 and 6, the reading after it is 7, the next round reads 8 to 11 and the second gap
    // takes 12 and 13.
    for (int round = 0; round <= 5; ++round) {
        for (int i = 0; i < 4; ++i)
            tick();
        if (round == 5)
            break;
        sim->restartFor(150);
        ASSERT_TRUE(within([this] { return sim->down(); }));
        // Two tries while it is down: both in the same gap, each waiting twice as long.
        tick();
        EXPECT_EQ(LogForm->tickTimer().interval(), 500u);
        tick();
        EXPECT_EQ(LogForm->tickTimer().interval(), 1000u);
        ASSERT_TRUE(within([this, &restarts] { return sim->restarts() == restarts + 1; }));
        ++restarts;
        // It came back without the login: the window logs in again and reads.
        tick();
        // One good reading drops the back-off at once: from 1000 ms back to the 100 ms that were
        // asked for.
        EXPECT_EQ(LogForm->tickTimer().interval(), 100u);
    }
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    tick();

    const QStringList list = lines();
    static const QRegularExpression reading(QStringLiteral("^(\\d+)\\t[0-9.]+\\tX "));
    // Each gap here covers two points, so the pattern asks for a range. A gap of a single point
    // would be reported below as a fault.
    static const QRegularExpression gap(QStringLiteral("^# gap\\tpoints (\\d+)-(\\d+)\\t"));
    QList<int> points;
    int gaps = 0;
    for (const QString& line : list) {
        if (const auto m = reading.match(line); m.hasMatch()) {
            points << m.captured(1).toInt();
        } else if (const auto g = gap.match(line); g.hasMatch()) {
            ++gaps;
            for (int p = g.captured(1).toInt(); p <= g.captured(2).toInt(); ++p)
                points << p;
        } else {
            ADD_FAILURE() << "neither a reading nor a gap: " << line.toStdString();
        }
    }
    EXPECT_EQ(gaps, 5);
    // 24 readings from the rounds, 5 from the tick after each restart and 5 gap lines make 34. The
    // tick after Stop adds none. With the 10 points inside the gaps the point numbers run to 39.
    EXPECT_EQ(list.size(), 6 * 4 + 5 * 1 + 5);
    // Every point number once, in order, the gaps' included.
    QList<int> expected;
    for (int p = 1; p <= points.size(); ++p)
        expected << p;
    EXPECT_EQ(points, expected);
    EXPECT_EQ(points.size(), LogForm->pointCount());

    // The file holds every line whole, as the list shows them.
    EXPECT_EQ(readFile(file), (list.join('\n') + '\n').toLatin1());
    EXPECT_TRUE(control<QLabel>(LogForm, "StatusLabel")->text().startsWith("Gaps: 5, the last at "))
        << control<QLabel>(LogForm, "StatusLabel")->text().toStdString();
    LogForm->close();
}

TEST_F(UnattendedLog, AFullDiskStopsWritingUntilSpaceIsBackAndThenTheFileCatchesUpWithTheList)
{
    logIn();
    const QString file = dir.filePath("full-disk.txt");
    startRun(true, file);
    for (int i = 0; i < 3; ++i)
        tick();
    const QByteArray before = readFile(file);
    ASSERT_EQ(before, (lines().join('\n') + '\n').toLatin1());
    {
        // Room for part of one more line only.
        FileSizeLimit full(static_cast<rlim_t>(before.size() + 20));
        tick();
        tick();
        EXPECT_EQ(readFile(file), before) << "no cut line";
        EXPECT_EQ(lines().size(), 5) << "the list keeps every line";
        EXPECT_EQ(control<QLabel>(LogForm, "StatusLabel")->text().toStdString(),
            "No gaps; running; Writing stopped: File too large");
    }
    // The limit ended with the block above. This one tick has to write three lines: the two held
    // back and its own.
    tick();
    EXPECT_EQ(lines().size(), 6);
    EXPECT_EQ(readFile(file), (lines().join('\n') + '\n').toLatin1());
    EXPECT_EQ(control<QLabel>(LogForm, "StatusLabel")->text().toStdString(),
        "No gaps; running; writing to " + file.toStdString());
    LogForm->close();
}

TEST_F(UnattendedLog, AFileDeletedDuringTheRunEndsWritingInsteadOfBeingTriedAgain)
{
    logIn();
    const QString file = dir.filePath("deleted.txt");
    startRun(false, file);
    tick();
    // On Unix a write to a file that is still open succeeds even after its name is removed, so no
    // write error would tell. The second tick below shows that the file is not made again under
    // the old name.
    ASSERT_TRUE(QFile::remove(file));
    tick();
    tick();
    EXPECT_EQ(control<QLabel>(LogForm, "StatusLabel")->text().toStdString(),
        "Writing \"" + file.toStdString() + "\" stopped: the file was deleted.");
    EXPECT_FALSE(QFile::exists(file));
    EXPECT_EQ(lines().size(), 3);
    LogForm->close();
}

TEST_F(UnattendedLog, StartDuringAGapWritesTheGapsLineAndTheNewRunKeepsItsOwnInterval)
{
    logIn();
    const QString file = dir.filePath("restarted.txt");
    startRun(true, file);
    tick();
    const quint16 port = Program->link().port();
    Program->link().setTarget(Program->link().address(), unusedLoopbackPort());
    for (int i = 0; i < 3; ++i)
        tick();
    // Three failures: 500, 1000, then 2000 ms. The last is what a new run would take over if Start
    // did not set the interval anew.
    ASSERT_EQ(LogForm->tickTimer().interval(), 2000u);
    // Stop, then Start before the tick that would end the run.
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    // Start comes while the gap is still open and its line unwritten. The line must go to the file
    // before the list is cleared, or points 2 to 4 would vanish from it without a word.
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    EXPECT_EQ(control<QPushButton>(LogForm, "Button1")->text(), "Stop");
    EXPECT_EQ(LogForm->tickTimer().interval(), 100u);
    EXPECT_EQ(lines(), QStringList());
    const QList<QByteArray> written = readFile(file).split('\n');
    // Two lines and the empty piece after the last line break.
    ASSERT_EQ(written.size(), 3) << readFile(file).constData();
    EXPECT_TRUE(written[0].startsWith("1\t"));
    EXPECT_TRUE(written[1].startsWith("# gap\tpoints 2-4\tfrom ")) << written[1].constData();

    Program->link().setTarget(Program->link().address(), port);
    tick();
    ASSERT_EQ(lines().size(), 1);
    EXPECT_TRUE(lines()[0].startsWith("1\t"));
    EXPECT_EQ(LogForm->tickTimer().interval(), 100u);
    LogForm->close();
}

TEST_F(UnattendedLog, AGapBreaksEveryPlottedSeriesIntoARunBeforeAndARunAfterIt)
{
    logIn();
    startRun(true);
    tick();
    tick();
    const quint16 port = Program->link().port();
    Program->link().setTarget(Program->link().address(), unusedLoopbackPort());
    tick();
    tick();
    Program->link().setTarget(Program->link().address(), port);
    tick();
    tick();
    const QStringList list = lines();
    // Readings 1 and 2, one line for the missed points 3 and 4, readings 5 and 6: the gap is at
    // index 2.
    ASSERT_EQ(list.size(), 5);
    EXPECT_TRUE(isGapLine(list[2])) << list[2].toStdString();

    QTest::mouseClick(control<QPushButton>(LogForm, "PlotButton"), Qt::LeftButton);
    TLogPlotForm* plot = LogForm->plotForm();
    ASSERT_TRUE(plot);
    ASSERT_FALSE(plot->lines().empty());
    for (const std::vector<QLineSeries*>& runs : plot->lines()) {
        ASSERT_EQ(runs.size(), 2u) << "one line before the gap, one after it";
        const QString name = runs[0]->name();
        ASSERT_EQ(runs[0]->count(), 2) << name.toStdString();
        ASSERT_EQ(runs[1]->count(), 2) << name.toStdString();
        // The run's clock goes on through the gap, so the second line starts to the right of where
        // the first one ends.
        EXPECT_LT(runs[0]->at(1).x(), runs[1]->at(0).x()) << name.toStdString();
    }
    plot->close();
    LogForm->close();
}

// The parameter says whether the plot window is open while the gaps come, and so has to add lines
// to a chart already drawn, or is opened afterwards and draws them all in one go.
class PlotOpened : public UnattendedLog, public ::testing::WithParamInterface<bool>
{
};

TEST_P(PlotOpened, EachPlottedSeriesKeepsItsOwnColourThroughManyGaps)
{
    const bool openedFirst = GetParam();
    logIn();
    startRun(true);
    if (openedFirst)
        QTest::mouseClick(control<QPushButton>(LogForm, "PlotButton"), Qt::LeftButton);
    const quint16 port = Program->link().port();
    // Each round gives one reading and one missed point. With the reading after the loop that
    // makes five runs of one point for each series, four gaps between them.
    for (int gap = 0; gap < 4; ++gap) {
        tick();
        Program->link().setTarget(Program->link().address(), unusedLoopbackPort());
        tick();
        Program->link().setTarget(Program->link().address(), port);
    }
    tick();
    if (!openedFirst)
        QTest::mouseClick(control<QPushButton>(LogForm, "PlotButton"), Qt::LeftButton);
    TLogPlotForm* plot = LogForm->plotForm();
    ASSERT_TRUE(plot);
    ASSERT_EQ(plot->lines().size(), 4u) << "X, Y, R and Phi";
    QSet<QRgb> colours;
    for (const std::vector<QLineSeries*>& runs : plot->lines()) {
        ASSERT_EQ(runs.size(), 5u);
        // Each run is a QLineSeries of its own, and a chart's theme gives every series it adds the
        // next colour. Left to that, the 20 lines would not share colours by field.
        for (const QLineSeries* run : runs)
            EXPECT_EQ(run->color(), runs.front()->color()) << runs.front()->name().toStdString();
        colours << runs.front()->color().rgb();
        for (QLegendMarker* marker : plot->chart()->legend()->markers(runs.front()))
            EXPECT_EQ(marker->brush().color().rgb(), runs.front()->color().rgb());
    }
    EXPECT_EQ(colours.size(), 4) << "one colour per series";
    // The simulator's fields carry no unit: X, Y and R (near 1e-3) share an axis, Phi (near
    // 45) has one of its own, so neither lies flat.
    EXPECT_EQ(plot->axisY(0), plot->axisY(1));
    EXPECT_EQ(plot->axisY(0), plot->axisY(2));
    EXPECT_NE(plot->axisY(0), plot->axisY(3));
    EXPECT_TRUE(plot->axisY(3)->isVisible());
    plot->close();
    LogForm->close();
}

INSTANTIATE_TEST_SUITE_P(BeforeOrAfterTheGaps, PlotOpened, ::testing::Bool(),
    [](const ::testing::TestParamInfo<bool>& info) {
        return info.param ? "OpenedBefore" : "OpenedAfter";
    });

TEST_F(UnattendedLog, DroppedConnectionsCostGapsButNoAnsweredReading)
{
    logIn();
    startRun(true);
    sim->setFault(*SimFault::parse("drop:20"));
    // Each tick uses up one point number, read or missed, which is why the two counts must add up
    // to 120 whatever the fault hits.
    for (int i = 0; i < 120; ++i)
        tick();
    sim->setFault(SimFault {});
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    // The tick after Stop ends the run and writes the line of a gap still open; without it the
    // last missed points would not be counted.
    tick();

    int readings = 0;
    int gapPoints = 0;
    // The second number is optional: a gap of one point is written as "points 7", a longer one as
    // "points 7-9", which counts 9 - 7 + 1 = 3.
    static const QRegularExpression gap(QStringLiteral("^# gap\\tpoints (\\d+)(?:-(\\d+))?\\t"));
    for (const QString& line : lines()) {
        if (const auto g = gap.match(line); g.hasMatch()) {
            const int first = g.captured(1).toInt();
            const int last = g.captured(2).isEmpty() ? first : g.captured(2).toInt();
            gapPoints += last - first + 1;
        } else {
            EXPECT_TRUE(line.contains("X ")) << line.toStdString();
            ++readings;
        }
    }
    EXPECT_GT(gapPoints, 0);
    // The simulator's log is the independent witness: a reading it answered in full but the list
    // lacks, or one listed twice, makes the numbers differ.
    EXPECT_EQ(readings, answeredReadings());
    EXPECT_EQ(readings + gapPoints, 120);
    LogForm->close();
}

TEST_F(UnattendedLog, WithoutAStoredPasswordARefusalIsAGapNotAReading)
{
    // Logged in, but no password was kept for this address and user.
    Program->link().setTarget("127.0.0.1", Program->link().port());
    // The global function logs the link in without the login window, so the window has no chance
    // to keep the password.
    ASSERT_EQ(
        ::logIn(Program->link(), "User", QString::fromLatin1(Password)), LoginAnswer::Accepted);
    startRun(true);
    tick();
    sim->setFault(*SimFault::parse("lost-login"));
    tick();
    tick();
    sim->setFault(*SimFault::parse("none"));
    const QStringList list = lines();
    // A gap still open is not in the list yet. Its line comes with the next reading or, as below,
    // when the run is stopped.
    ASSERT_EQ(list.size(), 1);
    EXPECT_FALSE(list.join('\n').contains("no_authentication"));
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    tick();
    ASSERT_EQ(lines().size(), 2);
    EXPECT_TRUE(isGapLine(lines()[1])) << lines()[1].toStdString();
    LogForm->close();
}

TEST_F(UnattendedLog, ARefusedLoginEndsTheRunAndThePasswordIsNotSentAgain)
{
    // An instrument that takes the first login, gives two readings, then refuses everything.
    std::atomic<int> logins { 0 };
    std::atomic<int> readings { 0 };
    fake.setDefaultAnswer({ FakeInstrument::respond([&](const QByteArray& request) {
        const QByteArray target = FakeInstrument::targetOf(request);
        // The && counts login requests only. The second one is counted too, fails the comparison
        // and falls through to the refusal at the end; the readings below are counted the same
        // way.
        if (target.startsWith("/cgi-bin/login.cgi") && ++logins == 1)
            return httpOk("OK");
        if (target == "/data/lia.dat" && ++readings <= 2)
            return httpOk("X 1.0E-3\r\nY 2.0E-3\r\n", "text/plain");
        return httpOk("<html>no_authentication</html>");
    }) });
    // The port is set first because logIn() types in only the address.
    Program->link().setTarget(Program->link().address(), fake.port());
    logIn();
    startRun(true);
    ModalAnswer boxes;
    // Two ticks read. The third is refused, logs in again, is refused again and ends the run as a
    // gap of point 3. The other five must send no password and raise no further box.
    for (int i = 0; i < 8; ++i)
        tick();

    EXPECT_EQ(logins, 2) << "the password went once more, and was refused";
    EXPECT_EQ(boxes.texts(), QStringList { "Login failed!\r\nUser or password might be wrong." });
    EXPECT_FALSE(LogForm->tickTimer().enabled());
    EXPECT_EQ(control<QPushButton>(LogForm, "Button1")->text(), "Start");
    const QStringList list = lines();
    ASSERT_EQ(list.size(), 3);
    EXPECT_TRUE(list[2].startsWith("# gap\tpoints 3\t")) << list[2].toStdString();
    EXPECT_TRUE(control<QLabel>(LogForm, "StatusLabel")->text().endsWith("; login refused"))
        << control<QLabel>(LogForm, "StatusLabel")->text().toStdString();
    LogForm->close();
}

TEST_F(UnattendedLog, WithKeepGoingOffAFailureRaisesTheBoxAndARefusalIsLoggedAsBefore)
{
    logIn();
    const QString file = dir.filePath("as-before.txt");
    startRun(false, file);
    tick();
    const quint16 port = Program->link().port();
    Program->link().setTarget(Program->link().address(), unusedLoopbackPort());
    {
        ModalAnswer answer;
        tick();
        // The failed point raises a box and leaves no line in the list, but it uses up its number:
        // the next entry is point 3.
        EXPECT_EQ(answer.count(), 1);
    }
    Program->link().setTarget(Program->link().address(), port);
    sim->setFault(*SimFault::parse("lost-login"));
    tick();
    const QStringList list = lines();
    ASSERT_EQ(list.size(), 2);
    EXPECT_TRUE(list[0].startsWith("1\t"));
    EXPECT_TRUE(list[1].startsWith("3\t"));
    EXPECT_TRUE(list[1].contains("no_authentication"));
    EXPECT_EQ(control<QLabel>(LogForm, "StatusLabel")->text(), "writing to " + file);
    EXPECT_EQ(readFile(file), (list.join('\n') + '\n').toLatin1());
    LogForm->close();
}

TEST_F(UnattendedLog, WriteToFileOnAPipeThatNoProgramReadsSaysSoAtOnce)
{
    const QString pipe = dir.filePath("pipe.txt");
    const QByteArray native = QFile::encodeName(pipe);
    ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
    LateReader late(native);
    control<QAction>(MainForm, "LogData1")->trigger();
    ModalAnswer answer;
    saveDialogs.answer = [pipe](TSaveDialog&) { return std::optional<QString>(pipe); };
    QTest::mouseClick(control<QPushButton>(LogForm, "WriteFileButton"), Qt::LeftButton);
    // If the click had waited for a reader, the late one would have come in to release it, and
    // this flag would be set. The error texts alone would not show the wait.
    EXPECT_FALSE(late.cameIn()) << "the window waited for a program to read the pipe";
    const QString why = "no program is reading the pipe.";
    EXPECT_EQ(answer.texts().join('|').toStdString(),
        ("Could not write \"" + pipe + "\": " + why).toStdString());
    EXPECT_EQ(control<QLabel>(LogForm, "StatusLabel")->text().toStdString(),
        ("Writing \"" + pipe + "\" stopped: " + why).toStdString());
    LogForm->close();
}

TEST_F(UnattendedLog, APipeGetsEveryLineUntilItsReaderQuitsAndTheRunGoesOn)
{
    // Writing to a pipe whose reader is gone raises SIGPIPE, which by default ends the process,
    // here the test itself. Ignored, the write fails with EPIPE instead.
    const WriteSignalsIgnored asTheProgram;
    const QString pipe = dir.filePath("pipe.txt");
    const QByteArray native = QFile::encodeName(pipe);
    ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
    // Opened before the run so that the window finds a reader. O_NONBLOCK lets this open return
    // without a writer and keeps the read below from hanging if nothing was written.
    const int reader = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    logIn();
    startRun(false, pipe);
    tick();
    tick();
    char buffer[4096];
    const ssize_t got = ::read(reader, buffer, sizeof buffer);
    // A failed read returns -1, and a QByteArray given a negative size looks for a terminating
    // zero in the buffer, which was never filled. Zero makes it an empty text that simply fails
    // the comparison.
    EXPECT_EQ(QByteArray(buffer, std::max<ssize_t>(got, 0)).toStdString(),
        (lines().join('\n') + '\n').toStdString());
    EXPECT_EQ(control<QLabel>(LogForm, "StatusLabel")->text().toStdString(),
        ("writing to " + pipe).toStdString());
    ::close(reader);
    {
        // However the window shows the failure, it shows it and goes on.
        ModalAnswer answer;
        tick();
    }
    EXPECT_EQ(control<QLabel>(LogForm, "StatusLabel")->text().toStdString(),
        ("Writing \"" + pipe + "\" stopped: " + QString::fromLocal8Bit(std::strerror(EPIPE)))
            .toStdString());
    LogForm->close();
}

} // namespace

TEST_F(UnattendedLog, AServersWordThatTheInstrumentIsDownIsAGapNotAReading)
{
    logIn();
    startRun(true);
    tick();
    const quint16 simPort = Program->link().port();
    // A server in front of the instrument, which cannot reach it.
    FakeInstrument server;
    // To the link this is a complete answer, with no broken connection to notice. Only its status
    // and headers tell it from a reading, and its body must not end up in the list.
    server.setDefaultAnswer({ FakeInstrument::send(
        "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
        "X-Ostreld-Down: since 2027-01-02T03:04:05.000+00:00\r\n\r\n"
        "The instrument behind this server is down since 2027-01-02T03:04:05.000+00:00\r\n") });
    Program->link().setTarget("127.0.0.1", server.port());
    tick();
    tick();
    Program->link().setTarget("127.0.0.1", simPort);
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    tick();
    const QStringList list = lines();
    // The reading, and one line for both missed points, written by the tick after Stop.
    ASSERT_EQ(list.size(), 2) << list.join('\n').toStdString();
    EXPECT_TRUE(list[0].contains("X ")) << list[0].toStdString();
    EXPECT_TRUE(isGapLine(list[1])) << list[1].toStdString();
    EXPECT_FALSE(list.join('\n').contains("instrument behind this server"));
    LogForm->close();
}
