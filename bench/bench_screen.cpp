// The real windows, offscreen, against the simulated instrument (ostrel-sim, started here as a
// child process on 127.0.0.1 with a busy time of 0, logged in through the login window):
//
// - one whole screen refresh, and its parts measured one by one: the key exchange, the poll
//   with its 100 ms pause, the download, the decode and the draw;
// - the same refresh with the full-size window open, taking turns with one with the window
//   closed, and the window's own part: its full decode, smooth scale and paint of a picture;
//   at QT_SCALE_FACTOR=2 the refresh decodes at full size and draws one for one (scripts/bench
//   runs the screen refresh and its screen-mode auto refresh once more so);
// - auto refresh at an interval of 1 ms for 10 s, in screen mode (pictures drawn per second)
//   and in channel mode (channel refreshes per second);
// - the speed test window's figure for 30 pictures, beside one curl process fetching
//   "/screen.jpg" 30 times in a row from the same simulator.
#include "SimProcess.h"
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/Program.h"
#include "app/Startup.h"
#include "core/Clock.h"
#include "data/SpeedTest.h"
#include "gui/Application.h"
#include "link/HttpText.h"
#include "link/PercentEncode.h"
#include "support/Controls.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"
#include "views/AutoRefresh.h"
#include "views/FullScreenView.h"
#include "views/JpegPicture.h"
#include "views/ScreenView.h"

#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <utility>

#include <sys/prctl.h>

namespace {

constexpr int PicturesPerSpeedTest = 30;
constexpr int AutoRefreshLoopMs = 10000;

quint16 simPort = 0;

// Closes every modal box that opens (a box would stop the benchmark for good) and keeps its
// text, so the run can report it instead of a figure.
class ModalGuard
{
public:
    ModalGuard()
    {
        m_timer.setInterval(50);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!box)
                return;
            if (auto* message = qobject_cast<QMessageBox*>(box))
                m_texts << message->text();
            else
                m_texts << box->windowTitle();
            box->reject();
        });
        m_timer.start();
    }
    // Takes the texts seen so far.
    QStringList take() { return std::exchange(m_texts, {}); }

private:
    QTimer m_timer;
    QStringList m_texts;
};
ModalGuard* modalGuard = nullptr;

bool failedOnBox(benchmark::State& state)
{
    const QStringList texts = modalGuard->take();
    if (texts.isEmpty())
        return false;
    state.SkipWithError(
        ("a message box opened: " + texts.join(QStringLiteral(" / "))).toStdString().c_str());
    return true;
}

// Counts the paints of the screen area's widget while it shows the given content.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(ScreenState::Content content)
        : m_content(content)
    {
        control<QWidget>(MainForm, "centralWidget")->installEventFilter(this);
    }
    ~PaintCounter() override
    {
        control<QWidget>(MainForm, "centralWidget")->removeEventFilter(this);
    }
    int count() const { return m_count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && WindowProbe::screenContent(*MainForm) == m_content)
            ++m_count;
        return false;
    }

private:
    ScreenState::Content m_content;
    int m_count = 0;
};

void settle(benchmark::State& state)
{
    // What the event loop does between two ticks is not part of a refresh.
    state.PauseTiming();
    QCoreApplication::processEvents();
    state.ResumeTiming();
}

// ------------------------------------------------------------------ one screen refresh

void WholeScreenRefresh(benchmark::State& state)
{
    PaintCounter pictures(ScreenState::Content::Picture);
    for (auto _ : state) {
        MainForm->ScreenRefreshTimerEvent();
        settle(state);
    }
    if (failedOnBox(state))
        return;
    if (pictures.count() < state.iterations())
        state.SkipWithError("a refresh drew no picture");
}

// CPU time of this process, all its threads, in seconds.
double processCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct RefreshTime
{
    double seconds = 0;
    double cpuSeconds = 0;
};

