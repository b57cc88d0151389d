// The logging window's plot of a run with gaps, for the README's screenshot: the whole program
// logs in through the login window and logs at 100 ms with "Keep going after link failures" on,
// against a simulated instrument in this process that restarts every 2 s for 600 ms (a gap each
// time); after 14 s it opens the plot, saves the plot window's picture to the PNG file named by
// its one argument and ends with status 0. Status 3 when that has not happened within 40 s.
// Start it in a fresh folder: it writes the settings file there.
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/Program.h"
#include "app/Startup.h"
#include "data/Log.h"
#include "data/LogPlot.h"
#include "gui/Application.h"
#include "sim/SimServer.h"
#include "support/Controls.h"
#include "support/Windows.h"

#include <QTest>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {

const QByteArray Password = "plotted & restarted";
constexpr int RunMs = 14000;
constexpr int GiveUpMs = 40000;

} // namespace

int main(int argc, char** argv)
{
    OstrelApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: plot_shot_program FILE.png\n");
        return 2;
    }
    const QString file = args[1];

    SimServerConfig config;
    config.password = Password;
    config.busyMs = 0;
    config.restartEveryMs = 2000;
    config.restartDownMs = 600;
    SimServer sim(std::move(config));
    const quint16 simPort = sim.start("127.0.0.1", 0);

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
        AuthForm->hide();
        control<QAction>(MainForm, "LogData1")->trigger();
        control<QLineEdit>(LogForm, "Edit1")->setText(QStringLiteral("0.1"));
        QTest::keyClick(control<QLineEdit>(LogForm, "Edit1"), Qt::Key_Return);
        control<QLineEdit>(LogForm, "Edit2")->setText(QStringLiteral("1000000"));
        QTest::keyClick(control<QLineEdit>(LogForm, "Edit2"), Qt::Key_Return);
        control<QCheckBox>(LogForm, "KeepGoingCheckBox")->setChecked(true);
        control<QPushButton>(LogForm, "Button1")->click();
        QTimer::singleShot(RunMs, [file] {
            control<QPushButton>(LogForm, "PlotButton")->click();
            // The plot's own layout and paint first.
            QTimer::singleShot(500, [file] {
                const bool saved = LogForm->plotForm()->grab().save(file, "PNG");
                control<QPushButton>(LogForm, "Button1")->click();
                LogForm->close();
                QCoreApplication::exit(saved ? 0 : 1);
            });
        });
    });
    script.start();
    QTimer::singleShot(GiveUpMs, [] { QCoreApplication::exit(3); });
    return RunProgram({ .instrumentPort = simPort, .saveDialogs = nullptr });
}
