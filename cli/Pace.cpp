#include "cli/Pace.h"

#include <cerrno>
#include <csignal>

namespace {

volatile std::sig_atomic_t interruptSeen = 0;

void onInterrupt(int) { interruptSeen = 1; }

// Sleeps until the deadline on the monotonic clock; false when Ctrl+C came first.
bool sleepUntil(const timespec& deadline)
{
    while (!interruptSeen) {
        const int result = ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (result == 0)
            return true;
        if (result != EINTR)
            return true;
    }
    return false;
}

timespec monotonicNow()
{
    timespec now {};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return now;
}

timespec later(timespec t, std::chrono::nanoseconds by)
{
    const long long ns = static_cast<long long>(t.tv_nsec) + by.count();
    t.tv_sec += static_cast<time_t>(ns / 1'000'000'000);
    t.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    return t;
}

bool before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

} // namespace

void stopOnInterrupt()
{
    struct sigaction current
    {
    };
    // A shell starts a background job with SIGINT ignored; Ctrl+C at the terminal is not
    // meant for it then.
    if (sigaction(SIGINT, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
        return;
    struct sigaction action
    {
    };
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
}

Pace::Pace(std::chrono::nanoseconds interval)
    : m_interval(interval)
    , m_next(monotonicNow())
{ }

bool Pace::wait()
{
    if (interruptSeen || !sleepUntil(m_next))
        return false;
    m_next = later(m_next, m_interval);
    const timespec now = monotonicNow();
    if (before(m_next, now))
        m_next = now;
    return true;
}
