#include "server/Front.h"

#include "core/TimeStamp.h"
#include "server/FrontTargets.h"
#include "server/LoginWorker.h"

#include <QDateTime>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <map>
#include <optional>
#include <unistd.h>
#include <unordered_map>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Steady = std::chrono::steady_clock;

namespace {

class Connection;

const char* roleName(Role role) { return role == Role::Control ? "control" : "view"; }

struct LoginHeld
{
    std::string user;
    Role role = Role::View;
    Steady::time_point lastUse;
};

struct Bucket
{
    double tokens = 0;
    Steady::time_point last;
};

} // namespace

struct Front::State : std::enable_shared_from_this<Front::State>
{
    State(asio::io_context& io, FrontLimits limits, FrontDispatch& dispatch,
        Authenticator& authenticator, LogLine log)
        : io(io)
        , limits(limits)
        , dispatch(dispatch)
        , worker(authenticator, limits.loginWorkers, limits.loginQueue)
        , log(log ? std::move(log) : LogLine(Front::logToStandardError))
    { }

    void accept(std::size_t index);
    void accepted(tcp::socket socket);
    bool takeToken(const std::string& address);
    std::optional<LoginHeld> loginFor(const std::string& address);
    void closeAll();
    void event(const std::string& what) { log(Front::now() + ' ' + what); }

    asio::io_context& io;
    FrontLimits limits; // the loop's only
    FrontDispatch& dispatch;
    LoginWorker worker;
    const LogLine log;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::vector<std::unique_ptr<asio::steady_timer>> retryTimers;
    // Everything below is the loop's only.
    std::unordered_map<Connection*, std::shared_ptr<Connection>> connections;
    std::map<std::string, std::size_t> perAddress;
    std::map<std::string, Bucket> buckets;
    std::map<std::string, LoginHeld> logins;
    FrontCounters counters;
    bool stopped = false;
};

namespace {

using Buffer = beast::basic_flat_buffer<WipingAllocator<char>>;
using Parser = http::request_parser<http::empty_body, WipingAllocator<char>>;

// One client's one request and answer. Owned by the front's table of connections while it
// lives; every handler holds it too, so leaving the table inside a handler is safe. One
// deadline at a time bounds it: the request's from the accept, then the wait for the answer,
// its write, and the wait for the client to close after it.
class Connection : public std::enable_shared_from_this<Connection>
{
public:
    Connection(
        std::shared_ptr<Front::State> state, tcp::socket socket, std::string address, bool overRate)
        : m_state(std::move(state))
        , m_socket(std::move(socket))
        , m_deadline(m_state->io)
        , m_buffer(m_state->limits.headerBytes)
        , m_address(std::move(address))
        , m_overRate(overRate)
    { }

    void start()
    {
        m_parser.emplace();
        m_parser->header_limit(static_cast<std::uint32_t>(
            std::min<std::size_t>(m_state->limits.headerBytes, UINT32_MAX)));
        setDeadline(m_state->limits.readDeadline, FrontCounters::Limit::IdleTimeout);
        http::async_read(m_socket, m_buffer, *m_parser,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->read(ec); });
    }

    // The answer, once; none after the connection has closed.
    void send(const Answer& answer)
    {
        if (m_closed || m_answer || !answer)
            return;
        m_answer = answer;
        setDeadline(m_state->limits.writeDeadline, FrontCounters::Limit::WriteTimeout);
        asio::async_write(m_socket, asio::buffer(*m_answer),
            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (self->m_closed)
                    return;
                if (ec) {
                    self->close();
                    return;
                }
                // The client closes when it has the answer; until then our close could turn
                // into a reset that costs it the answer's end.
                beast::error_code ignored;
                self->m_socket.shutdown(tcp::socket::shutdown_send, ignored);
                self->setDeadline(self->m_state->limits.readDeadline);
            });
    }

    // `cutOff`: a reset rather than a close, so that what the kernel still holds for a client
    // that does not read is freed at once, not sent on for as long as the client stalls.
    void close(bool cutOff = false)
    {
        if (m_closed)
            return;
        m_closed = true;
        beast::error_code ignored;
        if (cutOff)
            m_socket.set_option(asio::socket_base::linger(true, 0), ignored);
        m_socket.close(ignored);
        m_deadline.cancel();
        Front::State& state = *m_state;
        const auto count = state.perAddress.find(m_address);
        if (count != state.perAddress.end() && --count->second == 0)
            state.perAddress.erase(count);
        state.connections.erase(this); // may free this: the caller's handler still holds it
    }

