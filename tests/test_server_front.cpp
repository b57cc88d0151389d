#include "server/AddressAdmission.h"
#include "server/Front.h"

#include <boost/asio/io_context.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

// Used both to answer and to build the expected value, so tests can compare an answer byte for
// byte. Content-Length counts the body alone: "late" gives 4.
std::string answerWith(const std::string& body)
{
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: "
        + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The instrument's side as the tests script it: every request recorded, answered at once
// with the target's name in the body, or held for the test to answer later.
class ScriptedDispatch : public FrontDispatch
{
public:
    // The mutex stays locked while respond runs. It is not recursive, so a respond that called
    // back into this object on the same thread would deadlock.
    void dispatch(const FrontRequest& request, Respond respond) override
    {
        std::lock_guard lock(m_mutex);
        // Recorded before any answer goes out, so a test that has read its answer is sure to find
        // the request in requests().
        m_requests.push_back(request);
        // Holding wins over a set big answer, and that over the plain text answer.
        if (m_hold) {
            m_held.push_back(std::move(respond));
        } else if (m_big) {
            // Passes on the shared pointer, so a body of many megabytes is not copied for each
            // request.
            respond(m_big);
        } else {
            respond(std::make_shared<const std::string>(answerWith("upstream " + request.target)));
        }
        // Wakes a test waiting in held().
        m_changed.notify_all();
    }

    // Returns a copy, so the caller can go through it without the lock while more requests come
    // in.
    std::vector<FrontRequest> requests()
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Affects requests dispatched from now on, for the rest of the test. The flag is atomic
    // because it is set without the mutex.
    void hold() { m_hold = true; }
    // Stays in force for each later request until another answer replaces it.
    void answerWithBig(Answer big)
    {
        std::lock_guard lock(m_mutex);
        m_big = std::move(big);
    }
    // The responds held so far, once there are `count`.
    std::vector<Respond> held(std::size_t count)
    {
        std::unique_lock lock(m_mutex);
        // Gives up after 5 s and then returns what there is, maybe fewer than asked for. Callers
        // check the size or use at() for that reason.
        m_changed.wait_for(lock, 5s, [&] { return m_held.size() >= count; });
        // Copies, so the originals stay held and a test can call the same respond a second time.
        return m_held;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<FrontRequest> m_requests;
    std::vector<Respond> m_held;
    std::atomic<bool> m_hold { false };
    // Null until a test sets it, and null means the plain text answer.
    Answer m_big;
};

// Two users, one of each role; a gate that can keep every check waiting.
class ScriptedAuthenticator : public Authenticator
{
public:
    // Compares with the decoded passwords. They contain & and %, the characters that have to be
    // escaped in a query, so a login succeeds only if the front decodes it before asking here.
    std::optional<Role> verify(std::string_view user, std::string_view password) override
    {
        {
            std::unique_lock lock(m_mutex);
            // Counted before the wait at the gate, so waitStarted() can return while this check is
            // still blocked.
            ++m_started;
            m_changed.notify_all();
            // Goes on after 5 s even with the gate shut, so a test that forgets to open it is slow
            // but does not hang.
            m_changed.wait_for(lock, 5s, [&] { return m_open; });
        }
        if (user == "watcher" && password == "look&see")
            return Role::View;
        if (user == "operator" && password == "pr%ss")
            return Role::Control;
        return std::nullopt;
    }
    // Stops checks that reach the gate from now on; one that has already passed it finishes
    // normally.
    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    // False when fewer than `count` checks have begun within 5 s. The count runs over the object's
    // whole life and is not reset by open() or close().
    bool waitStarted(int count)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 5s, [&] { return m_started >= count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
    int m_started = 0;
};

// Percent-encoded: %26 stands for & and %25 for %, so these carry "look&see" and "pr%ss". A bare &
// would end the password and begin another parameter.
const std::string kWatcherLogin = "/cgi-bin/login.cgi?username=watcher&password=look%26see";
const std::string kOperatorLogin = "/cgi-bin/login.cgi?username=operator&password=pr%25ss";

// A raw client from a loopback address of its choice, so that the bytes are exact.
class RawClient
{
public:
    // Any 127.x.x.x address is loopback on Linux, so a different `from` makes the front see
    // another client machine. Failures use ADD_FAILURE, since the ASSERT macros return from the
    // function and cannot be used in a constructor.
    RawClient(unsigned short port, const char* from = "127.0.0.1")
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local {};
        local.sin_family = AF_INET;
        ::inet_pton(AF_INET, from, &local.sin_addr);
        // Binding before connecting fixes the source address. The local port is left at 0, so the
        // kernel picks a free one.
        if (::bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            ADD_FAILURE() << "cannot bind to " << from;
        sockaddr_in server {};
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
        // Succeeds once the kernel has completed the handshake, which can be before the front
        // accepts. Tests that depend on the accept wait a little afterwards.
        if (::connect(m_fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0)
            ADD_FAILURE() << "cannot connect";
    }
    ~RawClient() { ::close(m_fd); }
    // A copy would close the same descriptor a second time.
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    // False when the connection is gone or only part of the bytes was taken. MSG_NOSIGNAL turns a
    // write to a closed connection into an error; otherwise SIGPIPE would end the whole test
    // program.
    bool send(const std::string& bytes)
    {
        return ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL)
            == static_cast<ssize_t>(bytes.size());
    }
    // Everything until the server closes, or nullopt when it has not closed within `within`.
    std::optional<std::string> readToClose(std::chrono::milliseconds within = 5s)
    {
        std::string out;
        // One deadline for the whole answer and not for each piece, so a server that trickles
        // bytes cannot stretch it.
        const auto end = std::chrono::steady_clock::now() + within;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            // The cast drops fractions, so less than a millisecond left counts as none. It also
            // keeps a negative timeout from poll, which would wait without end.
            if (left <= 0ms)
                return std::nullopt;
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char chunk[65536];
            const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
            // A reset counts as an end too, with what arrived before it returned. An empty string
            // thus means closed without a byte, while nullopt means still open.
            if (n <= 0)
                return out; // closed (or reset)
            out.append(chunk, static_cast<std::size_t>(n));
        }
    }
    // A small buffer fills quickly, so a client that does not read soon stalls the server's
    // writes.
    void setReceiveBuffer(int bytes)
    {
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    }

private:
    int m_fd = -1;
};

// A complete request, ending with the empty line. It asks for no kept connection, and
// readToClose() relies on the server closing after its answer.
std::string get(const std::string& target)
{
    return "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
}

// A test calls start() with the limits it needs; there is no SetUp() doing it, because the limits
// are fixed when the front is built.
class ServerFront : public ::testing::Test
{
protected:
    void start(FrontLimits limits = {})
    {
        // Port 0 lets the kernel choose a free port, so tests do not collide. The log callback can
        // run on another thread than the test, hence its own mutex.
        m_front.emplace(m_io, std::vector<FrontListen> { { "127.0.0.1", 0 } }, limits, m_dispatch,
            m_auth, [this](const std::string& line) {
                std::lock_guard lock(m_logMutex);
                m_log.push_back(line);
            });
        // The chosen port is known as soon as the front is built, before the loop runs.
        m_port = m_front->ports().at(0);
        m_loop = std::thread([this] { m_io.run(); });
    }
    void TearDown() override
    {
        // Opened first: a check still waiting at the gate would otherwise keep its worker busy for
        // up to 5 s.
        m_auth.open();
        if (m_front)
            m_front->stop();
        // Not joinable when the test has already ended the loop itself. In that case the stop()
        // above was a second call, which the front has to accept.
        if (m_loop.joinable())
            m_loop.join();
        // Only after the join, because handlers on the loop's thread use the front.
        m_front.reset();
    }
    // One request's whole answer.
    std::string ask(const std::string& target, const char* from = "127.0.0.1")
    {
        // A new connection for each call, so what carries over from one call to the next is the
        // address and not the socket.
        RawClient client(m_port, from);
        client.send(get(target));
        return client.readToClose().value_or("(no close)");
    }
    std::vector<std::string> log()
    {
        std::lock_guard lock(m_logMutex);
        return m_log;
    }
    // What the front counted, read once its loop has ended.
    FrontCounters countersAtEnd()
    {
        // Joining the thread makes it sure that nothing on the loop is still counting. No request
        // can be answered after this.
        m_front->stop();
        m_loop.join();
        return m_front->counters();
    }

    // The loop, dispatch and authenticator are declared before the front, which is given all
    // three, so they would outlive it even without the reset in TearDown().
    boost::asio::io_context m_io;
    ScriptedDispatch m_dispatch;
    ScriptedAuthenticator m_auth;
    std::optional<Front> m_front;
    unsigned short m_port = 0;
    std::thread m_loop;
    std::mutex m_logMutex;
    std::vector<std::string> m_log;
};

// A refusal comes with status 200 and is told apart by the word in its body, so the status line
// alone proves nothing.
bool refused(const std::string& answer)
{
    return answer.starts_with("HTTP/1.0 200 OK\r\n")
        && answer.find("no_authentication") != std::string::npos;
}

bool loginAccepted(const std::string& answer)
{
    // Asks for the end of the header as well, so an answer cut off early does not pass for a
    // login.
    return answer.starts_with("HTTP/1.0 200 OK\r\n") && answer.find("\r\n\r\n") != std::string::npos
        && answer.find("no_authentication") == std::string::npos;
}

} // namespace

// Logs in with the controlling role first, so that neither a missing login nor the role can be the
// reason for an answer in the table.
TEST_F(ServerFront, KnownTargetsGoToTheInstrumentsSideAndTheRestAreAnsweredByTheFront)
{
    start();
    ASSERT_TRUE(loginAccepted(ask(kOperatorLogin)));
    struct Row
    {
        std::string request;
        std::string answerStart; // empty: passed on, answered with the target
        std::string answerHolds;
    };
    // Queries and paths that only begin like a known target count as unknown. The 404 page names
    // the path without its query, "/screen.jpg?x=1" becoming "/screen.jpg", and escapes < and >
    // because the path comes from the client. Requests with a body, another method or no proper
    // request line get a 400.
    const std::vector<Row> rows = {
        { get("/screen.jpg"), "", "" },
        { get("/cgi-bin/refresh.cgi"), "", "" },
        { get("/data/lia.dat"), "", "" },
        { get("/data/spectra.dat"), "", "" },
        { get("/data/osc.dat"), "", "" },
        { get("/cgi-bin/remote.cgi?"), "", "" },
        { get("/cgi-bin/remote.cgi?646_1_3"), "", "" },
        { get("/cgi-bin/remote.cgi?12.5_val"), "", "" },
        { get("/data/other.dat"), "HTTP/1.0 404 Not Found\r\n",
            "The requested URL /data/other.dat was not found" },
        { get("/"), "HTTP/1.0 404 Not Found\r\n", "was not found" },
        { get("/screen.jpg?x=1"), "HTTP/1.0 404 Not Found\r\n", "/screen.jpg was not found" },
        { get("/cgi-bin/remote.cgi?1&password=x"), "HTTP/1.0 404 Not Found\r\n", "was not found" },
        { get("/data/<b>"), "HTTP/1.0 404 Not Found\r\n", "/data/&lt;b&gt; was not found" },
        { get("/cgi-bin/refresh.cgi/../../etc/passwd"), "HTTP/1.0 404 Not Found\r\n",
            "was not found" },
        { "POST /cgi-bin/remote.cgi?1 HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n", "" },
        { "GET /screen.jpg HTTP/1.0\r\nContent-Length: 4\r\n\r\nbody",
            "HTTP/1.0 400 Bad Request\r\n", "" },
        { "GET /screen.jpg HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n",
            "HTTP/1.0 400 Bad Request\r\n", "" },
        { "GARBAGE\r\n\r\n", "HTTP/1.0 400 Bad Request\r\n", "" },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.request);
        // The recorded requests pile up over the rows; the difference to this count shows whether
        // the row's request was passed on.
        const std::size_t before = m_dispatch.requests().size();
        RawClient client(m_port);
        client.send(row.request);
        const std::string answer = client.readToClose().value_or("(no close)");
        const std::vector<FrontRequest> requests = m_dispatch.requests();
        if (row.answerStart.empty()) {
            ASSERT_EQ(requests.size(), before + 1);
            // Skips the four characters of "GET " and runs to the next space. For "GET /screen.jpg
            // HTTP/1.0" that space is at 15, so 11 characters are taken: "/screen.jpg".
            const std::string target = row.request.substr(4, row.request.find(' ', 4) - 4);
            EXPECT_EQ(requests.back().target, target);
            // The request itself names nobody; user and role come from the login made earlier from
            // this address.
            EXPECT_EQ(requests.back().user, "operator");
            EXPECT_EQ(requests.back().address, "127.0.0.1");
            EXPECT_EQ(requests.back().role, Role::Control);
            EXPECT_EQ(answer, answerWith("upstream " + target));
        } else {
            EXPECT_EQ(requests.size(), before);
            EXPECT_TRUE(answer.starts_with(row.answerStart)) << answer;
            // An empty expectation is found at position 0, so the rows without one pass here.
            EXPECT_NE(answer.find(row.answerHolds), std::string::npos) << answer;
            EXPECT_NE(answer.find("\r\n\r\n"), std::string::npos);
        }
    }
}

