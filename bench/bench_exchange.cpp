// One whole exchange (connect, request, read to the close, close) against a loopback server
// that answers at once and closes, as the instrument does under HTTP/1.0, beside libcurl
// fetching the same target from the same server with a fresh connection each time.
//
// Small answers (a 200-byte page, a 60 KB picture) show the cost per exchange; large bodies
// (1 MB, 16 MB, 128 MB) show the read loop's throughput and whether its time grows linearly.
// Run it with --benchmark_enable_random_interleaving=true so that both clients meet the same
// load of a shared machine.
#include "CurlFetch.h"
#include "LoopbackServer.h"

#include "link/ClientSocket.h"

#include <benchmark/benchmark.h>

namespace {

constexpr qint64 MB = 1 << 20;

void finish(benchmark::State& state, const LoopbackServer& server, qint64 bytes)
{
    state.SetBytesProcessed(bytes);
    state.counters["answer_bytes"] = static_cast<double>(server.answerSize());
}

void OurExchange(benchmark::State& state, qint64 bodySize)
{
    const LoopbackServer server(bodySize);
    TClientSocket socket;
    socket.Address = "127.0.0.1";
    socket.Port = server.port();
    const QByteArray request = buildRequest("/screen.jpg");
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray response = socket.exchange(request);
        if (response.size() != server.answerSize())
            state.SkipWithError("the answer came back short");
        bytes += response.size();
        benchmark::DoNotOptimize(response.constData());
    }
    finish(state, server, bytes);
}

void LibcurlFetch(benchmark::State& state, qint64 bodySize, long readSize)
{
    const LoopbackServer server(bodySize);
    CurlFetch curl(server.port(), "/screen.jpg", readSize);
    qint64 bytes = 0;
    for (auto _ : state) {
        const QByteArray response = curl.fetch();
        if (response.size() != server.answerSize())
            state.SkipWithError("the answer came back short");
        bytes += response.size();
        benchmark::DoNotOptimize(response.constData());
    }
    finish(state, server, bytes);
}

// Fixed iteration counts: every exchange leaves a connection in TIME_WAIT, and the same
// count for both clients keeps the comparison even.
struct Size
{
    qint64 bytes;
    benchmark::IterationCount iterations;
    benchmark::TimeUnit unit;
};
const Size sizes[] = {
    { 200, 400, benchmark::kMicrosecond }, // a page or a busy poll
    { 60 * 1024, 400, benchmark::kMicrosecond }, // a display picture
    { 1 * MB, 40, benchmark::kMillisecond },
    { 16 * MB, 6, benchmark::kMillisecond },
    { 128 * MB, 2, benchmark::kMillisecond },
};

} // namespace

int main(int argc, char** argv)
{
    for (const Size& size : sizes) {
        // QByteArray, not std::string: GCC 12 warns wrongly on the latter's concatenation.
        const QByteArray arg = '/' + QByteArray::number(size.bytes);
        benchmark::RegisterBenchmark(("OurExchange" + arg).constData(), OurExchange, size.bytes)
            ->Iterations(size.iterations)
            ->UseRealTime()
            ->Unit(size.unit);
        benchmark::RegisterBenchmark(
            ("LibcurlFetch" + arg).constData(), LibcurlFetch, size.bytes, 0L)
            ->Iterations(size.iterations)
            ->UseRealTime()
            ->Unit(size.unit);
    }
    // The throughput bar: libcurl held to the 4096-byte reads of our exchange, so the bar
    // compares the two read loops and not the read sizes.
    benchmark::RegisterBenchmark("LibcurlFetch4096Reads/134217728", LibcurlFetch, 128 * MB, 4096L)
        ->Iterations(2)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
