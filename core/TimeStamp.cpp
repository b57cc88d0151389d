/*
 * Takes the moments of a run from two clocks and turns them into text. RunClock sums tick
 * differences for the elapsed time and passes the wall time through as read. timeText then picks
 * one of the two numbers by style and hands it to the local-date or the seconds formatter.
 */
#include "core/TimeStamp.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

std::optional<TimeStyle> timeStyleNamed(QStringView name)
{
    if (name == u"elapsed")
        return TimeStyle::Elapsed;
    if (name == u"iso")
        return TimeStyle::Iso;
    if (name == u"unix")
        return TimeStyle::Unix;
    if (name == u"local")
        return TimeStyle::Local;
    return std::nullopt;
}

RunClock::RunClock(Clock& clock)
    : m_clock(clock)
    , m_lastTick(clock.tickCount())
{ }

RunMoment RunClock::now()
{
    // With a last tick of 4294967290 and a new one of 10, the difference below is 16 ms.
    const quint32 tick = m_clock.tickCount();
    // Unsigned difference: right across the count's wrap.
    m_elapsedMs += static_cast<quint32>(tick - m_lastTick);
    // The new tick is the base of the next difference; without this, each call would add the
    // earlier time again.
    m_lastTick = tick;
    return { m_clock.wallMs(), m_elapsedMs };
}

namespace {

// Whole seconds and the milliseconds after them, also before 1970.
std::pair<qint64, int> split(qint64 ms)
{
    qint64 seconds = ms / 1000;
    qint64 rest = ms % 1000;
    // Division truncates towards zero, so -250 gives 0 and -250. Borrowing a second makes that -1
    // and 750, which keeps the milliseconds within 0..999.
    if (rest < 0) {
        --seconds;
        rest += 1000;
    }
    return { seconds, static_cast<int>(rest) };
}

} // namespace

QByteArray localTimeText(qint64 wallMs, bool withOffset)
{
    const auto [seconds, ms] = split(wallMs);
    const auto t = static_cast<std::time_t>(seconds);
    std::tm local {};
    if (!::localtime_r(&t, &local))
        return QByteArray("?");
    char text[64];
    int length = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
        local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
        local.tm_sec, ms);
    if (withOffset && length > 0 && length < static_cast<int>(sizeof text)) {
        // The offset of this instant, from the zone's rules: not the one the run began in.
        const long offset = local.tm_gmtoff;
        // The sign is printed apart, so the division works on the magnitude: -12600 seconds gives
        // 210 minutes and "-03:30".
        const long minutes = (offset < 0 ? -offset : offset) / 60;
        length += std::snprintf(text + length, sizeof text - static_cast<std::size_t>(length),
            "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
    }
    // snprintf returns the length it wanted, which can exceed the buffer; the cap keeps the copy
    // inside it.
    return QByteArray(text, std::min<int>(length, static_cast<int>(sizeof text) - 1));
}

QByteArray millisecondsAsSeconds(qint64 ms)
{
    // The sign and the magnitude: -0.250, not -1.750.
    const auto bits = static_cast<unsigned long long>(ms);
    // Negating as unsigned also holds for the lowest qint64, whose magnitude no qint64 can carry.
    const unsigned long long magnitude = ms < 0 ? 0ULL - bits : bits;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%s%llu.%03u", ms < 0 ? "-" : "",
        magnitude / 1000, static_cast<unsigned>(magnitude % 1000));
    return QByteArray(text, length);
}

QByteArray unixTimeText(qint64 wallMs) { return millisecondsAsSeconds(wallMs); }

QByteArray timeText(TimeStyle style, const RunMoment& at)
{
    switch (style) {
    case TimeStyle::Elapsed:
        return millisecondsAsSeconds(at.elapsedMs);
    case TimeStyle::Iso:
        return localTimeText(at.wallMs, true);
    case TimeStyle::Unix:
        return unixTimeText(at.wallMs);
    case TimeStyle::Local:
        return localTimeText(at.wallMs, false);
    }
    return {};
}
