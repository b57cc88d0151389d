/*
 * Hands request targets straight to the server's protocol layer, with no socket in front of it,
 * and checks the HTTP answers and the requests that reached a scripted instrument. Each request
 * goes through InstrumentProtocol to the InstrumentOwner, which talks to the FakeInstrument; what
 * the owner posts waits in a queue and runs on the test's thread inside runUntil or runFor, so a
 * posted answer needs one of these calls to arrive. Some answers are then served to a client
 * Session, to see what its user is told. Exclusive control is tested by itself, on a clock moved
 * by hand, and through the protocol.
 */
#include "client/Session.h"
#include "link/HttpText.h"
#include "server/ExclusiveControl.h"
#include "server/InstrumentOwner.h"
#include "server/InstrumentProtocol.h"
#include "support/FakeInstrument.h"
#include "support/TestJpeg.h"
#include "test_server_owner.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace OwnerTest;

// An answer's bytes, to look into.
QByteArray text(const SharedBytes& answer) { return QByteArray::fromStdString(*answer); }

// The busy poll is the key request with no key after the question mark. Its answer's body says
// "ready" or "busy".
const QByteArray Poll = "/cgi-bin/remote.cgi?";

// Gives the same page at each call, so the table of targets can compare a relayed body with a
// second call's result byte for byte.
QByteArray channelBody()
{
    QByteArray page = "<html><tbody>";
    for (const char* channel : { "X", "Y", "R", "Phi" })
        page += QByteArray("<h1>") + channel + "</h1><h1> 1.5mV</h1>";
    return page + "</tbody></html>";
}

// The rows differ in length and end in CRLF on purpose of comparison: the body has to come through
// the server as it is, not parsed and written anew.
const QByteArray ReadingBody = "1.0\t2.0\r\n3.0\r\n";
const QByteArray SpectraBody = "0 1\r\n1 2\r\n";

// An instrument that takes any login and answers keys ready at once, the channel page, the
// reading, the spectra and a picture (a new one each time it is asked); the oscilloscope
// data file it has none of.
void servesEverything(FakeInstrument& fake, int screenPauseMs = 0)
{
    // The chooser is called long after this function has returned, so it owns the count through a
    // shared pointer, and its copies go on with the same count.
    auto screens = std::make_shared<std::atomic<int>>(0);
    fake.setChooser([=](const QByteArray& request) -> FakeInstrument::Answer {
        const QByteArray target = FakeInstrument::targetOf(request);
        // Matched by its start, since the user and password follow in the query.
        if (target.startsWith("/cgi-bin/login.cgi"))
            return { FakeInstrument::send(httpOk("welcome")) };
        if (target == "/cgi-bin/refresh.cgi")
            return { FakeInstrument::send(httpOk(channelBody())) };
        if (target == "/data/lia.dat")
            return { FakeInstrument::send(httpOk(ReadingBody, "text/plain")) };
        if (target == "/data/spectra.dat")
            return { FakeInstrument::send(httpOk(SpectraBody, "text/plain")) };
        if (target == "/data/osc.dat")
            return { FakeInstrument::send("HTTP/1.0 404 Not Found\r\n\r\n<p>The requested URL "
                                          "/data/osc.dat was not found on this server.</p>") };
        // The pause holds the picture back, which keeps a screen cycle running for as long as a
        // test needs. The count makes pictures differ: the first is made with 41, the second with
        // 42, and after 89 for the 49th the 50th has 40, so a value comes back only after 50
        // pictures.
        if (target == "/screen.jpg")
            return { FakeInstrument::pause(screenPauseMs),
                FakeInstrument::send(
                    httpOk(makeTestJpeg(64, 48, 40 + ++*screens % 50), "image/jpeg")) };
        // Keys and busy polls both end here, so this instrument is ready at the first poll after a
        // key.
        return { FakeInstrument::send(httpOk("ready")) };
    });
}

