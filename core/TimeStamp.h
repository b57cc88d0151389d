#pragma once

#include "core/Clock.h"

#include <QByteArray>
#include <QString>
#include <optional>

// Time stamps of a logging run. A moment is taken on two clocks: the wall clock for its date
// and time, and the steady clock for the time since the run began, so that a step of the
// wall clock (by hand, by a time server) moves neither the elapsed seconds nor their order.

// How a line gives its moment: the seconds since the run began, the local date and time
// with its UTC offset (ISO 8601), the seconds since 1970 UTC, or the local date and time
// without an offset (what channels --watch always wrote).
enum class TimeStyle { Elapsed, Iso, Unix, Local };

// The style named "elapsed", "iso", "unix" or "local"; nullopt for any other name.
std::optional<TimeStyle> timeStyleNamed(QStringView name);

struct RunMoment
{
    qint64 wallMs = 0; // since 1970 UTC
    qint64 elapsedMs = 0; // since the run began, on the steady clock
};

// The clock of one run, started when it is made.
class RunClock
{
public:
    explicit RunClock(Clock& clock = Clock::current());
    // Now. The steady clock's 32-bit count wraps after 49 days; a run that asks at least that
    // often counts on past it.
    RunMoment now();

private:
    Clock& m_clock;
    quint32 m_lastTick;
    qint64 m_elapsedMs = 0;
};

// "2026-12-16T14:03:07.250+01:00": the local time of that instant with the offset that
// held at that instant (a daylight-saving change between two lines shows in the offset).
// Without the offset: "2026-12-16T14:03:07.250".
QByteArray localTimeText(qint64 wallMs, bool withOffset = true);
// "1797426187.250": seconds since 1970 UTC with three decimals.
QByteArray unixTimeText(qint64 wallMs);
// "12.345": milliseconds as seconds with three decimals.
QByteArray millisecondsAsSeconds(qint64 ms);
// The moment in the style; elapsed seconds with three decimals.
QByteArray timeText(TimeStyle style, const RunMoment& at);
