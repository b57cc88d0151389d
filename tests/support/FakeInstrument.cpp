/*
 * Plays scripted answers to TCP clients from one background thread, one connection at a time. run
 * accepts a connection, and serve reads its request, picks the answer and plays it step by step.
 * The records serve fills in under m_mutex are what the test's thread reads through the query
 * methods, and m_changed wakes the waiting ones. The thread's socket waits also poll m_wake, which
 * the destructor makes readable and nothing drains, so a single write ends whichever wait is
 * running and those after it.
 */
#include "support/FakeInstrument.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// How long the server waits for a request's blank line, and for a client to close its side
// after the answer. Long enough for a slow sanitizer build, short enough never to hang a test.
constexpr int RequestWaitMs = 3000;
constexpr int CloseWaitMs = 5000;
// Checked before each read of up to 1024 bytes, so a request can end up at most 1023 bytes longer.
constexpr qsizetype MaxRequest = 1 << 20;

using SteadyClock = std::chrono::steady_clock;

// Never negative, since poll takes a negative time-out as no limit at all. Part milliseconds are
// dropped: 0.9 ms left gives 0.
int msLeft(SteadyClock::time_point deadline)
{
    const auto left
        = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

sockaddr_in loopback(const char* text, quint16 port)
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Only the loopback network: a test never listens beyond this machine.
    if (::inet_pton(AF_INET, text, &address.sin_addr) != 1
        || (ntohl(address.sin_addr.s_addr) >> 24) != 127)
        throw std::runtime_error("fake instrument: not a loopback address");
    return address;
}

// The loopback address `text` (127.x.x.x, or "::1") and port, with its length.
socklen_t loopbackAny(const char* text, quint16 port, sockaddr_storage* out)
{
    *out = {};
    if (std::string_view(text) == "::1") {
        auto* address = reinterpret_cast<sockaddr_in6*>(out);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(port);
        address->sin6_addr = in6addr_loopback;
        return sizeof(sockaddr_in6);
    }
    const sockaddr_in address = loopback(text, port);
    std::memcpy(out, &address, sizeof address);
    return sizeof address;
}

// Asks the socket for its port, which is how the number becomes known when the bind was to port 0.
// Returns 0 on failure, which no bound socket has.
quint16 boundPort(int fd)
{
    sockaddr_storage address {};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
}

} // namespace

FakeInstrument::Step FakeInstrument::send(QByteArray bytes)
{
    Step step;
    step.kind = Step::Kind::Send;
    step.bytes = std::move(bytes);
    return step;
}

FakeInstrument::Step FakeInstrument::pause(int ms)
{
    Step step;
    step.kind = Step::Kind::Pause;
    step.ms = ms;
    return step;
}

FakeInstrument::Step FakeInstrument::close()
{
    Step step;
    step.kind = Step::Kind::Close;
    return step;
}

FakeInstrument::Step FakeInstrument::reset()
{
    Step step;
    step.kind = Step::Kind::Reset;
    return step;
}

FakeInstrument::Step FakeInstrument::silent(int ms)
{
    Step step;
    step.kind = Step::Kind::Silent;
    step.ms = ms;
    return step;
}

FakeInstrument::Step FakeInstrument::respond(Responder responder)
{
    Step step;
    step.kind = Step::Kind::Respond;
    step.respond = std::move(responder);
    return step;
}

FakeInstrument::Step FakeInstrument::busyForPolls(QByteArray pollTarget, int busyPolls,
    QByteArray busy, QByteArray ready, std::shared_ptr<std::atomic<int>> polls)
{
    // Captures by copy, so the step shares ownership of the counter and can outlive the caller's
    // variables.
    return respond([=](const QByteArray& request) {
        if (targetOf(request) != pollTarget)
            return ready;
        // Counts first, then compares: with busyPolls 2, polls 1 and 2 get busy and poll 3 gets
        // ready.
        return ++*polls <= busyPolls ? busy : ready;
    });
}

FakeInstrument::FakeInstrument()
    : FakeInstrument("127.0.0.1", 0)
{ }

FakeInstrument::FakeInstrument(const char* listenAddress, quint16 port)
    : m_defaultAnswer { send("HTTP/1.0 200 OK\r\n\r\n") }
{
    sockaddr_storage address {};
    const socklen_t length = loopbackAny(listenAddress, port, &address);
    m_wake = ::eventfd(0, EFD_CLOEXEC);
    m_listen = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The order is fixed: the port can be asked for only after the bind, and each step runs only
    // if those before it succeeded.
    if (m_wake < 0 || m_listen < 0
        || ::bind(m_listen, reinterpret_cast<const sockaddr*>(&address), length) != 0
        || ::listen(m_listen, 16) != 0 || (m_port = boundPort(m_listen)) == 0) {
        // The destructor does not run when this constructor throws, so the descriptors are closed
        // here.
        if (m_listen >= 0)
            ::close(m_listen);
        if (m_wake >= 0)
            ::close(m_wake);
        throw std::runtime_error("fake instrument: cannot listen on its loopback address");
    }
    // Started last, because run uses the descriptors at once.
    m_thread = std::thread([this] { run(); });
}

