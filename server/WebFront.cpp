/*
 * Serves HTTP, plain or over TLS, on the listeners' sockets and hands requests to the pages
 * registered for their paths. A socket passes the admission check and becomes a connection, which
 * reads a request, checks its rate, finds its route, asks for a Basic login where the route wants
 * one, and writes the page's answer or event stream. All connections share one State: limits,
 * counters, routes and remembered logins, kept without locks because only the loop touches them.
 * Passwords are checked by a worker whose result is posted back to the loop. Pages are added
 * before the loop runs.
 */
#include "server/WebFront.h"

#include "core/TimeStamp.h"
#include "server/AddressAdmission.h"
#include "server/FrontTargets.h"
#include "server/Listeners.h"
#include "server/LoginWorker.h"

#include <QDateTime>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/stream_traits.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/vector_body.hpp>

#include <sodium.h>

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <type_traits>
#include <unistd.h>
#include <unordered_map>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Steady = std::chrono::steady_clock;

namespace {

// Declared ahead so that State can map connections by this type before the connection template,
// which itself uses State, is defined.
class WebConnectionBase;
using TlsStream = asio::ssl::stream<tcp::socket>;

using CredentialHash = std::array<unsigned char, crypto_generichash_BYTES>;

// What a checked credential is worth until it expires. It is kept under the credential's hash, so
// the password itself is not stored here.
struct Remembered
{
    std::string user;
    Role role = Role::View;
    // When the authenticator said yes, not when the login was last used; both expiry and eviction
    // go by it.
    Steady::time_point checked;
};

// The most logins kept at a time; remember() makes room before it adds one.
constexpr std::size_t MostRemembered = 256;
// Bounds the table that spaces out the log's refusal lines, which clients could otherwise grow
// with each new address.
constexpr std::size_t MostAddressesKept = 4096;
constexpr auto RefusalLogEvery = std::chrono::minutes(1);

// Builds the whole head, and the body unless a stream follows, as one string, so that a single
// write sends it. Header names and values go in as they are given, so a page must hand over values
// without line breaks.
std::string answerBytes(const WebAnswer& answer, bool keepAlive, bool askLogin, bool tls)
{
    const auto status = static_cast<http::status>(answer.status);
    std::string out = "HTTP/1.1 " + std::to_string(answer.status) + ' '
        + std::string(http::obsolete_reason(status)) + "\r\nContent-Type: " + answer.contentType
        + "\r\n";
    // A stream's body ends when the connection does.
    if (!answer.stream)
        out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    // Makes a browser ask its user for a name and password; sent only with the 401 answers of
    // routes that need a login.
    if (askLogin)
        out += "WWW-Authenticate: Basic realm=\"ostreld\", charset=\"UTF-8\"\r\n";
    for (const auto& [name, value] : answer.headers)
        out += name + ": " + value + "\r\n";
    // A browser that has met the port over TLS never tries it in plain HTTP for a year.
    if (tls)
        out += "Strict-Transport-Security: max-age=31536000\r\n";
    // A stream's length is not known beforehand, so it closes the connection whatever the caller
    // asked for; send() applies the same rule to m_keepAlive, and the two must agree.
    out += keepAlive && !answer.stream ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    out += "Cache-Control: " + answer.cacheControl + "\r\n\r\n";
    if (!answer.stream)
        out += answer.body;
    return out;
}

WebAnswer plain(int status, std::string body)
{
    return { status, "text/plain; charset=utf-8", std::move(body) };
}

} // namespace