// An unknown target gets the refusal as well, not a 404: the login is checked before the target,
// and a stranger does not learn which targets exist.
TEST_F(ServerFront, AnAddressNotLoggedInGetsTheRefusalForEveryTargetButTheLogin)
{
    start();
    for (const char* target : { "/screen.jpg", "/cgi-bin/refresh.cgi", "/data/lia.dat",
             "/cgi-bin/remote.cgi?", "/cgi-bin/remote.cgi?646_1_3", "/nothing" })
        EXPECT_TRUE(refused(ask(target))) << target;
    // A wrong password, a malformed login and an unknown user are refused too.
    EXPECT_TRUE(refused(ask("/cgi-bin/login.cgi?username=operator&password=wrong")));
    // Ends in an incomplete escape, "%2", which cannot be decoded.
    EXPECT_TRUE(refused(ask("/cgi-bin/login.cgi?username=operator&password=pr%2")));
    EXPECT_TRUE(refused(ask("/cgi-bin/login.cgi?username=operator")));
    EXPECT_TRUE(refused(ask("/cgi-bin/login.cgi?username=nobody&password=x")));
    // The failed attempts above have not left the address logged in.
    EXPECT_TRUE(refused(ask("/screen.jpg")));
    EXPECT_TRUE(m_dispatch.requests().empty());
}

