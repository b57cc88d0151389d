#pragma once

#include "core/Clock.h"

#include <atomic>
#include <vector>

// A clock for tests: time stands still except where the program sleeps, so the 100 ms
// pauses of the key protocol cost nothing and are counted, and where it exchanges with the
// fake instrument, each exchange costing exchangeMs. The fake instrument moves the clock from
// its own thread, hence the atomics.
class TestClock : public Clock
{
public:
    std::atomic<quint32> now { 1000 };
    std::atomic<quint32> exchangeMs { 0 };
    // The wall clock, in milliseconds since 1970 UTC; a test may step it as a time server
    // would. A sleep moves it with the tick count.
    std::atomic<qint64> wall { 0 };
    std::vector<quint32> sleeps;
    quint32 tickCount() override { return now; }
    qint64 wallMs() override { return wall; }
    void sleep(quint32 ms) override
    {
        sleeps.push_back(ms);
        now += ms;
        wall += ms;
    }
};