private:
    // `limit`: the bound a client that lets the deadline pass has run into, if it is one.
    void setDeadline(
        std::chrono::milliseconds after, std::optional<FrontCounters::Limit> limit = std::nullopt)
    {
        m_deadline.expires_after(after);
        m_deadline.async_wait([weak = weak_from_this(), limit](beast::error_code ec) {
            if (ec)
                return; // set anew, or closed
            if (const std::shared_ptr<Connection> self = weak.lock()) {
                if (limit && !self->m_closed)
                    self->m_state->counters.hit(*limit);
                self->close(true);
            }
        });
    }

    void read(beast::error_code ec)
    {
        if (m_closed)
            return;
        if (ec
            && (!m_parser->got_some() || ec == http::error::end_of_stream || ec == asio::error::eof
                || ec == asio::error::connection_reset)) {
            close(); // gone or silent: no answer
            return;
        }
        watch();
        if (ec == http::error::header_limit)
            m_state->counters.hit(FrontCounters::Limit::HeaderBytes);
        if (ec || m_parser->get().method() != http::verb::get) {
            send(badRequestAnswer());
            return;
        }
        if (m_overRate) {
            m_state->event("limit: requests per second from " + m_address);
            m_state->counters.hit(FrontCounters::Limit::RequestRate);
            send(unavailableAnswer());
            return;
        }
        const auto target = m_parser->get().target();
        handle(std::string_view(target.data(), target.size()));
    }

    // Reads on after the request until the client closes: it tells a client that left
    // before its answer came, and lets it close first after the answer. Bytes after the
    // request mean nothing and are dropped.
    void watch()
    {
        m_socket.async_read_some(asio::buffer(m_discard),
            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (self->m_closed)
                    return;
                if (ec)
                    self->close();
                else
                    self->watch();
            });
    }

    void handle(std::string_view target)
    {
        const TargetKind kind = classifyTarget(target);
        if (kind == TargetKind::Login) {
            logIn(target);
            return;
        }
        const std::optional<LoginHeld> login = m_state->loginFor(m_address);
        if (!login) {
            send(refusalAnswer());
            return;
        }
        if (kind == TargetKind::Unknown) {
            send(notFoundAnswer(target.substr(0, target.find('?'))));
            return;
        }
        if (!roleMayAsk(login->role, kind)) {
            if (kind == TargetKind::Remote)
                ++m_state->counters
                      .controlsRefused[static_cast<std::size_t>(FrontCounters::Refusal::Role)];
            m_state->event("refused: user " + login->user + " from " + m_address + " ("
                + roleName(login->role) + ") asked for " + printableTarget(target));
            send(refusalAnswer());
            return;
        }
        const FrontRequest request { std::string(target), m_address, login->user, login->role };
        setDeadline(m_state->limits.answerWait);
        m_state->dispatch.dispatch(request, respond());
    }

    void logIn(std::string_view target)
    {
        std::optional<LoginQuery> login = parseLogin(target);
        if (!login) {
            m_state->logins.erase(m_address);
            m_state->event("login refused: malformed login from " + m_address);
            send(refusalAnswer());
            return;
        }
        const std::string user
            = printableTarget(std::string_view(login->user.data(), login->user.size()));
        std::weak_ptr<Front::State> state = m_state;
        Respond answer = respond();
        asio::io_context& io = m_state->io;
        const std::string address = m_address;
        const bool queued = m_state->worker.submit(
            std::move(*login), [&io, state, answer, user, address](std::optional<Role> role) {
                asio::post(io, [state, answer, user, address, role] {
                    const std::shared_ptr<Front::State> s = state.lock();
                    if (!s || s->stopped)
                        return;
                    if (role) {
                        s->logins[address] = { user, *role, Steady::now() };
                        s->event("login: user " + user + " from " + address + " (" + roleName(*role)
                            + ")");
                        answer(loginOkAnswer());
                    } else {
                        s->logins.erase(address);
                        s->event("login refused: user " + user + " from " + address);
                        answer(refusalAnswer());
                    }
                });
            });
        if (!queued) {
            m_state->counters.hit(FrontCounters::Limit::LoginsWaiting);
            m_state->event(
                "limit: too many logins waiting, refused user " + user + " from " + m_address);
            send(unavailableAnswer());
            return;
        }
        setDeadline(m_state->limits.answerWait);
    }

    Respond respond()
    {
        std::weak_ptr<Connection> weak = weak_from_this();
        asio::io_context& io = m_state->io;
        return [weak, &io](Answer answer) {
            asio::post(io, [weak, answer = std::move(answer)] {
                if (const std::shared_ptr<Connection> self = weak.lock())
                    self->send(answer);
            });
        };
    }

    std::shared_ptr<Front::State> m_state;
    tcp::socket m_socket;
    asio::steady_timer m_deadline;
    Buffer m_buffer;
    std::optional<Parser> m_parser;
    std::array<char, 256> m_discard {};
    const std::string m_address;
    const bool m_overRate;
    Answer m_answer;
    bool m_closed = false;
};

} // namespace

