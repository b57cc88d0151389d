#include "client/PasswordSource.h"
#include "commands/KeyCodes.h"
#include "server/InstrumentOwner.h"
#include "support/ChildProgram.h"
#include "support/FakeInstrument.h"
#include "support/SimListening.h"
#include "support/TestJpeg.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using Status = OwnerAnswer::Status;
using SteadyClock = std::chrono::steady_clock;

namespace {

const QByteArray Password = "owner-secret";

// The clients' loop of a test: what the owner posts runs on the test's own thread, in turn,
// and each answer is kept with the thread it was heard on.
class TestLoop
{
public:
    Post post()
    {
        return [this](std::function<void()> work) {
            std::lock_guard lock(m_mutex);
            m_work.push_back(std::move(work));
            m_posted.notify_all();
        };
    }

    // A completion that keeps its answer.
    Completion keep()
    {
        return [this](const SharedAnswer& answer) {
            answers.push_back(answer);
            heardOn.insert(std::this_thread::get_id());
        };
    }

    // Runs posted work until `count` answers have come; false when they did not come in time.
    bool runUntil(std::size_t count, std::chrono::milliseconds guard = 10s)
    {
        const SteadyClock::time_point until = SteadyClock::now() + guard;
        while (answers.size() < count) {
            std::function<void()> work;
            {
                std::unique_lock lock(m_mutex);
                if (!m_posted.wait_until(lock, until, [this] { return !m_work.empty(); }))
                    return false;
                work = std::move(m_work.front());
                m_work.pop_front();
            }
            work();
        }
        return true;
    }

