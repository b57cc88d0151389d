// The key protocol on the instrument link alone: no window, no widget library, only the link
// and a scripted instrument on loopback.
#include "link/HostLookup.h"
#include "link/InstrumentLink.h"
#include "link/LinkFailure.h"
#include "support/FakeInstrument.h"
#include "support/HeldBusy.h"
#include "support/HttpAnswers.h"
#include "support/TestClock.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray Remote = "/cgi-bin/remote.cgi?";

const QByteArray Ready = httpOk("ready");
const QByteArray BusyAnswer = httpOk("busy");

// Records what the link asks its holder to show, and whether the link was still busy then; a
// test may click keys from inside the report, as a user can while its box is open.
class RecordingReporter : public LinkReporter
{
public:
    explicit RecordingReporter(InstrumentLink& link)
        : m_link(link)
    { }
    void notLoggedIn() override { record(QStringLiteral("Not logged in!")); }
    void stayedBusy() override { record(QStringLiteral("The instrument stayed busy for 30 s.")); }

    QStringList reports;
    std::vector<bool> busyWhileReported;
    std::function<void()> whileShown;

private:
    void record(const QString& text)
    {
        reports << text;
        busyWhileReported.push_back(m_link.busy());
        if (whileShown)
            whileShown();
    }
    InstrumentLink& m_link;
};

class InstrumentLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Clock::install(&clock);
        link.setTarget("127.0.0.1", fake.port());
        link.setReporter(&reporter);
    }
    void TearDown() override { Clock::install(nullptr); }
    // Codes clicked while an earlier key was still running.
    void queueKeys(const QByteArray& codes)
    {
        const HeldBusy held(link);
        for (const char code : codes)
            link.SendKey(code);
    }
    void answerEveryRequestWith(const QByteArray& answer)
    {
        fake.setDefaultAnswer({ FakeInstrument::send(answer) });
    }

    FakeInstrument fake;
    TestClock clock;
    InstrumentLink link;
    RecordingReporter reporter { link };
};

TEST_F(InstrumentLinkTest, AKeyGoesOutThenTheInstrumentIsPolledAHundredMillisecondsLater)
{
    answerEveryRequestWith(Ready);
    EXPECT_TRUE(link.SendKey('B'));
    EXPECT_EQ(fake.targets(), (QList<QByteArray> { Remote + "B", Remote }));
    EXPECT_EQ(clock.sleeps, std::vector<quint32> { 100 });
    EXPECT_FALSE(link.busy());
    EXPECT_TRUE(reporter.reports.isEmpty());
    EXPECT_EQ(link.lastResponse(), Ready) << "the last answer is what the rest reads";
}

TEST_F(InstrumentLinkTest, ABusyInstrumentIsPolledEveryHundredMillisecondsUntilReady)
{
    fake.script({ FakeInstrument::send(BusyAnswer) }); // the key's own answer does not count
    fake.script({ FakeInstrument::send(BusyAnswer) });
    fake.script({ FakeInstrument::send(BusyAnswer) });
    fake.script({ FakeInstrument::send(Ready) });
    EXPECT_TRUE(link.SendKey('E'));
    EXPECT_EQ(fake.targets(), (QList<QByteArray> { Remote + "E", Remote, Remote, Remote }));
    EXPECT_EQ(clock.sleeps, (std::vector<quint32> { 100, 100, 100 }));
    EXPECT_FALSE(link.busy());
}

TEST_F(InstrumentLinkTest, AHolderThatStopsTheBusyWaitEndsTheKeyBeforeTheNextPoll)
{
    answerEveryRequestWith(BusyAnswer);
    struct Stopped
    {
    };
    int checks = 0;
    link.BetweenPolls = [&checks] {
        if (++checks == 3)
            throw Stopped {};
    };
    EXPECT_THROW(link.SendKey('E'), Stopped);
    EXPECT_EQ(fake.targets(), (QList<QByteArray> { Remote + "E", Remote, Remote }))
        << "each check comes after a pause and before its poll";
    EXPECT_FALSE(link.busy()) << "the next key must not queue behind a wait that ended";
    EXPECT_TRUE(reporter.reports.isEmpty()) << "a stopped wait is not a busy instrument";
}