// Takes the user and password out of an Authorization header's value, or nothing if the scheme,
// the base64 or the colon is not as expected. The caller answers each of these like a missing
// header, with a 401 that asks for the login.
std::optional<LoginQuery> basicCredential(std::string_view header)
{
    constexpr std::string_view scheme = "Basic ";
    // The size is checked first because std::equal reads as many characters of the header as the
    // scheme has. A header of just "Basic " has no credential and is turned away here too.
    if (header.size() <= scheme.size() || header.size() > 1024
        || !std::equal(scheme.begin(), scheme.end(), header.begin(), [](char a, char b) {
               // Through unsigned char, as tolower() is undefined for the negative values a plain
               // char can hold.
               return std::tolower(static_cast<unsigned char>(a))
                   == std::tolower(static_cast<unsigned char>(b));
           }))
        return std::nullopt;
    std::string_view encoded = header.substr(scheme.size());
    while (!encoded.empty() && encoded.front() == ' ')
        encoded.remove_prefix(1);
    // Base64 decodes to fewer bytes than it is written in, so a buffer as long as the text is
    // always enough; `length` then says how much of it was filled.
    SecretBytes decoded(encoded.size());
    std::size_t length = 0;
    // With no end pointer given, libsodium fails on trailing characters it cannot decode instead
    // of stopping quietly before them. Spaces are skipped.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(decoded.data()), decoded.size(),
            encoded.data(), encoded.size(), " ", &length, nullptr, sodium_base64_VARIANT_ORIGINAL)
        != 0)
        return std::nullopt;
    // The first colon splits the two, so a password may hold colons and a user's name may not:
    // "ann:x:y" is the user "ann" with the password "x:y". An empty name or password passes here
    // and is left to the authenticator.
    const auto colon = std::find(decoded.begin(), decoded.begin() + std::ptrdiff_t(length), ':');
    if (colon == decoded.begin() + std::ptrdiff_t(length))
        return std::nullopt;
    LoginQuery login;
    login.user.assign(decoded.begin(), colon);
    login.password.assign(colon + 1, decoded.begin() + std::ptrdiff_t(length));
    return login;
}

namespace {

// Where an exact path leads. With `login` set, the connection takes only GET and settles the Basic
// login before the page sees the request; otherwise the page gets GET and POST with no user filled
// in.
struct Route
{
    WebPage* page = nullptr;
    bool login = false;
};

// Looks a header up by Beast's field constant or by its name. A missing header and an empty one
// both give an empty string, so pages cannot tell them apart.
std::string headerValue(const auto& request, const auto& field)
{
    const auto it = request.find(field);
    return it == request.end() ? std::string()
                               : std::string(it->value().data(), it->value().size());
}

} // namespace

// Held by shared pointer from the WebFront, each connection and each posted task, so it lives
// until the last of them is done, possibly after the WebFront itself.
struct WebFront::State : std::enable_shared_from_this<WebFront::State>
{
    State(asio::io_context& io, FrontLimits limits, Authenticator& authenticator,
        Front::LogLine log, std::shared_ptr<asio::ssl::context> tls)
        : io(io)
        , tls(std::move(tls))
        , limits(limits)
        , worker(authenticator, limits.loginWorkers, limits.loginQueue)
        , log(log ? std::move(log) : Front::LogLine(Front::logToStandardError))
    {
        // Must come before the key is drawn: libsodium wants its start before other calls. Only a
        // negative result is a failure; 1 means that it had been started already.
        if (sodium_init() < 0)
            throw std::runtime_error("libsodium cannot start");
        // A new random key for each State, so hashes of the same credential differ from one run to
        // the next and cannot be compared across them.
        randombytes_buf(hashKey.data(), hashKey.size());
    }
    ~State() { sodium_memzero(hashKey.data(), hashKey.size()); }

    void accepted(tcp::socket socket, const tcp::endpoint& peer);
    CredentialHash hashOf(const LoginQuery& login) const;
    std::optional<Remembered> remembered(const CredentialHash& hash);
    void remember(const CredentialHash& hash, Remembered login);
    void refused(const std::string& user, const std::string& address);
    void closeAll();
    void event(const std::string& what) { log(Front::now() + ' ' + what); }

    asio::io_context& io;
    // The context new connections take (none: plain HTTP); replaced on the loop only.
    std::shared_ptr<asio::ssl::context> tls;
    FrontLimits limits; // the loop's only
    LoginWorker worker;
    const Front::LogLine log;
    std::array<unsigned char, crypto_generichash_KEYBYTES> hashKey {};
    std::map<std::string, Route> routes; // set before the loop runs
    // Tried in the order they were added, and the first match wins, not the longest: with "/a/"
    // added before "/a/b/", the path "/a/b/c" goes to the page of "/a/".
    std::vector<std::pair<std::string, WebPage*>> prefixes; // as routes
    std::optional<Listeners> listeners; // set before the loop runs
    // Everything below is the loop's only.
    std::unordered_map<WebConnectionBase*, std::shared_ptr<WebConnectionBase>> connections;
    AddressAdmission admission;
    std::map<CredentialHash, Remembered> logins;
    std::map<std::string, Steady::time_point> refusalsLogged;
    FrontCounters counters;
    // Set by closeAll(), so that a login result still on its way to the loop is dropped.
    bool stopped = false;
};

