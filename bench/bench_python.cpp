// The Python module beside the C++ calls it wraps, in one process against one simulator
// (ostrel-sim, a child process on 127.0.0.1), the interpreter embedded here:
// - Channels/turns, the client session's channels() that ostrel and the module call, with the
//   readouts' numbers read as the module reads them, taking turns with inst.channels();
// - Screenshot/turns, the client session's screenshot() without its key, which fetches the
//   picture and checks that it is whole, taking turns with inst.screenshot(new=False);
//   Screenshot/fetch, fetchScreen alone, shows what the check costs;
// - Readings/python, one step of inst.readings(interval=0), as readings per second;
// - Import/bare, a process "python3 -c pass", beside Import/ostrel, a process that imports the
//   module and reads the channels once;
// - Download/memory, a process that downloads a 250 MiB data file from a loopback server with
//   inst.download() and reads its own resident memory from /proc/self/status: before, at its
//   peak, after the call with the bytes held, and after they are dropped.
#include <pybind11/embed.h>

#include "LoopbackServer.h"
#include "RunProcess.h"
#include "SimProcess.h"
#include "client/Session.h"
#include "commands/Commands.h"
#include "commands/LogTable.h"
#include "link/InstrumentLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

quint16 simPort = 0;
Session* simSession = nullptr;
py::object* inst = nullptr;

using Clock = std::chrono::steady_clock;

// The C++ calls and the module's calls in blocks that take turns, each block timed on its
// own and each side going first every other time: both meet the same load of a shared
// machine, which drifts over a run by more than the difference measured. Counters: each
// side's time per call (cpp_us, python_us) and their ratio, the module's calls per second
// against the C++ side's (ratio = cpp_us / python_us).
template <typename Cpp, typename Python>
void takeTurns(benchmark::State& state, int block, const Cpp& cpp, const Python& python)
{
    Clock::duration cppTime {};
    Clock::duration pythonTime {};
    const auto timed = [block](const auto& call, Clock::duration& total) {
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < block; ++i)
            call();
        total += Clock::now() - start;
    };
    bool cppFirst = true;
    for (auto _ : state) {
        if (cppFirst) {
            timed(cpp, cppTime);
            timed(python, pythonTime);
        } else {
            timed(python, pythonTime);
            timed(cpp, cppTime);
        }
        cppFirst = !cppFirst;
    }
    const double calls = static_cast<double>(state.iterations()) * block;
    const double cppUs = std::chrono::duration<double, std::micro>(cppTime).count() / calls;
    const double pythonUs = std::chrono::duration<double, std::micro>(pythonTime).count() / calls;
    state.counters["cpp_us"] = cppUs;
    state.counters["python_us"] = pythonUs;
    state.counters["ratio"] = cppUs / pythonUs;
}

// The client's channels(), its answer checked and parsed, with each readout's number and unit
// read from its text as inst.channels() reads them, beside inst.channels().
void ChannelsTurns(benchmark::State& state)
{
    const py::object channels = inst->attr("channels");
    takeTurns(
        state, 50,
        [] {
            for (const ChannelReading& channel : simSession->channels()) {
                const QByteArrayView shown = QByteArrayView(channel.value).trimmed();
                benchmark::DoNotOptimize(parseField(QLatin1StringView(shown)));
            }
        },
        [&channels] { benchmark::DoNotOptimize(channels()); });
}
BENCHMARK(ChannelsTurns)->Name("Channels/turns")->UseRealTime()->Unit(benchmark::kMillisecond);

// The client's screenshot() without its key, which checks that the picture is whole, beside
// inst.screenshot(new=False).
void ScreenshotTurns(benchmark::State& state)
{
    const py::object screenshot = inst->attr("screenshot");
    takeTurns(
        state, 10, [] { benchmark::DoNotOptimize(simSession->screenshot(false)); },
        [&screenshot] { benchmark::DoNotOptimize(screenshot(false)); });
}
BENCHMARK(ScreenshotTurns)->Name("Screenshot/turns")->UseRealTime()->Unit(benchmark::kMillisecond);

void ScreenshotFetch(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(fetchScreen(simSession->link()));
}
BENCHMARK(ScreenshotFetch)->Name("Screenshot/fetch")->UseRealTime()->Unit(benchmark::kMicrosecond);

