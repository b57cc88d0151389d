// Start-up, shutdown and link-failure reporting of the whole program.
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/Program.h"
#include "app/Startup.h"
#include "core/IniFile.h"
#include "core/NoCoreDump.h"
#include "data/Log.h"
#include "gui/EntryBox.h"
#include "support/AppFixture.h"
#include "support/ChildProgram.h"
#include "support/Controls.h"
#include "support/ModalAnswer.h"
#include "support/NoKeyring.h"
#include "support/Windows.h"
#include "views/AutoRefresh.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

using StartupTest = AppTest;

TEST_F(StartupTest, FirstStartWithoutSettingsFileUsesDefaultsAndWritesTheStartUpKeys)
{
    startProgram();
    EXPECT_EQ(MainForm->pos(), QPoint(20, 20));
    EXPECT_EQ(Program->link().address(), QByteArray("127.0.0.1"));
    EXPECT_TRUE(AuthForm->isVisible());
    EXPECT_EQ(MainForm->windowTitle(), QStringLiteral("OstrelRemote"));
    StartupLogin();
    EXPECT_EQ(fake.connectionCount(), 0) << "no login is attempted without AutoLogin";

    TIniFile ini(iniPath());
    EXPECT_EQ(ini.ReadString("GUI", "AutoRefresh", "?"), "Off");
    EXPECT_EQ(ini.ReadString("LogForm", "Intervall", "?"), "1");
    EXPECT_EQ(ini.ReadString("LogForm", "Datapoints", "?"), "64");
    EXPECT_EQ(ini.ReadString("MainForm", "FormTop", "none"), "none");

    MainForm->move(123, 45);
    LogForm->move(300, 310);
    AutoRefreshForm->move(900, 300);
    endProgram();
    EXPECT_EQ(ini.ReadInteger("MainForm", "FormTop", 0), 45);
    EXPECT_EQ(ini.ReadInteger("MainForm", "FormLeft", 0), 123);
    EXPECT_EQ(ini.ReadInteger("LogForm", "FormTop", 0), 310);
    EXPECT_EQ(ini.ReadInteger("LogForm", "FormLeft", 0), 300);
    EXPECT_EQ(ini.ReadInteger("GUI", "AutoRefTop", 0), 300);
    EXPECT_EQ(ini.ReadInteger("GUI", "AutoRefLeft", 0), 900);
}