// The clients' loop of a test: what the owner posts runs on the test's thread, and each
// client's whole answer is kept.
class Clients
{
public:
    Post post()
    {
        // The owner may call this from a thread of its own, hence the lock. The function holds a
        // plain pointer to this object, so the object has to outlive the owner it is given to.
        return [this](std::function<void()> work) {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(work));
        };
    }
    InstrumentProtocol::Respond keep()
    {
        // Answers are kept in the order they come, which need not be the order of the requests.
        // The list has no lock because the completions run on the test's thread.
        return [this](SharedBytes whole) { answers.push_back(std::move(whole)); };
    }
    // Runs posted work until `count` answers have come; false when they did not in time.
    bool runUntil(std::size_t count, std::chrono::milliseconds guard = 10s)
    {
        const SteadyClock::time_point until = SteadyClock::now() + guard;
        // The count is the total since the object was made, not the number of new answers; callers
        // add to the size they saw before.
        while (answers.size() < count) {
            // The work is taken out under the lock but run after its release: work that posts more
            // work would otherwise wait for a mutex its own thread holds.
            std::function<void()> work;
            {
                std::lock_guard lock(m_mutex);
                if (!m_work.empty()) {
                    work = std::move(m_work.front());
                    m_work.pop_front();
                }
            }
            // The time is looked at only when the queue is empty, so work already posted still
            // runs after the guard has passed.
            if (work)
                work();
            else if (SteadyClock::now() > until)
                return false;
            else
                std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Runs posted work for a while.
    void runFor(std::chrono::milliseconds time)
    {
        const SteadyClock::time_point until = SteadyClock::now() + time;
        // A count that cannot be reached, so that runUntil ends by time alone.
        const std::size_t none = std::numeric_limits<std::size_t>::max();
        // The cast to milliseconds cuts off the rest, so one call may return up to a millisecond
        // early: with 0.4 ms left the guard is 0. The loop calls again until the time is really
        // over.
        while (SteadyClock::now() < until)
            runUntil(none,
                std::chrono::duration_cast<std::chrono::milliseconds>(until - SteadyClock::now()));
    }
    // Read by index in the tests, which therefore wait for one group of answers before they ask
    // for the next.
    std::vector<SharedBytes> answers;

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
};

// One server side of one instrument: its owner and the protocol on it.
struct Server
{
    explicit Server(quint16 port)
        : owner(loopback(port), given.passwords, clients.post())
        , protocol(owner)
    { }
    // Waits until the owner has logged in, so that what goes upstream later is the
    // requests' own; false when it did not in time.
    bool up()
    {
        // Sends nothing itself: the owner logs in without being asked. Posted work does not run
        // during this wait, as it looks at the owner's counters and leaves the queue alone.
        const SteadyClock::time_point until = SteadyClock::now() + 10s;
        while (!owner.counters().up)
            if (SteadyClock::now() > until)
                return false;
            else
                std::this_thread::sleep_for(1ms);
        return true;
    }
    // One request's whole answer.
    QByteArray ask(const QByteArray& target, Role role = Role::Control)
    {
        // Taken before the request is handed over, as the answer may come within handle() itself.
        // The last answer is taken for this request's, so no earlier request should still be
        // waiting when its own answer matters.
        const std::size_t before = clients.answers.size();
        protocol.handle(target, role, clients.keep());
        // A text in place of an answer lets the caller's check fail and show the reason.
        if (!clients.runUntil(before + 1))
            return "no answer in time";
        return QByteArray::fromStdString(*clients.answers.back());
    }
    // The order matters: the owner is built from the passwords and the queue, and the protocol
    // from the owner. Destruction runs the other way, so the owner is gone before the queue it
    // posts to.
    Given given;
    Clients clients;
    InstrumentOwner owner;
    InstrumentProtocol protocol;
};

// What went upstream, the owner's logins left out.
QList<QByteArray> upstream(const FakeInstrument& fake)
{
    // Keeps the order in which the fake lists its requests, busy polls included; tests that care
    // for keys alone take the polls out themselves.
    QList<QByteArray> targets;
    for (const QByteArray& target : fake.targets())
        if (!target.startsWith("/cgi-bin/login.cgi"))
            targets.push_back(target);
    return targets;
}

// Without a line break indexOf() gives -1 and left() an empty array, so "no answer in time"
// matches no status.
QByteArray statusLine(const QByteArray& answer) { return answer.left(answer.indexOf("\r\n")); }

} // namespace