TEST_F(InstrumentLinkTest, KeysClickedWhileBusyQueueInOrderAndScreenRequestsAreDropped)
{
    answerEveryRequestWith(Ready);
    {
        const HeldBusy held(link);
        for (const char code : { 'B', 'S', 'E' })
            EXPECT_FALSE(link.SendKey(code)) << code;
        EXPECT_EQ(link.pendingKeys(), QByteArray("BE"));
        EXPECT_EQ(fake.connectionCount(), 0) << "nothing is sent while busy";
    }
    EXPECT_TRUE(link.SendKey('2'));
    EXPECT_EQ(fake.targets().first(), Remote + "BE2");
    EXPECT_TRUE(link.pendingKeys().isEmpty());
}

TEST_F(InstrumentLinkTest, NotLoggedInIsReportedOnceWhileBusyIsHeldAndNothingIsPolled)
{
    answerEveryRequestWith(httpOk("no_authentication"));
    // A click while the report is shown queues, as it does while the exchange runs.
    reporter.whileShown = [this] { link.SendKey('7'); };
    EXPECT_FALSE(link.SendKey('B'));
    EXPECT_EQ(reporter.reports, QStringList { "Not logged in!" });
    EXPECT_EQ(reporter.busyWhileReported, std::vector<bool> { true });
    EXPECT_EQ(fake.connectionCount(), 1);
    EXPECT_EQ(link.pendingKeys(), QByteArray("7"));
    EXPECT_FALSE(link.busy());
}

TEST_F(InstrumentLinkTest, AnInstrumentBusyForThirtySecondsEndsTheKeyAndDropsTheQueue)
{
    auto polls = std::make_shared<std::atomic<int>>(0);
    fake.setDefaultAnswer({ FakeInstrument::busyForPolls(Remote, 400, BusyAnswer, Ready, polls) });
    queueKeys("E");
    reporter.whileShown = [this] { link.SendKey('D'); };
    EXPECT_FALSE(link.SendKey('B'));
    EXPECT_EQ(reporter.reports, QStringList { "The instrument stayed busy for 30 s." });
    EXPECT_EQ(reporter.busyWhileReported, std::vector<bool> { true });
    EXPECT_EQ(polls->load(), 300) << "one poll every 100 ms for 30 s";
    EXPECT_EQ(clock.sleeps, std::vector<quint32>(300, 100));
    EXPECT_FALSE(link.busy());
    EXPECT_TRUE(link.pendingKeys().isEmpty()) << "the key clicked meanwhile went too";
    EXPECT_EQ(fake.targets().first(), Remote + "EB");
}

// Real time, except that the program's pauses cost none, and a test may move it on.
class SkippingClock : public Clock
{
public:
    std::atomic<quint32> skipped { 0 };
    quint32 tickCount() override
    {
        using namespace std::chrono;
        return static_cast<quint32>(
                   duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count())
            + skipped;
    }
    void sleep(quint32 ms) override { skipped += ms; }
};

// A slow "busy" answer used to stretch the 30 s bound by its own length. Here the first poll's
// answer costs 29 s, and the second trickles "ready" over 3 s: the bound ends it after
// about 0.8 s, and the key ends as one that stayed busy.
TEST_F(InstrumentLinkTest, TheThirtySecondBusyBoundCountsThePollsOwnTime)
{
    SkippingClock skipping;
    Clock::install(&skipping);
    int requests = 0;
    fake.setOnRequest([&] {
        if (++requests == 2)
            skipping.skipped += 29000;
    });
    fake.script({ FakeInstrument::send(Ready) }); // the key
    fake.script({ FakeInstrument::send(BusyAnswer) });
    FakeInstrument::Answer trickle;
    for (const char byte : Ready) {
        trickle.push_back(FakeInstrument::send(QByteArray(1, byte)));
        trickle.push_back(FakeInstrument::pause(3000 / int(Ready.size())));
    }
    fake.script(trickle);
    const bool carriedOut = link.SendKey('B');
    fake.setOnRequest(nullptr);
    EXPECT_FALSE(carriedOut);
    EXPECT_EQ(reporter.reports, QStringList { "The instrument stayed busy for 30 s." });
    EXPECT_EQ(fake.targets(), (QList<QByteArray> { Remote + "B", Remote, Remote }));
    EXPECT_FALSE(link.busy());
}

