#include "core/AutoRefreshControl.h"

AutoRefreshControl::AutoRefreshControl(QObject* parent)
    : QObject(parent)
{ }

void AutoRefreshControl::setRefreshes(std::function<void()> screen, std::function<void()> channels)
{
    m_screen = std::move(screen);
    m_channels = std::move(channels);
}

void AutoRefreshControl::attachRefresh(Mode mode)
{
    if (mode == Mode::Screen)
        RefreshTimer.setHandler(m_screen, "ScreenRefreshTimerEvent");
    else if (mode == Mode::Channels)
        RefreshTimer.setHandler(m_channels, "ChannelRefreshTimerEvent");
}

void AutoRefreshControl::selectOff()
{
    Q_EMIT offRequested();
    // Off must stop the timer even when the window could not store the mode, or is gone.
    RefreshTimer.setEnabled(false);
}

void AutoRefreshControl::switchOffAfterFailure()
{
    ++m_failureSwitchOffs;
    selectOff();
}

void AutoRefreshControl::switchOffAfterStayedBusy()
{
    // Off as well: a login may have started the timer with the screen refresh still attached.
    if (m_mode != Mode::Channels)
        switchOffAfterFailure();
}

AutoRefreshControl::Pause AutoRefreshControl::pause()
{
    const Pause paused { RefreshTimer.enabled(), m_mode != Mode::Off, m_failureSwitchOffs };
    if (paused.timerWasEnabled)
        RefreshTimer.setEnabled(false);
    return paused;
}

void AutoRefreshControl::resume(const Pause& pause)
{
    // Switched off meanwhile stays off, also when the timer ran by a login alone with the
    // mode Off.
    const bool switchedOff
        = m_failureSwitchOffs != pause.failuresBefore || (pause.modeWasOn && m_mode == Mode::Off);
    RefreshTimer.setEnabled(pause.timerWasEnabled && !switchedOff);
}