// Each row has an instrument and a server of its own, so no picture or reading kept from an
// earlier row can answer for it, and the list of requests starts empty.
TEST(InstrumentProtocol, EachTargetGetsTheInstrumentsAnswerFormAndSendsOnlyItsOwnRequests)
{
    struct Row
    {
        const char* target;
        Role role;
        const char* status;
        QByteArray type; // the answer's content type
        QByteArray body; // the answer's body, or a text in it
        // The exact requests in their order, busy polls included; empty where the server has to
        // answer by itself.
        QList<QByteArray> upstream;
    };
    const auto View = Role::View;
    const auto Control = Role::Control;
    const QByteArray jpeg = "image/jpeg";
    // A front-panel key is followed by a busy poll, while a number such as "12" or "1.5" and a
    // code such as "646_1_3" go as one request without a poll. A viewer may send "S" alone: "BS"
    // is refused as a whole, with status 200 and the instrument's own refusal page. A malformed
    // key gets a 400 and does not go upstream. A missing data file is asked for and its 404 passed
    // on, but an unknown target is turned down by the server itself.
    const Row rows[] = {
        { "/cgi-bin/remote.cgi?", View, "HTTP/1.0 200 OK", "text/html", "ready", {} },
        { "/cgi-bin/remote.cgi", View, "HTTP/1.0 200 OK", "text/html", "ready", {} },
        { "/cgi-bin/remote.cgi?B", Control, "HTTP/1.0 200 OK", "text/html", "OK",
            { "/cgi-bin/remote.cgi?B", Poll } },
        { "/cgi-bin/remote.cgi?+", Control, "HTTP/1.0 200 OK", "text/html", "OK",
            { "/cgi-bin/remote.cgi?+", Poll } },
        { "/cgi-bin/remote.cgi?B", View, "HTTP/1.0 200 OK", "text/html", "no_authentication", {} },
        { "/cgi-bin/remote.cgi?BS", View, "HTTP/1.0 200 OK", "text/html", "no_authentication", {} },
        { "/cgi-bin/remote.cgi?1.5", Control, "HTTP/1.0 200 OK", "text/html", "OK",
            { "/cgi-bin/remote.cgi?1.5" } },
        { "/cgi-bin/remote.cgi?12", Control, "HTTP/1.0 200 OK", "text/html", "OK",
            { "/cgi-bin/remote.cgi?12" } },
        { "/cgi-bin/remote.cgi?1.5", View, "HTTP/1.0 200 OK", "text/html", "no_authentication",
            {} },
        { "/cgi-bin/remote.cgi?646_1_3", Control, "HTTP/1.0 200 OK", "text/html", "OK",
            { "/cgi-bin/remote.cgi?646_1_3" } },
        { "/cgi-bin/remote.cgi?646_1_3", View, "HTTP/1.0 200 OK", "text/html", "no_authentication",
            {} },
        { "/cgi-bin/remote.cgi?B%0A", Control, "HTTP/1.0 400 Bad Request", "text/html",
            "No front-panel key", {} },
        { "/cgi-bin/remote.cgi?1.2.3", Control, "HTTP/1.0 400 Bad Request", "text/html",
            "No front-panel key", {} },
        { "/cgi-bin/remote.cgi?S", View, "HTTP/1.0 200 OK", "text/html", "OK",
            { "/cgi-bin/remote.cgi?S", Poll, "/screen.jpg" } },
        { "/screen.jpg", View, "HTTP/1.0 200 OK", jpeg, "\xFF\xD8",
            { "/cgi-bin/remote.cgi?S", Poll, "/screen.jpg" } },
        { "/cgi-bin/refresh.cgi", View, "HTTP/1.0 200 OK", "text/html", channelBody(),
            { "/cgi-bin/refresh.cgi" } },
        { "/data/lia.dat", View, "HTTP/1.0 200 OK", "text/plain", ReadingBody,
            { "/data/lia.dat" } },
        { "/data/spectra.dat", View, "HTTP/1.0 200 OK", "text/plain", SpectraBody,
            { "/data/spectra.dat" } },
        { "/data/osc.dat", View, "HTTP/1.0 404 Not Found", "text/html",
            "/data/osc.dat was not found", { "/data/osc.dat" } },
        { "/data/other.dat", View, "HTTP/1.0 404 Not Found", "text/html",
            "/data/other.dat was not found", {} },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.target) + (row.role == View ? " as viewer" : ""));
        FakeInstrument fake;
        servesEverything(fake);
        Server server(fake.port());
        ASSERT_TRUE(server.up());
        const QByteArray answer = server.ask(row.target, row.role);
        const ResponseParts parts = splitResponse(answer);
        // The line break put back at the end lets the last header line match like the others, each
        // sought between two breaks.
        const QByteArray header = parts.header + "\r\n";
        EXPECT_EQ(statusLine(answer), row.status) << answer.left(200).constData();
        EXPECT_TRUE(header.contains("\r\nContent-Type: " + row.type + "\r\n"));
        EXPECT_TRUE(header.contains(
            "\r\nContent-Length: " + QByteArray::number(parts.body.size()) + "\r\n"));
        // Of the bodies that are not pictures, the channel page alone has 40 bytes or more and is
        // compared whole. The others are short texts sought inside a page, or small data files.
        if (row.type == jpeg || row.body.size() < 40)
            EXPECT_TRUE(parts.body.contains(row.body)) << parts.body.left(200).constData();
        else
            EXPECT_EQ(parts.body, row.body); // as the instrument sent it
        // A key is answered once the instrument took it: its busy poll may follow, and the
        // fake names a request only once it has read it whole.
        const SteadyClock::time_point until = SteadyClock::now() + 5s;
        // Ends as soon as the lists are equal; after 5 s without that, the check below shows both.
        while (upstream(fake) != row.upstream && SteadyClock::now() < until)
            std::this_thread::sleep_for(1ms);
        EXPECT_EQ(upstream(fake), row.upstream);
    }
}

TEST(InstrumentProtocol, TenClientsRefreshingAtOnceShareFewScreenCyclesAndGetTheSamePicture)
{
    FakeInstrument fake;
    // A cycle takes its time, so that the clients' requests meet while one runs.
    servesEverything(fake, 200);
    Server server(fake.port());
    constexpr std::size_t clients = 10;
    // The keys are handed over one after another without running posted work between them, so none
    // of the ten waits for another's answer.
    for (std::size_t i = 0; i < clients; ++i)
        server.protocol.handle("/cgi-bin/remote.cgi?S", Role::View, server.clients.keep());
    ASSERT_TRUE(server.clients.runUntil(clients));
    for (std::size_t i = 0; i < clients; ++i)
        server.protocol.handle(Poll, Role::View, server.clients.keep());
    // Waiting here for the second ten, as above for the first, fixes the places in the list: 0 to
    // 9 are the keys' answers, 10 to 19 the polls', 20 to 29 the pictures.
    ASSERT_TRUE(server.clients.runUntil(2 * clients));
    for (std::size_t i = 0; i < clients; ++i)
        server.protocol.handle("/screen.jpg", Role::View, server.clients.keep());
    ASSERT_TRUE(server.clients.runUntil(3 * clients));

    const QList<QByteArray> sent = upstream(fake);
    const auto cycles = std::count(sent.begin(), sent.end(), "/screen.jpg");
    // A key that comes after the running cycle's picture request went out needs the next cycle. So
    // the ten fall into two groups at most, those before that moment and those after it.
    EXPECT_GE(cycles, 1);
    EXPECT_LE(cycles, 2);
    // Each cycle has one "S" and one picture request, so clients that share a cycle share its key
    // too.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "/cgi-bin/remote.cgi?S"), cycles);
    const std::vector<SharedBytes>& answers = server.clients.answers;
    for (std::size_t i = 0; i < clients; ++i) {
        EXPECT_TRUE(text(answers[i]).contains("<h1>OK</h1>"));
        EXPECT_TRUE(text(answers[clients + i]).contains("ready"));
        // One buffer for all: the latest cycle's.
        EXPECT_EQ(answers[2 * clients + i], answers[2 * clients]);
    }
    EXPECT_TRUE(text(answers[2 * clients]).contains("Content-Type: image/jpeg"));
    // "/screen.jpg" without a cycle of its own gets the same picture, with nothing sent.
    EXPECT_EQ(server.ask("/screen.jpg"), text(answers[2 * clients]));
    EXPECT_EQ(upstream(fake).size(), sent.size());
}