void ReadingsPython(benchmark::State& state)
{
    const py::object readings = inst->attr("readings")(0);
    const py::object next = py::module_::import("builtins").attr("next");
    for (auto _ : state)
        benchmark::DoNotOptimize(next(readings));
    state.counters["readings_per_s"]
        = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(ReadingsPython)->Name("Readings/python")->UseRealTime()->Unit(benchmark::kMicrosecond);

void Import(benchmark::State& state, bool module)
{
    // The simulator is logged in for everyone already: the first call needs no password.
    const std::string script = module ? "import ostrel; ostrel.Instrument('127.0.0.1', port="
            + std::to_string(simPort) + ").channels()"
                                      : "pass";
    const std::vector<std::string> arguments { OSTREL_PYTHON_EXECUTABLE, "-c", script };
    for (auto _ : state) {
        if (!runProcess(arguments)) {
            state.SkipWithError("python3 failed");
            return;
        }
    }
}
BENCHMARK_CAPTURE(Import, bare, false)
    ->Name("Import/bare")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Import, ostrel, true)
    ->Name("Import/ostrel")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The memory a Python process needs for one large download, in the process's own figures
// (kB): peak growth over the body (peak_over_body), what stays beyond the bytes returned while
// they are held (held_beyond_body_mb) and once they are dropped (dropped_mb), both over the
// resident memory before the call.
void DownloadMemory(benchmark::State& state)
{
    constexpr qint64 body = qint64 { 250 } << 20;
    LoopbackServer server(body);
    const QString script = QStringLiteral(R"(import ostrel
def kb(field):
    for line in open("/proc/self/status"):
        if line.startswith(field + ":"):
            return int(line.split()[1])
inst = ostrel.Instrument("127.0.0.1", port=%1)
start = kb("VmRSS")
data = inst.download("spectra")
peak, held, size = kb("VmHWM"), kb("VmRSS"), len(data)
del data
print(start, peak, held, kb("VmRSS"), size)
)")
                               .arg(server.port());
    double peakOverBody = 0, heldBeyond = 0, dropped = 0;
    for (auto _ : state) {
        QProcess python;
        python.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        python.start(QStringLiteral(OSTREL_PYTHON_EXECUTABLE), { QStringLiteral("-c"), script });
        if (!python.waitForFinished(120000) || python.exitCode() != 0) {
            state.SkipWithError("the download in python3 failed");
            return;
        }
        const QList<QByteArray> figures = python.readAllStandardOutput().trimmed().split(' ');
        if (figures.size() != 5 || figures[4].toLongLong() != body) {
            state.SkipWithError("the download gave no whole body");
            return;
        }
        const double start = figures[0].toDouble() * 1024;
        const double size = static_cast<double>(body);
        peakOverBody = std::max(peakOverBody, (figures[1].toDouble() * 1024 - start) / size);
        heldBeyond
            = std::max(heldBeyond, (figures[2].toDouble() * 1024 - start - size) / (1 << 20));
        dropped = std::max(dropped, (figures[3].toDouble() * 1024 - start) / (1 << 20));
    }
    // The worst of the iterations.
    state.counters["peak_over_body"] = peakOverBody;
    state.counters["held_beyond_body_mb"] = heldBeyond;
    state.counters["dropped_mb"] = dropped;
}
BENCHMARK(DownloadMemory)
    ->Name("Download/memory")
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // --benchmark_list_tests needs neither the simulator nor the interpreter.
    bool listOnly = false;
    for (int i = 1; i < argc; ++i)
        listOnly = listOnly || std::string(argv[i]).starts_with("--benchmark_list_tests");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    if (listOnly) {
        benchmark::RunSpecifiedBenchmarks();
        return 0;
    }
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "bench_python: no temporary folder\n");
        return 1;
    }
    // No session bus: no keyring is asked.
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QDir::setCurrent(work.path());
    QCoreApplication app(argc, argv);
    // The module of this build, for the embedded interpreter and the child processes alike.
    qputenv("PYTHONPATH", OSTREL_PYTHON_DIR);

    QByteArray password;
    const QString passwordFile = writeSimPassword(work.path(), &password);
    QProcess sim;
    simPort = passwordFile.isEmpty() ? 0 : startSimulator(sim, passwordFile);
    int status = 0;
    if (simPort == 0) {
        std::fprintf(stderr, "bench_python: the simulator did not start\n");
        status = 1;
    } else {
        GivenOrKeyring passwords { QString() };
        passwords.give(QString::fromLatin1(password));
        Session cppSession(
            { QStringLiteral("127.0.0.1"), simPort, QStringLiteral("User") }, passwords);
        simSession = &cppSession;
        py::scoped_interpreter interpreter;
        py::object pythonInstrument = py::module_::import("ostrel").attr("Instrument")(
            "127.0.0.1", py::arg("port") = simPort);
        inst = &pythonInstrument;
        try {
            cppSession.logIn();
            benchmark::RunSpecifiedBenchmarks();
        } catch (const ClientError& error) {
            std::fprintf(
                stderr, "bench_python: the login failed: %s\n", qPrintable(error.textWithCause()));
            status = 1;
        }
        inst = nullptr;
    }
    benchmark::Shutdown();
    sim.terminate();
    if (!sim.waitForFinished(5000))
        sim.kill();
    return status;
}
