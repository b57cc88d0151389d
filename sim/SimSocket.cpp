/*
 * Waits with poll() on a socket and a stop pipe together, so one byte written by wake() ends the
 * waits of the listener and of its connections. SimListener owns the pipes; accept() lends the
 * read end of the stop pipe to each SimSocket, which closes only its own socket. Close the
 * listener only after those sockets have stopped waiting, or they would poll a descriptor number
 * that may since belong to something else. A second pipe, written by kick(), interrupts accept()
 * alone and is emptied there.
 */
#include "sim/SimSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Limits each wait for room in the send buffer, not the whole transfer: sendAll() starts a new
// wait after any progress.
constexpr int kSendStallMs = 30000;

enum class Wait { Ready, Timeout, Stopped, Failed };

// Waits for events on fd, or for the stop pipe to become readable (it stays readable once
// wake() has written to it, so every waiting thread wakes).
Wait waitFor(int fd, short events, int stopFd, int timeoutMs)
{
    pollfd fds[2] = { { fd, events, 0 }, { stopFd, POLLIN, 0 } };
    for (;;) {
        const int n = ::poll(fds, 2, timeoutMs);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Failed;
        }
        if (n == 0)
            return Wait::Timeout;
        // Tested before fd, so a stop wins even when data is ready as well.
        if (fds[1].revents != 0)
            return Wait::Stopped;
        return Wait::Ready; // errors and hang-ups show at the next read or write
    }
}

QByteArray peerText(const sockaddr_storage& ss, socklen_t len, bool* loopback)
{
    char host[NI_MAXHOST] = {};
    char serv[NI_MAXSERV] = {};
    *loopback = false;
    if (ss.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
        *loopback = (ntohl(in->sin_addr.s_addr) >> 24) == 127;
    } else if (ss.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
        // An IPv4 address mapped into IPv6 sits in the last four bytes, so b[12] is its first
        // number: 127 in ::ffff:127.0.0.1.
        const auto* b = in6->sin6_addr.s6_addr;
        *loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)
            || (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && b[12] == 127);
    }
    // The numeric flags avoid a name lookup, which could hold up the accepting thread.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&ss), len, host, sizeof host, serv,
            sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV)
        != 0)
        return "?";
    if (ss.ss_family == AF_INET6)
        return '[' + QByteArray(host) + "]:" + QByteArray(serv);
    return QByteArray(host) + ':' + QByteArray(serv);
}

// Takes a pointer so it can leave -1 behind, which makes a second close harmless: the number may
// already belong to another file.
void closeFd(int* fd)
{
    // Linux releases the descriptor even when close() is interrupted: never retry.
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

} // namespace

std::int64_t simSteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

SimSocket::SimSocket(int fd, int stopFd, QByteArray peer, bool loopback)
    : m_fd(fd)
    , m_stopFd(stopFd)
    , m_peer(std::move(peer))
    , m_loopback(loopback)
{ }

// The moved-from socket keeps -1, so its destructor closes nothing. The stop descriptor is simply
// copied because neither object owns it.
SimSocket::SimSocket(SimSocket&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_stopFd(other.m_stopFd)
    , m_peer(std::move(other.m_peer))
    , m_loopback(other.m_loopback)
{ }

SimSocket::~SimSocket() { close(); }

void SimSocket::receive(
    std::int64_t untilMs, const std::function<bool(QByteArrayView)>& onChunk, int idleMs)
{
    for (;;) {
        // Waits for the shorter of the two limits: with 5000 ms to the deadline and idleMs 200, at
        // most 200 ms. A passed deadline gives 0, and the upper bound makes the result fit an int.
        const auto left = static_cast<int>(
            std::clamp<std::int64_t>(untilMs - simSteadyMs(), 0, std::max(idleMs, 0)));
        if (left == 0 || waitFor(m_fd, POLLIN, m_stopFd, left) != Wait::Ready)
            return;
        char chunk[4096];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            if (!onChunk(QByteArrayView(chunk, n)))
                return;
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)) {
            return;
        }
    }
}

bool SimSocket::sendAll(QByteArrayView bytes)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return instead of a SIGPIPE. A send may
        // take only part of the bytes, so the next one starts at sent.
        const ssize_t n = ::send(
            m_fd, bytes.data() + sent, static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(m_fd, POLLOUT, m_stopFd, kSendStallMs) != Wait::Ready)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

// Passes the stop pipe in both places, so only the stop signal can cut the wait short. A failed
// poll also returns false.
bool SimSocket::pause(int ms) { return waitFor(m_stopFd, POLLIN, m_stopFd, ms) == Wait::Timeout; }

void SimSocket::shutdownWrite() { ::shutdown(m_fd, SHUT_WR); }

// The linger option must be set before the close. Data not yet sent is then dropped.
void SimSocket::closeWithReset()
{
    // A zero linger time turns the close into a reset.
    const linger abort { 1, 0 };
    ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close();
}

void SimSocket::close() { closeFd(&m_fd); }

SimListener::~SimListener() { close(); }

