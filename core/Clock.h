#pragma once

#include <QtGlobal>

// The millisecond tick count, the wall clock and the blocking sleep. The program uses the
// steady and the system clock; tests install their own so they need not wait.
class Clock
{
public:
    virtual ~Clock() = default;
    // Milliseconds of the steady clock as an unsigned 32-bit number; it wraps.
    virtual quint32 tickCount() = 0;
    // Milliseconds since 1970-01-01 00:00 UTC on the system's wall clock, which may step
    // (set by hand or by a time server): for dates, never for durations.
    virtual qint64 wallMs();
    // Blocks the calling (GUI) thread; processes no events.
    virtual void sleep(quint32 ms) = 0;

    // The clock in use. Never null.
    static Clock& current();
    // Installs a clock (not owned); nullptr restores the system clock.
    static void install(Clock* clock);
};
