/*
 * Grants the panel to one pair of user and address at a time. No timer runs: press, release and
 * holder each drop an idle holder first, under the lock. The refused set belongs to the current
 * holder and is emptied whenever the holder goes.
 */
#include "server/ExclusiveControl.h"

ExclusiveControl::ExclusiveControl(std::chrono::milliseconds idle,
    std::function<SteadyClock::time_point()> steady, std::function<WallClock::time_point()> wall)
    : m_steady(std::move(steady))
    , m_wall(std::move(wall))
    , m_idle(idle)
{ }

void ExclusiveControl::expire(SteadyClock::time_point now) const
{
    // Idle for exactly m_idle already counts as expired.
    if (m_holder && now - m_holder->lastUse >= m_idle) {
        m_holder.reset();
        m_refused.clear();
    }
}

ExclusiveControl::Decision ExclusiveControl::press(
    const std::string& user, const std::string& address)
{
    const SteadyClock::time_point now = m_steady();
    std::lock_guard lock(m_mutex);
    expire(now);
    Decision decision;
    if (m_holder && (m_holder->user != user || m_holder->address != address)) {
        decision.holder = *m_holder;
        // The size test comes first: once 64 pairs are remembered, further refusals report false,
        // as a repeated pair does.
        decision.firstRefusal
            = m_refused.size() < MaxRemembered && m_refused.emplace(user, address).second;
        return decision;
    }
    if (!m_holder) {
        m_holder = Holder { user, address, now, m_wall(), now };
        m_refused.clear();
        decision.tookOver = true;
    }
    // Refused presses never get here, so they cannot prolong a hold: with 10 s idle, presses at 0
    // s and 6 s hold it until 16 s.
    m_holder->lastUse = now;
    decision.allowed = true;
    decision.holder = *m_holder;
    return decision;
}

ExclusiveControl::Release ExclusiveControl::release(
    const std::string& user, const std::string& address, std::optional<Holder>* holder)
{
    std::lock_guard lock(m_mutex);
    // A holder that has gone idle therefore gets NoneHeld, not Released.
    expire(m_steady());
    if (!m_holder)
        return Release::NoneHeld;
    if (m_holder->user != user || m_holder->address != address) {
        if (holder)
            *holder = m_holder;
        return Release::Refused;
    }
    m_holder.reset();
    m_refused.clear();
    return Release::Released;
}

std::optional<ExclusiveControl::Holder> ExclusiveControl::holder() const
{
    std::lock_guard lock(m_mutex);
    expire(m_steady());
    return m_holder;
}

void ExclusiveControl::setIdle(std::chrono::milliseconds idle)
{
    std::lock_guard lock(m_mutex);
    m_idle = idle;
}
