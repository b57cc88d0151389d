// Soak: the whole program, offscreen, refreshing the screen picture on its auto refresh
// timer against ostrel-sim for ten minutes. Reports the resident memory after one minute
// and at the end; the growth between them should stay under 1 MB.
//
// OSTREL_SOAK_SECONDS shortens the run (default 600); OSTREL_SIM names the simulator
// (default: ../sim/ostrel-sim beside this program's folder).
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/Program.h"
#include "app/Startup.h"
#include "link/ClientSocket.h"
#include "support/Controls.h"
#include "support/NoKeyring.h"
#include "support/SimListening.h"
#include "support/Windows.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <cstdlib>

namespace {

// VmRSS of this process in kB.
long residentKb()
{
    // Linux publishes a process's own figures here as text, one field per line.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // For a line such as "VmRSS:   51200 kB", mid(6) drops the label, trimmed() the padding, and
    // the first space-separated part gives 51200.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

// Waits in a nested event loop, not a sleep, so the refresh timer, the sockets and the simulator's
// output are still served meanwhile.
void runFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

void SoakScreenAutoRefresh(benchmark::State& state)
{
    const int seconds = qEnvironmentVariableIsSet("OSTREL_SOAK_SECONDS")
        ? qEnvironmentVariableIntValue("OSTREL_SOAK_SECONDS")
        : 600;
    const QString simPath = qEnvironmentVariableIsSet("OSTREL_SIM")
        ? qEnvironmentVariable("OSTREL_SIM")
        : QCoreApplication::applicationDirPath() + QStringLiteral("/../sim/ostrel-sim");

    // Holds the password file and serves as working folder. Being declared before the process
    // object, it is deleted after it.
    QTemporaryDir work;
    const QByteArray password = "soak-" + QByteArray::number(QCoreApplication::applicationPid());
    QFile pwFile(work.filePath(QStringLiteral("pw")));
    if (!pwFile.open(QIODevice::WriteOnly) || pwFile.write(password + '\n') < 0) {
        state.SkipWithError("cannot write the password file");
        return;
    }
    // Closing flushes the buffered password to disk before the simulator is started with this
    // file's name.
    pwFile.close();
    pwFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    // The simulator's request log counts the pictures fetched.
    QProcess sim;
    qint64 pictures = 0;
    quint16 port = 0;
    QByteArray pending;
    // Output arrives in chunks that may end mid-line, so the unfinished tail stays in pending
    // until its newline comes. This handler finds the port during start-up and counts pictures
    // later.
    QObject::connect(&sim, &QProcess::readyReadStandardOutput, [&] {
        pending += sim.readAllStandardOutput();
        qsizetype end;
        while ((end = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(end);
            pending.remove(0, end + 1);
            // The newline cut off by left(end) is put back for listeningPort. A nonzero result is
            // taken as the port, and such a line is not counted as a picture.
            if (const quint16 announced = listeningPort(line + '\n'))
                port = announced;
            else if (line.contains(" /screen.jpg 200 "))
                ++pictures;
        }
    });
    sim.start(simPath,
        { QStringLiteral("--address"), QStringLiteral("127.0.0.1"), QStringLiteral("--port"),
            QStringLiteral("0"), QStringLiteral("--busy-ms"), QStringLiteral("0"),
            QStringLiteral("--password-file"), pwFile.fileName() });
    if (!sim.waitForStarted()) {
        state.SkipWithError("cannot start ostrel-sim (set OSTREL_SIM)");
        return;
    }
    // No event loop runs yet, but waitForReadyRead emits the signal itself, so the handler above
    // can set port. The state test ends the loop if the simulator exits early.
    while (port == 0 && sim.state() == QProcess::Running)
        sim.waitForReadyRead(1000);
    if (port == 0) {
        state.SkipWithError("ostrel-sim did not listen");
        return;
    }

    // The settings file below has a relative name, so the folder must change before it is written
    // and before the windows are created.
    const QString oldDir = QDir::currentPath();
    QDir::setCurrent(work.path());
    {
        // The enclosing block destroys the file object, which flushes and closes it before
        // CreateWindows runs.
        QFile ini(QStringLiteral("Ostrel.ini"));
        if (ini.open(QIODevice::WriteOnly))
            ini.write(
                "[GUI]\r\nAutoRefresh=Screen\r\nRefreshRate=100\r\n[Ostrel]\r\nIP=127.0.0.1\r\n");
    }

    // A message box would stop the run: note it and close it.
    int boxes = 0;
    // A modal box spins its own event loop, in which this timer still fires, so a box can be
    // closed even while the code that opened it is blocked.
    QTimer boxWatch;
    QObject::connect(&boxWatch, &QTimer::timeout, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            ++boxes;
            box->reject();
        }
    });
    boxWatch.start(50);

    long afterOneMinute = 0;
    long atEnd = 0;
    for (auto _ : state) {
        CreateWindows({ .instrumentPort = port, .saveDialogs = nullptr });
        control<QLineEdit>(AuthForm, "PwdEdit")->setText(QString::fromLatin1(password));
        control<QPushButton>(AuthForm, "ConnectButton")->click();
        // With 600 seconds the waits are 60 and 540. With 20 they are 20 and 0, so both readings
        // come almost together and the growth says little.
        const int first = std::min(seconds, 60);
        runFor(first * 1000);
        afterOneMinute = residentKb();
        const qint64 picturesAtOneMinute = pictures;
        runFor((seconds - first) * 1000);
        // Read before DestroyWindows, so both memory figures are taken with the windows alive.
        atEnd = residentKb();
        state.counters["pictures_after_1min"] = static_cast<double>(picturesAtOneMinute);
        DestroyWindows();
    }
    boxWatch.stop();
    // Leaves the temporary folder before its destructor removes it.
    QDir::setCurrent(oldDir);
    sim.terminate();
    sim.waitForFinished();

    state.counters["rss_kB_after_1min"] = static_cast<double>(afterOneMinute);
    state.counters["rss_kB_at_end"] = static_cast<double>(atEnd);
    state.counters["rss_growth_kB"] = static_cast<double>(atEnd - afterOneMinute);
    state.counters["pictures"] = static_cast<double>(pictures);
    state.counters["message_boxes"] = boxes;
    if (boxes > 0)
        state.SkipWithError("the run showed message boxes (link failures)");
}

} // namespace

// One iteration is one whole soak. Real time is used because the loop mostly waits, which
// processor time would hardly show.
BENCHMARK(SoakScreenAutoRefresh)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv)
{
    // QApplication picks its platform when constructed, so this must come first. A value already
    // set is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The login stores the password: keep it in memory for this run, away from any keyring.
    leaveKeyringOut();
    // Built before the benchmarks run, since they need it for widgets, timers and
    // applicationDirPath. It also removes Qt's own options from argv before the benchmark library
    // parses the rest.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
