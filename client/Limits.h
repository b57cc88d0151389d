#pragma once

#include <QtGlobal>
#include <cmath>

// What every program that drives the instrument from a script takes, with their names, so
// ostrel and the Python module refuse alike. Each front end says the refusal in its own words.
namespace Limits {

// A TCP port.
inline constexpr qint64 LowestPort = 1;
inline constexpr qint64 HighestPort = 65535;
inline constexpr bool isPort(qint64 port) { return port >= LowestPort && port <= HighestPort; }

// The most readings or refreshes a repeating run takes.
inline constexpr qint64 MostReadings = 1'000'000'000;
inline constexpr bool isReadingCount(qint64 count) { return count >= 1 && count <= MostReadings; }

// The most pictures of one speed test.
inline constexpr qint64 MostPictures = 100'000;
inline constexpr bool isPictureCount(qint64 count) { return count >= 1 && count <= MostPictures; }

// The pause between readings: up to a day.
inline constexpr double MostIntervalSeconds = 86400;
inline bool isIntervalSeconds(double seconds)
{
    return std::isfinite(seconds) && seconds >= 0 && seconds <= MostIntervalSeconds;
}

// How long a run may last or keep trying: up to a year, above zero unless zero is taken.
inline constexpr double MostDurationSeconds = 366.0 * 86400;
inline bool isDurationSeconds(double seconds, bool zeroTakes)
{
    return std::isfinite(seconds) && seconds >= 0 && (seconds > 0 || zeroTakes)
        && seconds <= MostDurationSeconds;
}

// How long one exchange with the instrument may take: long enough for a slow network, short
// enough to notice a dead instrument within the hour.
inline constexpr double LeastTimeoutSeconds = 0.1;
inline constexpr double MostTimeoutSeconds = 3600;
inline bool isTimeoutSeconds(double seconds)
{
    return std::isfinite(seconds) && seconds >= LeastTimeoutSeconds
        && seconds <= MostTimeoutSeconds;
}

} // namespace Limits
