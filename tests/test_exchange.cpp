#include "app/OstrelMain.h"
#include "app/Program.h"
#include "link/AnswerCap.h"
#include "link/ClientSocket.h"
#include "link/HttpText.h"
#include "link/LinkFailure.h"
#include "support/AppFixture.h"
#include "support/FakeInstrument.h"
#include "support/Windows.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using FI = FakeInstrument;

const QByteArray Ok = "HTTP/1.0 200 OK\r\n\r\n";

// Bytes that differ from their neighbours, so a piece out of order or lost shows.
QByteArray pattern(qsizetype size, int seed = 0)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 31 + seed * 7 + i / 251) % 256);
    return bytes;
}

// A table's case prints as its name in failure messages.
template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class Exchange : public ::testing::Test
{
protected:
    void SetUp() override
    {
        socket.Address = "127.0.0.1";
        socket.Port = instrument.port();
    }

    QByteArray exchange(QByteArray forTarget = "/screen.jpg")
    {
        target = std::move(forTarget);
        return socket.exchange(buildRequest(target));
    }

    // The kind of link failure the exchange raised, if any.
    std::optional<LinkKind> failureOf(QByteArray forTarget = "/screen.jpg")
    {
        try {
            exchange(std::move(forTarget));
        } catch (const LinkFailure& failure) {
            return failure.kind();
        }
        return std::nullopt;
    }

    FakeInstrument instrument;
    TClientSocket socket;
    QByteArray target;
};

// --- The request on the wire ---------------------------------------------------------------

struct RequestCase
{
    const char* name;
    QByteArray target;
    QByteArray wire;
};

class RequestBytes : public Exchange, public ::testing::WithParamInterface<RequestCase>
{
};

TEST_P(RequestBytes, TargetGoesOutUnchangedWithNoHeaderLines)
{
    const RequestCase& c = GetParam();
    EXPECT_EQ(buildRequest(c.target), c.wire);
    exchange(c.target);
    ASSERT_TRUE(instrument.waitForRequests(1));
    EXPECT_EQ(instrument.requests(), QList<QByteArray> { c.wire });
    EXPECT_EQ(instrument.targets(), QList<QByteArray> { c.target });
}