// Two addresses hold logins of different roles at once. A remote.cgi request with something after
// the question mark needs the controlling role; with nothing after it, a viewer may send it too.
TEST_F(ServerFront, AControlLoginMaySendKeysAndAViewLoginIsRefusedThemWithNothingPassedOn)
{
    start();
    ASSERT_TRUE(loginAccepted(ask(kOperatorLogin, "127.0.0.1")));
    ASSERT_TRUE(loginAccepted(ask(kWatcherLogin, "127.0.0.2")));

    EXPECT_EQ(ask("/cgi-bin/remote.cgi?646_1_3", "127.0.0.1"),
        answerWith("upstream /cgi-bin/remote.cgi?646_1_3"));
    EXPECT_TRUE(refused(ask("/cgi-bin/remote.cgi?646_1_3", "127.0.0.2")));
    EXPECT_TRUE(refused(ask("/cgi-bin/remote.cgi?12.5_val", "127.0.0.2")));
    // What a viewer may ask for still goes through.
    EXPECT_EQ(ask("/screen.jpg", "127.0.0.2"), answerWith("upstream /screen.jpg"));
    EXPECT_EQ(
        ask("/cgi-bin/remote.cgi?", "127.0.0.2"), answerWith("upstream /cgi-bin/remote.cgi?"));

    const std::vector<FrontRequest> requests = m_dispatch.requests();
    // One from the operator and two from the watcher. The watcher's two refused keys are missing,
    // so they did not reach the instrument's side.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].user, "operator");
    EXPECT_EQ(requests[1].target, "/screen.jpg");
    EXPECT_EQ(requests[1].role, Role::View);

    int refusals = 0;
    for (const std::string& line : log()) {
        // Both pieces are the start of a password in its plain and in its encoded form alike, so
        // the log may contain neither "look&see" nor "look%26see".
        EXPECT_EQ(line.find("look"), std::string::npos) << line;
        EXPECT_EQ(line.find("pr%"), std::string::npos) << line;
        if (line.find("refused: user watcher from 127.0.0.2") != std::string::npos
            && line.find("/cgi-bin/remote.cgi?") != std::string::npos)
            ++refusals;
    }
    EXPECT_EQ(refusals, 2);
    // Comes last, since it ends the loop and no request could follow.
    const FrontCounters counters = countersAtEnd();
    EXPECT_EQ(counters.controlsRefused[std::size_t(FrontCounters::Refusal::Role)], 2u);
    EXPECT_EQ(counters.logins, (std::array<std::uint64_t, 2> { 1, 1 }));
}