RefreshTime timedScreenRefresh()
{
    QElapsedTimer clock;
    const double cpuStart = processCpuSeconds();
    clock.start();
    MainForm->ScreenRefreshTimerEvent();
    const RefreshTime time { static_cast<double>(clock.nsecsElapsed()) / 1e9,
        processCpuSeconds() - cpuStart };
    QCoreApplication::processEvents();
    return time;
}

// The refresh with the full-size window open (its full decode, smooth scale and paint on
// top) against the same refresh with the window closed, taking turns within every
// repetition and in either order: both meet the same stream of pictures from the simulator
// and the same load of the machine, so their difference is what the open window adds. The
// time is the refresh with the window; the counters hold the one without and the difference,
// and the difference in the CPU time of the program (all its threads): what the window makes
// the program do, without the pause and the waits for the instrument, whose spread swamps
// the wall-clock difference.
void WholeScreenRefreshWithFullSizeWindow(benchmark::State& state)
{
    control<QAction>(MainForm, "FullSizeScreen1")->trigger();
    FullScreenView* view = WindowProbe::fullScreenView(*MainForm);
    // Larger than the picture, so the smooth scale has work to do.
    view->resize(1000, 732);
    QCoreApplication::processEvents();
    PaintCounter pictures(ScreenState::Content::Picture);
    const int before = view->decodeCount();
    RefreshTime withWindow;
    RefreshTime withoutWindow;
    bool windowFirst = false;
    for (auto _ : state) {
        RefreshTime with;
        RefreshTime without;
        for (const bool open : { windowFirst, !windowFirst }) {
            view->setVisible(open);
            QCoreApplication::processEvents();
            (open ? with : without) = timedScreenRefresh();
        }
        windowFirst = !windowFirst;
        for (auto [sum, one] :
            { std::pair { &withWindow, with }, std::pair { &withoutWindow, without } }) {
            sum->seconds += one.seconds;
            sum->cpuSeconds += one.cpuSeconds;
        }
        state.SetIterationTime(with.seconds);
    }
    view->close();
    if (failedOnBox(state))
        return;
    if (pictures.count() < 2 * state.iterations())
        state.SkipWithError("a refresh drew no picture");
    else if (view->decodeCount() - before < state.iterations())
        state.SkipWithError("the full-size window missed a picture");
    const auto perRefreshMs
        = [&](double seconds) { return seconds * 1e3 / static_cast<double>(state.iterations()); };
    state.counters["without_window_ms"] = perRefreshMs(withoutWindow.seconds);
    state.counters["extra_ms"] = perRefreshMs(withWindow.seconds - withoutWindow.seconds);
    state.counters["extra_cpu_ms"] = perRefreshMs(withWindow.cpuSeconds - withoutWindow.cpuSeconds);
}

void KeyExchange(benchmark::State& state)
{
    for (auto _ : state) {
        Program->link().HandleConnection(QByteArrayLiteral("/cgi-bin/remote.cgi?S"));
        // The instrument draws the picture after answering the key, while a refresh pauses;
        // fetching the picture waits for that here, so the next key meets an idle
        // instrument as it would.
        state.PauseTiming();
        Program->link().HandleConnection(QByteArrayLiteral("/screen.jpg"));
        state.ResumeTiming();
    }
    failedOnBox(state);
}

void PollWithPause(benchmark::State& state)
{
    for (auto _ : state) {
        Clock::current().sleep(100);
        Program->link().HandleConnection(QByteArrayLiteral("/cgi-bin/remote.cgi?"));
    }
    if (!failedOnBox(state) && Program->link().lastResponse().contains(Marker::Busy))
        state.SkipWithError("the simulator still answers busy");
}

QByteArray downloadPicture()
{
    return Program->link().HandleConnection(QByteArrayLiteral("/screen.jpg"));
}

void Download(benchmark::State& state)
{
    qint64 bytes = 0;
    for (auto _ : state)
        bytes += downloadPicture().size();
    state.counters["answer_bytes"]
        = static_cast<double>(bytes) / static_cast<double>(state.iterations());
    failedOnBox(state);
}

