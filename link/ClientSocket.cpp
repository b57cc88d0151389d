#include "link/ClientSocket.h"

#include "link/LinkFailure.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int ReadWaitMs = 1000;
constexpr size_t ReadChunk = 4096;

// Parses a dotted IPv4 address; no name lookup, nothing but the four numbers.
bool parseAddress(const QByteArray& text, in_addr* out)
{
    // inet_pton reads a C string: an embedded NUL would hide what follows it.
    if (text.isEmpty() || text.contains('\0'))
        return false;
    return ::inet_pton(AF_INET, text.constData(), out) == 1;
}

// Connects the non-blocking socket fd within `wait`, then makes it blocking again for
// the send. 0 when connected, else the reason (an errno value; ETIMEDOUT when the time ran
// out). With `between` set, the wait is cut into slices and it runs between them.
int connectWithin(int fd, const sockaddr* peer, socklen_t length, std::chrono::milliseconds wait,
    const std::function<void()>& between)
{
    if (::connect(fd, peer, length) != 0) {
        // A connect cut short by a signal goes on in the background, as one in progress does.
        if (errno != EINPROGRESS && errno != EINTR)
            return errno;
        using namespace std::chrono;
        const auto deadline = steady_clock::now() + wait;
        pollfd pfd { fd, POLLOUT, 0 };
        for (;;) {
            const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
            if (left <= 0)
                return ETIMEDOUT;
            const auto wait = between ? std::min<qint64>(left, TClientSocket::WaitSliceMs) : left;
            const int ready = ::poll(&pfd, 1, static_cast<int>(wait));
            if (ready > 0)
                break;
            if (ready < 0 && errno != EINTR)
                return errno;
            if (between)
                between();
            else if (ready == 0)
                return ETIMEDOUT;
        }
        int error = 0;
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
            return errno;
        if (error != 0)
            return error;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return errno;
    return 0;
}

// Waits up to waitMs for data or the peer's close. False on silence or a failed wait,
// both of which end the response. With `between` set, the wait is cut into slices and it
// runs between them; the silence still lasts waitMs in all.
bool waitReadable(int fd, int waitMs, const std::function<void()>& between)
{
    pollfd pfd { fd, POLLIN, 0 };
    if (!between) {
        for (;;) {
            const int ready = ::poll(&pfd, 1, waitMs);
            if (ready > 0)
                return true;
            if (ready == 0 || errno != EINTR)
                return false;
        }
    }
    using namespace std::chrono;
    const auto end = steady_clock::now() + milliseconds(waitMs);
    for (;;) {
        const qint64 left = ceil<milliseconds>(end - steady_clock::now()).count();
        const int ready = ::poll(
            &pfd, 1, static_cast<int>(std::clamp<qint64>(left, 0, TClientSocket::WaitSliceMs)));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
        // Only a poll at or past the end finds silence: a check that took long (it may wait
        // for the interpreter) must not turn bytes that came meanwhile into silence.
        if (ready == 0 && left <= 0)
            return false;
        between();
    }
}

// Milliseconds left of the deadline of an exchange that began at `start` and has received
// `received` bytes; zero or less once it has passed.
qint64 timeLeft(std::chrono::steady_clock::time_point start,
    const TClientSocket::Deadline& deadline, qsizetype received)
{
    using namespace std::chrono;
    qint64 allowed = deadline.limit.count();
    if (deadline.slowLinkBytesPerSecond > 0)
        allowed += received * 1000 / deadline.slowLinkBytesPerSecond;
    return allowed - duration_cast<milliseconds>(steady_clock::now() - start).count();
}

} // namespace

bool isNumericAddress(const QByteArray& text)
{
    in_addr parsed {};
    return parseAddress(text, &parsed);
}

TClientSocket::~TClientSocket()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void TClientSocket::open(std::optional<std::chrono::steady_clock::time_point> until)
{
    Close();
    if (ResolveNames) {
        openByName(until);
        return;
    }
    sockaddr_in peer {};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(Port);
    if (Port == NoPort || !parseAddress(Address, &peer.sin_addr))
        throw LinkFailure(LinkKind::Connect);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        throw LinkFailure(LinkKind::Connect);
    int error = 0;
    try {
        error = connectWithin(
            fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer, ConnectWait, WhileWaiting);
    } catch (...) {
        ::close(fd);
        throw;
    }
    if (error != 0) {
        ::close(fd);
        throw LinkFailure(LinkKind::Connect, LinkCause::System, error);
    }
    m_fd = fd;
}

void TClientSocket::openByName(std::optional<std::chrono::steady_clock::time_point> until)
{
    const std::optional<HostText> host = readHost(QString::fromUtf8(Address));
    if (Port == NoPort || !host)
        throw LinkFailure(LinkKind::Connect);
    m_fd = connectInTurn(m_lookup.resolve(host->host, Port, NameLookupWait, WhileWaiting), until,
        WhileWaiting, ConnectWait);
}

