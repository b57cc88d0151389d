// The whole program left logging, for a test that kills it: it logs in through the login
// window, then runs the logging window at a 50 ms interval with "Keep going after link
// failures" on and "Write to file..." set to the file named by its one argument, against a
// simulated instrument in this process that restarts every 400 ms for 250 ms (forgetting the
// login each time). Prints "logging" once the run has begun and goes on until it is killed;
// a run that is never killed ends with status 3 after 30 s. Start it in a fresh folder: a
// settings file left by an earlier run names that run's port, which the login would use.
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/Program.h"
#include "app/Startup.h"
#include "data/Log.h"
#include "gui/Action.h"
#include "gui/Application.h"
#include "gui/SaveDialog.h"
#include "sim/SimServer.h"
#include "support/Controls.h"
#include "support/Windows.h"

#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {

const QByteArray Password = "killed & restarted";
constexpr int GiveUpMs = 30000;

} // namespace

int main(int argc, char** argv)
{
    OstrelApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: logging_program FILE\n");
        return 2;
    }
    const QString file = args[1];

    SimServerConfig config;
    config.password = Password;
    config.busyMs = 0;
    config.restartEveryMs = 400;
    config.restartDownMs = 250;
    SimServer sim(std::move(config));
    const quint16 simPort = sim.start("127.0.0.1", 0);
    SaveDialogAnswerer saveDialogs;

    // Once the event loop runs: log in as a user would, then start the run.
    QTimer script;
    script.setInterval(20);
    QObject::connect(&script, &QTimer::timeout, [&] {
        if (QThread::currentThread()->loopLevel() != 1 || !AuthForm || !LogForm)
            return;
        control<QLineEdit>(AuthForm, "UserEdit")->setText(QStringLiteral("User"));
        control<QLineEdit>(AuthForm, "PwdEdit")->setText(QString::fromLatin1(Password));
        control<QLineEdit>(AuthForm, "IPEdit")->setText(QStringLiteral("127.0.0.1"));
        control<QPushButton>(AuthForm, "ConnectButton")->click();
        // Down for a restart: try again on the next round.
        if (control<QPushButton>(AuthForm, "ConnectButton")->text() != QLatin1String("Stop"))
            return;
        script.stop();
        control<QAction>(MainForm, "LogData1")->trigger();
        control<QLineEdit>(LogForm, "Edit1")->setText(QStringLiteral("0.05"));
        QTest::keyClick(control<QLineEdit>(LogForm, "Edit1"), Qt::Key_Return);
        control<QLineEdit>(LogForm, "Edit2")->setText(QStringLiteral("1000000"));
        QTest::keyClick(control<QLineEdit>(LogForm, "Edit2"), Qt::Key_Return);
        control<QCheckBox>(LogForm, "KeepGoingCheckBox")->setChecked(true);
        saveDialogs.answer = [file](TSaveDialog&) { return std::optional<QString>(file); };
        control<QPushButton>(LogForm, "WriteFileButton")->click();
        control<QPushButton>(LogForm, "Button1")->click();
        std::printf("logging\n");
        std::fflush(stdout);
    });
    script.start();
    QTimer::singleShot(GiveUpMs, [] { QCoreApplication::exit(3); });
    return RunProgram({ .instrumentPort = simPort, .saveDialogs = &saveDialogs });
}
