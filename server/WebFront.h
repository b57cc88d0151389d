#pragma once

#include "server/Front.h"
#include "server/FrontCounters.h"
#include "server/FrontDispatch.h"
#include "server/FrontLimits.h"
#include "server/FrontTargets.h"
#include "server/WebStream.h"

#include <boost/asio/io_context.hpp>

namespace boost::asio::ssl {
class context;
}

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// A request for one of the web port's pages, as the front let it through.
struct WebRequest
{
    std::string method; // "GET" or "POST"
    std::string path; // the target before any '?'
    std::string query; // after it, without the '?'
    std::string address; // the client's, numeric
    bool secure = false; // it came over TLS
    std::string user; // empty for a page without a login
    Role role = Role::View;
    // The headers a page may read, as sent (empty when absent).
    std::string cookie;
    std::string csrf; // X-CSRF-Token
    std::string contentType;
    // A POST's body, at most WebFront::BodyBytes; wiped when freed, as it may hold a password.
    SecretBytes body;
};

struct WebAnswer
{
    WebAnswer(int status = 200, std::string contentType = "text/plain; charset=utf-8",
        std::string body = {})
        : status(status)
        , contentType(std::move(contentType))
        , body(std::move(body))
    { }

    int status;
    std::string contentType;
    std::string body;
    // Further header lines, each a name and its value (no line breaks).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string cacheControl = "no-store";
    // An event stream: the head goes, then the connection stays open and writes each event
    // the stream is given (the body above is left out), until either side ends it or a
    // write stalls past the write deadline.
    std::shared_ptr<WebStream> stream;
};

// The user and password of an "Authorization: Basic ..." header's value (base64 of
// "user:password", the user without ':'); nullopt when it is not one.
std::optional<LoginQuery> basicCredential(std::string_view header);

// Hands a page's answer back, once, on the front's loop; dropped if the client has gone.
using WebRespond = std::function<void(WebAnswer)>;

// One page of the web port. Called on the front's loop: it must not wait, and answers
// through `respond` when it can.
class WebPage
{
public:
    virtual ~WebPage() = default;
    virtual void serve(const WebRequest& request, WebRespond respond) = 0;
};

// The server's web port: HTTP/1.1 on the event loop, with the bounds of the instrument's
// fronts (connections in all and per address, the request rate per address, a request's head
// and the time to send it, the answer's write). A connection is kept open for further
// requests while the client wants it (as Prometheus does), up to KeepAliveRequests of them,
// each held to the read deadline from when the last answer went. Paths no page has are
// answered 404 by the front; GET and POST are taken (a POST's body bounded), and a page with
// a login takes GET only.
//
// A page added with a login asks for HTTP Basic auth by a user of the users file. The check
// runs on a login worker, off the loop; a credential that passed is remembered by a keyed
// hash (never the password) for the login expiry from its check, so a scrape every second
// costs no key derivation. A wrong one is answered 401 and logged at most once a minute per
// address.
//
// With a TLS context the port speaks HTTPS only: each connection's handshake is held to the
// read deadline (one that never ends it is cut off and counted as the idle limit), and every
// answer carries Strict-Transport-Security. Without one it speaks plain HTTP.
class WebFront
{
public:
    static constexpr std::size_t KeepAliveRequests = 100;
    static constexpr std::size_t BodyBytes = 4096;

    // Binds every listener at once (throws boost::system::system_error when one cannot be).
    WebFront(boost::asio::io_context& io, const std::vector<FrontListen>& listen,
        FrontLimits limits, Authenticator& authenticator, Front::LogLine log = {},
        std::shared_ptr<boost::asio::ssl::context> tls = {});
    ~WebFront();
    WebFront(const WebFront&) = delete;
    WebFront& operator=(const WebFront&) = delete;

    // Before the loop runs. The page outlives the loop's run.
    void add(std::string path, WebPage& page, bool login);
    // Every path that starts with `prefix` and no exact path has, without a login asked (the
    // page checks its own).
    void addPrefix(std::string prefix, WebPage& page);

    std::vector<unsigned short> ports() const;
    // Forgets the credentials remembered, so each is checked anew against the users (after
    // they were replaced). From any thread.
    void forgetLogins();
    // As Front::setLimits.
    void setLimits(FrontLimits limits);
    // The TLS context new connections take from now on (a renewed certificate); those open
    // keep theirs. From any thread; for a front made with TLS only.
    void replaceTls(std::shared_ptr<boost::asio::ssl::context> tls);
    // Closes the listeners and every connection. From any thread.
    void stop();
    // Its limits hit, and the credentials it remembers now (as logins). On the loop only.
    FrontCounters counters() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};
