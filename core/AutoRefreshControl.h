#pragma once

#include "core/Timer.h"

#include <QObject>
#include <functional>

// Auto refresh, with no window: the refresh timer (RefreshTimer), the mode that says what
// each tick refreshes, the rule that a failure switches it off, and the pause of a speed test.
// The main sequence makes it before any window and hands it to the windows that use it.
//
// The auto refresh window owns the choice of mode: it notes its selection here, attaches the
// refresh and answers offRequested by selecting "Off". Everybody else switches auto refresh through
// this object: selectOff() as the Refresh commands and the logging window do,
// switchOffAfterFailure() before a failure's box (switchOffAfterStayedBusy() before a busy key's),
// or the timer alone (a refused channel refresh, a
// login).
class AutoRefreshControl : public QObject
{
    Q_OBJECT
public:
    enum class Mode { Screen, Channels, Off };

    explicit AutoRefreshControl(QObject* parent = nullptr);

    // The timer whose ticks run the chosen refresh; its interval is the window's to set.
    Timer RefreshTimer;

    // What a tick runs in each mode (the main window's ScreenRefreshTimerEvent and
    // ChannelRefreshTimerEvent).
    void setRefreshes(std::function<void()> screen, std::function<void()> channels);

    Mode mode() const { return m_mode; }
    // The auto refresh window's selection, as it shows it (noted before anything of the
    // selection is done, which may fail).
    void setMode(Mode mode) { m_mode = mode; }
    // Attaches the refresh of Screen or Channels as the timer's tick handler; the caller sets
    // the interval and enables the timer.
    void attachRefresh(Mode mode);
    // Selects "Off" through the auto refresh window, so its choice shows it; the timer ends
    // stopped in any case.
    void selectOff();
    // A failure's box is about to open: auto refresh goes off first, so no tick piles up
    // behind the box, and stays off after a pause that was running.
    void switchOffAfterFailure();
    // A key stayed busy for the whole bound and its box is about to open. A screen refresh's
    // tick sends a key itself and would start the same wait again, so auto refresh goes off
    // as after a failure; a channel refresh never polls, so Channels runs on.
    void switchOffAfterStayedBusy();

    // What a pause remembers, to resume as it was.
    struct Pause
    {
        bool timerWasEnabled = false;
        bool modeWasOn = false;
        quint64 failuresBefore = 0;
    };
    // Stops the timer for a while (a speed test), leaving the mode alone.
    Pause pause();
    // Starts the timer again as it was before the pause, unless auto refresh was switched off
    // meanwhile: by a failure, or by "Off" selected in a running mode.
    void resume(const Pause& pause);

Q_SIGNALS:
    // Somebody asked for "Off": the auto refresh window selects it.
    void offRequested();

private:
    std::function<void()> m_screen;
    std::function<void()> m_channels;
    Mode m_mode = Mode::Off;
    quint64 m_failureSwitchOffs = 0;
};
