// The whole program, from its main sequence to its end, in one scripted run that a test starts
// as a child process and judges by its exit status and output. It runs in the folder it is
// started in, against a fake instrument of its own, with every box held open for a while and
// then answered OK.
//
// The run: start (the folder's Ostrel.ini asks for Screen auto refresh); once the screen
// has been fetched twice, open the speed test window and close it again, then replace
// Ostrel.ini with a folder, so that every later settings write is refused, and choose
// File > Exit.
//
// Prints one line per box ("box: <text>", line breaks as spaces) and then
// "requests after the event loop: <n>"; exits with the program's own status.
#include "app/OstrelMain.h"
#include "app/Program.h"
#include "app/Startup.h"
#include "data/SpeedTest.h"
#include "gui/Application.h"
#include "support/Controls.h"
#include "support/FakeInstrument.h"
#include "support/ModalAnswer.h"
#include "support/TestJpeg.h"
#include "support/Windows.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <cstdio>

namespace {

constexpr int ScreensBeforeExit = 2;
constexpr int BoxHoldMs = 300;
constexpr int GiveUpMs = 30000;

QByteArray answerFor(const QByteArray& request, const QByteArray& jpeg)
{
    const QByteArray target = FakeInstrument::targetOf(request);
    if (target == "/screen.jpg")
        return "HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n" + jpeg;
    return "HTTP/1.0 200 OK\r\n\r\nready";
}

} // namespace

int main(int argc, char** argv)
{
    OstrelApplication app(argc, argv);
    OstrelApplication::setQuitOnLastWindowClosed(false);

    FakeInstrument fake;
    const QByteArray jpeg = makeTestJpeg(640, 468, 90);
    fake.setDefaultAnswer({ FakeInstrument::respond(
        [jpeg](const QByteArray& request) { return answerFor(request, jpeg); }) });

    ModalAnswer boxes({}, BoxHoldMs);
    // The script starts once the event loop runs and the screen has been fetched twice.
    QTimer script;
    script.setInterval(50);
    QObject::connect(&script, &QTimer::timeout, [&] {
        if (QThread::currentThread()->loopLevel() != 1
            || fake.targets().count("/screen.jpg") < ScreensBeforeExit)
            return;
        script.stop();
        control<QAction>(MainForm, "estSpeed1")->trigger();
        if (SpeedTestForm)
            SpeedTestForm->close();
        QFile::remove(QStringLiteral("Ostrel.ini"));
        QDir().mkdir(QStringLiteral("Ostrel.ini"));
        control<QAction>(MainForm, "Exit1")->trigger();
    });
    script.start();
    // A run that never ends fails instead of hanging its test.
    QTimer::singleShot(GiveUpMs, [] { QCoreApplication::exit(3); });
    int requestsAtQuit = -1;
    QObject::connect(
        &app, &QCoreApplication::aboutToQuit, [&] { requestsAtQuit = fake.connectionCount(); });

    const int status = RunProgram({ .instrumentPort = fake.port(), .saveDialogs = nullptr });

    for (const QString& text : boxes.texts())
        std::printf("box: %s\n",
            qPrintable(QString(text).replace(
                QRegularExpression(QStringLiteral("[\r\n]")), QStringLiteral(" "))));
    std::printf("requests after the event loop: %d\n", fake.connectionCount() - requestsAtQuit);
    std::fflush(stdout);
    return status;
}