std::uint16_t SimListener::listen(const QByteArray& address, std::uint16_t port)
{
    // Never returns. The reason is turned into a string before close() runs, so closing cannot
    // overwrite the errno it came from.
    auto fail = [&](const std::string& why) {
        const std::string where = address.toStdString() + ":" + std::to_string(port);
        close();
        throw std::runtime_error("cannot listen on " + where + ": " + why);
    };

    // Non-blocking pipes let wake() and kick() return at once even when a pipe is full, and let
    // accept() empty the kick pipe without getting stuck.
    if (::pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0
        || ::pipe2(m_kickPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        fail(std::strerror(errno));
    m_address = address;
    std::string why;
    m_listenFd = bindAndListen(std::to_string(port), &why);
    if (m_listenFd < 0)
        fail(why);

    // Asks for the real port, since port 0 lets the system choose. relisten() reuses the stored
    // number and so returns to the same port.
    sockaddr_storage bound {};
    socklen_t len = sizeof bound;
    if (::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&bound), &len) != 0)
        fail(std::strerror(errno));
    m_port = bound.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
        : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);
    return m_port;
}

int SimListener::bindAndListen(const std::string& service, std::string* why)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(m_address.constData(), service.c_str(), &hints, &found) != 0 || !found) {
        *why = "not a numeric IPv4 or IPv6 address";
        return -1;
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);

    int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        *why = std::strerror(errno);
        return -1;
    }
    // Lets relisten() bind again while earlier connections on this port are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, found->ai_addr, found->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        *why = std::strerror(errno);
        // Sets fd to -1, which the return below passes on as the failure. The errno text is taken
        // first because close() may change errno.
        closeFd(&fd);
    }
    return fd;
}

std::optional<SimSocket> SimListener::accept(int timeoutMs)
{
    for (;;) {
        pollfd fds[3] = { { m_listenFd, POLLIN, 0 }, { m_stopPipe[0], POLLIN, 0 },
            { m_kickPipe[0], POLLIN, 0 } };
        const int n = ::poll(fds, 3, timeoutMs);
        if (n < 0 && errno != EINTR)
            return std::nullopt;
        if (fds[1].revents != 0)
            return std::nullopt;
        if (n == 0)
            return std::nullopt;
        // Empties the pipe, so several kicks before this point cause one empty return. A kick sent
        // while nobody waits is kept for the next accept().
        if (fds[2].revents != 0) {
            char drain[64];
            while (::read(m_kickPipe[0], drain, sizeof drain) > 0) { }
            return std::nullopt;
        }
        if (n < 0 || (fds[0].revents & POLLIN) == 0)
            continue;

        sockaddr_storage ss {};
        socklen_t len = sizeof ss;
        // On Linux an accepted socket does not inherit the non-blocking mode, and sendAll() needs
        // it to reach its stoppable wait.
        const int fd = ::accept4(
            m_listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors and the like: give the connections time to finish.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                waitFor(m_stopPipe[0], 0, m_stopPipe[0], 100);
            continue;
        }
        bool loopback = false;
        QByteArray peer = peerText(ss, len, &loopback);
        return SimSocket(fd, m_stopPipe[0], std::move(peer), loopback);
    }
}

bool SimListener::stopped() const
{
    // Before listen() and after close() there is no pipe, which counts as stopped.
    if (m_stopPipe[0] < 0)
        return true;
    pollfd p { m_stopPipe[0], POLLIN, 0 };
    const int n = ::poll(&p, 1, 0);
    // The zero timeout makes this a quick look: 0 means no byte is waiting. An interrupted poll
    // counts as not stopped, any other failure as stopped.
    return n != 0 && !(n < 0 && errno == EINTR);
}

void SimListener::kick()
{
    if (m_kickPipe[1] >= 0) {
        const char kick = 'k';
        [[maybe_unused]] const ssize_t n = ::write(m_kickPipe[1], &kick, 1);
    }
}

bool SimListener::sleep(int ms) const
{
    return waitFor(m_stopPipe[0], POLLIN, m_stopPipe[0], ms) == Wait::Timeout;
}

// Leaves both pipes open, so accepted connections can still be stopped and relisten() can follow.
void SimListener::closeListening() { closeFd(&m_listenFd); }

bool SimListener::relisten()
{
    if (m_listenFd >= 0)
        return true;
    std::string why;
    m_listenFd = bindAndListen(std::to_string(m_port), &why);
    return m_listenFd >= 0;
}

void SimListener::wake()
{
    // The byte is never read back, which is what keeps the signal raised. If the pipe is full the
    // write fails, but the pipe is readable already.
    if (m_stopPipe[1] >= 0) {
        const char wake = 'x';
        [[maybe_unused]] const ssize_t n = ::write(m_stopPipe[1], &wake, 1);
    }
}

void SimListener::close()
{
    for (int* fd : { &m_listenFd, &m_stopPipe[0], &m_stopPipe[1], &m_kickPipe[0], &m_kickPipe[1] })
        closeFd(fd);
}