INSTANTIATE_TEST_SUITE_P(Targets, RequestBytes,
    ::testing::Values(
        RequestCase { "ScreenPicture", "/screen.jpg", "GET /screen.jpg HTTP/1.0\r\n\r\n" },
        RequestCase { "EmptyQueryKeepsItsQuestionMark", "/cgi-bin/remote.cgi?",
            "GET /cgi-bin/remote.cgi? HTTP/1.0\r\n\r\n" },
        RequestCase { "EncodedQueryIsNotEncodedAgain",
            "/cgi-bin/login.cgi?username=a%20b&password=p%26q",
            "GET /cgi-bin/login.cgi?username=a%20b&password=p%26q HTTP/1.0\r\n\r\n" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RequestSize, ScreenPictureRequestIsTwentyEightBytes)
{
    EXPECT_EQ(buildRequest("/screen.jpg").size(), 28);
}

// --- Reading the response ------------------------------------------------------------------

struct PiecesCase
{
    const char* name;
    std::vector<qsizetype> pieces;
    int pauseMs;
};

class ResponsePieces : public Exchange, public ::testing::WithParamInterface<PiecesCase>
{
};

TEST_P(ResponsePieces, AreJoinedInOrder)
{
    const PiecesCase& c = GetParam();
    FI::Answer answer;
    QByteArray whole;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
        const QByteArray piece = pattern(c.pieces[i], static_cast<int>(i) + 1);
        whole += piece;
        if (i > 0)
            answer.push_back(FI::pause(c.pauseMs));
        answer.push_back(FI::send(piece));
    }
    instrument.script(answer);
    EXPECT_EQ(exchange(), whole);
    EXPECT_FALSE(socket.isOpen());
}

INSTANTIATE_TEST_SUITE_P(Pieces, ResponsePieces,
    ::testing::Values(PiecesCase { "FullReadsAndARest", { 4096, 4096, 808 }, 100 },
        PiecesCase { "ManySmallPieces", { 1, 2, 3, 4095, 4097, 5 }, 20 },
        PiecesCase { "OneLargeSend", { 3 * 1024 * 1024 + 17 }, 0 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exchange, NulAndHighBytesArriveUnchangedAndAMarkerAfterANulIsFound)
{
    const QByteArray body("\0\x01\x7f\x80\xfe\xff\0busy\0", 12);
    instrument.script({ FI::send(Ok + body) });
    const QByteArray response = exchange();
    EXPECT_EQ(response, Ok + body);
    EXPECT_TRUE(response.contains(Marker::Busy));
    EXPECT_EQ(splitResponse(response).body, body);
}

TEST_F(Exchange, InstrumentClosingWithoutAnswerGivesEmptyResponseAndNoFailure)
{
    instrument.script({ FI::close() });
    QByteArray response = "stale";
    EXPECT_NO_THROW(response = exchange());
    EXPECT_TRUE(response.isEmpty());
    EXPECT_FALSE(socket.isOpen());
    ASSERT_TRUE(instrument.waitForServed(1));
    EXPECT_EQ(instrument.clientClosed(), QList<bool> { true });
}

struct SilenceCase
{
    const char* name;
    int pauseBeforeLastByteMs;
};

class SilentInstrument : public Exchange, public ::testing::WithParamInterface<SilenceCase>
{
};

// The wait starts again with every piece, so the exchange ends a second after the last byte,
// not a second after the first.
TEST_P(SilentInstrument, EndsTheExchangeAboutASecondAfterTheLastByte)
{
    const int pause = GetParam().pauseBeforeLastByteMs;
    instrument.script({ FI::send("HTTP/1.0 200 OK\r\n"), FI::pause(pause), FI::send("\r\nlast"),
        FI::silent(30000) });
    QElapsedTimer clock;
    clock.start();
    const QByteArray response = exchange();
    const qint64 elapsed = clock.elapsed();
    EXPECT_EQ(response, Ok + "last");
    EXPECT_GE(elapsed, pause + 900);
    EXPECT_LT(elapsed, pause + 3000);
    EXPECT_FALSE(socket.isOpen());
    // The instrument's silence was ended by the client hanging up, not by its own time-out.
    ASSERT_TRUE(instrument.waitForServed(1));
    EXPECT_EQ(instrument.clientClosed(), QList<bool> { true });
}

INSTANTIATE_TEST_SUITE_P(Silence, SilentInstrument,
    ::testing::Values(SilenceCase { "AllAtOnce", 0 }, SilenceCase { "LastPieceLate", 600 }),
    [](const auto& info) { return std::string(info.param.name); });

// --- The overall deadline ------------------------------------------------------------------

// One byte (or chunk) of `bytes` every `everyMs`.
FI::Answer trickle(const QByteArray& bytes, int everyMs, qsizetype chunk = 1)
{
    FI::Answer steps;
    for (qsizetype at = 0; at < bytes.size(); at += chunk) {
        steps.push_back(FI::send(bytes.mid(at, chunk)));
        steps.push_back(FI::pause(everyMs));
    }
    return steps;
}

struct DeadlineCase
{
    const char* name;
    FI::Answer answer;
    qint64 slowLinkBytesPerSecond; // 0: a page's deadline
    bool kept;
};

class ExchangeDeadline : public Exchange, public ::testing::WithParamInterface<DeadlineCase>
{
};

// A peer that sends a byte now and then is never silent for a second; the exchange still ends
// at its deadline, here 400 ms. A long answer gets on top the time a slow link needs for what
// has arrived, so one that comes at least that fast is taken whole however long it takes.
TEST_P(ExchangeDeadline, EndsATricklingAnswerButNotALongOneArrivingAtASlowLinksSpeed)
{
    const DeadlineCase& c = GetParam();
    QByteArray whole;
    for (const FI::Step& step : c.answer)
        whole += step.bytes;
    instrument.script(c.answer);
    target = "/data/spectra.dat";
    const TClientSocket::Deadline deadline { std::chrono::milliseconds(400),
        c.slowLinkBytesPerSecond };
    if (c.kept) {
        EXPECT_EQ(socket.exchange(buildRequest(target), TClientSocket::NoCap, deadline), whole);
    } else {
        try {
            socket.exchange(buildRequest(target), TClientSocket::NoCap, deadline);
            ADD_FAILURE() << "the whole answer was taken";
        } catch (const LinkFailure& failure) {
            EXPECT_EQ(failure.kind(), LinkKind::Receive);
        }
    }
    EXPECT_FALSE(socket.isOpen());
}

const QByteArray TwentyBytes = Ok + "0123456789ABCDEFGHIJ";

INSTANTIATE_TEST_SUITE_P(Deadline, ExchangeDeadline,
    ::testing::Values(DeadlineCase { "PageAtOnce", { FI::send(TwentyBytes) }, 0, true },
        DeadlineCase { "PageTricklingPastTheDeadline", trickle(TwentyBytes, 100), 0, false },
        DeadlineCase {
            "LongAnswerTricklingSlowerThanASlowLink", trickle(TwentyBytes, 100), 65536, false },
        // 160 KiB/s for 1.6 s, four times the deadline
        DeadlineCase { "LongAnswerAtMoreThanASlowLinksSpeed",
            trickle(pattern(256 << 10), 100, 16384), 65536, true },
        DeadlineCase {
            "SameLongAnswerAsAPage", trickle(pattern(256 << 10), 100, 16384), 0, false }),
    [](const auto& info) { return std::string(info.param.name); });

// --- Failures ------------------------------------------------------------------------------

// A port on 127.0.0.1 that never answers a connection request, as a switched-off instrument
// behind a router or a dropping firewall: it listens, but its accept queue is full and nobody
// accepts, so the kernel drops every further request.
class UnansweredPort
{
public:
    UnansweredPort()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length)
            || ::listen(m_listener, 0)
            || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length))
            return;
        // Fill the queue until a connection request stays unanswered.
        for (int i = 0; i < 16 && !m_full; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0)
                return;
            m_fillers.push_back(fd);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                continue;
            if (errno != EINPROGRESS)
                return;
            pollfd pfd { fd, POLLOUT, 0 };
            m_full = ::poll(&pfd, 1, 300) == 0;
        }
        m_port = ntohs(address.sin_port);
    }
    ~UnansweredPort()
    {
        for (int fd : m_fillers)
            ::close(fd);
        if (m_listener >= 0)
            ::close(m_listener);
    }
    UnansweredPort(const UnansweredPort&) = delete;
    UnansweredPort& operator=(const UnansweredPort&) = delete;

    // 0 unless the queue is full.
    quint16 port() const { return m_full ? m_port : 0; }