namespace {

using Buffer = beast::basic_flat_buffer<WipingAllocator<char>>;
using Parser
    = http::request_parser<http::vector_body<char, WipingAllocator<char>>, WipingAllocator<char>>;

// What State needs of a connection whatever its stream is, so that one map can hold plain and TLS
// ones.
class WebConnectionBase
{
public:
    virtual ~WebConnectionBase() = default;
    // With `cutOff` the connection is reset and unsent data dropped; without it the system still
    // tries to deliver what was written.
    virtual void close(bool cutOff = false) = 0;
};

// One client's connection: requests one after another, each answered before the next is
// read. One deadline at a time bounds it, as on the instrument's fronts. A template on the
// stream, plain TCP or TLS over it, so the one code path serves both and the plain one
// costs nothing for the TLS it does not use; the two differ only in the handshake first
// and in how a connection that is done ends.
template <class Stream>
class WebConnection : public WebConnectionBase,
                      public std::enable_shared_from_this<WebConnection<Stream>>
{
    static constexpr bool Tls = std::is_same_v<Stream, TlsStream>;

public:
    // `tls` is the context a TLS connection takes, null for a plain one.
    WebConnection(std::shared_ptr<WebFront::State> state, std::shared_ptr<asio::ssl::context> tls,
        tcp::socket socket, std::string address)
        : m_state(std::move(state))
        , m_tls(std::move(tls))
        , m_stream(makeStream(std::move(socket), m_tls.get()))
        , m_deadline(m_state->io)
        , m_buffer(m_state->limits.headerBytes)
        , m_address(std::move(address))
    { }

    void start()
    {
        if constexpr (Tls) {
            // The handshake is held to the read deadline as a request is: a client that
            // opens and never ends it holds nothing longer.
            m_handshaking = true;
            setDeadline(m_state->limits.readDeadline, FrontCounters::Limit::IdleTimeout);
            m_stream.async_handshake(asio::ssl::stream_base::server,
                [self = this->shared_from_this()](beast::error_code ec) {
                    // Cleared before the first request is read, since from then on a timeout
                    // counts as a limit only if part of a request has come.
                    self->m_handshaking = false;
                    if (self->m_closed)
                        return;
                    if (ec) {
                        self->close(); // plain HTTP, or no TLS this server speaks
                        return;
                    }
                    self->readRequest();
                });
        } else
            readRequest();
    }

    // The one way a connection ends, reached from errors, deadlines, drain() and closeAll().
    // Calling it again does nothing, so the admission's count is given back exactly once.
    void close(bool cutOff = false) override
    {
        if (m_closed)
            return;
        // Set before anything else, so that whatever the steps below set off, such as a wake from
        // the stream or an aborted read, finds the connection closed and returns.
        m_closed = true;
        if (m_events)
            m_events->close();
        beast::error_code ignored;
        // Lingering for zero seconds turns the close into a reset, so bytes for a client that does
        // not read them are not kept in the system's send buffer.
        if (cutOff)
            socket().set_option(asio::socket_base::linger(true, 0), ignored);
        socket().close(ignored);
        m_deadline.cancel();
        WebFront::State& state = *m_state;
        // Pairs with the admit() in accepted(); without it the address would keep using up its
        // allowance.
        state.admission.closed(m_address);
        state.connections.erase(this); // may free this: the caller's handler still holds it
    }

private:
    static Stream makeStream(tcp::socket socket, asio::ssl::context* tls)
    {
        if constexpr (Tls)
            return Stream(std::move(socket), *tls);
        else
            return Stream(std::move(socket));
    }

    tcp::socket& socket() { return beast::get_lowest_layer(m_stream); }

    void readRequest()
    {
        // A Beast parser takes one message only, so each request gets a new one. The buffer is
        // kept as it is, since it may already hold the start of the next request.
        m_parser.emplace();
        // The parser's limit has 32 bits; a larger setting is held to the largest value instead of
        // wrapping round to a small one.
        m_parser->header_limit(static_cast<std::uint32_t>(
            std::min<std::size_t>(m_state->limits.headerBytes, UINT32_MAX)));
        m_parser->body_limit(WebFront::BodyBytes);
        setDeadline(m_state->limits.readDeadline, FrontCounters::Limit::IdleTimeout);
        http::async_read(m_stream, m_buffer, *m_parser,
            [self = this->shared_from_this()](
                beast::error_code ec, std::size_t) { self->read(ec); });
    }

    // Moves the connection's one deadline. Setting the timer aborts the wait before it, whose
    // handler then returns on its error, so the latest call is the one that counts. `limit` names
    // the counter to raise if time runs out; none is raised without it.
    void setDeadline(
        std::chrono::milliseconds after, std::optional<FrontCounters::Limit> limit = std::nullopt)
    {
        m_deadline.expires_after(after);
        // A weak pointer, so that a waiting timer does not keep a finished connection alive.
        m_deadline.async_wait([weak = this->weak_from_this(), limit](beast::error_code ec) {
            if (ec)
                return;
            if (const std::shared_ptr<WebConnection> self = weak.lock()) {
                // A client that keeps its connection open between scrapes is no client that
                // sends slowly: only a request (or a handshake) begun and not ended counts as
                // the limit.
                if (limit && !self->m_closed
                    && (*limit != FrontCounters::Limit::IdleTimeout || self->m_handshaking
                        || (self->m_parser && self->m_parser->got_some())))
                    self->m_state->counters.hit(*limit);
                self->close(true);
            }
        });
    }

    // Takes a request that has been read, or the error that ended the reading, and turns it into
    // an answer or a call to the page. Refusals with keep-alive false end the connection after the
    // answer.
    void read(beast::error_code ec)
    {
        if (m_closed)
            return;
        // The client has gone, or nothing of a request came, so there is nobody or nothing to
        // answer. An error in the middle of a request that still came from a live client falls
        // through to the answers below.
        if (ec
            && (!m_parser->got_some() || ec == http::error::end_of_stream || ec == asio::error::eof
                || ec == asio::error::connection_reset)) {
            close();
            return;
        }
        ++m_requests;
        // Only counts; the answer for a header too long is the general 400 further down.
        if (ec == http::error::header_limit)
            m_state->counters.hit(FrontCounters::Limit::HeaderBytes);
        // Part of the body is still unread and would be taken for the next request, so the
        // connection cannot be kept.
        if (ec == http::error::body_limit) {
            send(plain(413, "The request's body is too long\n"), false);
            return;
        }
        if (ec) {
            send(plain(400, "Bad Request\n"), false);
            return;
        }
        if (!m_state->admission.takeToken(
                m_address, m_state->limits.requestsPerSecond, m_state->limits.burst)) {
            m_state->counters.hit(FrontCounters::Limit::RequestRate);
            send(plain(503, "Too many requests\n"), false);
            return;
        }
        const auto& request = m_parser->get();
        // The request that reaches the maximum is still served, but with "Connection: close": with
        // a maximum of 3, the first two can keep the connection and the third ends it.
        m_keepAlive = request.keep_alive() && m_requests < WebFront::KeepAliveRequests;
        if (request.method() != http::verb::get && request.method() != http::verb::post) {
            send(plain(405, "Only GET and POST are served\n"), false);
            return;
        }
        // Only a view into the parser's request, so the path and query are copied out below.
        // "/a/b?x=1" gives the path "/a/b" and the query "x=1"; neither is percent-decoded here,
        // so routes match the path as it was sent.
        const std::string_view target(request.target().data(), request.target().size());
        const std::size_t question = target.find('?');
        WebRequest web;
        web.method = request.method() == http::verb::post ? "POST" : "GET";
        web.path = std::string(target.substr(0, question));
        if (question != std::string_view::npos)
            web.query = std::string(target.substr(question + 1));
        web.address = m_address;
        web.secure = Tls;
        web.cookie = headerValue(request, http::field::cookie);
        web.csrf = headerValue(request, "X-CSRF-Token");
        web.contentType = headerValue(request, http::field::content_type);
        web.body.assign(request.body().begin(), request.body().end());
        // An exact path wins over every prefix. Pages behind a prefix are served without the Basic
        // login, and get the cookie and CSRF header to judge for themselves.
        const auto route = m_state->routes.find(web.path);
        if (route == m_state->routes.end()) {
            for (const auto& [prefix, page] : m_state->prefixes)
                if (web.path.starts_with(prefix)) {
                    serve(*page, std::move(web));
                    return;
                }
            send(plain(404, "Not Found\n"), m_keepAlive);
            return;
        }
        if (!route->second.login) {
            serve(*route->second.page, std::move(web));
            return;
        }
        if (web.method != "GET") {
            send(plain(405, "Only GET is served\n"), false);
            return;
        }
        const auto header = request.find(http::field::authorization);
        std::optional<LoginQuery> login;
        if (header != request.end())
            login
                = basicCredential(std::string_view(header->value().data(), header->value().size()));
        if (!login) {
            send(plain(401, "A login is needed\n"), m_keepAlive, true);
            return;
        }
        checkLogin(std::move(*login), *route->second.page, std::move(web));
    }

    // Settles the login from memory where it can, else through the worker. A remembered credential
    // is served at once; a new one waits in the queue while the loop goes on with other
    // connections.
    void checkLogin(LoginQuery login, WebPage& page, WebRequest web)
    {
        const CredentialHash hash = m_state->hashOf(login);
        if (const std::optional<Remembered> known = m_state->remembered(hash)) {
            web.user = known->user;
            web.role = known->role;
            serve(page, std::move(web));
            return;
        }
        // Made before the login is moved into the worker, and in printable form, because it goes
        // into the log when refused. The page and the remembered login get this same form.
        const std::string user
            = printableTarget(std::string_view(login.user.data(), login.user.size()));
        std::weak_ptr<WebConnection> weak = this->weak_from_this();
        asio::io_context& io = m_state->io;
        // The callback touches nothing of the connection itself but posts to the loop, where the
        // state may be used without locks. It holds the connection weakly: a client that leaves
        // meanwhile is closed and freed, and the result is dropped.
        const bool queued = m_state->worker.submit(std::move(login),
            [&io, weak, hash, user, &page, web](std::optional<Role> role) mutable {
                asio::post(io, [weak, hash, user, &page, web = std::move(web), role]() mutable {
                    const std::shared_ptr<WebConnection> self = weak.lock();
                    if (!self || self->m_closed || self->m_state->stopped)
                        return;
                    if (!role) {
                        self->m_state->refused(user, web.address);
                        self->send(plain(401, "The login is refused\n"), self->m_keepAlive, true);
                        return;
                    }
                    self->m_state->remember(hash, { user, *role, Steady::now() });
                    web.user = user;
                    web.role = *role;
                    self->serve(page, std::move(web));
                });
            });
        if (!queued) {
            m_state->counters.hit(FrontCounters::Limit::LoginsWaiting);
            send(plain(503, "Too many logins waiting\n"), false);
            return;
        }
        setDeadline(m_state->limits.answerWait);
    }

    // Passes the request on and takes the answer whenever the page has it. The deadline is set
    // first, as a page may answer within the call, and send() must then be the last to set it.
    void serve(WebPage& page, WebRequest web)
    {
        setDeadline(m_state->limits.answerWait);
        std::weak_ptr<WebConnection> weak = this->weak_from_this();
        // Marks which request the answer belongs to. If the page answers request 4 after request 5
        // has been read, the numbers differ and the answer is dropped; so is one that comes while
        // another is being written.
        const std::size_t request = m_requests;
        page.serve(web, [weak, request](WebAnswer answer) {
            const std::shared_ptr<WebConnection> self = weak.lock();
            if (self && self->m_requests == request && !self->m_answering)
                self->send(std::move(answer), self->m_keepAlive);
        });
    }

    // Writes one answer, which stays in m_out until sent() is called, as the write reads from it.
    // While a write is under way a further call is ignored.
    void send(WebAnswer answer, bool keepAlive, bool askLogin = false)
    {
        if (m_closed || m_answering)
            return;
        m_answering = true;
        m_keepAlive = keepAlive && !answer.stream;
        m_out = answerBytes(answer, keepAlive, askLogin, Tls);
        if (answer.stream) {
            m_events = std::move(answer.stream);
            // A stream that ended before its answer went out gets the head alone, and the
            // connection then ends like any other that is not kept.
            if (m_events->closed()) {
                m_events.reset();
                m_keepAlive = false;
            } else {
                // The wake holds the connection weakly, because the connection holds the stream; a
                // strong pointer would keep both alive for good.
                m_events->setWake([weak = this->weak_from_this()] {
                    if (const std::shared_ptr<WebConnection> self = weak.lock())
                        self->writeEvents();
                });
                // Nothing more is read from a stream's client: a read notices it leave.
                drain();
            }
        }
        // One deadline for the whole answer, however many pieces the socket takes it in, so it has
        // to leave time for the largest answer on a slow line.
        setDeadline(m_state->limits.writeDeadline, FrontCounters::Limit::WriteTimeout);
        asio::async_write(m_stream, asio::buffer(m_out),
            [self = this->shared_from_this()](
                beast::error_code ec, std::size_t) { self->sent(ec); });
    }

    // An event stream's next events, one write at a time; between writes no deadline runs,
    // as a stream that waits for events is no stalled reader.
    void writeEvents()
    {
        // A wake during a write, the head's included, returns here and loses nothing: sent() calls
        // this again and takes what has gathered since.
        if (m_closed || m_answering || !m_events)
            return;
        m_out.clear();
        // Everything waiting goes out in one write, so a burst of events does not cost a write
        // each.
        while (const std::optional<std::string> event = m_events->take())
            m_out += *event;
        if (m_out.empty()) {
            m_deadline.cancel();
            return;
        }
        m_answering = true;
        setDeadline(m_state->limits.writeDeadline, FrontCounters::Limit::WriteTimeout);
        asio::async_write(m_stream, asio::buffer(m_out),
            [self = this->shared_from_this()](
                beast::error_code ec, std::size_t) { self->sent(ec); });
    }

    // Decides what follows a finished write: more events for a stream, the next request on a kept
    // connection, or the orderly end.
    void sent(beast::error_code ec)
    {
        if (m_closed)
            return;
        if (ec) {
            close();
            return;
        }
        m_out.clear();
        m_answering = false;
        if (m_events) {
            writeEvents();
            return;
        }
        if (m_keepAlive) {
            readRequest();
            return;
        }
        // As on the instrument's fronts: the client closes first, so that our close does not
        // turn into a reset that costs it the answer's end. Over TLS the end is said first
        // (close_notify), so the client knows the answer was not cut short.
        setDeadline(m_state->limits.readDeadline);
        // The read deadline set above also ends the wait for a client that never closes its side;
        // as no limit is named, that is not counted.
        if constexpr (Tls) {
            m_stream.async_shutdown([self = this->shared_from_this()](beast::error_code) {
                if (!self->m_closed)
                    self->close();
            });
        } else {
            beast::error_code ignored;
            // Closes the sending side only: the client reads to the answer's end and closes, which
            // drain() sees as an error and completes the close.
            m_stream.shutdown(tcp::socket::shutdown_send, ignored);
            drain();
        }
    }

    // Reads and throws away until the read fails, which happens when the client closes or the
    // deadline cuts it off. Its handler holds the connection, so an idle event stream stays alive
    // through it.
    void drain()
    {
        m_stream.async_read_some(asio::buffer(m_discard),
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                if (self->m_closed)
                    return;
                if (ec)
                    self->close();
                else
                    self->drain();
            });
    }

