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

int statusOf(const QByteArray& answer)
{
    // "HTTP/1.0 200 ..." -> 200
    return answer.size() >= 12 ? answer.mid(9, 3).toInt() : 0;
}

} // namespace

SimServer::SimServer(SimServerConfig config)
    : m_config(std::move(config))
    , m_instrument({ m_config.user, m_config.password, m_config.busyMs, m_config.clock })
{ }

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
    QByteArray answer;
    bool complete = false;
    for (;;) {
        if (SimHttp::headEnd(head) >= 0) {
            complete = true;
            break;
        }
        if (head.size() > kMaxHead) {
            answer = SimHttp::response(400, kHtml, page("400 Bad Request", "Request too long"));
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
    if (!complete && answer.isEmpty()) {
        ::close(fd);
        return;
    }
    if (complete)
        answer = respond(head, loopback);

    const bool sent = sendAll(fd, answer, stopFd);
    const auto line = SimHttp::parseRequestLine(head);
    writeLog(
        peer, line ? line->target : QByteArray("-"), statusOf(answer), sent ? answer.size() : -1);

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

void SimServer::writeLog(const QByteArray& peer, const QByteArray& target, int code, qint64 bytes)
{
    if (!m_config.log)
        return;
    const QByteArray time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toLatin1();
    const QByteArray line = time + ' ' + peer + ' ' + SimHttp::logTarget(target, m_config.password)
        + ' ' + QByteArray::number(code) + ' '
        + (bytes < 0 ? QByteArray("aborted") : QByteArray::number(bytes));
    std::lock_guard lock(m_logMutex);
    m_config.log(line);
}

QByteArray SimServer::respond(QByteArrayView head, bool peerIsLoopback)
{
    const auto line = SimHttp::parseRequestLine(head);
    if (!line)
        return SimHttp::response(400, kHtml, page("400 Bad Request", "Bad Request"));
    if (line->method != "GET")
        return SimHttp::response(501, kHtml, page("501 Not Implemented", "Only GET is served"));
    std::lock_guard lock(m_stateMutex);
    return route(line->method, line->path, line->query, line->hasQuery, peerIsLoopback);
}

QByteArray SimServer::login(const QByteArray& query)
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
        return SimHttp::response(200, kHtml, refusalPage());
    }
    if (!m_instrument.login(*user, *password))
        return SimHttp::response(200, kHtml, refusalPage());
    return SimHttp::response(200, kHtml, page("Ostrel", "Login OK"));
}

QByteArray SimServer::route(
    const QByteArray&, const QByteArray& path, const QByteArray& query, bool hasQuery, bool)
{
    if (path == "/cgi-bin/login.cgi")
        return login(query);
    if (!m_instrument.loggedIn())
        return SimHttp::response(200, kHtml, refusalPage());

    if (path == "/cgi-bin/remote.cgi") {
        if (!hasQuery || query.isEmpty())
            return SimHttp::response(
                200, kHtml, page("Ostrel", m_instrument.busy() ? "busy" : "ready"));
        m_instrument.remote(query);
        return SimHttp::response(200, kHtml, page("Ostrel", "OK"));
    }
    if (path == "/screen.jpg") {
        const QByteArray jpeg = m_instrument.screenJpeg();
        if (jpeg.isEmpty())
            return SimHttp::response(
                500, kHtml, page("500 Internal Server Error", "The display could not be encoded"));
        return SimHttp::response(200, "image/jpeg", jpeg);
    }
    if (path == "/cgi-bin/refresh.cgi")
        return SimHttp::response(200, kHtml, m_instrument.channelPage());
    if (path == "/data/lia.dat")
        return SimHttp::response(200, kText, m_instrument.liaData());
    if (path == "/data/spectra.dat")
        return SimHttp::response(200, kText, m_instrument.spectraData());
    if (path == "/data/osc.dat") {
        if (const auto osc = m_instrument.oscData())
            return SimHttp::response(200, kText, *osc);
    }
    return SimHttp::response(404, kHtml, SimHttp::notFoundPage(path));
}
