#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>

// Milliseconds of the steady clock, for the deadlines below.
std::int64_t simSteadyMs();

// One accepted connection: a non-blocking socket that every wait also leaves when the
// listener's stop signal rises. Owns the descriptor and closes it at the latest when
// destroyed, whatever happened before. Move only; one thread at a time.
class SimSocket
{
public:
    SimSocket(int fd, int stopFd, QByteArray peer, bool loopback);
    ~SimSocket();
    SimSocket(SimSocket&& other) noexcept;
    SimSocket& operator=(SimSocket&&) = delete;
    SimSocket(const SimSocket&) = delete;
    SimSocket& operator=(const SimSocket&) = delete;

    // "A.B.C.D:P" or "[v6]:P", "?" when it cannot be told.
    const QByteArray& peer() const { return m_peer; }
    // Whether the peer is on this machine (127.0.0.0/8, ::1, or 127.x mapped into IPv6).
    bool loopback() const { return m_loopback; }

    // Hands every piece the peer sends to onChunk until onChunk returns false, the peer
    // closes or fails, the server stops, the steady clock reaches untilMs, or the peer says
    // nothing for idleMs. The one receive loop of the server.
    void receive(std::int64_t untilMs, const std::function<bool(QByteArrayView)>& onChunk,
        int idleMs = std::numeric_limits<int>::max());
    // Sends every byte, waiting while the peer's window is full. False when the peer is gone,
    // stalls too long, or the server stops.
    bool sendAll(QByteArrayView bytes);
    // Waits ms milliseconds without touching the connection. False when the server stops.
    bool pause(int ms);
    // Ends our direction of the connection; the peer can still send.
    void shutdownWrite();
    // Closes so that the peer sees a reset instead of an orderly end.
    void closeWithReset();
    // Idempotent.
    void close();

private:
    int m_fd;
    int m_stopFd;
    QByteArray m_peer;
    bool m_loopback;
};

// The listening socket and the stop signal every connection waits on. Life cycle:
// listen(), accept() from one thread until stopped() after it returned nothing, wake() from
// any thread to make it (and every SimSocket's wait) return, close() once no thread uses it
// any more. listen() again after close() is allowed. For a simulated restart the accepting
// thread can close the listening socket alone and listen again on the same address and port.
class SimListener
{
public:
    SimListener() = default;
    ~SimListener();
    SimListener(const SimListener&) = delete;
    SimListener& operator=(const SimListener&) = delete;

    // Listens on the numeric IPv4 or IPv6 address and port (0: any free port). Returns the
    // bound port. Throws std::runtime_error "cannot listen on A:P: reason", closed again.
    std::uint16_t listen(const QByteArray& address, std::uint16_t port);
    // Waits for the next connection, at most timeoutMs (-1: no limit). Empty once wake()
    // has been called or polling fails, after kick(), and when the time is up.
    std::optional<SimSocket> accept(int timeoutMs = -1);
    // Raises the stop signal; it stays raised until close(). Safe from any thread.
    void wake();
    // Whether wake() has been called (or polling fails).
    bool stopped() const;
    // Makes the waiting accept() return empty once. Safe from any thread.
    void kick();
    // Waits ms milliseconds. False when the stop signal rises meanwhile.
    bool sleep(int ms) const;
    // Closes the listening socket only: new connections are refused, accepted ones go on.
    void closeListening();
    // Listens again on the address and port of listen(). False when that fails.
    bool relisten();
    void close();

private:
    int bindAndListen(const std::string& service, std::string* why);

    QByteArray m_address;
    std::uint16_t m_port = 0;
    int m_listenFd = -1;
    int m_stopPipe[2] = { -1, -1 };
    int m_kickPipe[2] = { -1, -1 };
};