// What the full-size window adds to a refresh on its own: the full decode and the smooth
// scale and paint of one picture, in a window of 1000 x 732.
void FullSizeWindowPicture(benchmark::State& state)
{
    const QByteArray body = splitResponse(downloadPicture()).body;
    control<QAction>(MainForm, "FullSizeScreen1")->trigger();
    FullScreenView* view = WindowProbe::fullScreenView(*MainForm);
    view->resize(1000, 732);
    QCoreApplication::processEvents();
    for (auto _ : state)
        if (!view->showPicture(body))
            state.SkipWithError("the full-size window did not show the picture");
    view->close();
}

void Decode(benchmark::State& state)
{
    const QByteArray body = splitResponse(downloadPicture()).body;
    JpegPicture& picture = *WindowProbe::screenImage(*MainForm);
    // At the scale a refresh decodes at on this screen: full size from a ratio of 2 on.
    const qreal ratio = control<QWidget>(MainForm, "centralWidget")->devicePixelRatioF();
    for (auto _ : state) {
        picture.LoadFromStream(body, 0);
        picture.setScale(ScreenView::pictureScale(ratio));
        benchmark::DoNotOptimize(picture.image().constBits());
    }
    state.counters["width"] = picture.image().width();
    state.counters["height"] = picture.image().height();
    state.counters["device_pixel_ratio"] = ratio;
}

void Draw(benchmark::State& state)
{
    MainForm->ScreenRefreshTimerEvent();
    if (WindowProbe::screenContent(*MainForm) != ScreenState::Content::Picture) {
        state.SkipWithError("no picture to draw");
        return;
    }
    PaintCounter pictures(ScreenState::Content::Picture);
    for (auto _ : state)
        control<QWidget>(MainForm, "centralWidget")->repaint(ScreenState::Area);
    if (pictures.count() < state.iterations())
        state.SkipWithError("the screen area was not painted");
}

// ------------------------------------------------------------------ one channel refresh

void WholeChannelRefresh(benchmark::State& state)
{
    PaintCounter repaints(ScreenState::Content::Frame);
    for (auto _ : state) {
        MainForm->ChannelRefreshTimerEvent();
        settle(state);
    }
    if (failedOnBox(state))
        return;
    if (repaints.count() < state.iterations())
        state.SkipWithError("a refresh did not repaint the window");
}

void ChannelExchange(benchmark::State& state)
{
    for (auto _ : state)
        Program->link().HandleConnection(QByteArrayLiteral("/cgi-bin/refresh.cgi"));
    failedOnBox(state);
}

void WholeWindowRepaint(benchmark::State& state)
{
    // A channel refresh ends on the whole window's repaint and leaves the empty frame with the
    // labels; each repaint from there draws what that repaint drew.
    MainForm->ChannelRefreshTimerEvent();
    QCoreApplication::processEvents();
    for (auto _ : state)
        MainForm->repaint();
    failedOnBox(state);
}

// ------------------------------------------------------------------ auto refresh at 1 ms

void AutoRefreshAtOneMs(benchmark::State& state, TAutoRefreshForm::Mode mode)
{
    const bool screen = mode == TAutoRefreshForm::Mode::Screen;
    for (auto _ : state) {
        PaintCounter drawn(screen ? ScreenState::Content::Picture : ScreenState::Content::Frame);
        (screen ? control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")
                : control<QLineEdit>(AutoRefreshForm, "ChannelTimeEdit"))
            ->setText(QStringLiteral("1"));
        QElapsedTimer clock;
        clock.start();
        (screen ? control<QRadioButton>(AutoRefreshForm, "RadioButton1")
                : control<QRadioButton>(AutoRefreshForm, "RadioButton2"))
            ->setChecked(true);
        QEventLoop loop;
        QTimer::singleShot(AutoRefreshLoopMs, &loop, &QEventLoop::quit);
        loop.exec();
        Program->autoRefresh().selectOff();
        const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        state.counters["per_second"] = drawn.count() / seconds;
        state.counters["drawn"] = drawn.count();
    }
    failedOnBox(state);
}

