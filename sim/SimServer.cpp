#include "sim/SimServer.h"

#include "sim/SimHttp.h"

#include <QDateTime>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <system_error>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMaxHead = 8192;
constexpr int kReadTotalMs = 30000;
constexpr int kSendStallMs = 30000;
constexpr int kDrainMs = 1000;
constexpr qsizetype kDrainMax = 64 * 1024;

const QByteArray kHtml = "text/html";
const QByteArray kText = "text/plain";

enum class Wait { Ready, Timeout, Stopped, Failed };

// Waits for events on fd, or for the stop pipe to become readable (it stays readable once
// stop() has written to it, so every waiting thread wakes).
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
        if (fds[1].revents != 0)
            return Wait::Stopped;
        return Wait::Ready; // errors and hang-ups show at the next read or write
    }
}

// Sends every byte, waiting while the peer's window is full. False when the peer is gone,
// stalls too long, or the server stops.
bool sendAll(int fd, QByteArrayView bytes, int stopFd)
{
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(
            fd, bytes.data() + sent, static_cast<std::size_t>(bytes.size() - sent), MSG_NOSIGNAL);
        if (n > 0) {
            sent += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (waitFor(fd, POLLOUT, stopFd, kSendStallMs) != Wait::Ready)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

std::int64_t steadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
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
        const auto* b = in6->sin6_addr.s6_addr;
        *loopback = IN6_IS_ADDR_LOOPBACK(&in6->sin6_addr)
            || (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr) && b[12] == 127);
    }
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&ss), len, host, sizeof host, serv,
            sizeof serv, NI_NUMERICHOST | NI_NUMERICSERV)
        != 0)
        return "?";
    if (ss.ss_family == AF_INET6)
        return '[' + QByteArray(host) + "]:" + QByteArray(serv);
    return QByteArray(host) + ':' + QByteArray(serv);
}

QByteArray page(QByteArrayView title, QByteArrayView text)
{
    return "<html><head><title>" + title.toByteArray() + "</title></head><body>\r\n<h1>"
        + text.toByteArray() + "</h1>\r\n</body></html>\r\n";
}

QByteArray refusalPage()
{
    return "<html><head><title>Ostrel</title></head><body>\r\n<h1>no_authentication</h1>\r\n"
           "<p>Please log in first.</p>\r\n</body></html>\r\n";
}

// A body of the given size in MiB: numbered text lines.
QByteArray largeBody(int mebibytes)
{
    const qsizetype size = qsizetype(mebibytes) * 1024 * 1024;
    QByteArray body;
    body.reserve(size);
    for (qint64 n = 0; body.size() < size; ++n) {
        QByteArray line = "line " + QByteArray::number(n).rightJustified(10, '0')
            + " of a very large body from the simulated instrument ........\r\n";
        body += line;
    }
    body.truncate(size);
    return body;
}

