// ostrel as a script runs it, whole processes against the simulated instrument (ostrel-sim,
// started here as a child process on 127.0.0.1):
// - one data file download, `ostrel download spectra -o FILE`, beside `curl -0 -o FILE` for
//   the same file: process start, connection, transfer and the saved file, for both;
// - one logging run of 5000 readings without a pause (`ostrel log --interval 0 --count 5000`),
//   as readings per second.
#include "RunProcess.h"
#include "SimProcess.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

namespace {

quint16 simPort = 0;

std::string address() { return "http://127.0.0.1:" + std::to_string(simPort); }

std::vector<std::string> ostrel(std::vector<std::string> command)
{
    std::vector<std::string> arguments { OSTREL_CLI_PATH, "--address", "127.0.0.1", "--port",
        std::to_string(simPort) };
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

const std::string SpectraFile = "spectra.dat";

void Download(benchmark::State& state, bool ours)
{
    const std::vector<std::string> arguments = ours
        ? ostrel({ "download", "spectra", "-o", SpectraFile })
        : std::vector<std::string> { "curl", "-s", "-S", "-f", "-0", "-o", SpectraFile,
              address() + "/data/spectra.dat" };
    for (auto _ : state) {
        if (!runProcess(arguments)) {
            state.SkipWithError(ours ? "ostrel failed" : "curl failed");
            return;
        }
    }
    state.counters["bytes"] = static_cast<double>(QFile(SpectraFile.c_str()).size());
}
BENCHMARK_CAPTURE(Download, ostrel, true)
    ->Name("Download/ostrel")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Download, curl, false)
    ->Name("Download/curl")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

constexpr int LogReadings = 5000;

void LogRun(benchmark::State& state)
{
    const std::vector<std::string> arguments = ostrel(
        { "log", "--interval", "0", "--count", std::to_string(LogReadings), "-o", "log.tsv" });
    for (auto _ : state) {
        if (!runProcess(arguments)) {
            state.SkipWithError("ostrel log failed");
            return;
        }
    }
    state.counters["readings_per_s"] = benchmark::Counter(
        static_cast<double>(LogReadings) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
}
BENCHMARK(LogRun)
    ->Name("Log/5000_readings")
    ->UseRealTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // A private working folder for the settings file and the password file; no session bus,
    // so no keyring is asked.
    QTemporaryDir work;
    if (!work.isValid()) {
        std::fprintf(stderr, "bench_cli: no temporary folder\n");
        return 1;
    }
    qunsetenv("DBUS_SESSION_BUS_ADDRESS");
    QDir::setCurrent(work.path());
    QCoreApplication app(argc, argv);

    QByteArray password;
    const QString passwordFile = writeSimPassword(work.path(), &password);
    if (passwordFile.isEmpty()) {
        std::fprintf(stderr, "bench_cli: cannot write the password file\n");
        return 1;
    }
    QProcess sim;
    simPort = startSimulator(sim, passwordFile);
    int status = 0;
    if (simPort == 0) {
        std::fprintf(stderr, "bench_cli: the simulator did not start\n");
        status = 1;
    } else if (!runProcess(ostrel({ "--password-stdin", "login" }),
                   QFile::encodeName(passwordFile).constData())) {
        std::fprintf(stderr, "bench_cli: ostrel login failed\n");
        status = 1;
    } else {
        benchmark::RunSpecifiedBenchmarks();
    }
    benchmark::Shutdown();
    sim.terminate();
    if (!sim.waitForFinished(5000))
        sim.kill();
    return status;
}