TEST(InstrumentProtocol, TwoClientsKeysGoUpstreamInOrderAndEachIsAnsweredOnceAllItsKeysAreDone)
{
    FakeInstrument fake;
    servesEverything(fake);
    Server server(fake.port());
    // Several keys in one request are sent upstream one by one, yet the client gets a single
    // answer. The second request is handed over while the first is still under way, and its keys
    // must not come in between.
    server.protocol.handle("/cgi-bin/remote.cgi?BE2", Role::Control, server.clients.keep());
    server.protocol.handle("/cgi-bin/remote.cgi?9DS", Role::Control, server.clients.keep());
    ASSERT_TRUE(server.clients.runUntil(2));
    for (const SharedBytes& answer : server.clients.answers)
        EXPECT_TRUE(text(answer).contains("<h1>OK</h1>")) << *answer;
    // The picture of that cycle is there for the client's "/screen.jpg".
    EXPECT_TRUE(server.ask("/screen.jpg").contains("Content-Type: image/jpeg"));

    // The busy polls between the keys are taken out, so that the order of the keys alone is
    // compared.
    QList<QByteArray> keys;
    for (const QByteArray& target : upstream(fake))
        if (target != Poll)
            keys.push_back(target);
    const QList<QByteArray> expected = { "/cgi-bin/remote.cgi?B", "/cgi-bin/remote.cgi?E",
        "/cgi-bin/remote.cgi?2", "/cgi-bin/remote.cgi?9", "/cgi-bin/remote.cgi?D",
        "/cgi-bin/remote.cgi?S", "/screen.jpg" };
    EXPECT_EQ(keys, expected);
    // The "S" at the end of the second request made the one picture, and the later request for
    // "/screen.jpg" was served from it.
    EXPECT_EQ(upstream(fake).count("/screen.jpg"), 1);
}

TEST(InstrumentProtocol, WhileTheInstrumentIsDownClientsGetTheDownFormThatStrictClientsReport)
{
    // Nothing listens on this port, so the owner cannot log in. up() is not called, as it would
    // wait its full 10 s.
    Server server(unusedLoopbackPort());
    const char* targets[] = { "/cgi-bin/refresh.cgi", "/data/lia.dat", "/screen.jpg",
        "/cgi-bin/remote.cgi?S", "/cgi-bin/remote.cgi?B", "/data/osc.dat" };
    QByteArray down;
    for (const char* target : targets) {
        SCOPED_TRACE(target);
        const QByteArray answer = server.ask(target);
        EXPECT_EQ(statusLine(answer), "HTTP/1.0 503 Service Unavailable");
        // The "20" is the start of the year in the time given, which is as much of it as the test
        // can know beforehand.
        EXPECT_TRUE(answer.contains("\r\nX-Ostreld-Down: since 20")) << answer.constData();
        EXPECT_FALSE(answer.contains("image/jpeg"));
        if (std::string(target) == "/data/lia.dat")
            down = answer;
    }

    // A strict client meeting that answer from the server reports the link, never a reading.
    FakeInstrument front;
    // The fake now plays the server and gives the saved answer to whatever it is asked, so the
    // client meets it at its first request, be that a login or the reading.
    front.setDefaultAnswer({ FakeInstrument::send(down) });
    GivenOrKeyring passwords { QString() };
    passwords.give(QStringLiteral("secret"));
    Session client(loopback(front.port()), passwords);
    try {
        const QByteArray reading = client.reading();
        ADD_FAILURE() << "taken for a reading: " << reading.constData();
    } catch (const ClientError& error) {
        EXPECT_EQ(error.outcome(), ClientError::Outcome::Link);
        // "since " has 6 characters, so the time begins 6 after its place and its length is the
        // place of the line's end less that beginning. The client has to repeat this text
        // unchanged.
        const QString since = QString::fromLatin1(down.mid(down.indexOf("since ") + 6,
            down.indexOf("\r\n", down.indexOf("since ")) - down.indexOf("since ") - 6));
        EXPECT_EQ(error.text(),
            QStringLiteral("The instrument behind the server at %1 is down since %2.")
                .arg(client.where(), since))
            << error.text().toStdString();
    }
}

