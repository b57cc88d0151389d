#pragma once

#include "sim/SimFault.h"
#include "sim/SimInstrument.h"

#include <QByteArray>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct SimServerConfig
{
    QByteArray user = "User";
    QByteArray password; // logins are refused while it is empty
    int busyMs = 150;
    SimInstrument::MsClock clock; // the steady clock when empty
    // Receives one line per request (no line end), from connection threads, one at a time.
    // The password never appears in it. Nothing is logged when empty.
    std::function<void(const QByteArray&)> log;
    // A client that sends nothing for this long before its request is complete is dropped.
    int idleTimeoutMs = 5000;
    // Connections beyond this many at once are closed unanswered.
    int maxConnections = 64;
    // The pause between the bytes of the "slow" fault. Tests shorten it so that a loaded
    // machine cannot stretch a pause past the client's 1000 ms silence limit.
    int slowByteMs = 900;
    // The misbehaviour to start with; "/sim/control?fault=NAME&arg=N&token=T" changes it later.
    SimFault fault;
    // The secret that "/sim/control" asks for in its token parameter, so that no web page a
    // local browser opens can set a fault. The control target is refused while it is empty.
    QByteArray controlToken;
};

// The simulated instrument's web server: plain POSIX sockets, HTTP/1.0, one thread per
// connection, every answer followed by the close of the connection. Life cycle: construct,
// start() once, stop() (or destroy). The instrument's state sits behind one lock, so
// answers, including the rendering of the display, happen one at a time.
class SimServer
{
public:
    explicit SimServer(SimServerConfig config);
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    // Listens on the numeric IPv4 or IPv6 address and port (0: any free port) and accepts
    // on a thread of its own. Returns the bound port. Throws std::runtime_error with the
    // reason when it cannot listen.
    std::uint16_t start(const QByteArray& address, std::uint16_t port);
    // Stops accepting, wakes every connection wherever it waits, and joins all threads.
    // Idempotent.
    void stop();

    // The complete answer to one request head, without any socket. Faults that act on the
    // connection itself (reset, close, silent, slow) are not applied here.
    QByteArray respond(QByteArrayView head, bool peerIsLoopback);

    void setFault(SimFault fault);
    SimFault fault();

    // Runs f(SimInstrument&) under the state lock.
    template <class F> auto withInstrument(F&& f)
    {
        std::lock_guard lock(m_stateMutex);
        return f(m_instrument);
    }

private:
    struct Connection
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    // What a route answers, before the faults and the framing.
    struct Reply
    {
        int code = 200;
        QByteArray type;
        QByteArray body;
    };

    enum class Delivery { Normal, ResetMidBody, CloseUnanswered, StayOpen, Slow };

    struct Prepared
    {
        QByteArray bytes;
        int code = 0;
        Delivery delivery = Delivery::Normal;
        int seconds = 0;
        QByteArray fault; // the fault that shaped this answer, for the log
    };

    Prepared prepare(QByteArrayView head, bool loopback);
    void applyFault(SimFault fault); // with the state lock held
    Reply control(const QByteArray& query, bool loopback);

    void acceptLoop();
    void serve(int fd, QByteArray peer, bool loopback);
    void reap(bool all);
    void writeLog(const QByteArray& peer, const QByteArray& target, const Prepared& answer,
        const QByteArray& outcome);
    Reply route(const QByteArray& path, const QByteArray& query, bool hasQuery);
    Reply login(const QByteArray& query);

    SimServerConfig m_config;
    std::mutex m_stateMutex;
    SimInstrument m_instrument;
    SimFault m_fault;
    std::uint64_t m_garbageSeed = 1;
    std::mutex m_logMutex;

    int m_listenFd = -1;
    int m_stopPipe[2] = { -1, -1 };
    std::thread m_acceptThread;
    std::vector<Connection> m_connections; // accept thread only, until stop() joins it
};