TEST_F(InstrumentLinkTest, APauseThatSentAKeyOfItsOwnStartsTheThirtySecondBoundAgain)
{
    answerEveryRequestWith(BusyAnswer);
    int pauses = 0;
    link.PauseBeforePoll = [&](std::chrono::milliseconds pause) {
        clock.sleep(quint32(pause.count()));
        return ++pauses == 250; // 25 s in
    };
    EXPECT_FALSE(link.SendKey('B'));
    EXPECT_EQ(reporter.reports, QStringList { "The instrument stayed busy for 30 s." });
    EXPECT_EQ(pauses, 550) << "30 s of polls after the pause that sent a key";
    EXPECT_EQ(fake.connectionCount(), 1 + 550);
    EXPECT_FALSE(link.busy());
}

// Every way a key's exchange can fail: Busy is free again, and the failure reaches the caller.
struct FailureCase
{
    const char* name;
    std::function<void(FakeInstrument&, InstrumentLink&)> arrange;
    LinkKind kind;
};

class KeyLinkFailure : public InstrumentLinkTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(KeyLinkFailure, LeavesBusyClearAndTheFailureToTheCaller)
{
    GetParam().arrange(fake, link);
    queueKeys("E");
    try {
        link.SendKey('B');
        ADD_FAILURE() << "no link failure";
    } catch (const LinkFailure& failure) {
        EXPECT_EQ(failure.kind(), GetParam().kind);
    }
    EXPECT_FALSE(link.busy());
    EXPECT_TRUE(link.pendingKeys().isEmpty()) << "the codes sent are not sent again";
    EXPECT_TRUE(reporter.reports.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(InstrumentLinkTest, KeyLinkFailure,
    ::testing::Values(FailureCase { "NothingListening",
                          [](FakeInstrument&, InstrumentLink& link) {
                              link.setTarget(link.address(), unusedLoopbackPort());
                          },
                          LinkKind::Connect },
        FailureCase { "ResetInTheKeyAnswer",
            [](FakeInstrument& fake, InstrumentLink&) {
                fake.script({ FakeInstrument::send("HTTP/1.0 200 OK\r\n\r\n"),
                    FakeInstrument::pause(50), FakeInstrument::reset() });
            },
            LinkKind::Receive },
        FailureCase { "ResetInAPoll",
            [](FakeInstrument& fake, InstrumentLink&) {
                fake.script({ FakeInstrument::send(Ready) });
                fake.script({ FakeInstrument::send("HTTP/1.0 200 OK\r\n\r\n"),
                    FakeInstrument::pause(50), FakeInstrument::reset() });
            },
            LinkKind::Receive }),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return info.param.name; });

TEST_F(InstrumentLinkTest, AValueGoesOutAsTypedAndARefusalIsReported)
{
    answerEveryRequestWith(Ready);
    EXPECT_TRUE(link.SendValue("12.5"));
    answerEveryRequestWith(httpOk("no_authentication"));
    EXPECT_FALSE(link.SendValue("3"));
    EXPECT_EQ(fake.targets(), (QList<QByteArray> { Remote + "12.5", Remote + "3" }));
    EXPECT_EQ(reporter.reports, QStringList { "Not logged in!" });
    EXPECT_TRUE(clock.sleeps.empty()) << "a value is not followed by polls";
}

TEST_F(InstrumentLinkTest, AnExchangeLeavesTheWholeAnswerAndWithoutAReporterShowsNothing)
{
    link.setReporter(nullptr);
    answerEveryRequestWith(httpOk("no_authentication"));
    EXPECT_FALSE(link.SendKey('B'));
    EXPECT_EQ(link.HandleConnection("/cgi-bin/refresh.cgi"), httpOk("no_authentication"));
    EXPECT_EQ(link.lastResponse(), httpOk("no_authentication"));
}

} // namespace

