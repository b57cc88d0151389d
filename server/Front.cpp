#include "server/Front.h"

#include "core/TimeStamp.h"
#include "server/AddressAdmission.h"
#include "server/FrontTargets.h"
#include "server/Listeners.h"
#include "server/LoginWorker.h"

#include <QDateTime>

#include <boost/asio/ip/tcp.hpp>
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
#include <cerrno>
#include <chrono>
#include <map>
#include <optional>
#include <sys/socket.h>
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

    void accepted(tcp::socket socket, const tcp::endpoint& peer);
    std::optional<LoginHeld> loginFor(const std::string& address);
    void closeAll();
    void event(const std::string& what) { log(Front::now() + ' ' + what); }

    asio::io_context& io;
    FrontLimits limits; // the loop's only
    FrontDispatch& dispatch;
    LoginWorker worker;
    const LogLine log;
    std::optional<Listeners> listeners; // set before the loop runs
    // Everything below is the loop's only.
    std::unordered_map<Connection*, std::shared_ptr<Connection>> connections;
    AddressAdmission admission;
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
        // Most answers fit in what the kernel takes at once. Held back by MSG_MORE, they
        // leave with the end of the answer in one segment: the client wakes once, not
        // once for the answer and again for its end.
        const std::string& bytes = *m_answer;
        const ssize_t sent = ::send(m_socket.native_handle(), bytes.data(), bytes.size(),
            MSG_MORE | MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            close();
            return;
        }
        const std::size_t done = sent > 0 ? static_cast<std::size_t>(sent) : 0;
        if (done == bytes.size()) {
            answered();
            return;
        }
        setDeadline(m_state->limits.writeDeadline, FrontCounters::Limit::WriteTimeout);
        asio::async_write(m_socket, asio::buffer(bytes) + done,
            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                if (self->m_closed)
                    return;
                if (ec) {
                    self->close();
                    return;
                }
                self->answered();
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
        state.admission.closed(m_address);
        state.connections.erase(this); // may free this: the caller's handler still holds it
    }

private:
    // The client closes when it has the answer; until then our close could turn into a
    // reset that costs it the answer's end.
    void answered()
    {
        beast::error_code ignored;
        m_socket.shutdown(tcp::socket::shutdown_send, ignored);
        setDeadline(m_state->limits.readDeadline);
    }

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

void Front::State::accepted(tcp::socket socket, const tcp::endpoint& peer)
{
    std::string address = peer.address().to_string();
    // A refused connection is closed at once: it costs no read and nothing upstream.
    if (const auto refused = admission.admit(address, connections.size(), limits)) {
        event(*refused == FrontCounters::Limit::Connections
                ? "limit: connections in all, refused " + address
                : "limit: connections from " + address);
        counters.hit(*refused);
        return;
    }
    const bool overRate = !admission.takeToken(address, limits.requestsPerSecond, limits.burst);
    auto connection
        = std::make_shared<Connection>(shared_from_this(), std::move(socket), address, overRate);
    connections.emplace(connection.get(), connection);
    connection->start();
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
    listeners->close();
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
    m_state->listeners.emplace(io, listen);
    m_state->listeners->start(
        [weak = std::weak_ptr(m_state)](tcp::socket socket, const tcp::endpoint& peer) {
            if (const std::shared_ptr<State> state = weak.lock())
                state->accepted(std::move(socket), peer);
        });
}

Front::~Front()
{
    m_state->worker.stop();
    m_state->closeAll();
}

std::vector<unsigned short> Front::ports() const { return m_state->listeners->ports(); }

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
    asio::post(m_state->io,
        [state = m_state, limits] { state->limits = reloadedLimits(state->limits, limits); });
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