TEST(InstrumentProtocol, AnswersStillOnTheirWayWhenTheServerStopsSayItStopped)
{
    FakeInstrument fake;
    servesEverything(fake, 2000);
    Server server(fake.port());
    server.protocol.handle("/screen.jpg", Role::View, server.clients.keep());
    // By the third request the screen cycle is under way, while its picture, held back for 2 s, is
    // not in yet. The stop therefore meets a client that still waits.
    ASSERT_TRUE(fake.waitForRequests(3));
    server.owner.stop();
    // The answer to the waiting client reaches the list here, after the stop, so the queue has to
    // outlive stop() and be run once more.
    ASSERT_TRUE(server.clients.runUntil(1));
    const QByteArray answer = text(server.clients.answers.front());
    EXPECT_EQ(statusLine(answer), "HTTP/1.0 503 Service Unavailable");
    EXPECT_TRUE(answer.contains("\r\nX-Ostreld-Down: stopping\r\n")) << answer.constData();
}

TEST(ExclusiveControl, TheFirstControllerHoldsThePanelUntilIdleOrReleasedAndOthersAreToldWho)
{
    using Clock = ExclusiveControl::SteadyClock;
    // The control reads this variable by reference as its clock, so adding to it moves the idle
    // time on without any waiting.
    Clock::time_point now = Clock::now();
    ExclusiveControl control(60s, [&now] { return now; });
    EXPECT_FALSE(control.holder());

    ExclusiveControl::Decision alice = control.press("alice", "10.0.0.1");
    EXPECT_TRUE(alice.allowed);
    // Set when the panel gets a new holder, and not at the holder's further keys.
    EXPECT_TRUE(alice.tookOver);
    const ExclusiveControl::Decision again = control.press("alice", "10.0.0.1");
    EXPECT_TRUE(again.allowed);
    EXPECT_FALSE(again.tookOver);
    // The same user from another address is someone else at the panel.
    for (const auto& [user, address] :
        { std::pair { "bob", "10.0.0.2" }, std::pair { "alice", "10.0.0.3" } }) {
        SCOPED_TRACE(address);
        const ExclusiveControl::Decision refused = control.press(user, address);
        EXPECT_FALSE(refused.allowed);
        // Counted for each user and address by itself: both of the refused get a first refusal of
        // their own, and at their second key it is no longer one.
        EXPECT_TRUE(refused.firstRefusal);
        EXPECT_EQ(refused.holder.user, "alice");
        EXPECT_EQ(refused.holder.address, "10.0.0.1");
        // Logged once, not at every key.
        EXPECT_FALSE(control.press(user, address).firstRefusal);
    }
    std::optional<ExclusiveControl::Holder> holder;
    // A release by someone else changes nothing and names the holder through the third argument.
    EXPECT_EQ(control.release("bob", "10.0.0.2", &holder), ExclusiveControl::Release::Refused);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->user, "alice");

    // Held while used within the idle time, free once idle for it.
    now += 59s;
    EXPECT_FALSE(control.press("bob", "10.0.0.2").allowed);
    // The holder's key starts the idle time anew. Alice is at 59 s of 60 here, and the panel comes
    // free 60 s after this key, 119 s after her first.
    EXPECT_TRUE(control.press("alice", "10.0.0.1").allowed);
    now += 60s;
    // Exactly 60 s is already idle, and holder() reports the panel free without a key being
    // pressed first.
    EXPECT_FALSE(control.holder());
    const ExclusiveControl::Decision bob = control.press("bob", "10.0.0.2");
    EXPECT_TRUE(bob.allowed);
    EXPECT_TRUE(bob.tookOver);
    EXPECT_EQ(control.holder()->user, "bob");
    EXPECT_EQ(control.release("bob", "10.0.0.2"), ExclusiveControl::Release::Released);
    // With no holder left, a release is told apart from one refused because someone else holds the
    // panel.
    EXPECT_EQ(control.release("bob", "10.0.0.2"), ExclusiveControl::Release::NoneHeld);
    EXPECT_TRUE(control.press("alice", "10.0.0.1").allowed);
}

