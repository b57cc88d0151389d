#pragma once

#include <chrono>
#include <ctime>
#include <optional>

// A stop signal (Ctrl+C's SIGINT, SIGTERM or SIGHUP) ends a repeating command after the line under
// way; a second one ends the process. A signal that was ignored when ostrel started (SIGINT in a
// background job, SIGHUP under nohup) stays ignored.
void stopOnInterrupt();

// Paces a repeating command: the first round at once, each next one an interval after the
// one before it was due; a round that ran late is not made up for by a burst. Every wait
// ends at once on a stop signal, and at the end of the run's duration, if it has one.
class Pace
{
public:
    explicit Pace(std::chrono::nanoseconds interval,
        std::optional<std::chrono::nanoseconds> duration = std::nullopt);
    // Waits for the next round; false when a stop signal came or the duration is over (a
    // round due at its end or later is not made; the wait ends at the end).
    bool wait();
    // The next round comes `wait` from now instead of at the interval (a back-off after a
    // failure); the rounds after it keep the interval again.
    void nextIn(std::chrono::nanoseconds wait);
    // Whether a stop signal came.
    static bool interrupted();

private:
    std::chrono::nanoseconds m_interval;
    timespec m_next;
    std::optional<timespec> m_end;
};
