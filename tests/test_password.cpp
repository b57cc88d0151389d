// The password after a login and a restart with automatic login: it is nowhere but in the
// keyring and on the wire to the instrument.
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/Startup.h"
#include "sim/SimServer.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/Files.h"
#include "support/ModalAnswer.h"
#include "support/ThrowawayKeyring.h"
#include "support/Windows.h"

#include <QDir>
#include <QFile>
#include <QTemporaryFile>
#include <QTest>
#include <QUrl>

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

// Sends everything written to file descriptors 1 and 2 into a file while it lives.
class CapturedOutput
{
public:
    explicit CapturedOutput(const QString& path)
    {
        std::fflush(nullptr);
        m_file = ::fopen(QFile::encodeName(path).constData(), "w");
        for (int fd : { 1, 2 }) {
            m_saved[fd - 1] = ::dup(fd);
            ::dup2(::fileno(m_file), fd);
        }
    }
    ~CapturedOutput()
    {
        std::fflush(nullptr);
        for (int fd : { 1, 2 }) {
            ::dup2(m_saved[fd - 1], fd);
            ::close(m_saved[fd - 1]);
        }
        ::fclose(m_file);
    }
    CapturedOutput(const CapturedOutput&) = delete;
    CapturedOutput& operator=(const CapturedOutput&) = delete;

private:
    FILE* m_file = nullptr;
    int m_saved[2] = { -1, -1 };
};

// The environment as it is now: /proc/self/environ keeps only the one the process started with.
QByteArray liveEnvironment()
{
    QByteArray all;
    for (char** variable = environ; *variable; ++variable)
        all += QByteArray(*variable) + '\n';
    return all;
}

// What a process list shows of every process, this one and any it started: command lines and
// the names of processes and their threads.
QByteArray processList()
{
    QByteArray all;
    const QDir proc(QStringLiteral("/proc"));
    for (const QString& pid : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool isNumber = false;
        pid.toInt(&isNumber);
        if (!isNumber)
            continue;
        all += readFile(proc.filePath(pid + QStringLiteral("/cmdline"))) + '\n';
        const QDir tasks(proc.filePath(pid + QStringLiteral("/task")));
        for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            all += readFile(tasks.filePath(task + QStringLiteral("/comm")));
    }
    return all;
}

} // namespace

class PasswordTest : public AppTest
{
};

TEST_F(PasswordTest, PasswordAppearsNowhereAfterALoginAndARestart)
{
    if (ThrowawayKeyring::home().isEmpty())
        GTEST_SKIP() << "needs the throw-away keyring of scripts/with-keyring";
    ThrowawayKeyring keyring;
    ASSERT_TRUE(keyring.ready());

    const QString password
        = QStringLiteral("Canary&pw %1=ö!").arg(QCoreApplication::applicationPid());
    std::mutex logMutex;
    QByteArray simLog;
    SimServerConfig config;
    config.password = password.toUtf8();
    config.busyMs = 0;
    config.log = [&](const QByteArray& line) {
        std::lock_guard lock(logMutex);
        simLog += line + '\n';
    };
    SimServer sim(std::move(config));
    instrumentPort = sim.start("127.0.0.1", 0);

    const QString outputPath = dir.filePath("output.txt");
    QString titles;
    // Taken while the program runs logged in, and again after it has ended.
    QByteArray environment;
    QByteArray processes;
    const auto lookAtTheProcess = [&] {
        environment += liveEnvironment();
        processes += processList();
    };
    {
        CapturedOutput output(outputPath);
        startProgram();
        control<QLineEdit>(AuthForm, "UserEdit")->setText("User");
        control<QLineEdit>(AuthForm, "PwdEdit")->setText(password);
        control<QLineEdit>(AuthForm, "IPEdit")->setText("127.0.0.1");
        control<QCheckBox>(AuthForm, "AutoLoginCheckBox")->setChecked(true);
        {
            ModalAnswer boxes;
            QTest::mouseClick(control<QPushButton>(AuthForm, "ConnectButton"), Qt::LeftButton);
            EXPECT_EQ(boxes.texts(), QStringList());
        }
        EXPECT_EQ(control<QPushButton>(AuthForm, "ConnectButton")->text(), "Stop");
        titles += MainForm->windowTitle() + AuthForm->windowTitle();
        lookAtTheProcess();
        endProgram();

        // Restart: the password comes back from the keyring, and the login runs by itself.
        startProgram();
        EXPECT_EQ(control<QLineEdit>(AuthForm, "PwdEdit")->text(), password);
        {
            ModalAnswer boxes;
            StartupLogin();
            EXPECT_EQ(boxes.texts(), QStringList());
        }
        EXPECT_EQ(control<QPushButton>(AuthForm, "ConnectButton")->text(), "Stop");
        titles += MainForm->windowTitle() + AuthForm->windowTitle();
        lookAtTheProcess();
        endProgram();
    }
    sim.stop();
    lookAtTheProcess();

    const QByteArray sought[]
        = { password.toUtf8(), password.toLatin1(), QUrl::toPercentEncoding(password) };
    const std::pair<const char*, QByteArray> places[] = {
        { "settings file", readFile(iniPath()) },
        { "environment", environment },
        { "process list", processes },
        { "printed output", readFile(outputPath) },
        { "simulator log", simLog },
        { "window titles", titles.toUtf8() },
    };
    for (const auto& [place, bytes] : places)
        for (const QByteArray& form : sought)
            EXPECT_FALSE(bytes.contains(form)) << "the password is in the " << place;
    EXPECT_EQ(simLog.count("password=***"), 2) << simLog.toStdString();
    EXPECT_TRUE(readFile(iniPath()).contains("AutoLogin=1"));
}
