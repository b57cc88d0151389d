// The Python module beside the C++ calls it wraps, in one process against one simulator
// (ostrel-sim, a child process on 127.0.0.1), the interpreter embedded here:
// - Channels/cpp, fetchChannelPage, the check of its answer and its parse, as ostrel does
//   them, beside Channels/python, inst.channels();
// - Screenshot/cpp, fetchScreen and the check that its answer is a whole picture, as ostrel
//   does them, beside Screenshot/python, inst.screenshot(new=False); Screenshot/fetch,
//   fetchScreen alone, shows what the check costs;
// - Readings/python, one step of inst.readings(interval=0), as readings per second;
// - Import/bare, a process "python3 -c pass", beside Import/ostrel, a process that imports the
//   module and reads the channels once.
#include <pybind11/embed.h>

#include "RunProcess.h"
#include "SimProcess.h"
#include "commands/AnswerCheck.h"
#include "commands/Commands.h"
#include "commands/Login.h"
#include "link/InstrumentLink.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

namespace py = pybind11;

namespace {

quint16 simPort = 0;
InstrumentLink* simLink = nullptr;
py::object* inst = nullptr;

void ChannelsCpp(benchmark::State& state)
{
    for (auto _ : state) {
        const ChannelPage page = fetchChannelPage(*simLink);
        if (AnswerCheck::channelPageFault(page.page) != AnswerCheck::Fault::None)
            state.SkipWithError("the channel page did not hold the readouts");
        benchmark::DoNotOptimize(page.channels());
    }
}
BENCHMARK(ChannelsCpp)->Name("Channels/cpp")->UseRealTime()->Unit(benchmark::kMicrosecond);

void ChannelsPython(benchmark::State& state)
{
    const py::object channels = inst->attr("channels");
    for (auto _ : state)
        benchmark::DoNotOptimize(channels());
}
BENCHMARK(ChannelsPython)->Name("Channels/python")->UseRealTime()->Unit(benchmark::kMicrosecond);

void ScreenshotCpp(benchmark::State& state)
{
    for (auto _ : state) {
        benchmark::DoNotOptimize(fetchScreen(*simLink));
        if (AnswerCheck::pictureFault(simLink->lastResponse()) != AnswerCheck::Fault::None)
            state.SkipWithError("the picture was not whole");
    }
}
BENCHMARK(ScreenshotCpp)->Name("Screenshot/cpp")->UseRealTime()->Unit(benchmark::kMicrosecond);

void ScreenshotFetch(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(fetchScreen(*simLink));
}
BENCHMARK(ScreenshotFetch)->Name("Screenshot/fetch")->UseRealTime()->Unit(benchmark::kMicrosecond);

void ScreenshotPython(benchmark::State& state)
{
    const py::object screenshot = inst->attr("screenshot");
    for (auto _ : state)
        benchmark::DoNotOptimize(screenshot(false));
}
BENCHMARK(ScreenshotPython)
    ->Name("Screenshot/python")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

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
        InstrumentLink cppLink;
        cppLink.Socket.Address = "127.0.0.1";
        cppLink.Socket.Port = simPort;
        simLink = &cppLink;
        py::scoped_interpreter interpreter;
        py::object pythonInstrument = py::module_::import("ostrel").attr("Instrument")(
            "127.0.0.1", py::arg("port") = simPort);
        inst = &pythonInstrument;
        if (logIn(cppLink, QStringLiteral("User"), QString::fromLatin1(password))
            != LoginAnswer::Accepted) {
            std::fprintf(stderr, "bench_python: the login failed\n");
            status = 1;
        } else {
            benchmark::RunSpecifiedBenchmarks();
        }
        inst = nullptr;
    }
    benchmark::Shutdown();
    sim.terminate();
    if (!sim.waitForFinished(5000))
        sim.kill();
    return status;
}