    std::shared_ptr<WebFront::State> m_state;
    // Declared before m_stream, which is built from it: members are made in this order and
    // destroyed in reverse, so the context outlasts the stream.
    const std::shared_ptr<asio::ssl::context> m_tls; // kept while its stream lives
    Stream m_stream;
    asio::steady_timer m_deadline;
    Buffer m_buffer;
    std::optional<Parser> m_parser;
    std::array<char, 256> m_discard {};
    const std::string m_address;
    std::string m_out;
    std::shared_ptr<WebStream> m_events;
    // Counts the requests read on this connection, for the keep-alive maximum and to match answers
    // to their requests.
    std::size_t m_requests = 0;
    bool m_keepAlive = false;
    // True from the start of a write to its end. Asio allows one composed write at a time on a
    // stream, and this flag keeps to that.
    bool m_answering = false;
    bool m_handshaking = false;
    bool m_closed = false;
};

} // namespace

// Turns an accepted socket into a connection or refuses it. A refused socket is closed without an
// answer when it goes out of scope on return.
void WebFront::State::accepted(tcp::socket socket, const tcp::endpoint& peer)
{
    std::string address = peer.address().to_string();
    if (const auto refused = admission.admit(address, connections.size(), limits)) {
        event(*refused == FrontCounters::Limit::Connections
                ? "limit: web connections in all, refused " + address
                : "limit: web connections from " + address);
        counters.hit(*refused);
        return;
    }
    if (tls) {
        auto connection = std::make_shared<WebConnection<TlsStream>>(
            shared_from_this(), tls, std::move(socket), address);
        // Entered before it starts, so that close() always finds its entry. While a page or the
        // worker has the request, their callbacks hold only weak pointers, and this entry is what
        // keeps the connection alive.
        connections.emplace(connection.get(), connection);
        connection->start();
    } else {
        auto connection = std::make_shared<WebConnection<tcp::socket>>(
            shared_from_this(), nullptr, std::move(socket), address);
        connections.emplace(connection.get(), connection);
        connection->start();
    }
}