private:
    int m_listener = -1;
    std::vector<int> m_fillers;
    bool m_full = false;
    quint16 m_port = 0;
};

// Linux itself would wait about two minutes, with the window frozen; the exchange gives up
// after five seconds.
TEST_F(Exchange, UnansweredConnectionRequestIsAConnectFailureWithinSeconds)
{
    const UnansweredPort unanswered;
    ASSERT_NE(unanswered.port(), 0) << "the accept queue did not fill";
    socket.Port = unanswered.port();
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(failureOf(), LinkKind::Connect);
    // Not given up early either: a slow instrument on a busy network gets its five seconds.
    EXPECT_GE(clock.elapsed(), 4900);
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_FALSE(socket.isOpen());

    // The next exchange to a live instrument goes through as usual.
    socket.Port = instrument.port();
    EXPECT_EQ(exchange(), Ok);
}

// A script that gives each exchange less time shortens the connection request's wait to it,
// whether its address is a name or the windows' numeric form.
TEST_F(Exchange, AShorterConnectWaitEndsAnUnansweredConnectionRequestSooner)
{
    const UnansweredPort unanswered;
    ASSERT_NE(unanswered.port(), 0) << "the accept queue did not fill";
    socket.Port = unanswered.port();
    socket.ConnectWait = std::chrono::milliseconds(500);
    for (const bool resolveNames : { false, true }) {
        socket.ResolveNames = resolveNames;
        QElapsedTimer clock;
        clock.start();
        EXPECT_EQ(failureOf(), LinkKind::Connect) << "names resolved: " << resolveNames;
        EXPECT_GE(clock.elapsed(), 450) << "names resolved: " << resolveNames;
        EXPECT_LT(clock.elapsed(), 3000) << "names resolved: " << resolveNames;
    }
}