TEST(InstrumentProtocol, WithExclusiveControlAnotherControllersKeysAreRefusedNamingTheHolder)
{
    FakeInstrument fake;
    servesEverything(fake);
    Given given;
    Clients clients;
    InstrumentOwner owner(loopback(fake.port()), given.passwords, clients.post());
    // Built by hand in place of Server, because the protocol is given the control and a log here.
    // It is declared before the protocol, which keeps a pointer to it.
    ExclusiveControl exclusive(60s);
    QStringList log;
    InstrumentProtocol protocol(owner, &exclusive, [&log](const QString& line) { log << line; });
    const InstrumentProtocol::Client alice { "alice", "10.0.0.1" };
    const InstrumentProtocol::Client bob { "bob", "10.0.0.2" };
    const auto ask = [&](const QByteArray& target, const InstrumentProtocol::Client& who) {
        const std::size_t before = clients.answers.size();
        protocol.handle(target, Role::Control, clients.keep(), who);
        if (!clients.runUntil(before + 1))
            return QByteArray("no answer in time");
        return QByteArray::fromStdString(*clients.answers.back());
    };

    EXPECT_TRUE(ask("/cgi-bin/remote.cgi?B", alice).contains("<h1>OK</h1>"));
    // The length of the list so far, so that mid(sent) gives just the requests that came later.
    const qsizetype sent = upstream(fake).size();
    QByteArray held;
    // Key, number and code are each refused. "E" comes twice to show that a repeated refusal is
    // answered but not logged again.
    for (const QByteArray target : { "/cgi-bin/remote.cgi?E", "/cgi-bin/remote.cgi?1.5",
             "/cgi-bin/remote.cgi?646_1_3", "/cgi-bin/remote.cgi?E" }) {
        SCOPED_TRACE(target.constData());
        held = ask(target, bob);
        EXPECT_EQ(statusLine(held), "HTTP/1.0 503 Service Unavailable");
        EXPECT_TRUE(held.contains("\r\nX-Ostreld-Held: by alice from 10.0.0.1 since 20"))
            << held.constData();
        // Not the refusal page: a window does not take it for a lost login.
        EXPECT_FALSE(held.contains("no_authentication"));
    }
    // A viewer's refresh is no one's key.
    EXPECT_TRUE(ask("/cgi-bin/remote.cgi?S", bob).contains("<h1>OK</h1>"));
    // The refresh is answered while its cycle runs on.
    const SteadyClock::time_point until = SteadyClock::now() + 5s;
    while (!upstream(fake).mid(sent).contains("/screen.jpg") && SteadyClock::now() < until)
        std::this_thread::sleep_for(1ms);
    QList<QByteArray> after = upstream(fake).mid(sent);
    // The poll after alice's key may reach the instrument on either side of the count above, and
    // the refresh has a poll of its own, so polls are left out. Had one of bob's four keys gone
    // through, it would stand in this list.
    after.removeAll(Poll);
    EXPECT_EQ(after, (QList<QByteArray> { "/cgi-bin/remote.cgi?S", "/screen.jpg" }));
    // Four refusals, one line.
    EXPECT_EQ(log.filter("refused: user bob from 10.0.0.2").size(), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(log.filter("control: user alice from 10.0.0.1 holds the panel").size(), 1);

    // A strict client meeting the held answer says who holds the panel.
    FakeInstrument front;
    // The last refusal goes to a client as the answer to whatever it sends, so the client has to
    // find the holder's name in the header by itself.
    front.setDefaultAnswer({ FakeInstrument::send(held) });
    GivenOrKeyring passwords { QString() };
    passwords.give(QStringLiteral("secret"));
    Session client(loopback(front.port()), passwords);
    try {
        client.key('E');
        ADD_FAILURE() << "the key was taken as done";
    } catch (const ClientError& error) {
        EXPECT_EQ(error.outcome(), ClientError::Outcome::Link);
        EXPECT_TRUE(
            error.text().contains(QStringLiteral("is held by alice from 10.0.0.1 since 20")))
            << error.text().toStdString();
    }

    // Only the holder lets it go; then another may take it.
    EXPECT_TRUE(ask("/ostreld/release", bob).contains("X-Ostreld-Held: by alice"));
    // The first release frees the panel and gets a 200; the second finds no holder and says so.
    // After that bob's key, refused before, takes the panel at once.
    EXPECT_TRUE(ask("/ostreld/release", alice).startsWith("HTTP/1.0 200 OK"));
    EXPECT_TRUE(ask("/ostreld/release", alice).contains("Nobody holds the panel."));
    EXPECT_TRUE(ask("/cgi-bin/remote.cgi?E", bob).contains("<h1>OK</h1>"));
    EXPECT_EQ(exclusive.holder()->user, "bob");
}

TEST(InstrumentProtocol, AKeyIsAnsweredOnceTakenAndItsPollsSayBusyUntilTheInstrumentIsReady)
{
    // The instrument stays busy for 1.5 s after a key: longer than a client's read waits
    // through silence.
    FakeInstrument fake;
    // The moment the instrument is ready again, as a count of the steady clock's ticks so that an
    // atomic integer can hold it. It starts at 0, a time long past, so the instrument is ready
    // before the first key.
    auto busyUntil = std::make_shared<std::atomic<SteadyClock::rep>>(0);
    fake.setChooser([busyUntil](const QByteArray& request) -> FakeInstrument::Answer {
        const QByteArray target = FakeInstrument::targetOf(request);
        if (target.startsWith("/cgi-bin/login.cgi"))
            return { FakeInstrument::send(httpOk("welcome")) };
        // Only a poll tells that the instrument is busy. A login does not touch the time, and any
        // other request, which here means a key, starts a new 1.5 s.
        if (target == Poll)
            return { FakeInstrument::send(httpOk(
                SteadyClock::now().time_since_epoch().count() < busyUntil->load() ? "busy"
                                                                                  : "ready")) };
        *busyUntil = (SteadyClock::now() + 1500ms).time_since_epoch().count();
        return { FakeInstrument::send(httpOk("OK")) };
    });
    Server server(fake.port());
    ASSERT_TRUE(server.up());
    const SteadyClock::time_point start = SteadyClock::now();
    server.protocol.handle("/cgi-bin/remote.cgi?B", Role::Control, server.clients.keep());
    // Handed over at once after the first key, so it has to wait in the server until the
    // instrument is ready.
    server.protocol.handle("/cgi-bin/remote.cgi?E", Role::Control, server.clients.keep());
    ASSERT_TRUE(server.clients.runUntil(1));
    // Less than the 1.5 s the instrument stays busy, so the answer cannot have waited for it to be
    // ready.
    EXPECT_LT(SteadyClock::now() - start, 1s);
    EXPECT_TRUE(text(server.clients.answers[0]).contains("<h1>OK</h1>"));

    // The client's own polls, each answered well within a second.
    int busy = 0;
    // Ends at the first answer without "busy"; the 5 s below keep a server that says busy for ever
    // from holding up the test.
    for (;;) {
        const SteadyClock::time_point asked = SteadyClock::now();
        const QByteArray answer = server.ask(Poll);
        EXPECT_LT(SteadyClock::now() - asked, 500ms);
        if (!answer.contains("busy"))
            break;
        ++busy;
        ASSERT_LT(SteadyClock::now() - start, 5s);
    }
    // With each answer taking less than 500 ms, at least three fit into the 1.5 s.
    EXPECT_GE(busy, 3);
    // The instrument is busy for 1500 ms from the key; the bound leaves 100 ms of room.
    EXPECT_GE(SteadyClock::now() - start, 1400ms);
    // The next key went only once the instrument was ready again.
    const QList<QByteArray> sent = upstream(fake);
    const qsizetype second = sent.indexOf("/cgi-bin/remote.cgi?E");
    // The second key may not have gone out yet when the loop ends, and then there is nothing to
    // compare. If it has, the first key and at least one poll stand before it, so its place is 2
    // or later, and the request just before it has to be a poll.
    if (second >= 0) {
        ASSERT_GE(second, 2);
        EXPECT_EQ(sent.at(second - 1), Poll);
    }
}

TEST(InstrumentProtocol, AnInstrumentThatStayedBusyIsReportedSoThroughTheServer)
{
    // Made by hand and turned into wire form by the server's own function, so the test need not
    // wait the 30 s its text speaks of.
    OwnerAnswer stayed;
    stayed.status = OwnerAnswer::Status::Refused;
    stayed.outcome = ClientError::Outcome::StayedBusy;
    stayed.text = QStringLiteral("The instrument stayed busy for 30 s.");
    FakeInstrument front;
    front.setDefaultAnswer(
        { FakeInstrument::send(QByteArray::fromStdString(*InstrumentAnswers::failure(stayed))) });
    GivenOrKeyring passwords { QString() };
    passwords.give(QStringLiteral("secret"));
    Session client(loopback(front.port()), passwords);
    // Both ways into the client have to read the same outcome back from the answer, and neither
    // may take it for a picture or a key done.
    for (const bool picture : { false, true }) {
        SCOPED_TRACE(picture ? "picture" : "key");
        try {
            if (picture)
                client.screenshot(true);
            else
                client.key('B');
            ADD_FAILURE() << "taken as done";
        } catch (const ClientError& error) {
            EXPECT_EQ(error.outcome(), ClientError::Outcome::StayedBusy);
            EXPECT_TRUE(error.text().contains(QStringLiteral("stayed busy")));
        }
    }
}

TEST(InstrumentProtocol, APictureSaysWhenItCameFromTheInstrumentOnTheMachinesSteadyClock)
{
    FakeInstrument fake;
    servesEverything(fake);
    Server server(fake.port());
    ASSERT_TRUE(server.up());
    // The same clock as the one the header's number is compared with. Its start is the machine's
    // own affair, so such numbers mean something on the same machine alone.
    const auto nanoseconds = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
            SteadyClock::now().time_since_epoch())
            .count();
    };
    const qint64 before = nanoseconds();
    const QByteArray answer = server.ask("/screen.jpg");
    const qint64 after = nanoseconds();
    const QByteArray header = splitResponse(answer).header + "\r\n";
    // The line break in front ties the match to the start of a header line; the number runs from
    // behind the name to the next line break.
    const QByteArray name = "\r\nX-Ostreld-Fetched: ";
    const qsizetype at = header.indexOf(name);
    ASSERT_GE(at, 0) << header.constData();
    const qsizetype from = at + name.size();
    bool number = false;
    const qint64 fetched
        = header.mid(from, header.indexOf("\r\n", from) - from).toLongLong(&number);
    // toLongLong() sets this to false when anything but a number stands there, which a plain 0
    // would not tell.
    ASSERT_TRUE(number) << header.constData();
    // The picture was asked for after the first moment and was there before the second, so its own
    // moment lies between them.
    EXPECT_GT(fetched, before);
    EXPECT_LT(fetched, after);
    // Every client of the picture gets the same moment: the answer is made once.
    EXPECT_EQ(server.ask("/screen.jpg"), answer);
}

