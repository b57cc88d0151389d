#pragma once

#include <chrono>
#include <ctime>

// Ctrl+C ends a repeating command after the line under way; a second one ends the process.
// A SIGINT that was ignored when ostrel started (a background job) stays ignored.
void stopOnInterrupt();

// Paces a repeating command: the first round at once, each next one an interval after the
// one before it was due; a round that ran late is not made up for by a burst.
class Pace
{
public:
    explicit Pace(std::chrono::nanoseconds interval);
    // Waits for the next round; false when Ctrl+C came.
    bool wait();

private:
    std::chrono::nanoseconds m_interval;
    timespec m_next;
};