TEST_F(Exchange, NothingListeningIsAConnectFailure)
{
    socket.Port = unusedLoopbackPort();
    ASSERT_NE(socket.Port, 0);
    EXPECT_EQ(failureOf(), LinkKind::Connect);
    EXPECT_FALSE(socket.isOpen());
}

TEST_F(Exchange, NoPortIsAConnectFailureWithoutAConnectionRequest)
{
    // The system is not asked: to an instrument's address the request would leave the machine.
    socket.Port = TClientSocket::NoPort;
    try {
        socket.Open();
        ADD_FAILURE() << "a socket without a port connected";
    } catch (const LinkFailure& failure) {
        EXPECT_EQ(failure.kind(), LinkKind::Connect);
        EXPECT_EQ(failure.cause(), LinkCause::Unknown) << "a connection was requested";
    }
    EXPECT_FALSE(socket.isOpen());
}

struct AddressCase
{
    const char* name;
    QByteArray address;
};

class UnusableAddress : public Exchange, public ::testing::WithParamInterface<AddressCase>
{
};

TEST_P(UnusableAddress, IsAConnectFailureWithoutConnecting)
{
    socket.Address = GetParam().address;
    EXPECT_EQ(failureOf(), LinkKind::Connect);
    EXPECT_FALSE(socket.isOpen());
    EXPECT_EQ(instrument.connectionCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Addresses, UnusableAddress,
    ::testing::Values(AddressCase { "Empty", "" }, AddressCase { "HostName", "localhost" },
        AddressCase { "Ipv6", "::1" }, AddressCase { "NumberOutOfRange", "127.0.0.256" },
        AddressCase { "LeadingSpace", " 127.0.0.1" },
        AddressCase { "TextAfterANul", QByteArray("127.0.0.1\0x", 11) }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exchange, ResetInTheMiddleOfTheResponseIsAReceiveFailure)
{
    instrument.script({ FI::send(Ok + pattern(1000)), FI::pause(200), FI::reset() });
    EXPECT_EQ(failureOf(), LinkKind::Receive);
    EXPECT_FALSE(socket.isOpen());
}

// A request far larger than the socket buffers: its send is still going on when the
// instrument's reset arrives.
const QByteArray HugeTarget(64 << 20, 'x');

// Sending into a connection the instrument has reset; also shows no SIGPIPE ends the program.
TEST_F(Exchange, SendingIntoAResetConnectionIsASendFailure)
{
    instrument.script({ FI::reset() });
    EXPECT_EQ(failureOf(HugeTarget), LinkKind::Send);
    EXPECT_FALSE(socket.isOpen());

    // The socket's own send says the same on a connection reset under it.
    instrument.script({ FI::reset() });
    socket.Open();
    socket.SendBuf(buildRequest("/screen.jpg"));
    ASSERT_TRUE(instrument.waitForServed(2));
    bool failed = false;
    // The reset has arrived by now on loopback; a few more tries cover a slow delivery.
    for (int i = 0; i < 100 && !failed; ++i) {
        try {
            socket.SendBuf("more");
        } catch (const LinkFailure& failure) {
            EXPECT_EQ(failure.kind(), LinkKind::Send);
            failed = true;
        }
    }
    EXPECT_TRUE(failed);
    socket.Close();
}

TEST(ClosedSocket, SendingWithoutAConnectionIsASendFailure)
{
    TClientSocket socket;
    try {
        socket.SendBuf("GET");
        ADD_FAILURE() << "no failure";
    } catch (const LinkFailure& failure) {
        EXPECT_EQ(failure.kind(), LinkKind::Send);
    }
}

// --- Recovery and connections --------------------------------------------------------------

struct RecoveryCase
{
    const char* name;
    LinkKind kind;
};

class Recovery : public Exchange, public ::testing::WithParamInterface<RecoveryCase>
{
};

TEST_P(Recovery, NextExchangeOpensANewConnectionAndSendsItsOwnRequest)
{
    const LinkKind kind = GetParam().kind;
    int connectionsBefore = 0;
    switch (kind) {
    case LinkKind::Connect:
        socket.Port = unusedLoopbackPort();
        break;
    case LinkKind::Send:
        instrument.script({ FI::reset() });
        connectionsBefore = 1;
        break;
    case LinkKind::Receive:
        instrument.script({ FI::send("HTTP/1.0 200"), FI::pause(200), FI::reset() });
        connectionsBefore = 1;
        break;
    case LinkKind::General:
        FAIL() << "a failed close cannot be brought about from outside";
    }
    ASSERT_EQ(failureOf(kind == LinkKind::Send ? HugeTarget : QByteArray("/first")), kind);
    EXPECT_FALSE(socket.isOpen());

    socket.Port = instrument.port();
    EXPECT_EQ(exchange("/second"), Ok);
    ASSERT_TRUE(instrument.waitForServed(connectionsBefore + 1));
    EXPECT_EQ(instrument.connectionCount(), connectionsBefore + 1);
    EXPECT_EQ(instrument.requests().last(), buildRequest("/second"));
    EXPECT_TRUE(instrument.clientClosed().last());
}

INSTANTIATE_TEST_SUITE_P(Failures, Recovery,
    ::testing::Values(RecoveryCase { "AfterConnect", LinkKind::Connect },
        RecoveryCase { "AfterSend", LinkKind::Send },
        RecoveryCase { "AfterReceive", LinkKind::Receive }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Exchange, TwoExchangesUseTwoConnectionsAndCloseBoth)
{
    instrument.setDefaultAnswer(
        { FI::respond([](const QByteArray& request) { return Ok + FI::targetOf(request); }) });
    EXPECT_EQ(exchange("/cgi-bin/remote.cgi?S"), Ok + "/cgi-bin/remote.cgi?S");
    EXPECT_FALSE(socket.isOpen());
    EXPECT_EQ(exchange("/screen.jpg"), Ok + "/screen.jpg");
    EXPECT_FALSE(socket.isOpen());

    ASSERT_TRUE(instrument.waitForServed(2));
    EXPECT_EQ(instrument.targets(), (QList<QByteArray> { "/cgi-bin/remote.cgi?S", "/screen.jpg" }));
    EXPECT_EQ(instrument.clientClosed(), (QList<bool> { true, true }));
}

// --- How much of an answer is kept ---------------------------------------------------------

struct CapCase
{
    const char* name;
    qsizetype cap;
    qsizetype answerSize;
    bool kept;
};

class AnswerCapped : public Exchange, public ::testing::WithParamInterface<CapCase>
{
};

TEST_P(AnswerCapped, AnswerBeyondTheCapIsAReceiveFailure)
{
    const CapCase& c = GetParam();
    const QByteArray answer = pattern(c.answerSize);
    instrument.script({ FI::send(answer) });
    target = "/data/spectra.dat";
    if (c.kept) {
        EXPECT_EQ(socket.exchange(buildRequest(target), c.cap), answer);
    } else {
        try {
            socket.exchange(buildRequest(target), c.cap);
            ADD_FAILURE() << "an answer of " << c.answerSize << " bytes passed a cap of " << c.cap;
        } catch (const LinkFailure& failure) {
            EXPECT_EQ(failure.kind(), LinkKind::Receive);
        }
    }
    EXPECT_FALSE(socket.isOpen());
}

// The data-file cap is too large for a quick test over a socket; the mechanism is the same
// for every cap, and each target's cap is checked below.
INSTANTIATE_TEST_SUITE_P(Caps, AnswerCapped,
    ::testing::Values(CapCase { "ExactlyTheCap", 10000, 10000, true },
        CapCase { "OneByteOver", 10000, 10001, false },
        CapCase { "AFullReadOver", 4096, 8192, false },
        CapCase { "NothingAllowedNothingSent", 0, 0, true },
        CapCase { "NothingAllowedOneByteSent", 0, 1, false },
        CapCase { "NoCapTakesEverything", TClientSocket::NoCap, 3 * 1024 * 1024, true }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AnswerCaps, EachTargetGetsItsCap)
{
    const std::pair<QByteArray, qsizetype> cases[] = {
        { "/cgi-bin/login.cgi?username=User&password=x", 1 << 20 },
        { "/cgi-bin/remote.cgi?B", 1 << 20 },
        { "/cgi-bin/remote.cgi?", 1 << 20 },
        { "/cgi-bin/remote.cgi?1.5", 1 << 20 },
        { "/cgi-bin/remote.cgi?646_1_3", 1 << 20 },
        { "/cgi-bin/refresh.cgi", 1 << 20 },
        { "/screen.jpg", 16 << 20 },
        { "/data/spectra.dat", 256 << 20 },
        { "/data/osc.dat", 256 << 20 },
        { "/data/lia.dat", 1 << 20 },
    };
    for (const auto& [target, cap] : cases)
        EXPECT_EQ(AnswerCap::forTarget(target), cap) << target.constData();
}

// The program's own exchanges keep each target's answer up to its cap and no further.
class ProgramAnswerCap : public AppTest
{
};

TEST_F(ProgramAnswerCap, AnswersJustUnderAndOverTheirCapsThroughTheProgram)
{
    const std::pair<QByteArray, qsizetype> cases[] = {
        { "/cgi-bin/login.cgi?username=User&password=x", 1 << 20 },
        { "/cgi-bin/remote.cgi?B", 1 << 20 },
        { "/cgi-bin/refresh.cgi", 1 << 20 },
        { "/data/lia.dat", 1 << 20 },
        { "/screen.jpg", 16 << 20 },
    };
    startProgram();
    for (const auto& [target, cap] : cases) {
        const QByteArray header = "HTTP/1.0 200 OK\r\n\r\n";
        const QByteArray atCap = header + QByteArray(cap - header.size(), 'x');
        fake.script({ FI::send(atCap) });
        EXPECT_EQ(Program->link().HandleConnection(target).size(), cap) << target.constData();
        EXPECT_EQ(Program->link().lastResponse().size(), cap) << target.constData();

        fake.script({ FI::send(atCap + 'x') });
        try {
            Program->link().HandleConnection(target);
            ADD_FAILURE() << target.constData() << " kept an answer beyond its cap";
        } catch (const LinkFailure& failure) {
            EXPECT_EQ(failure.kind(), LinkKind::Receive) << target.constData();
        }
        EXPECT_EQ(Program->link().lastResponse().size(), cap)
            << "a failed exchange leaves the last response";
    }
}

} // namespace