TEST_F(ServerFront, ALoginUnusedForTheIdleTimeExpires)
{
    FrontLimits limits;
    // The four uses below are 100 ms apart and together take over 400 ms. Without renewal at each
    // use, the login would have run out before the last of them.
    limits.loginIdle = 300ms;
    start(limits);
    ASSERT_TRUE(loginAccepted(ask(kWatcherLogin)));
    // Each use keeps it.
    for (int i = 0; i < 4; ++i) {
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(ask("/screen.jpg"), answerWith("upstream /screen.jpg"));
    }
    // Longer than the 300 ms allowed, with no use in between.
    std::this_thread::sleep_for(450ms);
    EXPECT_TRUE(refused(ask("/screen.jpg")));
    // Asked again to show that a refused request does not bring the login back.
    EXPECT_TRUE(refused(ask("/screen.jpg")));
}

TEST_F(ServerFront, TooManyConnectionsFromOneAddressAreRefusedWhileAnotherAddressIsServed)
{
    FrontLimits limits;
    limits.connectionsPerAddress = 2;
    start(limits);
    // Optional, so that the test can close this connection in the middle by resetting it.
    std::optional<RawClient> first(std::in_place, m_port, "127.0.0.1");
    RawClient second(m_port, "127.0.0.1");
    std::this_thread::sleep_for(100ms); // both accepted
    {
        RawClient third(m_port, "127.0.0.1");
        third.send(get("/screen.jpg"));
        // Equal to the empty string and not nullopt: the front has closed the connection, without
        // sending a byte.
        EXPECT_EQ(third.readToClose(), std::string()); // closed unanswered
    }
    // The refusal for a missing login is enough here: it shows that the request was read and
    // answered.
    EXPECT_TRUE(refused(ask("/screen.jpg", "127.0.0.2")));
    // The first two still get their answers.
    first->send(get("/screen.jpg"));
    EXPECT_TRUE(refused(first->readToClose().value_or("")));
    // And once one has gone, that address is served again.
    first.reset();
    // Gives the front time to notice the close and free the place.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(refused(ask("/screen.jpg", "127.0.0.1")));
    // Only the third connection hit the limit; the later one from the same address is not counted.
    EXPECT_EQ(
        countersAtEnd().limitsHit[std::size_t(FrontCounters::Limit::ConnectionsPerAddress)], 1u);
}