// Two instruments driven at once from two threads, each through its own link: every answer,
// queue and report stays with its own link. Runs on the real clock (the test clock is one for
// the process), so each key waits its real 100 ms polls.
TEST(TwoLinks, TwoThreadsEachDriveTheirOwnInstrumentAndGetOnlyTheirOwnAnswers)
{
    struct Side
    {
        QByteArray name;
        FakeInstrument fake;
        InstrumentLink link;
        std::unique_ptr<RecordingReporter> reporter;
        std::shared_ptr<std::atomic<int>> polls = std::make_shared<std::atomic<int>>(0);
        QList<QByteArray> answers;
        QByteArray queueLeft = "unset";
    };
    Side sides[2];
    sides[0].name = "first";
    sides[1].name = "second";
    for (Side& side : sides) {
        side.link.setTarget("127.0.0.1", side.fake.port());
        side.reporter = std::make_unique<RecordingReporter>(side.link);
        side.link.setReporter(side.reporter.get());
        // Every key meets two busy polls before its instrument is ready.
        side.fake.setDefaultAnswer({ FakeInstrument::respond(
            [polls = side.polls, name = side.name](const QByteArray& request) {
                const QByteArray target = FakeInstrument::targetOf(request);
                if (target == Remote)
                    return httpOk(++*polls % 3 ? "busy " + name : "ready " + name);
                return httpOk("page of the " + name + " for " + target);
            }) });
    }

    const auto drive = [](Side& side) {
        const QByteArray codes = side.name == "first" ? "1234" : "ABCD";
        for (const char code : codes) {
            // A key clicked while the last one was still running rides along with the next.
            {
                const HeldBusy held(side.link);
                side.link.SendKey('7');
            }
            side.link.SendKey(code);
            side.answers << side.link.lastResponse();
            side.answers << side.link.HandleConnection("/cgi-bin/refresh.cgi");
        }
        side.queueLeft = side.link.pendingKeys();
    };
    std::thread first(drive, std::ref(sides[0]));
    std::thread second(drive, std::ref(sides[1]));
    first.join();
    second.join();

    for (const Side& side : sides) {
        SCOPED_TRACE(side.name.constData());
        const QByteArray codes = side.name == "first" ? "1234" : "ABCD";
        QList<QByteArray> targets;
        QList<QByteArray> answers;
        for (const char code : codes) {
            targets << Remote + '7' + code << Remote << Remote << Remote << "/cgi-bin/refresh.cgi";
            answers << httpOk("ready " + side.name)
                    << httpOk("page of the " + side.name + " for /cgi-bin/refresh.cgi");
        }
        EXPECT_EQ(side.fake.targets(), targets);
        EXPECT_EQ(side.answers, answers);
        EXPECT_TRUE(side.queueLeft.isEmpty());
        EXPECT_TRUE(side.reporter->reports.isEmpty());
        EXPECT_FALSE(side.link.busy());
    }
}

// With a check between the slices of its waits the exchange keeps its rules: a pause of a few
// slices in the answer is no silence, 1000 ms are, and a check that throws ends the exchange
// at once with its own exception, the socket closed.
TEST(ExchangeWithACheck, KeepsTheSilenceRuleAndEndsWhenTheCheckThrows)
{
    FakeInstrument fake;
    InstrumentLink link;
    link.setTarget("127.0.0.1", fake.port());
    int checks = 0;
    link.setWhileWaiting([&checks] { ++checks; });
    fake.script({ FakeInstrument::send("HTTP/1.0 200 OK\r\n\r\nfirst "), FakeInstrument::pause(300),
        FakeInstrument::send("second"), FakeInstrument::silent(5000) });
    EXPECT_EQ(link.HandleConnection("/cgi-bin/refresh.cgi"), "HTTP/1.0 200 OK\r\n\r\nfirst second");
    EXPECT_GE(checks, 1300 / TClientSocket::WaitSliceMs - 2) << "the waits ran in slices";

    struct Stop
    {
    };
    link.setWhileWaiting([&checks] {
        if (++checks > 3)
            throw Stop {};
    });
    checks = 0;
    fake.script({ FakeInstrument::send("HTTP/1.0 200 OK\r\n\r\n"), FakeInstrument::silent(5000) });
    EXPECT_THROW(link.HandleConnection("/cgi-bin/refresh.cgi"), Stop);
    EXPECT_FALSE(link.connectionOpen());
    EXPECT_EQ(link.lastResponse(), "HTTP/1.0 200 OK\r\n\r\nfirst second") << "the last one stays";
}

