#pragma once

#include <QtGlobal>

// The busy polls after a key: how often and how long the key protocol asks an instrument
// that answers "busy" before it gives up on it.
namespace BusyPolls {
// The pause before each poll.
inline constexpr quint32 PauseMs = 100;
// How long "busy" answers are taken before the key action ends.
inline constexpr quint32 LimitMs = 30000;

// Whether polls that began at tick count `start` have gone on for the limit by `now`.
// Tick counts are 32-bit and wrap; the unsigned difference stays right across the wrap.
constexpr bool limitReached(quint32 start, quint32 now)
{
    return static_cast<quint32>(now - start) >= LimitMs;
}

// Milliseconds left of the limit for polls that began at `start`; zero once it is reached.
constexpr quint32 timeLeft(quint32 start, quint32 now)
{
    const quint32 elapsed = now - start;
    return elapsed >= LimitMs ? 0 : LimitMs - elapsed;
}
} // namespace BusyPolls