// Three requests use up the burst of 3. The fourth follows long before a second has passed, so no
// new token is there. Requests refused for want of a login cost a token like others, which is why
// no login is needed.
TEST_F(ServerFront, TooManyRequestsASecondFromOneAddressGetAShortErrorAnswer)
{
    FrontLimits limits;
    limits.requestsPerSecond = 1;
    limits.burst = 3;
    start(limits);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(refused(ask("/screen.jpg", "127.0.0.1")));
    EXPECT_TRUE(ask("/screen.jpg", "127.0.0.1").starts_with("HTTP/1.0 503 Service Unavailable"));
    EXPECT_TRUE(refused(ask("/screen.jpg", "127.0.0.2")));
    EXPECT_EQ(countersAtEnd().limitsHit[std::size_t(FrontCounters::Limit::RequestRate)], 1u);
}

TEST_F(ServerFront, AnOverLongHeaderIsRefused)
{
    start();
    RawClient client(m_port);
    // The request is well formed and its target known, so its length is the only reason left for
    // the 400.
    client.send("GET /screen.jpg HTTP/1.0\r\nX-Filler: " + std::string(8000, 'a') + "\r\n\r\n");
    const std::optional<std::string> answer = client.readToClose();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->starts_with("HTTP/1.0 400 Bad Request\r\n")) << *answer;
    EXPECT_TRUE(m_dispatch.requests().empty());
}