// --- Host names and IPv6, for the links of the programs without windows --------------------

// A FakeInstrument on "::1", or none where the machine has no IPv6 loopback.
std::unique_ptr<FakeInstrument> ipv6Instrument()
{
    try {
        return std::make_unique<FakeInstrument>("::1", 0);
    } catch (const std::runtime_error&) {
        return nullptr;
    }
}

struct NamedAddress
{
    const char* name;
    const char* listen; // where the instrument listens
    const char* typed; // what the user gives
};

void PrintTo(const NamedAddress& c, std::ostream* out) { *out << c.name; }

class ResolvingLink : public ::testing::TestWithParam<NamedAddress>
{
};

TEST_P(ResolvingLink, ReachesTheInstrumentAtTheAddressAsTyped)
{
    std::unique_ptr<FakeInstrument> fake;
    if (QByteArray(GetParam().listen) == "::1") {
        fake = ipv6Instrument();
        if (!fake)
            GTEST_SKIP() << "this machine has no IPv6 loopback (::1)";
    } else {
        fake = std::make_unique<FakeInstrument>(GetParam().listen, 0);
    }
    fake->setDefaultAnswer({ FakeInstrument::send(Ready) });
    InstrumentLink link;
    link.setResolveNames(true);
    link.setTarget(GetParam().typed, fake->port());
    EXPECT_EQ(link.HandleConnection("/cgi-bin/refresh.cgi"), Ready);
    EXPECT_EQ(link.address(), GetParam().typed) << "the address stays as typed";
    EXPECT_EQ(fake->connectionCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(Addresses, ResolvingLink,
    ::testing::Values(NamedAddress { "HostName", "127.0.0.1", "localhost" },
        NamedAddress { "NumericIPv4", "127.0.0.1", "127.0.0.1" },
        NamedAddress { "NumericIPv6", "::1", "::1" },
        NamedAddress { "NumericIPv6InBrackets", "::1", "[::1]" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ResolvingLinkFailure, ANameThatDoesNotResolveFailsAtOnceSayingSo)
{
    InstrumentLink link;
    link.setResolveNames(true);
    link.setTarget("nosuchhost.invalid", unusedLoopbackPort());
    const auto start = std::chrono::steady_clock::now();
    try {
        link.HandleConnection("/cgi-bin/refresh.cgi");
        ADD_FAILURE() << "an exchange with a name that does not resolve went through";
    } catch (const LinkFailure& failure) {
        EXPECT_EQ(failure.kind(), LinkKind::Connect);
        EXPECT_EQ(failure.cause(), LinkCause::NoSuchName);
        EXPECT_EQ(linkFailureReason(failure), "the name resolves to no address");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

// A script may give a name's lookup less than the usual wait: the text names the wait it had.
TEST(ResolvingLinkFailure, ALookupOutOfTimeSaysHowLongItWaited)
{
    const auto reason = [](std::chrono::milliseconds wait) {
        return linkFailureReason(LinkFailure(
            LinkKind::Connect, LinkCause::LookupTimeLimit, static_cast<int>(wait.count())));
    };
    EXPECT_EQ(reason(LookupWait), "the name did not resolve within 5 s");
    EXPECT_EQ(reason(std::chrono::milliseconds(500)), "the name did not resolve within 0.5 s");
}

TEST(ResolvingLinkFailure, TheWindowsLinkStillTakesOnlyTheNumericIPv4Form)
{
    FakeInstrument fake;
    InstrumentLink link;
    link.setTarget("localhost", fake.port());
    EXPECT_THROW(link.HandleConnection("/cgi-bin/refresh.cgi"), LinkFailure);
    EXPECT_EQ(fake.connectionCount(), 0);
}

// A name's addresses, as the resolver gives them, are tried in turn: one that refuses (nothing
// listens on 127.0.0.2 at the instrument's port) does not hide the next.
TEST(AddressesInTurn, TheFirstThatTakesTheConnectionIsUsed)
{
    FakeInstrument fake;
    HostLookup lookup;
    const auto peers = [&](std::initializer_list<const char*> hosts) {
        std::vector<PeerAddress> all;
        for (const char* host : hosts)
            for (const PeerAddress& peer : lookup.resolve(host, fake.port(), LookupWait, {}))
                all.push_back(peer);
        return all;
    };
    const int fd = connectInTurn(peers({ "127.0.0.2", "127.0.0.1" }), std::nullopt, {});
    EXPECT_GE(fd, 0);
    ::close(fd);
    EXPECT_TRUE(fake.waitForServed(1));

    try {
        connectInTurn(peers({ "127.0.0.2", "127.0.0.3" }), std::nullopt, {});
        ADD_FAILURE() << "connected where nothing listens";
    } catch (const LinkFailure& failure) {
        EXPECT_EQ(failure.kind(), LinkKind::Connect);
        EXPECT_EQ(failure.systemError(), ECONNREFUSED) << "the last address's reason";
    }
}

struct TypedAddress
{
    const char* name;
    const char* typed;
    std::optional<HostForm> form; // nullopt: refused
    const char* host = ""; // what the resolver is asked
};

void PrintTo(const TypedAddress& c, std::ostream* out) { *out << c.name; }

class AddressForms : public ::testing::TestWithParam<TypedAddress>
{
};

TEST_P(AddressForms, AreReadAsTheUserMeantThem)
{
    QString why;
    const std::optional<HostText> host = readHost(QString::fromUtf8(GetParam().typed), &why);
    ASSERT_EQ(host.has_value(), GetParam().form.has_value()) << why.toStdString();
    if (host) {
        EXPECT_EQ(host->form, *GetParam().form);
        EXPECT_EQ(host->host, GetParam().host);
    } else {
        EXPECT_FALSE(why.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Addresses, AddressForms,
    ::testing::Values(TypedAddress { "IPv4", "192.168.0.10", HostForm::IPv4, "192.168.0.10" },
        TypedAddress { "IPv6", "fe80::1", HostForm::IPv6, "fe80::1" },
        TypedAddress { "IPv6WithAZone", "fe80::1%lo", HostForm::IPv6, "fe80::1%lo" },
        TypedAddress { "IPv6InBrackets", "[::1]", HostForm::IPv6, "::1" },
        TypedAddress { "Name", "lockin.lab", HostForm::Name, "lockin.lab" },
        TypedAddress { "NameWithDigitsAndHyphen", "li-7265", HostForm::Name, "li-7265" },
        TypedAddress { "IPv4OutOfRange", "10.0.0.256", std::nullopt },
        TypedAddress { "ShortIPv4", "127.1", std::nullopt },
        TypedAddress { "NameWithAPort", "lockin.lab:8080", std::nullopt },
        TypedAddress { "IPv6WithAPort", "[::1]:8080", std::nullopt },
        TypedAddress { "BracketsAroundIPv4", "[127.0.0.1]", std::nullopt },
        TypedAddress { "NotIPv6", "1::2::3", std::nullopt },
        TypedAddress { "Space", "lockin lab", std::nullopt },
        TypedAddress { "EmptyLabel", "lockin..lab", std::nullopt },
        TypedAddress { "Url", "http://lockin.lab/", std::nullopt },
        TypedAddress { "Empty", "", std::nullopt }),
    [](const auto& info) { return std::string(info.param.name); });