    std::vector<SharedAnswer> answers;
    std::set<std::thread::id> heardOn;

private:
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::deque<std::function<void()>> m_work;
};

QByteArray httpOk(const QByteArray& body, const QByteArray& type = "text/html")
{
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

QByteArray channelPage()
{
    QByteArray page = "<html><tbody>";
    for (const char* channel : { "X", "Y", "R", "Phi" })
        page += QByteArray("<h1>") + channel + "</h1><h1> 1.5mV</h1>";
    return httpOk(page + "</tbody></html>");
}

const QByteArray KeyTarget = "/cgi-bin/remote.cgi?";

// An instrument that takes any login and answers keys ready at once, the channel page, the
// reading and a small picture; `special` may answer a target its own way first.
void servesEverything(FakeInstrument& fake,
    std::function<std::optional<FakeInstrument::Answer>(QByteArray)> special = {})
{
    const QByteArray picture = httpOk(makeTestJpeg(64, 48, 80), "image/jpeg");
    fake.setChooser([picture, special](const QByteArray& request) -> FakeInstrument::Answer {
        const QByteArray target = FakeInstrument::targetOf(request);
        if (special)
            if (std::optional<FakeInstrument::Answer> answer = special(target))
                return *answer;
        if (target.startsWith("/cgi-bin/login.cgi"))
            return { FakeInstrument::send(httpOk("welcome")) };
        if (target == "/cgi-bin/refresh.cgi")
            return { FakeInstrument::send(channelPage()) };
        if (target == "/data/lia.dat")
            return { FakeInstrument::send(httpOk("1.0\t2.0\r\n", "text/plain")) };
        if (target == "/screen.jpg")
            return { FakeInstrument::send(picture) };
        return { FakeInstrument::send(httpOk("ready")) };
    });
}

int countOf(const QList<QByteArray>& targets, const QByteArray& target)
{
    return static_cast<int>(std::count(targets.begin(), targets.end(), target));
}

bool waitForTarget(const FakeInstrument& fake, const QByteArray& target, int times = 1)
{
    const SteadyClock::time_point until = SteadyClock::now() + 10s;
    while (countOf(fake.targets(), target) < times) {
        if (SteadyClock::now() > until)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

struct Given
{
    Given() { passwords.give(QString::fromLatin1(Password)); }
    GivenOrKeyring passwords { QString() };
};

Target loopback(quint16 port)
{
    return { QStringLiteral("127.0.0.1"), port, QStringLiteral("User") };
}

// The simulator as a child process, with the owner's password and these options.
class Simulator
{
public:
    explicit Simulator(const QStringList& options)
    {
        EXPECT_TRUE(m_work.isValid());
        QFile file(m_work.filePath(QStringLiteral("pw")));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(Password + "\n");
        file.close();
        m_sim.setProgram(QStringLiteral(OSTREL_SIM));
        m_sim.setArguments(
            QStringList { "--port", "0", "--password-file", file.fileName() } + options);
        endWithTest(m_sim);
        m_sim.start();
        port = waitForListening(m_sim, m_said);
    }
    ~Simulator()
    {
        m_sim.terminate();
        m_sim.waitForFinished(5000);
    }
    // Stops the simulator: the requests it logged for `target`.
    int stopAndCount(const QByteArray& target)
    {
        m_sim.terminate();
        EXPECT_TRUE(m_sim.waitForFinished(5000));
        m_said += m_sim.readAllStandardOutput();
        return static_cast<int>(m_said.count(' ' + target + ' '));
    }

    quint16 port = 0;

private:
    QTemporaryDir m_work;
    QProcess m_sim;
    QByteArray m_said;
};

} // namespace

TEST(InstrumentOwner, TenClientsAskingForPicturesAtOnceShareFarFewerScreenCycles)
{
    Simulator sim({});
    ASSERT_NE(sim.port, 0);
    Given given;
    TestLoop loop;
    InstrumentOwner owner(loopback(sim.port), given.passwords, loop.post());

    constexpr int Clients = 10;
    std::latch ready(Clients);
    std::vector<std::thread> clients;
    for (int i = 0; i < Clients; ++i)
        clients.emplace_back([&] {
            ready.arrive_and_wait();
            owner.picture(loop.keep());
        });
    for (std::thread& client : clients)
        client.join();
    ASSERT_TRUE(loop.runUntil(Clients));

    std::set<const OwnerAnswer*> cycles;
    for (const SharedAnswer& answer : loop.answers) {
        ASSERT_EQ(answer->status, Status::Done) << answer->text.toStdString();
        EXPECT_TRUE(answer->bytes.startsWith("\xFF\xD8"));
        cycles.insert(answer.get());
    }
    // One answer per cycle, shared by all who waited for it, its bytes never copied.
    const OwnerCounters counters = owner.counters();
    owner.stop();
    const int screens = sim.stopAndCount("/screen.jpg");
    EXPECT_EQ(static_cast<int>(cycles.size()), screens);
    EXPECT_LE(screens, 3);
    EXPECT_EQ(counters.picturesFetched, static_cast<quint64>(screens));
    EXPECT_EQ(counters.picturesServed, static_cast<quint64>(Clients));
    EXPECT_EQ(loop.heardOn, std::set { std::this_thread::get_id() });
}

TEST(InstrumentOwner, KeysFromTwoClientsGoInTheOrderTheyCameAndBeforeAPendingPicture)
{
    FakeInstrument fake;
    auto screens = std::make_shared<std::atomic<int>>(0);
    const QByteArray picture = httpOk(makeTestJpeg(64, 48, 80), "image/jpeg");
    servesEverything(fake, [screens, picture](const QByteArray& target) {
        std::optional<FakeInstrument::Answer> answer;
        // The first picture takes its time, so that keys and a second picture queue behind it.
        if (target == "/screen.jpg" && ++*screens == 1)
            answer = FakeInstrument::Answer { FakeInstrument::pause(400),
                FakeInstrument::send(picture) };
        return answer;
    });
    Given given;
    TestLoop loop;
    InstrumentOwner owner(loopback(fake.port()), given.passwords, loop.post());

    owner.picture(loop.keep());
    ASSERT_TRUE(waitForTarget(fake, "/screen.jpg"));
    owner.picture(loop.keep());
    std::mutex arrival;
    QByteArray sent;
    const auto press = [&](std::string codes) {
        for (char code : codes) {
            std::lock_guard lock(arrival);
            owner.key(code, loop.keep());
            sent += code;
        }
    };
    std::thread first(press, std::string { KeyCode::Soft1, KeyCode::Soft2, KeyCode::Soft3 });
    std::thread second(press, std::string { KeyCode::Lia, KeyCode::Spec, KeyCode::Scope });
    first.join();
    second.join();
    ASSERT_TRUE(loop.runUntil(8));

    for (const SharedAnswer& answer : loop.answers)
        EXPECT_EQ(answer->status, Status::Done) << answer->text.toStdString();
    QList<QByteArray> afterFirst;
    const QList<QByteArray> targets = fake.targets();
    bool pastFirstPicture = false;
    for (const QByteArray& target : targets) {
        if (pastFirstPicture && target != KeyTarget)
            afterFirst.push_back(target);
        pastFirstPicture = pastFirstPicture || target == "/screen.jpg";
    }
    QList<QByteArray> expected;
    for (char code : sent)
        expected.push_back(KeyTarget + code);
    expected += { KeyTarget + KeyCode::Screen, "/screen.jpg" };
    EXPECT_EQ(afterFirst, expected);
}

TEST(InstrumentOwner, FiftyChannelRequestsWithinMaxAgeCostOneChannelExchange)
{
    FakeInstrument fake;
    servesEverything(fake);
    Given given;
    TestLoop loop;
    const OwnerSettings settings { 500ms };
    InstrumentOwner owner(loopback(fake.port()), given.passwords, loop.post(), settings);

    // Half of them while the page is on its way, half from what it brought.
    std::vector<std::thread> clients;
    for (int i = 0; i < 5; ++i)
        clients.emplace_back([&] {
            for (int j = 0; j < 5; ++j)
                owner.channels(loop.keep());
        });
    for (std::thread& client : clients)
        client.join();
    ASSERT_TRUE(loop.runUntil(25));
    for (int i = 0; i < 25; ++i)
        owner.channels(loop.keep());
    ASSERT_TRUE(loop.runUntil(50));

    const SharedAnswer first = loop.answers.front();
    ASSERT_EQ(first->status, Status::Done);
    EXPECT_EQ(first->channels[0].name, "X");
    EXPECT_EQ(first->channels[3].value, " 1.5mV");
    for (const SharedAnswer& answer : loop.answers)
        EXPECT_EQ(answer.get(), first.get());
    EXPECT_EQ(countOf(fake.targets(), "/cgi-bin/refresh.cgi"), 1);

    // Once it is older than max-age, the page is fetched again.
    std::this_thread::sleep_until(first->arrived + settings.maxAge + 10ms);
    owner.channels(loop.keep());
    ASSERT_TRUE(loop.runUntil(51));
    EXPECT_NE(loop.answers.back().get(), first.get());
    EXPECT_GT(loop.answers.back()->arrived, first->arrived);
    EXPECT_EQ(countOf(fake.targets(), "/cgi-bin/refresh.cgi"), 2);
    EXPECT_EQ(owner.counters().channelPagesServed, 51u);
}

TEST(InstrumentOwner, AnInstrumentThatGoesAwayFailsWaitingAndNewRequestsAtOnceAndComesBackLoggedIn)
{
    FakeInstrument fake;
    auto away = std::make_shared<std::atomic<bool>>(false);
    servesEverything(fake, [away](const QByteArray& target) {
        std::optional<FakeInstrument::Answer> answer;
        if (*away)
            answer = target == "/cgi-bin/refresh.cgi"
                ? FakeInstrument::Answer { FakeInstrument::pause(300), FakeInstrument::reset() }
                : FakeInstrument::Answer { FakeInstrument::reset() };
        return answer;
    });
    Given given;
    TestLoop loop;
    InstrumentOwner owner(loopback(fake.port()), given.passwords, loop.post());
    owner.channels(loop.keep());
    ASSERT_TRUE(loop.runUntil(1));
    ASSERT_EQ(loop.answers[0]->status, Status::Done);
    const QList<QByteArray>::size_type beforeFall = fake.targets().size();

    *away = true;
    std::this_thread::sleep_for(150ms); // past the page's max-age
    owner.channels(loop.keep());
    ASSERT_TRUE(waitForTarget(fake, "/cgi-bin/refresh.cgi", 2));
    owner.key(KeyCode::Soft1, loop.keep());
    owner.picture(loop.keep());
    ASSERT_TRUE(loop.runUntil(4));
    const SharedAnswer fall = loop.answers[1];
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(loop.answers[i]->status, Status::Down);
        EXPECT_EQ(loop.answers[i]->outcome, ClientError::Outcome::Link);
        EXPECT_EQ(loop.answers[i]->text, fall->text);
    }
    EXPECT_FALSE(fall->text.isEmpty());

    // While it is down, a request is answered at once, with when it went down.
    owner.reading(loop.keep());
    ASSERT_TRUE(loop.runUntil(5));
    EXPECT_EQ(loop.answers[4]->status, Status::Down);
    EXPECT_EQ(loop.answers[4]->downSince, fall->downSince);
    EXPECT_FALSE(owner.counters().up);

    *away = false;
    const SteadyClock::time_point until = SteadyClock::now() + 10s;
    while (!owner.counters().up && SteadyClock::now() < until)
        std::this_thread::sleep_for(20ms);
    owner.channels(loop.keep());
    ASSERT_TRUE(loop.runUntil(6));
    EXPECT_EQ(loop.answers[5]->status, Status::Done) << loop.answers[5]->text.toStdString();

    const QList<QByteArray> targets = fake.targets();
    // The key that waited behind the fall was never sent, and the owner logged in again.
    EXPECT_EQ(countOf(targets, KeyTarget + KeyCode::Soft1), 0);
    EXPECT_TRUE(std::any_of(targets.begin() + beforeFall, targets.end(),
        [](const QByteArray& target) { return target.startsWith("/cgi-bin/login.cgi"); }));
    const OwnerCounters counters = owner.counters();
    EXPECT_TRUE(counters.up);
    EXPECT_EQ(counters.downs, 1u);
    EXPECT_GE(counters.restartsSeen, 1u);
    EXPECT_EQ(counters.callsOf(OwnerCounters::Call::Channels, OwnerCounters::Result::Link), 1u);
    EXPECT_EQ(counters.callsOf(OwnerCounters::Call::Key, OwnerCounters::Result::Done), 0u);
}

TEST(InstrumentOwner, ThroughTheSimulatorsRestartTheOwnerIsDownThenLogsInAgainByItself)
{
    Simulator sim({ "--busy-ms", "0", "--restarts", "1:1" });
    ASSERT_NE(sim.port, 0);
    Given given;
    TestLoop loop;
    InstrumentOwner owner(loopback(sim.port), given.passwords, loop.post());

    // Readings in turn until one came, then a fall, then one again.
    std::vector<Status> seen;
    const SteadyClock::time_point until = SteadyClock::now() + 10s;
    while (SteadyClock::now() < until) {
        owner.reading(loop.keep());
        ASSERT_TRUE(loop.runUntil(loop.answers.size() + 1));
        const Status status = loop.answers.back()->status;
        if (seen.empty() || seen.back() != status)
            seen.push_back(status);
        if (seen.size() >= 3)
            break;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(seen, (std::vector { Status::Done, Status::Down, Status::Done }));
    const OwnerCounters counters = owner.counters();
    EXPECT_TRUE(counters.up);
    EXPECT_GE(counters.downs, 1u);
    EXPECT_GE(counters.restartsSeen, 1u);
}

TEST(InstrumentOwner, StopInTheMiddleOfAnExchangeEndsWithinASecondAndAnswersEveryRequestStopped)
{
    FakeInstrument fake;
    servesEverything(fake, [](const QByteArray& target) {
        std::optional<FakeInstrument::Answer> answer;
        if (target == "/cgi-bin/refresh.cgi")
            answer = FakeInstrument::Answer { FakeInstrument::silent(8000) };
        return answer;
    });
    Given given;
    TestLoop loop;
    InstrumentOwner owner(loopback(fake.port()), given.passwords, loop.post());
    owner.channels(loop.keep());
    ASSERT_TRUE(waitForTarget(fake, "/cgi-bin/refresh.cgi"));
    owner.key(KeyCode::Soft1, loop.keep());
    owner.picture(loop.keep());

    const SteadyClock::time_point began = SteadyClock::now();
    owner.stop();
    EXPECT_LT(SteadyClock::now() - began, 1s);
    owner.dataFile(DataFile::Spectra, loop.keep());
    ASSERT_TRUE(loop.runUntil(4));
    for (const SharedAnswer& answer : loop.answers)
        EXPECT_EQ(answer->status, Status::Stopped);
    EXPECT_EQ(countOf(fake.targets(), KeyTarget + KeyCode::Soft1), 0);
}