// The deadline covers the whole request. If each byte restarted it, the pauses of 150 ms would
// stay below 600 ms and the client could go on to the end.
TEST_F(ServerFront, AClientThatSendsOneByteAtATimeIsCutOffByTheDeadline)
{
    FrontLimits limits;
    limits.readDeadline = 600ms;
    start(limits);
    ASSERT_TRUE(loginAccepted(ask(kWatcherLogin)));
    RawClient client(m_port);
    // 45 bytes, which at 150 ms each take 6.75 s, far beyond the deadline.
    const std::string request = get("/screen.jpg");
    const auto began = std::chrono::steady_clock::now();
    bool cut = false;
    for (char c : request) {
        // A send can still succeed just after the server has closed, so the failure may show up
        // only a byte or more later.
        if (!client.send(std::string(1, c))) {
            cut = true;
            break;
        }
        std::this_thread::sleep_for(150ms);
        if (std::chrono::steady_clock::now() - began > 3s)
            break;
    }
    const std::optional<std::string> answer = client.readToClose(2s);
    // The cut shows either as a failed send or as a close seen while reading; which one comes
    // first depends on timing.
    EXPECT_TRUE(cut || answer) << "still open";
    if (answer) {
        EXPECT_EQ(*answer, "");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - began, 4s);
    EXPECT_TRUE(m_dispatch.requests().empty());
}

TEST_F(ServerFront, AClientThatNeverReadsItsAnswerDoesNotHoldTheServer)
{
    FrontLimits limits;
    limits.writeDeadline = 500ms;
    start(limits);
    ASSERT_TRUE(loginAccepted(ask(kWatcherLogin)));
    // 32 MiB, far more than the socket buffers on both sides take, so the front's write has to
    // stall while the client sleeps.
    const Answer big = std::make_shared<const std::string>(answerWith(std::string(32 << 20, 'j')));
    m_dispatch.answerWithBig(big);
    RawClient sleeper(m_port);
    sleeper.setReceiveBuffer(4096);
    sleeper.send(get("/screen.jpg"));
    std::this_thread::sleep_for(100ms);
    // Others are served meanwhile.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(refused(ask("/screen.jpg", "127.0.0.2")));
    // And the one that does not read is cut off: it gets less than the whole answer.
    std::this_thread::sleep_for(700ms);
    // By now the write deadline of 500 ms has passed. Reading drains what the kernel had already
    // taken and then meets the end of the connection.
    const std::optional<std::string> taken = sleeper.readToClose(5s);
    ASSERT_TRUE(taken);
    EXPECT_LT(taken->size(), big->size());
}

// The small answers leave in one write; the big ones, beyond what the kernel takes at once,
// are written on as the client reads.
TEST_F(ServerFront, AnswersOfEverySizeArriveWholeAndEndWithTheClose)
{
    start();
    ASSERT_TRUE(loginAccepted(ask(kWatcherLogin)));
    // Nothing, one byte, 60 KiB and 8 MiB.
    for (const std::size_t size : { 0UL, 1UL, 60UL << 10, 8UL << 20 }) {
        std::string body(size, '\0');
        // Repeats every 23 bytes. Block sizes are usually powers of two, which 23 does not divide,
        // so a block lost, doubled or swapped shifts the pattern and shows up.
        for (std::size_t i = 0; i < size; ++i)
            body[i] = static_cast<char>('a' + i % 23);
        const Answer answer = std::make_shared<const std::string>(answerWith(body));
        m_dispatch.answerWithBig(answer);
        RawClient client(m_port);
        client.send(get("/screen.jpg"));
        const std::optional<std::string> got = client.readToClose(10s);
        ASSERT_TRUE(got) << size << " bytes: no close";
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not megabytes of
        // text.
        EXPECT_TRUE(*got == *answer) << size << " bytes: " << got->size() << " arrived";
    }
}