FakeInstrument::~FakeInstrument()
{
    // Set before the wake-up, so that the thread finds it true when its poll returns.
    m_stopping = true;
    const quint64 one = 1;
    // Wakes every wait of the server thread; the shutdown also ends a pending accept.
    [[maybe_unused]] const ssize_t written = ::write(m_wake, &one, sizeof one);
    ::shutdown(m_listen, SHUT_RDWR);
    // The descriptors are closed only after the join: until then the thread may still be polling
    // them.
    m_thread.join();
    ::close(m_listen);
    ::close(m_wake);
}

void FakeInstrument::script(Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(answer));
}

void FakeInstrument::setChooser(Chooser chooser)
{
    std::lock_guard lock(m_mutex);
    m_chooser = std::move(chooser);
}

void FakeInstrument::setDefaultAnswer(Answer answer)
{
    std::lock_guard lock(m_mutex);
    m_defaultAnswer = std::move(answer);
}

void FakeInstrument::setOnRequest(std::function<void()> hook)
{
    std::lock_guard lock(m_mutex);
    m_onRequest = std::move(hook);
}

int FakeInstrument::connectionCount() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<int>(m_connections.size());
}

QList<QByteArray> FakeInstrument::requests() const
{
    std::lock_guard lock(m_mutex);
    QList<QByteArray> all;
    // A connection whose request is still being read has an empty entry here, so the positions
    // match those of clientClosed.
    for (const Connection& connection : m_connections)
        all << connection.request;
    return all;
}

QList<QByteArray> FakeInstrument::targets() const
{
    QList<QByteArray> all;
    // Takes no lock of its own: requests locks m_mutex, which is not recursive, and returns a
    // copy.
    for (const QByteArray& request : requests())
        all << targetOf(request);
    return all;
}

QList<bool> FakeInstrument::clientClosed() const
{
    std::lock_guard lock(m_mutex);
    QList<bool> all;
    for (const Connection& connection : m_connections)
        all << connection.clientClosed;
    return all;
}

bool FakeInstrument::waitForRequests(int n, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // n counts from the server's start, not from this call. A request that was cut short or came
    // empty counts too, once serve has stopped reading it.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        qsizetype read = 0;
        for (const Connection& connection : m_connections)
            read += connection.requestRead ? 1 : 0;
        return read >= n;
    });
}

bool FakeInstrument::waitForServed(int n, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        qsizetype served = 0;
        for (const Connection& connection : m_connections)
            served += connection.served ? 1 : 0;
        return served >= n;
    });
}

QByteArray FakeInstrument::targetOf(const QByteArray& request)
{
    // For "GET /screen.jpg HTTP/1.0" the first space is at 3 and the last at 15, so 11 characters
    // from 4 on are taken. With a single space the rest of the line is the target, and with none
    // the result is empty.
    const qsizetype lineEnd = request.indexOf("\r\n");
    const QByteArray line = lineEnd < 0 ? request : request.left(lineEnd);
    const qsizetype first = line.indexOf(' ');
    if (first < 0)
        return {};
    const qsizetype last = line.lastIndexOf(' ');
    return last > first ? line.mid(first + 1, last - first - 1) : line.mid(first + 1);
}

void FakeInstrument::run()
{
    pollfd fds[2] = { { m_listen, POLLIN, 0 }, { m_wake, POLLIN, 0 } };
    while (!m_stopping) {
        // Waits without a time limit, for a client or for the destructor's wake-up.
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || m_stopping)
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue; // EINTR, ECONNABORTED; a stop is seen at the top
        serve(fd);
    }
}

void FakeInstrument::serve(int fd)
{
    size_t index;
    {
        std::lock_guard lock(m_mutex);
        // An index stays good while the lock is released, because entries are only appended and
        // never removed. The entry is made before the request is read, so a client that sends
        // nothing is counted as well.
        index = m_connections.size();
        m_connections.emplace_back();
    }
    m_changed.notify_all();

    // Read without the lock, so a slow client does not block the test's queries.
    const QByteArray request = readRequest(fd);
    Answer answer;
    std::function<void()> onRequest;
    {
        std::lock_guard lock(m_mutex);
        Connection& connection = m_connections[index];
        connection.request = request;
        connection.requestRead = true;
        if (m_script.empty()) {
            // The chooser runs with m_mutex held, so it must not call this object's locking
            // methods. A responder is under no such rule: it runs later, while its step is played.
            answer = m_chooser ? m_chooser(request) : m_defaultAnswer;
        } else {
            answer = std::move(m_script.front());
            m_script.pop_front();
        }
        // Copied out so that the hook runs without the lock and may use the query methods.
        onRequest = m_onRequest;
    }
    if (onRequest)
        onRequest();
    m_changed.notify_all();

    bool closedByClient = false;
    bool going = true;
    for (const Step& step : answer) {
        going = play(fd, step, request, &closedByClient);
        if (!going)
            break;
    }
    // Reached with going still true when no step ended or lost the connection, which includes an
    // empty answer.
    if (going)
        play(fd, close(), request, &closedByClient);
    ::close(fd);

    {
        std::lock_guard lock(m_mutex);
        Connection& connection = m_connections[index];
        connection.clientClosed = closedByClient;
        // Set together with clientClosed and after the socket is closed, so a test that has waited
        // for served reads the final value.
        connection.served = true;
    }
    m_changed.notify_all();
}