// A keyed hash of the name's length, the name and the password. The length keeps the parts
// distinct: "ab" with "c" hashes 2, "ab", "c", and "a" with "bc" hashes 1, "a", "bc", though the
// joined text is the same.
CredentialHash WebFront::State::hashOf(const LoginQuery& login) const
{
    // The user's name and password apart, so "a:b" and "a" with "b" never meet by chance.
    crypto_generichash_state hashing;
    crypto_generichash_init(&hashing, hashKey.data(), hashKey.size(), crypto_generichash_BYTES);
    const std::uint64_t userBytes = login.user.size();
    crypto_generichash_update(
        &hashing, reinterpret_cast<const unsigned char*>(&userBytes), sizeof userBytes);
    crypto_generichash_update(
        &hashing, reinterpret_cast<const unsigned char*>(login.user.data()), login.user.size());
    crypto_generichash_update(&hashing,
        reinterpret_cast<const unsigned char*>(login.password.data()), login.password.size());
    CredentialHash out {};
    crypto_generichash_final(&hashing, out.data(), out.size());
    // The hashing state has taken in the password, so it is wiped before its memory is used again.
    sodium_memzero(&hashing, sizeof hashing);
    return out;
}

// Gives a login still fresh and drops one that is not. A hit does not renew the time: with
// loginIdle at 10 minutes, a login checked at 12:00 is served from here at 12:09 and goes to the
// authenticator again at 12:11.
std::optional<Remembered> WebFront::State::remembered(const CredentialHash& hash)
{
    const auto it = logins.find(hash);
    if (it == logins.end())
        return std::nullopt;
    if (Steady::now() - it->second.checked > limits.loginIdle) {
        logins.erase(it);
        return std::nullopt;
    }
    return it->second;
}

