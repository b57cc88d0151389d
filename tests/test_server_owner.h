#pragma once

// What the tests of the server's owner of an instrument share: the clients' loop of a test, the
// password the owner logs in with, and the answers an instrument gives.
#include "client/PasswordSource.h"
#include "client/Target.h"
#include "server/OwnerAnswer.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace OwnerTest {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

inline const QByteArray Password = "owner-secret";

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
                std::lock_guard lock(m_mutex);
                if (!m_work.empty()) {
                    work = std::move(m_work.front());
                    m_work.pop_front();
                }
            }
            if (work)
                work();
            else if (SteadyClock::now() > until)
                return false;
            else
                std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    std::vector<SharedAnswer> answers;
    std::set<std::thread::id> heardOn;

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
};

inline QByteArray httpOk(const QByteArray& body, const QByteArray& type = "text/html")
{
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

struct Given
{
    Given() { passwords.give(QString::fromLatin1(Password)); }
    GivenOrKeyring passwords { QString() };
};

inline Target loopback(quint16 port)
{
    return { QStringLiteral("127.0.0.1"), port, QStringLiteral("User") };
}

} // namespace OwnerTest