void Front::State::accept(std::size_t index)
{
    acceptors[index]->async_accept(
        [self = shared_from_this(), index](beast::error_code ec, tcp::socket socket) {
            if (self->stopped || ec == asio::error::operation_aborted)
                return;
            if (ec) {
                // Out of descriptors and the like: try again shortly, not in a tight loop.
                asio::steady_timer& timer = *self->retryTimers[index];
                timer.expires_after(std::chrono::milliseconds(100));
                timer.async_wait([self, index](beast::error_code waited) {
                    if (!waited && !self->stopped)
                        self->accept(index);
                });
                return;
            }
            self->accepted(std::move(socket));
            self->accept(index);
        });
}

void Front::State::accepted(tcp::socket socket)
{
    beast::error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    if (ec)
        return;
    std::string address = peer.address().to_string();
    // A refused connection is closed at once: it costs no read and nothing upstream.
    if (connections.size() >= limits.connections) {
        event("limit: connections in all, refused " + address);
        counters.hit(FrontCounters::Limit::Connections);
        return;
    }
    std::size_t& count = perAddress[address];
    if (count >= limits.connectionsPerAddress) {
        event("limit: connections from " + address);
        counters.hit(FrontCounters::Limit::ConnectionsPerAddress);
        return;
    }
    ++count;
    const bool overRate = !takeToken(address);
    auto connection
        = std::make_shared<Connection>(shared_from_this(), std::move(socket), address, overRate);
    connections.emplace(connection.get(), connection);
    connection->start();
}

bool Front::State::takeToken(const std::string& address)
{
    const Steady::time_point at = Steady::now();
    const auto refilled = [&](const Bucket& bucket) {
        const double seconds = std::chrono::duration<double>(at - bucket.last).count();
        return std::min(limits.burst, bucket.tokens + seconds * limits.requestsPerSecond);
    };
    // Full buckets say nothing a new one would not: forget them before the table grows.
    if (buckets.size() >= 4096)
        std::erase_if(
            buckets, [&](const auto& entry) { return refilled(entry.second) >= limits.burst; });
    auto [it, added] = buckets.try_emplace(address, Bucket { limits.burst, at });
    Bucket& bucket = it->second;
    bucket.tokens = added ? limits.burst : refilled(bucket);
    bucket.last = at;
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}