TEST(InstrumentProtocol, AScreenKeyIsAnsweredWhileItsCycleRunsAndThatClientsPictureIsTheCyclesOwn)
{
    FakeInstrument fake;
    // The picture takes its time, so the cycle is still on when the key's answer is there.
    servesEverything(fake, 300);
    Server server(fake.port());
    ASSERT_TRUE(server.up());
    // Leaves one picture in the server, without which the other client below would have nothing to
    // get at once.
    const QByteArray earlier = server.ask("/screen.jpg");
    ASSERT_TRUE(earlier.contains("Content-Type: image/jpeg")) << earlier.left(300).constData();

    // A window's refresh: the key, at once; its polls, at once; then its picture.
    const InstrumentProtocol::Client window { "", "192.0.2.1" };
    // One answer is in the list already. The key's comes next, then the other client's picture,
    // then the window's own, which is why the last wait is for three more.
    const std::size_t before = server.clients.answers.size();
    server.protocol.handle("/cgi-bin/remote.cgi?S", Role::View, server.clients.keep(), window);
    ASSERT_TRUE(server.clients.runUntil(before + 1));
    EXPECT_TRUE(text(server.clients.answers.back()).contains("<h1>OK</h1>"));
    // Another client meanwhile gets the picture there is, without waiting.
    EXPECT_EQ(server.ask("/screen.jpg"), earlier);
    server.protocol.handle("/screen.jpg", Role::View, server.clients.keep(), window);
    ASSERT_TRUE(server.clients.runUntil(before + 3));
    const QByteArray own = text(server.clients.answers.back());
    EXPECT_TRUE(own.contains("Content-Type: image/jpeg"));
    // The fake makes each picture anew, so a different answer means that the window waited for its
    // cycle and was not given the picture already there.
    EXPECT_NE(own, earlier);
    // One for the earlier picture and one for the window's cycle; the other client's request added
    // none.
    EXPECT_EQ(upstream(fake).count("/screen.jpg"), 2);
    // Once in, it is the picture everyone gets.
    EXPECT_EQ(server.ask("/screen.jpg"), own);
}

