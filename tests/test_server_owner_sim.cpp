#include "server/InstrumentOwner.h"
#include "support/ChildProgram.h"
#include "support/SimListening.h"
#include "test_server_owner.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <latch>
#include <set>
#include <thread>
#include <vector>

// The owner against the simulated instrument as a child process. Not run under
// ThreadSanitizer, whose runtime cannot follow a child started from a process it watches: the
// owner's threads are watched by test_server_owner, against the scripted instrument.

using Status = OwnerAnswer::Status;

namespace {

using namespace OwnerTest;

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
    // Each cycle is in the duration histogram once, with the time it took.
    const auto picture = static_cast<std::size_t>(OwnerCounters::Call::Picture);
    quint64 timed = 0;
    for (const quint64 calls : counters.durations[picture])
        timed += calls;
    EXPECT_EQ(timed, static_cast<quint64>(screens));
    EXPECT_GT(counters.durationSums[picture].count(), 0);
    EXPECT_EQ(loop.heardOn, std::set { std::this_thread::get_id() });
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