QByteArray FakeInstrument::readRequest(int fd)
{
    QByteArray request;
    // One deadline for the whole request: a client that sends a byte at a time does not extend it.
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(RequestWaitMs);
    char chunk[1024];
    while (!request.contains("\r\n\r\n") && request.size() < MaxRequest) {
        pollfd fds[2] = { { fd, POLLIN, 0 }, { m_wake, POLLIN, 0 } };
        const int ready = ::poll(fds, 2, msLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        // Time-out, stop and error all end the reading, and what has arrived so far is returned as
        // the request.
        if (ready <= 0 || m_stopping)
            break;
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0)
            break;
        request.append(chunk, got);
    }
    return request;
}

bool FakeInstrument::play(int fd, const Step& step, const QByteArray& request, bool* clientClosed)
{
    switch (step.kind) {
    case Step::Kind::Send:
        return sendAll(fd, step.bytes);
    case Step::Kind::Respond:
        // A step without a responder sends nothing, and the answer goes on.
        return sendAll(fd, step.respond ? step.respond(request) : QByteArray());
    case Step::Kind::Pause:
        return sleepUnlessStopped(step.ms);
    case Step::Kind::Close:
        // Half-close first, so that the client's own close can still be seen.
        if (::shutdown(fd, SHUT_WR) == 0)
            *clientClosed = waitForClientClose(fd, CloseWaitMs);
        return false;
    case Step::Kind::Reset: {
        // A zero linger time makes the close abort the connection with a reset.
        const linger hard { 1, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        // The reset itself goes out when serve closes the socket.
        return false;
    }
    // The connection is over whether the client closed or the time ran out; only clientClosed
    // tells the two apart.
    case Step::Kind::Silent:
        *clientClosed = waitForClientClose(fd, step.ms);
        return false;
    }
    return false;
}

bool FakeInstrument::waitForClientClose(int fd, int ms)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    char chunk[1024];
    for (;;) {
        pollfd fds[2] = { { fd, POLLIN, 0 }, { m_wake, POLLIN, 0 } };
        const int ready = ::poll(fds, 2, msLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || m_stopping)
            return false;
        // Data is read away because an end of stream shows only after everything sent before it.
        const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        // Only an orderly end counts as the client's close; a reset makes recv fail and gives
        // false.
        if (got == 0)
            return true;
        if (got < 0 && errno != EINTR)
            return false;
        // Anything else the client sends is read and ignored.
    }
}

bool FakeInstrument::sendAll(int fd, const QByteArray& bytes)
{
    const char* next = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        pollfd fds[2] = { { fd, POLLOUT, 0 }, { m_wake, POLLIN, 0 } };
        // A client that stops reading must not hold the server past its stop.
        const int ready = ::poll(fds, 2, CloseWaitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || m_stopping)
            return false;
        // MSG_NOSIGNAL turns a write to a closed connection into an error, where SIGPIPE could end
        // the test process. MSG_DONTWAIT keeps send from blocking where m_wake cannot reach it.
        const ssize_t sent
            = ::send(fd, next, static_cast<size_t>(left), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (sent <= 0)
            return false;
        // A send may take only part: if 4 of 10 bytes went out, the next round starts at the fifth
        // with 6 left.
        next += sent;
        left -= sent;
    }
    // True means the system has taken the bytes, not that the client has read them.
    return true;
}

bool FakeInstrument::sleepUnlessStopped(int ms)
{
    const auto deadline = SteadyClock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        pollfd wake { m_wake, POLLIN, 0 };
        const int ready = ::poll(&wake, 1, msLeft(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        // Only a time-out means the pause ran its full length; a wake-up or an error returns
        // false, and serve drops the remaining steps.
        return ready == 0 && !m_stopping;
    }
}

quint16 unusedLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // Port 0 lets the system choose. The socket is never listened on, so the port has no
    // connections to hold it once it is closed. A result of 0 means that no port could be had.
    const sockaddr_in address = loopback("127.0.0.1", 0);
    quint16 port = 0;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        port = boundPort(fd);
    ::close(fd);
    return port;
}