TEST(InstrumentProtocol, ClientsSharingAnAddressEachGetThePictureOfTheCycleTheirScreenKeyJoined)
{
    FakeInstrument fake;
    servesEverything(fake, 300);
    Server server(fake.port());
    ASSERT_TRUE(server.up());
    const InstrumentProtocol::Client address { "", "192.0.2.7" };
    const auto screens = [&fake] { return upstream(fake).count("/screen.jpg"); };
    // The first client's key starts a cycle; the second's comes once that cycle's picture
    // request went out, so it waits for the next one.
    server.protocol.handle("/cgi-bin/remote.cgi?S", Role::View, server.clients.keep(), address);
    // Waits until the first cycle's picture request is out, the point after which a new key no
    // longer joins that cycle.
    const SteadyClock::time_point until = SteadyClock::now() + 5s;
    while (screens() < 1 && SteadyClock::now() < until)
        std::this_thread::sleep_for(1ms);
    server.protocol.handle("/cgi-bin/remote.cgi?S", Role::View, server.clients.keep(), address);
    // Waits until the first picture is in. The second, held back for 300 ms, is then still on its
    // way.
    while (server.owner.counters().picturesFetched < 1 && SteadyClock::now() < until)
        std::this_thread::sleep_for(1ms);
    // Delivers the keys' answers posted meanwhile. Two answers and no more means that a picture
    // nobody asked for is not sent to anyone.
    server.clients.runFor(50ms);
    ASSERT_EQ(server.clients.answers.size(), 2u);

    // Both requests come from the same address with no user, so nothing in them tells the clients
    // apart. The first gets the picture of the first key's cycle, the second that of the second's.
    server.protocol.handle("/screen.jpg", Role::View, server.clients.keep(), address);
    server.protocol.handle("/screen.jpg", Role::View, server.clients.keep(), address);
    ASSERT_TRUE(server.clients.runUntil(4));
    const QByteArray first = text(server.clients.answers[2]);
    const QByteArray second = text(server.clients.answers[3]);
    EXPECT_TRUE(first.contains("Content-Type: image/jpeg"));
    EXPECT_TRUE(second.contains("Content-Type: image/jpeg"));
    // The first picture was in and went at once; the second waited for its own cycle.
    EXPECT_NE(first, second);
    EXPECT_EQ(screens(), 2);
}

TEST(InstrumentProtocol, AScreenKeyNoPictureRequestFollowedDoesNotGiveTheNextClientAnOldPicture)
{
    FakeInstrument fake;
    servesEverything(fake, 300);
    Server server(fake.port());
    ASSERT_TRUE(server.up());
    const InstrumentProtocol::Client address { "", "192.0.2.9" };
    // A key "S" alone (a script's, or a window that closed), its cycle done.
    server.protocol.handle("/cgi-bin/remote.cgi?S", Role::View, server.clients.keep(), address);
    const SteadyClock::time_point until = SteadyClock::now() + 5s;
    while (server.owner.counters().picturesFetched < 1 && SteadyClock::now() < until)
        std::this_thread::sleep_for(1ms);
    // Runs what the finished cycle posted, so that its picture is in before the next request.
    server.clients.runFor(200ms);
    // Asked without the address, so it is not the picture request that would follow the address's
    // key. That key stays without one.
    const QByteArray earlier = server.ask("/screen.jpg");

    // A window's refresh from the same address gets its own cycle's picture.
    server.protocol.handle("/cgi-bin/remote.cgi?S", Role::View, server.clients.keep(), address);
    // Handed over right after the key, while the new cycle runs. If the old key still counted,
    // this request would be given that key's finished picture at once.
    server.protocol.handle("/screen.jpg", Role::View, server.clients.keep(), address);
    ASSERT_TRUE(server.clients.runUntil(4));
    // The fourth answer: before it came the first key's, the other client's picture and the second
    // key's.
    const QByteArray own = text(server.clients.answers[3]);
    EXPECT_TRUE(own.contains("Content-Type: image/jpeg"));
    EXPECT_NE(own, earlier);
    EXPECT_EQ(upstream(fake).count("/screen.jpg"), 2);
}