// ------------------------------------------------------------------ speed test

std::optional<double> speedFigure(const QString& label)
{
    // "Speed: 12345.6 kB/s", with the user's decimal separator.
    static const QRegularExpression figure(QStringLiteral("^Speed: ([0-9.,E-]+) kB/s$"));
    const QRegularExpressionMatch match = figure.match(label);
    bool ok = false;
    const double value
        = match.captured(1).replace(QLatin1Char(','), QLatin1Char('.')).toDouble(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

void SpeedTestWindow(benchmark::State& state)
{
    control<QAction>(MainForm, "estSpeed1")->trigger();
    TSpeedTestForm& form = *SpeedTestForm;
    control<QLineEdit>(&form, "NumEdit")->setText(QString::number(PicturesPerSpeedTest));
    for (auto _ : state)
        control<QPushButton>(&form, "TestButton")->click();
    const std::optional<double> speed = speedFigure(control<QLabel>(&form, "SpeedLabel")->text());
    form.reject(); // closing gives the main window back
    if (failedOnBox(state))
        return;
    if (!speed) {
        state.SkipWithError("the speed test showed no speed");
        return;
    }
    state.counters["kB_per_s"] = *speed;
}

// One curl process given the picture's address 30 times: it fetches them one after the
// other, each on a fresh connection (HTTP/1.0, the simulator closes after each answer), so it
// pays its process start-up once, as the window pays its screen request once.
void CurlOneProcess(benchmark::State& state)
{
    const QString url = QStringLiteral("http://127.0.0.1:%1/screen.jpg").arg(simPort);
    QStringList arguments { QStringLiteral("-s"), QStringLiteral("-0"), QStringLiteral("--noproxy"),
        QStringLiteral("*"), QStringLiteral("-w"),
        QStringLiteral("%{size_header} %{size_download}\\n") };
    for (int i = 0; i < PicturesPerSpeedTest; ++i)
        arguments << QStringLiteral("-o") << QStringLiteral("/dev/null") << url;
    qint64 bytes = 0;
    qint64 elapsedMs = 0;
    int pictures = 0;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        QProcess curl;
        curl.start(QStringLiteral("curl"), arguments);
        const bool done = curl.waitForFinished(60000);
        elapsedMs = clock.elapsed();
        if (!done || curl.exitStatus() != QProcess::NormalExit || curl.exitCode() != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        bytes = 0;
        pictures = 0;
        for (const QByteArray& line : curl.readAllStandardOutput().split('\n')) {
            if (line.isEmpty())
                continue;
            ++pictures;
            for (const QByteArray& number : line.split(' '))
                bytes += number.toLongLong();
        }
    }
    if (pictures != PicturesPerSpeedTest) {
        state.SkipWithError("curl did not fetch every picture");
        return;
    }
    state.counters["kB_per_s"]
        = elapsedMs > 0 ? static_cast<double>(bytes) / static_cast<double>(elapsedMs) : 0;
}

// ------------------------------------------------------------------ set-up

// Logs in through the login window as a user would. False when the instrument refused.
bool logIn(const QByteArray& password)
{
    control<QLineEdit>(AuthForm, "UserEdit")->setText(QStringLiteral("User"));
    control<QLineEdit>(AuthForm, "PwdEdit")->setText(QString::fromLatin1(password));
    control<QLineEdit>(AuthForm, "IPEdit")->setText(QStringLiteral("127.0.0.1"));
    control<QCheckBox>(AuthForm, "AutoLoginCheckBox")->setChecked(false);
    AuthForm->ConnectButtonClick();
    return modalGuard->take().isEmpty()
        && control<QPushButton>(AuthForm, "ConnectButton")->text() == QLatin1String("Stop");
}

void registerBenchmarks()
{
    using benchmark::RegisterBenchmark;
    struct Timed
    {
        const char* name;
        void (*run)(benchmark::State&);
        benchmark::IterationCount iterations;
    };
    const Timed timed[] = {
        { "ScreenRefresh/whole", WholeScreenRefresh, 10 },
        { "ScreenRefresh/full_size_window_picture", FullSizeWindowPicture, 50 },
        { "ScreenRefresh/key_exchange", KeyExchange, 20 },
        { "ScreenRefresh/poll_with_pause", PollWithPause, 10 },
        { "ScreenRefresh/download", Download, 50 },
        { "ScreenRefresh/decode", Decode, 50 },
        { "ScreenRefresh/draw", Draw, 200 },
        { "ChannelRefresh/whole", WholeChannelRefresh, 200 },
        { "ChannelRefresh/exchange", ChannelExchange, 200 },
        { "ChannelRefresh/repaint", WholeWindowRepaint, 200 },
        { "SpeedTest/window", SpeedTestWindow, 1 },
        { "SpeedTest/curl_one_process", CurlOneProcess, 1 },
    };
    for (const Timed& t : timed)
        RegisterBenchmark(t.name, t.run)
            ->Iterations(t.iterations)
            ->UseRealTime()
            ->Unit(benchmark::kMillisecond);
    // Timed by hand: each iteration also runs a refresh without the window, which it leaves out.
    RegisterBenchmark(
        "ScreenRefresh/whole_with_full_size_window", WholeScreenRefreshWithFullSizeWindow)
        ->Iterations(20)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    // Ten seconds each are already an average over many refreshes: one repetition.
    for (const auto& [name, mode] :
        { std::pair { "AutoRefresh1ms/screen", TAutoRefreshForm::Mode::Screen },
            std::pair { "AutoRefresh1ms/channels", TAutoRefreshForm::Mode::Channels } })
        RegisterBenchmark(name, AutoRefreshAtOneMs, mode)
            ->Iterations(1)
            ->Repetitions(1)
            ->UseManualTime()
            ->Unit(benchmark::kSecond);
}

} // namespace

int main(int argc, char** argv)
{
    // Listing the benchmarks (scripts/test checks the table's names against the list) needs
    // neither the simulator nor the windows.
    const bool listOnly = std::any_of(argv + 1, argv + argc, [](const char* arg) {
        return std::strcmp(arg, "--benchmark_list_tests") == 0
            || std::strcmp(arg, "--benchmark_list_tests=true") == 0;
    });
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (listOnly) {
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }

    // A private working folder for the settings file, the password file and the runtime
    // folder; no session bus, so the login keeps its password in memory and never reaches
    // the user's keyring.
    QTemporaryDir work;
    if (!work.isValid() || !QDir(work.path()).mkdir(QStringLiteral("runtime"))
        || !QFile::setPermissions(work.filePath(QStringLiteral("runtime")),
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        std::fprintf(stderr, "bench_screen: no temporary folder\n");
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(work.filePath(QStringLiteral("runtime"))));
    QDir::setCurrent(work.path());

    int qtArgc = 1;
    OstrelApplication app(qtArgc, argv);
    OstrelApplication::setApplicationName(QStringLiteral("OstrelRemote"));

    QByteArray password;
    const QString passwordFile = writeSimPassword(work.path(), &password);
    if (passwordFile.isEmpty()) {
        std::fprintf(stderr, "bench_screen: cannot write the password file\n");
        return 1;
    }
    QProcess sim;
    simPort = startSimulator(sim, passwordFile);
    if (simPort == 0) {
        std::fprintf(stderr, "bench_screen: the simulator did not start\n");
        return 1;
    }

    int status = 0;
    {
        ModalGuard guard;
        modalGuard = &guard;
        CreateWindows({ .instrumentPort = simPort, .saveDialogs = nullptr });
        if (logIn(password)) {
            benchmark::RunSpecifiedBenchmarks();
        } else {
            std::fprintf(stderr, "bench_screen: the login was refused\n");
            status = 1;
        }
        DestroyWindows();
        modalGuard = nullptr;
    }
    benchmark::Shutdown();
    sim.terminate();
    if (!sim.waitForFinished(5000))
        sim.kill();
    return status;
}