// Bytes that are no HTTP: NUL, high bytes, stray line ends.
QByteArray garbage(int size, std::uint64_t seed)
{
    QByteArray out(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (qsizetype i = 1; i < out.size(); ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        out[i] = static_cast<char>(x & 0xFF);
    }
    return out;
}

int be16(const QByteArray& b, qsizetype i)
{
    return (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
}

// Index of the first marker of the given kind in the JPEG's header segments, or -1.
qsizetype findSegment(const QByteArray& jpeg, unsigned char marker)
{
    qsizetype i = 2; // after SOI
    while (i + 4 <= jpeg.size() && static_cast<unsigned char>(jpeg[i]) == 0xFF) {
        if (static_cast<unsigned char>(jpeg[i + 1]) == marker)
            return i;
        if (static_cast<unsigned char>(jpeg[i + 1]) == 0xDA)
            return -1; // the scan starts; no more header segments
        i += 2 + be16(jpeg, i + 2);
    }
    return -1;
}

// Keeps the headers and the end marker, scrambles the entropy-coded data between them.
QByteArray scrambleScan(QByteArray jpeg)
{
    const qsizetype sos = findSegment(jpeg, 0xDA);
    if (sos < 0)
        return jpeg;
    const qsizetype from = sos + 2 + be16(jpeg, sos + 2);
    for (qsizetype i = from + 1; i + 2 < jpeg.size(); ++i) {
        const auto prev = static_cast<unsigned char>(jpeg[i - 1]);
        const auto b = static_cast<unsigned char>(jpeg[i]);
        const auto scrambled = static_cast<unsigned char>(b ^ 0x55);
        if (prev != 0xFF && b != 0xFF && scrambled != 0xFF)
            jpeg[i] = static_cast<char>(scrambled);
    }
    return jpeg;
}

// Gives the first Huffman table an index no decoder accepts, a hard error at the header.
QByteArray breakHuffmanTable(QByteArray jpeg)
{
    const qsizetype dht = findSegment(jpeg, 0xC4);
    if (dht >= 0 && dht + 4 < jpeg.size())
        jpeg[dht + 4] = static_cast<char>(0x1F);
    return jpeg;
}

} // namespace

SimServer::SimServer(SimServerConfig config)
    : m_config(std::move(config))
    , m_instrument({ m_config.user, m_config.password, m_config.busyMs, m_config.clock })
{
    applyFault(m_config.fault);
}

SimServer::~SimServer() { stop(); }

std::uint16_t SimServer::start(const QByteArray& address, std::uint16_t port)
{
    if (m_acceptThread.joinable())
        throw std::runtime_error("the server is already running");

    auto fail = [&](const std::string& why) {
        const std::string where = address.toStdString() + ":" + std::to_string(port);
        stop();
        throw std::runtime_error("cannot listen on " + where + ": " + why);
    };

    if (::pipe2(m_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        fail(std::strerror(errno));

    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address.constData(), service.c_str(), &hints, &found) != 0 || !found)
        fail("not a numeric IPv4 or IPv6 address");
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> guard(found, ::freeaddrinfo);

    m_listenFd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (m_listenFd < 0)
        fail(std::strerror(errno));
    const int one = 1;
    ::setsockopt(m_listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(m_listenFd, found->ai_addr, found->ai_addrlen) != 0)
        fail(std::strerror(errno));
    if (::listen(m_listenFd, SOMAXCONN) != 0)
        fail(std::strerror(errno));

    sockaddr_storage bound {};
    socklen_t len = sizeof bound;
    if (::getsockname(m_listenFd, reinterpret_cast<sockaddr*>(&bound), &len) != 0)
        fail(std::strerror(errno));
    const std::uint16_t chosen = bound.ss_family == AF_INET6
        ? ntohs(reinterpret_cast<const sockaddr_in6*>(&bound)->sin6_port)
        : ntohs(reinterpret_cast<const sockaddr_in*>(&bound)->sin_port);

    m_acceptThread = std::thread(&SimServer::acceptLoop, this);
    return chosen;
}

void SimServer::stop()
{
    if (m_stopPipe[1] >= 0) {
        const char wake = 'x';
        [[maybe_unused]] const ssize_t n = ::write(m_stopPipe[1], &wake, 1);
    }
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    reap(true);
    for (int* fd : { &m_listenFd, &m_stopPipe[0], &m_stopPipe[1] }) {
        if (*fd >= 0)
            ::close(*fd);
        *fd = -1;
    }
}

void SimServer::reap(bool all)
{
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (all || it->done->load()) {
            it->thread.join();
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

void SimServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = { { m_listenFd, POLLIN, 0 }, { m_stopPipe[0], POLLIN, 0 } };
        const int n = ::poll(fds, 2, -1);
        if (n < 0 && errno != EINTR)
            return;
        if (fds[1].revents != 0)
            return;
        if (n <= 0 || (fds[0].revents & POLLIN) == 0)
            continue;

        sockaddr_storage ss {};
        socklen_t len = sizeof ss;
        const int fd = ::accept4(
            m_listenFd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            // Out of descriptors and the like: give the connections time to finish.
            if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                waitFor(m_stopPipe[0], 0, m_stopPipe[0], 100);
            continue;
        }
        reap(false);
        if (static_cast<int>(m_connections.size()) >= m_config.maxConnections) {
            ::close(fd);
            continue;
        }
        bool loopback = false;
        QByteArray peer = peerText(ss, len, &loopback);
        auto done = std::make_shared<std::atomic<bool>>(false);
        try {
            std::thread t([this, fd, peer, loopback, done] {
                serve(fd, peer, loopback);
                done->store(true);
            });
            m_connections.push_back({ std::move(t), std::move(done) });
        } catch (const std::system_error&) {
            ::close(fd);
        }
    }
}

void SimServer::serve(int fd, QByteArray peer, bool loopback)
{
    const int stopFd = m_stopPipe[0];
    const std::int64_t deadline = steadyMs() + kReadTotalMs;
    QByteArray head;
    Prepared answer;
    bool complete = false;
    bool tooLong = false;
    for (;;) {
        if (SimHttp::headEnd(head) >= 0) {
            complete = true;
            break;
        }
        if (head.size() > kMaxHead) {
            tooLong = true;
            break;
        }
        const auto left = static_cast<int>(
            std::clamp<std::int64_t>(deadline - steadyMs(), 0, m_config.idleTimeoutMs));
        if (left <= 0 || waitFor(fd, POLLIN, stopFd, left) != Wait::Ready)
            break;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0)
            head.append(chunk, n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            break;
    }

    // A client that went silent or away before finishing its request gets no answer.
    if (!complete && !tooLong) {
        ::close(fd);
        return;
    }
    if (complete) {
        answer = prepare(head, loopback);
    } else {
        answer.code = 400;
        answer.bytes = SimHttp::response(400, kHtml, page("400 Bad Request", "Request too long"));
    }
    const auto line = SimHttp::parseRequestLine(head);
    const QByteArray target = line ? line->target : QByteArray("-");

    switch (answer.delivery) {
    case Delivery::CloseUnanswered:
        ::close(fd);
        writeLog(peer, target, answer, "closed");
        return;
    case Delivery::ResetMidBody: {
        const qsizetype headerSize = answer.bytes.indexOf("\r\n\r\n") + 4;
        const qsizetype cut = headerSize + (answer.bytes.size() - headerSize) / 2;
        const bool sent = sendAll(fd, QByteArrayView(answer.bytes).first(cut), stopFd);
        // A zero linger time turns the close into a reset.
        const linger abort { 1, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
        writeLog(peer, target, answer, sent ? "reset after " + QByteArray::number(cut) : "aborted");
        return;
    }
    case Delivery::Slow:
    case Delivery::StayOpen:
    case Delivery::Normal:
        break;
    }

    QByteArrayView rest(answer.bytes);
    bool sent = true;
    if (answer.delivery == Delivery::Slow) {
        const std::int64_t slowEnd = steadyMs() + std::int64_t(answer.seconds) * 1000;
        while (sent && !rest.isEmpty() && steadyMs() < slowEnd) {
            sent = sendAll(fd, rest.first(1), stopFd);
            rest = rest.sliced(1);
            if (waitFor(stopFd, POLLIN, stopFd, m_config.slowByteMs) != Wait::Timeout)
                sent = false;
        }
    }
    sent = sent && sendAll(fd, rest, stopFd);
    writeLog(peer, target, answer, sent ? QByteArray::number(answer.bytes.size()) : "aborted");

    if (sent && answer.delivery == Delivery::StayOpen) {
        // Keep the connection open and say nothing until the time is up or the client leaves.
        const std::int64_t holdEnd = steadyMs() + std::int64_t(answer.seconds) * 1000;
        for (;;) {
            const auto left = static_cast<int>(std::max<std::int64_t>(holdEnd - steadyMs(), 0));
            if (left == 0 || waitFor(fd, POLLIN, stopFd, left) != Wait::Ready)
                break;
            char chunk[4096];
            const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
                break;
        }
    }

    // Half-close, then read what the client still sends until it closes, so that unread
    // bytes do not turn our close into a reset that could cost it the answer.
    ::shutdown(fd, SHUT_WR);

    // A screen request is answered first and carried out after, while the client pauses
    // before its busy poll: the picture is drawn here, under the state lock, so a request
    // that comes meanwhile waits for it.
    withInstrument([](SimInstrument& instrument) { instrument.renderPendingScreen(); });
    qsizetype drained = 0;
    const std::int64_t drainEnd = steadyMs() + kDrainMs;
    while (sent && drained < kDrainMax) {
        const auto left = static_cast<int>(std::max<std::int64_t>(drainEnd - steadyMs(), 0));
        if (left == 0 || waitFor(fd, POLLIN, stopFd, left) != Wait::Ready)
            break;
        char chunk[4096];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n > 0)
            drained += n;
        else if (n == 0 || (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            break;
    }
    ::close(fd);
}

void SimServer::writeLog(const QByteArray& peer, const QByteArray& target, const Prepared& answer,
    const QByteArray& outcome)
{
    if (!m_config.log)
        return;
    const QByteArray time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toLatin1();
    QByteArray line = time + ' ' + peer + ' ' + SimHttp::logTarget(target, m_config.password) + ' '
        + (answer.code > 0 ? QByteArray::number(answer.code) : QByteArray("-")) + ' ' + outcome;
    if (!answer.fault.isEmpty())
        line += " fault=" + answer.fault;
    std::lock_guard lock(m_logMutex);
    m_config.log(line);
}

QByteArray SimServer::respond(QByteArrayView head, bool peerIsLoopback)
{
    return prepare(head, peerIsLoopback).bytes;
}

void SimServer::setFault(SimFault fault)
{
    std::lock_guard lock(m_stateMutex);
    applyFault(fault);
}

SimFault SimServer::fault()
{
    std::lock_guard lock(m_stateMutex);
    return m_fault;
}

void SimServer::applyFault(SimFault fault)
{
    m_fault = fault;
    if (fault.kind == SimFault::Kind::Busy)
        m_instrument.busyFor(std::int64_t(fault.arg) * 1000);
    if (fault.kind == SimFault::Kind::LostLogin && fault.arg == 0) {
        m_instrument.logout();
        m_fault = {};
    }
}

SimServer::Prepared SimServer::prepare(QByteArrayView head, bool loopback)
{
    Prepared out;
    auto finish = [&out](const Reply& r) {
        out.code = r.code;
        out.bytes = SimHttp::response(r.code, r.type, r.body);
        return out;
    };

    const auto line = SimHttp::parseRequestLine(head);
    if (!line)
        return finish({ 400, kHtml, page("400 Bad Request", "Bad Request") });
    if (line->method != "GET")
        return finish({ 501, kHtml, page("501 Not Implemented", "Only GET is served") });

    std::lock_guard lock(m_stateMutex);
    if (line->path == "/sim/control")
        return finish(control(line->query, loopback));

    const SimFault fault = m_fault;
    if (fault.kind == SimFault::Kind::LostLogin) {
        if (m_fault.arg-- <= 0) {
            m_instrument.logout();
            m_fault = {};
        }
    }

    Reply reply;
    if (fault.kind == SimFault::Kind::RefuseLogin && line->path == "/cgi-bin/login.cgi") {
        m_instrument.logout();
        reply = { 200, kHtml, refusalPage() };
    } else {
        reply = route(line->path, line->query, line->hasQuery);
    }
    if (fault.kind == SimFault::Kind::Busy && line->path == "/cgi-bin/remote.cgi"
        && !line->query.isEmpty() && m_instrument.loggedIn())
        m_instrument.busyFor(std::int64_t(fault.arg) * 1000);

    const bool picture = line->path == "/screen.jpg" && reply.type == "image/jpeg";
    switch (fault.kind) {
    case SimFault::Kind::None:
    case SimFault::Kind::Busy:
    case SimFault::Kind::RefuseLogin:
    case SimFault::Kind::LostLogin:
        return finish(reply);
    case SimFault::Kind::Reset:
        out.delivery = Delivery::ResetMidBody;
        break;
    case SimFault::Kind::Close:
        out.delivery = Delivery::CloseUnanswered;
        break;
    case SimFault::Kind::Silent:
        out.delivery = Delivery::StayOpen;
        out.seconds = fault.arg;
        break;
    case SimFault::Kind::Slow:
        out.delivery = Delivery::Slow;
        out.seconds = fault.arg;
        break;
    case SimFault::Kind::Large:
        reply.body = largeBody(fault.arg);
        break;
    case SimFault::Kind::Garbage:
        finish(reply);
        out.bytes = garbage(fault.arg, m_garbageSeed++);
        out.code = 0;
        out.fault = fault.text();
        return out;
    case SimFault::Kind::WrongType:
        reply.type = "application/octet-stream";
        break;
    case SimFault::Kind::TruncatedJpeg:
        if (picture)
            reply.body.truncate(reply.body.size() / 2);
        break;
    case SimFault::Kind::CorruptJpeg:
        if (picture)
            reply.body = fault.arg == 0 ? scrambleScan(reply.body) : breakHuffmanTable(reply.body);
        break;
    }
    out.fault = fault.text();
    return finish(reply);
}

SimServer::Reply SimServer::control(const QByteArray& query, bool loopback)
{
    if (!loopback)
        return { 403, kText, "The control target is answered on loopback only.\r\n" };
    std::optional<QByteArray> name;
    std::optional<int> arg;
    std::optional<QByteArray> token;
    bool valid = true;
    for (const auto& [key, value] : SimHttp::splitQuery(query)) {
        const auto decoded = SimHttp::percentDecode(value);
        valid = valid && decoded.has_value();
        if (key == "token" && decoded && !token) {
            token = *decoded;
        } else if (key == "fault" && decoded) {
            name = *decoded;
        } else if (key == "arg" && decoded) {
            bool ok = false;
            arg = decoded->toInt(&ok);
            valid = valid && ok;
        } else {
            valid = false;
        }
    }
    if (!token || !SimHttp::sameSecret(*token, m_config.controlToken))
        return { 403, kText, "The control target needs the token that ostrel-sim printed.\r\n" };
    if (valid && name) {
        const auto fault = SimFault::make(*name, arg);
        if (!fault)
            return { 400, kText,
                "Unknown fault or argument. Faults: none, reset, close, silent:N, slow:N, large:N, "
                "garbage:N, wrong-type, truncated-jpeg, corrupt-jpeg:0|1, busy:N, refuse-login, "
                "lost-login:N\r\n" };
        applyFault(*fault);
    } else if (!valid) {
        return { 400, kText, "Use /sim/control?fault=NAME&arg=N&token=T\r\n" };
    }
    return { 200, kText, "fault " + m_fault.text() + "\r\n" };
}

SimServer::Reply SimServer::login(const QByteArray& query)
{
    std::optional<QByteArray> user;
    std::optional<QByteArray> password;
    bool malformed = false;
    for (const auto& [name, value] : SimHttp::splitQuery(query)) {
        auto decoded = SimHttp::percentDecode(value);
        malformed = malformed || !decoded;
        if (name == "username" && !user)
            user = decoded.value_or(QByteArray());
        else if (name == "password" && !password)
            password = decoded.value_or(QByteArray());
    }
    if (malformed || !user || !password) {
        m_instrument.logout();
        return { 200, kHtml, refusalPage() };
    }
    if (!m_instrument.login(*user, *password))
        return { 200, kHtml, refusalPage() };
    return { 200, kHtml, page("Ostrel", "Login OK") };
}

SimServer::Reply SimServer::route(const QByteArray& path, const QByteArray& query, bool hasQuery)
{
    if (path == "/cgi-bin/login.cgi")
        return login(query);
    if (!m_instrument.loggedIn())
        return { 200, kHtml, refusalPage() };

    if (path == "/cgi-bin/remote.cgi") {
        if (!hasQuery || query.isEmpty())
            return { 200, kHtml, page("Ostrel", m_instrument.busy() ? "busy" : "ready") };
        m_instrument.remote(query);
        return { 200, kHtml, page("Ostrel", "OK") };
    }
    if (path == "/screen.jpg") {
        QByteArray jpeg = m_instrument.screenJpeg();
        if (jpeg.isEmpty())
            return { 500, kHtml,
                page("500 Internal Server Error", "The display could not be encoded") };
        return { 200, "image/jpeg", std::move(jpeg) };
    }
    if (path == "/cgi-bin/refresh.cgi")
        return { 200, kHtml, m_instrument.channelPage() };
    if (path == "/data/lia.dat")
        return { 200, kText, m_instrument.liaData() };
    if (path == "/data/spectra.dat")
        return { 200, kText, m_instrument.spectraData() };
    if (path == "/data/osc.dat") {
        if (const auto osc = m_instrument.oscData())
            return { 200, kText, *osc };
    }
    return { 404, kHtml, SimHttp::notFoundPage(path) };
}
