/*
 * Supplies a default clock and one process-wide pointer that can replace it; current() checks the
 * pointer on each call, so an installed clock takes effect from the next call.
 */
#include "core/Clock.h"

#include <chrono>
#include <thread>

namespace {

class SystemClock final : public Clock
{
public:
    quint32 tickCount() override
    {
        using namespace std::chrono;
        const auto ms = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
        // Keeps the low 32 bits, so the count wraps to 0 about every 49.7 days.
        return static_cast<quint32>(static_cast<quint64>(ms));
    }
    void sleep(quint32 ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

SystemClock systemClock;
Clock* installed = nullptr;

} // namespace

qint64 Clock::wallMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Clock& Clock::current() { return installed ? *installed : systemClock; }

void Clock::install(Clock* clock) { installed = clock; }