// A respond can be called late, twice, and from a thread other than the loop's, as the test does
// here. Only the first call for a client still connected may have an effect.
TEST_F(ServerFront, AnAnswerThatComesAfterTheClientLeftIsDropped)
{
    start();
    ASSERT_TRUE(loginAccepted(ask(kWatcherLogin)));
    m_dispatch.hold();
    {
        RawClient client(m_port);
        client.send(get("/screen.jpg"));
        // Waits until the request has reached the dispatch; the block then ends and the client
        // closes with its answer outstanding.
        ASSERT_EQ(m_dispatch.held(1).size(), 1u);
    }
    std::this_thread::sleep_for(100ms); // the front sees it leave
    m_dispatch.held(1).at(0)(std::make_shared<const std::string>(answerWith("late")));
    m_dispatch.held(1).at(0)(std::make_shared<const std::string>(answerWith("twice")));
    // A client waiting meanwhile gets its own answer, once.
    RawClient waiting(m_port);
    waiting.send(get("/data/lia.dat"));
    const std::vector<Respond> held = m_dispatch.held(2);
    // Index 0 is the client that left, index 1 the one waiting now.
    ASSERT_EQ(held.size(), 2u);
    held[1](std::make_shared<const std::string>(answerWith("mine")));
    held[1](std::make_shared<const std::string>(answerWith("again")));
    // Both the late answer for the other client and the second one for this client must be absent
    // from what arrives.
    EXPECT_EQ(waiting.readToClose(), answerWith("mine"));
}

TEST_F(ServerFront, TooManyLoginsWaitingAreRefusedAtOnce)
{
    FrontLimits limits;
    // One login being checked and one in the queue fill the front, so a third has no place.
    limits.loginWorkers = 1;
    limits.loginQueue = 1;
    start(limits);
    m_auth.close();
    RawClient checking(m_port, "127.0.0.1");
    checking.send(get(kOperatorLogin));
    // Makes sure the only worker has taken the first login; otherwise the second could find the
    // queue still occupied by it.
    ASSERT_TRUE(m_auth.waitStarted(1));
    RawClient queued(m_port, "127.0.0.2");
    queued.send(get(kWatcherLogin));
    // Nothing signals that a login has been queued, so the test allows it some time to get there.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(ask(kWatcherLogin, "127.0.0.3").starts_with("HTTP/1.0 503 Service Unavailable"));
    // The two logins accepted earlier are still completed; turning the third away did not cost
    // them their places.
    m_auth.open();
    EXPECT_TRUE(loginAccepted(checking.readToClose().value_or("")));
    EXPECT_TRUE(loginAccepted(queued.readToClose().value_or("")));
}