TEST_F(StartupTest, StoredValuesAreRestored)
{
    writeIni("[MainForm]\r\nFormTop=-5\r\nFormLeft=-50\r\n[Ostrel]\r\nIP=127.0.0.9\r\nUser=\r\n"
             "[GUI]\r\nRefreshRate=0x1F4\r\nRefreshRateChannel=100 ms\r\n");
    startProgram();
    EXPECT_EQ(MainForm->pos(), QPoint(-50, -5));
    EXPECT_EQ(Program->link().address(), QByteArray("127.0.0.9"));
    EXPECT_EQ(control<QLineEdit>(AuthForm, "UserEdit")->text(), QString())
        << "an empty value is not the default";
    EXPECT_EQ(control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")->text(), "500");
    EXPECT_EQ(control<QLineEdit>(AutoRefreshForm, "ChannelTimeEdit")->text(), "200");
}

TEST_F(StartupTest, APortSavedBesideTheAddressIsTheOneTheWindowsUse)
{
    // Saved by ostrel login --port; no window has a control for it. Read as every number of
    // the settings file is; without a value, the instrument's 80.
    for (const auto& [saved, port] :
        std::vector<std::pair<QByteArray, quint16>> { { "8080", 8080 }, { " 8080 ", 8080 },
            { "0x1F90", 8080 }, { "$1F90", 8080 }, { "65535", 65535 }, { "", 80 } }) {
        SCOPED_TRACE(saved.constData());
        instrumentPort = 80;
        ModalAnswer answer;
        writeIni("[Ostrel]\r\nIP=127.0.0.1\r\nPort=" + saved + "\r\n");
        startProgram();
        EXPECT_EQ(Program->link().port(), port);
        EXPECT_EQ(answer.count(), 0);
        endProgram();
    }
}

TEST_F(StartupTest, ASavedPortThatIsNoPortIsShownOnceAndNothingIsSentAnywhere)
{
    // The fake instrument listens where the default port points: before, such a value meant
    // that port, and the automatic login sent the password there.
    for (const QByteArray saved :
        { "24127.0", "-24127", "90000", "0", "65536", "0x10000", "$FFFFFFFF", "http" }) {
        SCOPED_TRACE(saved.constData());
        instrumentPort = fake.port();
        writeIni("[Ostrel]\r\nIP=127.0.0.1\r\nUser=Lab\r\nPort=" + saved
            + "\r\nPassword=secret\r\n[GUI]\r\nAutoLogin=1\r\n");
        ModalAnswer answer;
        startProgram();
        StartupLogin();
        EXPECT_EQ(answer.texts(),
            (QStringList { "Port in " + QDir::toNativeSeparators(iniPath())
                    + " takes a port from 1 to 65535, not \"" + QString::fromLatin1(saved) + "\".",
                "No Server found at this IP Adresse!" }));
        EXPECT_TRUE(AuthForm->isVisible());
        endProgram();
        EXPECT_EQ(fake.connectionCount(), 0);
    }
}

TEST_F(StartupTest, ExitAndClosingTheMainWindowBothEndTheEventLoop)
{
    for (int way = 0; way < 2; ++way) {
        startProgram();
        QTimer::singleShot(0, [way] {
            if (way == 0)
                control<QAction>(MainForm, "Exit1")->trigger();
            else
                MainForm->close();
        });
        // A loop that never ends would hang here; the fallback makes the test fail instead.
        bool fellBack = false;
        QTimer fallback;
        fallback.setSingleShot(true);
        QObject::connect(&fallback, &QTimer::timeout, [&] {
            fellBack = true;
            QApplication::quit();
        });
        fallback.start(5000);
        QApplication::exec();
        EXPECT_FALSE(fellBack) << "way " << way;
        endProgram();
        TIniFile ini(iniPath());
        EXPECT_EQ(ini.ReadInteger("MainForm", "FormTop", -1), 20);
        QFile::remove(iniPath());
    }
}

TEST_F(StartupTest, UnwritableSettingsFileIsReportedAndStartUpAndShutdownGoOn)
{
    // A folder where the file should be: every write is refused, even for root.
    ASSERT_TRUE(QDir(dir.path()).mkdir("Ostrel.ini"));
    {
        ModalAnswer answer;
        startProgram();
        ASSERT_EQ(answer.count(), 1);
        EXPECT_EQ(answer.texts()[0], "Unable to write to " + QDir::toNativeSeparators(iniPath()));
    }
    ASSERT_NE(AuthForm, nullptr) << "start-up went on after the failure";
    EXPECT_EQ(boxColour(*control<QLineEdit>(LogForm, "Edit1")), boxColourValue(BoxColour::Red));
    EXPECT_EQ(boxColour(*control<QLineEdit>(LogForm, "Edit2")), boxColourValue(BoxColour::Red));
    ModalAnswer answer;
    endProgram();
    EXPECT_EQ(answer.count(), 3) << "one message for each window whose position write is refused";
}

TEST_F(StartupTest, ASettingsFileOverOneMiBIsReportedUsedAsMissingAndLeftAsItIs)
{
    // The filler alone is exactly 1 MiB (1048576 bytes), so the lines around it push the file over
    // the limit. FormTop=300 stands before the filler, so reading just the beginning of the file
    // would also be noticed, as a window at 300 instead of 20.
    const QByteArray huge
        = "[MainForm]\r\nFormTop=300\r\n;" + QByteArray(1024 * 1024, 'x') + "\r\n";
    writeIni(huge);
    {
        ModalAnswer answer;
        startProgram();
        ASSERT_EQ(answer.count(), 1);
        EXPECT_EQ(answer.texts()[0],
            "Unable to write to " + QDir::toNativeSeparators(iniPath())
                + ": it is larger than 1 MiB.");
    }
    EXPECT_EQ(MainForm->pos().y(), 20) << "the stored position was read";
    // Answers any box that shutdown opens; how many there are is not checked here.
    ModalAnswer answer;
    endProgram();
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not two texts of
    // over 1 MiB each.
    EXPECT_TRUE(file.readAll() == huge) << "the file was rewritten";
}

TEST_F(StartupTest, StoredChannelsModeAgainstARefusingInstrumentReportsOnceAndStopsTheTimer)
{
    writeIni("[GUI]\r\nAutoRefresh=Channels\r\nRefreshRateChannel=20\r\n");
    answerByTarget({ { "/cgi-bin/refresh.cgi", httpOk("no_authentication") } });
    ModalAnswer answer;
    startProgram();
    EXPECT_TRUE(control<QRadioButton>(AutoRefreshForm, "RadioButton2")->isChecked());
    QTest::qWait(300);
    EXPECT_EQ(answer.texts(), QStringList { "Not logged in!" });
    EXPECT_FALSE(Program->autoRefresh().RefreshTimer.enabled());
    EXPECT_TRUE(control<QRadioButton>(AutoRefreshForm, "RadioButton2")->isChecked())
        << "the mode is kept";
    EXPECT_EQ(TIniFile(iniPath()).ReadString("GUI", "AutoRefresh", ""), "Channels");
}

TEST_F(StartupTest, LinkFailureIsShownOnceAndSwitchesAutoRefreshOff)
{
    startProgram();
    control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")->setText("100000");
    control<QRadioButton>(AutoRefreshForm, "RadioButton1")->setChecked(true);
    ASSERT_TRUE(Program->autoRefresh().RefreshTimer.enabled());
    fake.script({ FakeInstrument::send(httpOk("earlier")) });
    const QByteArray earlier = Program->link().HandleConnection("/cgi-bin/refresh.cgi");
    Program->link().setTarget(Program->link().address(), unusedLoopbackPort());
    ModalAnswer answer;
    control<QAction>(MainForm, "RefreshScreen")->trigger();
    EXPECT_EQ(answer.texts(), QStringList { "Could not co1nnect to Ostrel!" });
    EXPECT_TRUE(control<QRadioButton>(AutoRefreshForm, "RadioButton3")->isChecked());
    EXPECT_FALSE(Program->autoRefresh().RefreshTimer.enabled());
    EXPECT_EQ(Program->link().lastResponse(), earlier);
    EXPECT_EQ(TIniFile(iniPath()).ReadString("GUI", "AutoRefresh", ""), "Off");
    EXPECT_FALSE(Program->link().busy());
}

TEST_F(StartupTest, AutomaticLoginAgainstNothingShowsTheMessageAndTheProgramRunsOn)
{
    writeIni("[GUI]\r\nAutoLogin=2\r\n");
    instrumentPort = unusedLoopbackPort();
    startProgram();
    ModalAnswer answer;
    StartupLogin();
    EXPECT_EQ(answer.texts(), QStringList { "No Server found at this IP Adresse!" });
    EXPECT_TRUE(AuthForm->isVisible());
    EXPECT_EQ(control<QPushButton>(AuthForm, "ConnectButton")->text(), "Connect");
}

TEST_F(StartupTest, ProgramEndsCleanlyWhenPositionWritesAreRefusedDuringScreenAutoRefresh)
{
    // The run: Screen auto refresh every 10 ms, a speed test window opened and closed, then
    // the settings file refused and File > Exit; each refused position write's box stays open
    // for many refresh intervals.
    writeIni("[GUI]\r\nAutoRefresh=Screen\r\nRefreshRate=10\r\n");
    QProcess program;
    program.setWorkingDirectory(dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    // No keyring for the child: nothing of the user's is read or written.
    leaveKeyringOut(environment, dir.path());
    program.setProcessEnvironment(environment);
    program.start(OSTREL_SCRIPTED_PROGRAM, QStringList());
    ASSERT_TRUE(program.waitForFinished(60000)) << "the program did not end";
    const QString output = QString::fromLocal8Bit(program.readAllStandardOutput());
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit)
        << "the program crashed\n"
        << output.toStdString() << program.readAllStandardError().toStdString();
    EXPECT_EQ(program.exitCode(), 0) << output.toStdString();

    const QString refused = "box: Unable to write to " + QDir::toNativeSeparators(iniPath());
    // One box for each window whose position write is refused: logging, auto refresh, main
    // and speed test window, in that order.
    EXPECT_EQ(output.toStdString(),
        (QStringList(4, refused).join('\n') + "\nrequests after the event loop: 0\n").toStdString())
        << "no refresh tick runs once shutdown has begun";
}

namespace {

// The signals of a failed write, SIGPIPE (a reader that quits) and SIGXFSZ (the file size
// limit), as a process holds them: their bits of its SigIgn mask.
quint64 ignoredWriteSignals(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("SigIgn:"))
            return line.mid(7).trimmed().toULongLong(nullptr, 16)
                & ((1ULL << (SIGPIPE - 1)) | (1ULL << (SIGXFSZ - 1)));
    return 0;
}

} // namespace