int connectInTurn(const std::vector<PeerAddress>& peers,
    std::optional<std::chrono::steady_clock::time_point> until,
    const std::function<void()>& between, std::chrono::milliseconds eachWait)
{
    using namespace std::chrono;
    int error = ETIMEDOUT;
    for (const PeerAddress& peer : peers) {
        milliseconds wait = eachWait;
        if (until)
            wait = std::min(wait, ceil<milliseconds>(*until - steady_clock::now()));
        if (wait <= milliseconds::zero()) {
            error = ETIMEDOUT;
            break;
        }
        const int fd = ::socket(peer.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) {
            error = errno;
            continue;
        }
        try {
            error = connectWithin(fd, peer.get(), peer.length, wait, between);
        } catch (...) {
            ::close(fd);
            throw;
        }
        if (error == 0)
            return fd;
        ::close(fd);
    }
    throw LinkFailure(LinkKind::Connect, LinkCause::System, error);
}

void TClientSocket::SendBuf(QByteArrayView bytes)
{
    if (m_fd < 0)
        throw LinkFailure(LinkKind::Send);
    const char* next = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        // MSG_NOSIGNAL: a peer that has gone away gives EPIPE here, never SIGPIPE.
        const ssize_t sent = ::send(m_fd, next, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0)
            throw LinkFailure(LinkKind::Send, LinkCause::System, errno);
        if (sent == 0)
            throw LinkFailure(LinkKind::Send);
        next += sent;
        left -= sent;
    }
}

void TClientSocket::Close()
{
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    m_fd = -1;
    // On Linux the descriptor is gone even when close reports EINTR; retrying could close
    // a descriptor that someone else has been given meanwhile.
    if (::close(fd) != 0 && errno != EINTR)
        throw LinkFailure(LinkKind::General);
}

QByteArray TClientSocket::exchange(QByteArrayView request, qsizetype cap, Deadline deadline)
{
    using SteadyClock = std::chrono::steady_clock;
    const auto start = SteadyClock::now();
    QByteArray received;
    try {
        // A stop asked for before the exchange sends nothing.
        if (WhileWaiting)
            WhileWaiting();
        auto checked = SteadyClock::now();
        // A name's addresses together get the exchange's time, and at least one connect's.
        open(start + std::max(deadline.limit, ConnectWait));
        SendBuf(request);
        bool wait = true;
        for (;;) {
            if (WhileWaiting
                && SteadyClock::now() - checked >= std::chrono::milliseconds(WaitSliceMs)) {
                WhileWaiting();
                checked = SteadyClock::now();
            }
            const qint64 left = timeLeft(start, deadline, received.size());
            if (left <= 0)
                throw LinkFailure(LinkKind::Receive, LinkCause::TimeLimit);
            if (wait) {
                const int waitMs = static_cast<int>(std::min<qint64>(ReadWaitMs, left));
                if (!waitReadable(m_fd, waitMs, WhileWaiting)) {
                    // Quiet up to the deadline is no silence that ends the answer.
                    if (waitMs < ReadWaitMs)
                        throw LinkFailure(LinkKind::Receive, LinkCause::TimeLimit);
                    break;
                }
            }
            // Read straight into the buffer's free end: no second copy, and the buffer grows
            // by realloc, which moves a large buffer without copying it.
            const qsizetype used = received.size();
            received.resize(used + static_cast<qsizetype>(ReadChunk));
            const ssize_t got = ::recv(m_fd, received.data() + used, ReadChunk, MSG_DONTWAIT);
            received.resize(used + std::max<qsizetype>(got, 0));
            if (got == 0)
                break;
            // A peer that never stops must not take all memory: stop at the first byte
            // beyond what the caller will keep.
            if (cap >= 0 && received.size() > cap)
                throw LinkFailure(LinkKind::Receive, LinkCause::TooLong);
            if (got < 0) {
                // Nothing after all: the next wait decides, which bounds the read by the
                // same 1000 ms.
                if (errno == EAGAIN || errno == EWOULDBLOCK)
                    wait = true;
                else if (errno != EINTR)
                    throw LinkFailure(LinkKind::Receive, LinkCause::System, errno);
                continue;
            }
            if (OnReceived)
                OnReceived(received.size());
            // A full read says more is waiting: take it without asking first. After a short
            // one, wait for the rest or the close.
            wait = static_cast<size_t>(got) < ReadChunk;
        }
        Close();
    } catch (...) {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
        throw;
    }
    return received;
}

QByteArray buildRequest(QByteArrayView target)
{
    QByteArray request;
    // Exactly the size needed: a buffer that grows leaves a copy of the target (which may
    // hold a password) behind in freed memory.
    request.reserve(target.size() + 17);
    request.append("GET ").append(target).append(" HTTP/1.0\r\n\r\n");
    return request;
}