// Keeps at most MostRemembered logins. When full it first drops all that have expired, and only if
// that frees nothing does it drop the one checked longest ago.
void WebFront::State::remember(const CredentialHash& hash, Remembered login)
{
    const Steady::time_point at = Steady::now();
    if (logins.size() >= MostRemembered)
        std::erase_if(logins,
            [&](const auto& entry) { return at - entry.second.checked > limits.loginIdle; });
    if (logins.size() >= MostRemembered)
        logins.erase(std::min_element(logins.begin(), logins.end(),
            [](const auto& a, const auto& b) { return a.second.checked < b.second.checked; }));
    logins[hash] = std::move(login);
}

// Logs at most one refusal per address and RefusalLogEvery. Refusals from one address at 0, 20 and
// 70 seconds give lines at 0 and 70; the one at 20 does not move the time forward.
void WebFront::State::refused(const std::string& user, const std::string& address)
{
    const Steady::time_point at = Steady::now();
    if (refusalsLogged.size() >= MostAddressesKept)
        std::erase_if(refusalsLogged,
            [&](const auto& entry) { return at - entry.second >= RefusalLogEvery; });
    const auto it = refusalsLogged.find(address);
    if (it != refusalsLogged.end() && at - it->second < RefusalLogEvery)
        return;
    if (it == refusalsLogged.end() && refusalsLogged.size() >= MostAddressesKept)
        return; // a flood from many addresses: the log stays bounded
    refusalsLogged[address] = at;
    event("web login refused: user " + user + " from " + address);
}