// The window program started as from a shell, both signals at their defaults: it ignores
// both from its start, so a log's reader that quits or a full file stops the writing with
// its message instead of ending the program. Under a file size limit of nothing in a fresh
// folder, a program that does not would end at its first settings write.
TEST(WindowProgram, IgnoresTheSignalsOfAFailedWriteFromItsStart)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess program;
    program.setWorkingDirectory(dir.path());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    leaveKeyringOut(environment, dir.path());
    program.setProcessEnvironment(environment);
    endWithTest(program, 0);
    program.start(OSTREL_WINDOW_PROGRAM, QStringList());
    ASSERT_TRUE(program.waitForStarted(10000));
    const quint64 both = (1ULL << (SIGPIPE - 1)) | (1ULL << (SIGXFSZ - 1));
    // Until the program shows it ignores both, or has ended; 20 s only guard against a hang.
    for (int i = 0; i < 2000 && ignoredWriteSignals(program.processId()) != both; ++i)
        if (program.waitForFinished(10))
            break;
    ASSERT_EQ(program.state(), QProcess::Running)
        << "the program ended: " << program.readAllStandardError().toStdString();
    EXPECT_EQ(ignoredWriteSignals(program.processId()), both);
    program.kill();
    program.waitForFinished(10000);
}

// The program turns core dumps of itself off first thing; in a child here, so the test
// program itself stays as it was.
TEST(NoCoreDump, TheProgramLeavesNoCoreDumpOfItself)
{
    // fork() hands the dumpable flag on to the child. With 1 confirmed here, a 0 read in the child
    // must come from forbidCoreDumps().
    ASSERT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 1) << "a test program starts dumpable";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit(), which skips exit handlers and static destructors and keeps
    // it from running on into the rest of the test program. Its result travels back as exit code 0
    // or 1.
    if (child == 0) {
        const bool forbidden = forbidCoreDumps();
        ::_exit(forbidden && ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // WEXITSTATUS has a meaning only after a normal exit, so a child killed by a signal must stop
    // the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
