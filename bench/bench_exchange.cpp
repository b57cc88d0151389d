// One whole exchange (connect, request, read to the close, close) against a loopback server
// that answers at once and closes, as the instrument does under HTTP/1.0.
#include "link/ClientSocket.h"

#include <atomic>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

class LoopbackServer
{
public:
    explicit LoopbackServer(QByteArray answer)
        : m_answer(std::move(answer))
    {
        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0
            || ::bind(m_listen, reinterpret_cast<const sockaddr*>(&address), length) != 0
            || ::listen(m_listen, 64) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("cannot listen on 127.0.0.1");
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~LoopbackServer()
    {
        m_stopping = true;
        ::shutdown(m_listen, SHUT_RDWR); // ends the pending accept
        m_thread.join();
        ::close(m_listen);
    }
    quint16 port() const { return m_port; }

private:
    void run()
    {
        QByteArray request;
        char chunk[512];
        while (!m_stopping) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            request.clear();
            ssize_t got;
            while (!request.contains("\r\n\r\n") && (got = ::recv(fd, chunk, sizeof chunk, 0)) > 0)
                request.append(chunk, got);
            const char* next = m_answer.constData();
            qsizetype left = m_answer.size();
            ssize_t sent;
            while (left > 0
                && (sent = ::send(fd, next, static_cast<size_t>(left), MSG_NOSIGNAL)) > 0) {
                next += sent;
                left -= sent;
            }
            ::close(fd);
        }
    }

    QByteArray m_answer;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};

void BM_Exchange(benchmark::State& state)
{
    const auto bodySize = static_cast<qsizetype>(state.range(0));
    LoopbackServer server(QByteArray("HTTP/1.0 200 OK\r\nContent-Type: image/jpeg\r\n\r\n")
        + QByteArray(bodySize, 'x'));
    TClientSocket socket;
    socket.Address = "127.0.0.1";
    socket.Port = server.port();
    const QByteArray request = buildRequest("/screen.jpg");
    socket.OnConnect = [&] { socket.SendBuf(request); };
    qsizetype bytes = 0;
    for (auto _ : state) {
        const QByteArray response = socket.exchange();
        bytes += response.size();
        benchmark::DoNotOptimize(response.constData());
    }
    state.SetBytesProcessed(bytes);
}

// Each exchange leaves a connection in TIME_WAIT; a bounded count keeps the ports in hand.
BENCHMARK(BM_Exchange)
    ->Arg(200)
    ->Arg(60 * 1024)
    ->Iterations(500)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