void WebFront::State::closeAll()
{
    stopped = true;
    listeners->close();
    // Copied out first, since close() erases the connection from the map and would break a loop
    // running over it.
    std::vector<std::shared_ptr<WebConnectionBase>> open;
    for (auto& entry : connections)
        open.push_back(entry.second);
    for (auto& connection : open)
        connection->close();
}

WebFront::WebFront(asio::io_context& io, const std::vector<FrontListen>& listen, FrontLimits limits,
    Authenticator& authenticator, Front::LogLine log, std::shared_ptr<asio::ssl::context> tls)
    : m_state(std::make_shared<State>(io, limits, authenticator, std::move(log), std::move(tls)))
{
    // Started only once State is in its shared pointer, as the callback needs a weak one: State
    // owns the listeners, and a strong pointer in their callback would be a cycle.
    m_state->listeners.emplace(io, listen);
    m_state->listeners->start(
        [weak = std::weak_ptr(m_state)](tcp::socket socket, const tcp::endpoint& peer) {
            if (const std::shared_ptr<State> state = weak.lock())
                state->accepted(std::move(socket), peer);
        });
}

// Works on the state directly instead of posting, so it must not run at the same time as the loop.
WebFront::~WebFront()
{
    m_state->worker.stop();
    m_state->closeAll();
}

