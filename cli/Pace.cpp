#include "cli/Pace.h"

#include <csignal>
#include <poll.h>

namespace {

volatile std::sig_atomic_t interruptSeen = 0;

void onInterrupt(int) { interruptSeen = 1; }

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
    if (t.tv_nsec < 0) {
        t.tv_nsec += 1'000'000'000;
        --t.tv_sec;
    }
    return t;
}

bool before(const timespec& a, const timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

timespec difference(const timespec& to, const timespec& from)
{
    timespec left { to.tv_sec - from.tv_sec, to.tv_nsec - from.tv_nsec };
    if (left.tv_nsec < 0) {
        left.tv_nsec += 1'000'000'000;
        --left.tv_sec;
    }
    return left;
}

// Ctrl+C, a stop (systemd, timeout, kill) and a closed terminal all end a run the same way:
// after the line under way, with the open gap and the summary written.
constexpr int StopSignals[] = { SIGINT, SIGTERM, SIGHUP };

// Sleeps until the deadline on the monotonic clock; false when a stop signal came first. The
// stop signals are let in only within ppoll, so one that comes just before the sleep still
// ends it at once rather than after the whole wait (which may be a 30 s back-off).
bool sleepUntil(const timespec& deadline)
{
    sigset_t interrupt;
    sigset_t previous;
    sigemptyset(&interrupt);
    for (const int stop : StopSignals)
        sigaddset(&interrupt, stop);
    ::sigprocmask(SIG_BLOCK, &interrupt, &previous);
    while (!interruptSeen) {
        const timespec now = monotonicNow();
        if (!before(now, deadline))
            break;
        const timespec left = difference(deadline, now);
        ::ppoll(nullptr, 0, &left, &previous);
    }
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
    return !interruptSeen;
}

} // namespace

void stopOnInterrupt()
{
    for (const int stop : StopSignals) {
        struct sigaction current
        {
        };
        // A shell starts a background job with SIGINT ignored, and nohup starts its command
        // with SIGHUP ignored: such a signal is not meant for this run.
        if (sigaction(stop, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        struct sigaction action
        {
        };
        action.sa_handler = onInterrupt;
        sigemptyset(&action.sa_mask);
        // The second one ends the process at once, as that signal does unhandled.
        action.sa_flags = SA_RESETHAND;
        sigaction(stop, &action, nullptr);
    }
}

Pace::Pace(std::chrono::nanoseconds interval, std::optional<std::chrono::nanoseconds> duration)
    : m_interval(interval)
    , m_next(monotonicNow())
{
    if (duration)
        m_end = later(m_next, *duration);
}

bool Pace::wait()
{
    if (interruptSeen)
        return false;
    if (m_end && !before(m_next, *m_end)) {
        sleepUntil(*m_end);
        return false;
    }
    if (!sleepUntil(m_next))
        return false;
    m_next = later(m_next, m_interval);
    const timespec now = monotonicNow();
    if (before(m_next, now))
        m_next = now;
    return true;
}

void Pace::nextIn(std::chrono::nanoseconds wait) { m_next = later(monotonicNow(), wait); }

bool Pace::interrupted() { return interruptSeen != 0; }