std::optional<LoginHeld> Front::State::loginFor(const std::string& address)
{
    const auto it = logins.find(address);
    if (it == logins.end())
        return std::nullopt;
    const Steady::time_point at = Steady::now();
    if (at - it->second.lastUse > limits.loginIdle) {
        event("login expired: user " + it->second.user + " from " + address);
        logins.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = at;
    return it->second;
}

void Front::State::closeAll()
{
    stopped = true;
    for (auto& acceptor : acceptors) {
        beast::error_code ignored;
        acceptor->close(ignored);
    }
    for (auto& timer : retryTimers)
        timer->cancel();
    std::vector<std::shared_ptr<Connection>> open;
    for (auto& entry : connections)
        open.push_back(entry.second);
    for (auto& connection : open)
        connection->close();
}

Front::Front(asio::io_context& io, const std::vector<FrontListen>& listen, FrontLimits limits,
    FrontDispatch& dispatch, Authenticator& authenticator, LogLine log)
    : m_state(std::make_shared<State>(io, limits, dispatch, authenticator, std::move(log)))
{
    for (const FrontListen& where : listen) {
        const tcp::endpoint endpoint(asio::ip::make_address(where.address), where.port);
        auto acceptor = std::make_unique<tcp::acceptor>(io);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(tcp::acceptor::reuse_address(true));
        if (endpoint.address().is_v6())
            acceptor->set_option(asio::ip::v6_only(true));
        acceptor->bind(endpoint);
        acceptor->listen(asio::socket_base::max_listen_connections);
        m_state->acceptors.push_back(std::move(acceptor));
        m_state->retryTimers.push_back(std::make_unique<asio::steady_timer>(io));
    }
    for (std::size_t i = 0; i < m_state->acceptors.size(); ++i)
        m_state->accept(i);
}

Front::~Front()
{
    m_state->worker.stop();
    m_state->closeAll();
}

std::vector<unsigned short> Front::ports() const
{
    std::vector<unsigned short> out;
    for (const auto& acceptor : m_state->acceptors)
        out.push_back(acceptor->local_endpoint().port());
    return out;
}

FrontCounters Front::counters() const
{
    FrontCounters out = m_state->counters;
    const Steady::time_point at = Steady::now();
    for (const auto& [address, login] : m_state->logins)
        if (at - login.lastUse <= m_state->limits.loginIdle)
            ++out.logins[login.role == Role::Control ? 1 : 0];
    return out;
}

void Front::setLimits(FrontLimits limits)
{
    asio::post(m_state->io, [state = m_state, limits] {
        const std::size_t workers = state->limits.loginWorkers;
        const std::size_t queue = state->limits.loginQueue;
        state->limits = limits;
        state->limits.loginWorkers = workers;
        state->limits.loginQueue = queue;
    });
}

void Front::keepLogins(std::function<bool(const std::string& user)> keep)
{
    asio::post(m_state->io, [state = m_state, keep = std::move(keep)] {
        for (auto it = state->logins.begin(); it != state->logins.end();) {
            if (keep(it->second.user)) {
                ++it;
                continue;
            }
            state->event("login ended: user " + it->second.user + " from " + it->first
                + ": the user was removed or changed");
            it = state->logins.erase(it);
        }
    });
}

void Front::stop()
{
    asio::post(m_state->io, [state = m_state] {
        state->closeAll();
        state->worker.stop();
    });
}

std::string Front::now()
{
    return localTimeText(QDateTime::currentMSecsSinceEpoch()).toStdString();
}

void Front::logToStandardError(const std::string& line)
{
    // One write for the whole line, so lines from elsewhere never cut into it.
    const std::string out = line + '\n';
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}