// Stores the page's address, so the page must outlive the server's use of it. Adding the same path
// again replaces the route.
void WebFront::add(std::string path, WebPage& page, bool login)
{
    m_state->routes[std::move(path)] = Route { &page, login };
}

void WebFront::addPrefix(std::string prefix, WebPage& page)
{
    m_state->prefixes.emplace_back(std::move(prefix), &page);
}

std::vector<unsigned short> WebFront::ports() const { return m_state->listeners->ports(); }

// Makes every credential go to the authenticator again at its next request; posted, as the map
// belongs to the loop.
void WebFront::forgetLogins()
{
    asio::post(m_state->io, [state = m_state] { state->logins.clear(); });
}

// Open connections read the limits from State as they go, so new deadlines and rates reach them at
// their next step; only the read buffer's bound stays as it was when they opened.
void WebFront::setLimits(FrontLimits limits)
{
    asio::post(m_state->io,
        [state = m_state, limits] { state->limits = reloadedLimits(state->limits, limits); });
}

// Reaches new connections only. Those open hold the context they began with, which is freed with
// the last of them.
void WebFront::replaceTls(std::shared_ptr<asio::ssl::context> tls)
{
    if (!tls)
        return; // a plain port stays plain, a TLS one TLS
    asio::post(m_state->io, [state = m_state, tls = std::move(tls)]() mutable {
        if (state->tls)
            state->tls = std::move(tls);
    });
}

// Posted, so it returns before anything has been closed; the captured state stays alive until the
// task has run.
void WebFront::stop()
{
    asio::post(m_state->io, [state = m_state] {
        state->closeAll();
        state->worker.stop();
    });
}

FrontCounters WebFront::counters() const
{
    // A copy, so the logins added below do not pile up in the kept counters from one call to the
    // next.
    FrontCounters out = m_state->counters;
    const Steady::time_point at = Steady::now();
    // Expired logins may still be in the map, as they are dropped only when looked up or when room
    // is needed, so they are left out by age. Control logins count at index 1, the others at 0.
    for (const auto& [hash, login] : m_state->logins)
        if (at - login.checked <= m_state->limits.loginIdle)
            ++out.logins[login.role == Role::Control ? 1 : 0];
    return out;
}