// The second argument of admit() is the number of connections open over all addresses, which the
// caller keeps. The object itself counts those of each address.
TEST(AddressAdmission, EachAddressHasItsOwnConnectionsAndItsOwnBucket)
{
    using Limit = FrontCounters::Limit;
    FrontLimits limits;
    limits.connections = 100;
    limits.connectionsPerAddress = 2;
    AddressAdmission admission;
    EXPECT_EQ(admission.admit("10.0.0.1", 0, limits), std::nullopt);
    EXPECT_EQ(admission.admit("10.0.0.1", 1, limits), std::nullopt);
    EXPECT_EQ(admission.admit("10.0.0.1", 2, limits), Limit::ConnectionsPerAddress);
    EXPECT_EQ(admission.admit("10.0.0.2", 2, limits), std::nullopt)
        << "another address is not counted with it";
    admission.closed("10.0.0.1");
    EXPECT_EQ(admission.admit("10.0.0.1", 2, limits), std::nullopt) << "a close frees its place";
    // With 100 allowed in total, 100 open leaves no room, while 99 in the next call does.
    EXPECT_EQ(admission.admit("10.0.0.3", 100, limits), Limit::Connections);
    EXPECT_EQ(admission.admit("10.0.0.3", 99, limits), std::nullopt)
        << "a refusal for all counts nothing against the address";
    // A limit of zero means none, not unlimited: even an address's first connection is refused.
    limits.connectionsPerAddress = 0;
    EXPECT_EQ(admission.admit("10.0.0.4", 0, limits), Limit::ConnectionsPerAddress);
    admission.closed("10.0.0.9"); // never opened: nothing to count down

    // At 0.001 tokens a second a new one takes 1000 s, so the time the loop needs cannot add a
    // sixth.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(admission.takeToken("10.0.0.1", 0.001, 5)) << i;
    EXPECT_FALSE(admission.takeToken("10.0.0.1", 0.001, 5)) << "the burst is spent";
    // This address has a bucket of its own, untouched by the five tokens taken above.
    EXPECT_TRUE(admission.takeToken("10.0.0.2", 0.001, 5));
    std::this_thread::sleep_for(60ms);
    EXPECT_TRUE(admission.takeToken("10.0.0.2", 100, 1)) << "refilled at its rate";
}

// Builds its own front because the fixture's start() listens on a single IPv4 address.
TEST(ServerFrontListeners, EachListenerServesOnItsOwnAddressIPv4AndIPv6)
{
    boost::asio::io_context io;
    ScriptedDispatch dispatch;
    ScriptedAuthenticator auth;
    std::optional<Front> front;
    // The front opens its listeners while it is built and throws if one fails. A machine without
    // an IPv6 loopback thus skips the test and does not fail it.
    try {
        front.emplace(io, std::vector<FrontListen> { { "127.0.0.1", 0 }, { "::1", 0 } },
            FrontLimits {}, dispatch, auth, [](const std::string&) {});
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
    }
    // In the order of the listen list: the IPv4 port first, then the IPv6 one.
    const std::vector<unsigned short> ports = front->ports();
    ASSERT_EQ(ports.size(), 2u);
    std::thread loop([&] { io.run(); });
    RawClient v4(ports[0]);
    v4.send(get("/screen.jpg"));
    EXPECT_TRUE(refused(v4.readToClose().value_or("")));

    // Opened by hand, because RawClient speaks IPv4 only.
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 server {};
    server.sin6_family = AF_INET6;
    server.sin6_port = htons(ports[1]);
    server.sin6_addr = in6addr_loopback;
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server), 0);
    const std::string request = get("/screen.jpg");
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char chunk[4096];
    pollfd p { fd, POLLIN, 0 };
    // Ends when the server closes, on an error, or after 5 s without data; whatever arrived is
    // judged below.
    while (::poll(&p, 1, 5000) > 0) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0)
            break;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    EXPECT_TRUE(refused(answer)) << answer;

    // Stopping ends io.run(), and only then can the join return.
    front->stop();
    loop.join();
}

// One client has sent nothing and the other waits for an answer that is being held, so the front
// must drop both kinds of connection to end its loop.
TEST_F(ServerFront, StopEndsTheLoopWithinASecondWithClientsStillConnected)
{
    start();
    ASSERT_TRUE(loginAccepted(ask(kWatcherLogin)));
    m_dispatch.hold();
    RawClient idle(m_port);
    RawClient waiting(m_port);
    waiting.send(get("/screen.jpg"));
    // Without this wait, stop() might come before the second request has been passed on.
    ASSERT_EQ(m_dispatch.held(1).size(), 1u);
    const auto began = std::chrono::steady_clock::now();
    m_front->stop();
    m_loop.join();
    EXPECT_LT(std::chrono::steady_clock::now() - began, 1s);
    // Closed without a byte: stopping does not make up an answer for the request still waiting.
    EXPECT_EQ(waiting.readToClose(1s), std::string());
    // An answer after the end goes nowhere.
    m_dispatch.held(1).at(0)(std::make_shared<const std::string>(answerWith("late")));
}
