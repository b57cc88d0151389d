/*
 * Drives one handler from a QTimer. The setters store their value and call update(), which alone
 * decides whether the timer runs; a timeout goes to tick(), which calls the handler through a
 * guard shared by all timers.
 */
#include "core/Timer.h"

#include <limits>

namespace {

void dropFailure(const std::function<void()>& body) noexcept
{
    try {
        body();
    } catch (...) { }
}

constinit Timer::TickGuard tickGuard = &dropFailure;

} // namespace

void Timer::setTickGuard(TickGuard guard) { tickGuard = guard ? guard : &dropFailure; }

Timer::Timer(QObject* parent, quint32 interval)
    : QObject(parent)
    , m_interval(interval)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Timer::tick);
}

void Timer::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    update();
}

void Timer::setInterval(quint32 interval)
{
    if (interval == m_interval)
        return;
    m_interval = interval;
    update();
}

void Timer::setHandler(Handler handler, const char* name)
{
    m_handler = std::move(handler);
    m_handlerName = name;
    update();
}

void Timer::stopForGood()
{
    // The flag outlasts the stop: update() reads it, so no later setter can start the timer again.
    m_stoppedForGood = true;
    m_timer.stop();
}

void Timer::update()
{
    // Stopping first also covers a condition that no longer holds, such as an interval set to 0.
    m_timer.stop();
    // Intervals beyond what QTimer takes (over 24 days) never tick in practice.
    if (!m_stoppedForGood && m_enabled && m_interval != 0 && m_handler
        && m_interval <= static_cast<quint32>(std::numeric_limits<int>::max()))
        m_timer.start(static_cast<int>(m_interval));
}

void Timer::tick()
{
    // Copy: the handler may replace itself while it runs.
    const Handler handler = m_handler;
    if (handler && !m_stoppedForGood)
        tickGuard(handler);
}
