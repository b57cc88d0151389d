#pragma once

#include "sim/SimFault.h"
#include "sim/SimInstrument.h"
#include "sim/SimLog.h"
#include "sim/SimRoutes.h"
#include "sim/SimSocket.h"

#include <QByteArray>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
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
    // The "drop" fault's choices come from this seed, afresh each time it is chosen; the
    // control target can give another with seed=N.
    std::uint64_t dropSeed = 1;
    // A restart schedule: every restartEveryMs the listener closes for restartDownMs and
    // every login is forgotten. None while restartEveryMs is 0.
    int restartEveryMs = 0;
    int restartDownMs = 0;
};

// The simulated instrument's web server: HTTP/1.0, one thread per connection, every answer
// followed by the close of the connection. Life cycle: construct, start() once, stop() (or
// destroy). What is answered comes from SimRoutes, one answer at a time; this class reads
// the request, delivers the answer as its fault asks, logs it, and then draws a display
// picture that the request asked for.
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

    // Choosing "restart" starts a restart (see restartFor) and leaves the mode at none.
    void setFault(SimFault fault);
    SimFault fault();

    // Closes the listener for ms milliseconds and forgets every login, as an instrument
    // that restarts: connections meanwhile are refused, those already accepted are answered.
    // Returns at once; the accepting thread carries it out. Safe from any thread.
    void restartFor(int ms);
    // How many restarts have come back to listening.
    int restarts() const { return m_restarts.load(); }
    // Whether a restart has the listener closed right now.
    bool down() const { return m_down.load(); }
    // When the listener took connections again after the last restart (steady clock); the
    // epoch before the first. Read it after restarts() has counted that restart.
    std::chrono::steady_clock::time_point listeningAgainAt() const
    {
        return std::chrono::steady_clock::time_point(
            std::chrono::steady_clock::duration(m_listeningAgainAt.load()));
    }
    // Readings (answers to the lock-in data file that hold one) whose every byte went out.
    int readingsAnswered() const { return m_readingsAnswered.load(); }

    // Runs f(SimInstrument&) under the state lock.
    template <class F> auto withInstrument(F&& f)
    {
        return m_routes.withInstrument(std::forward<F>(f));
    }

private:
    struct Connection
    {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void acceptLoop();
    // Carries out one restart on the accepting thread. False when the server stops meanwhile.
    bool restart(int downMs);
    void serve(SimSocket& socket);
    void reap(bool all);

    const SimServerConfig m_config;
    SimRoutes m_routes;
    SimLog m_log;
    SimListener m_listener;
    std::thread m_acceptThread;
    std::vector<Connection> m_connections; // accept thread only, until stop() joins it
    std::mutex m_restartMutex;
    std::optional<int> m_restartRequest; // under m_restartMutex
    std::atomic<int> m_restarts { 0 };
    std::atomic<bool> m_down { false };
    std::atomic<std::chrono::steady_clock::rep> m_listeningAgainAt { 0 };
    std::atomic<int> m_readingsAnswered { 0 };
};
