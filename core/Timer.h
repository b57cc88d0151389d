#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

// A timer with an enabled flag, an unsigned 32-bit interval and one tick handler.
// It ticks only while enabled, the interval is not 0 and a handler is attached.
// Attaching a handler or changing the interval while it runs starts the wait anew;
// enabling an enabled timer changes nothing. Each tick runs inside the installed tick guard
// (the GUI installs runAction), so a failure in the handler never unwinds through Qt.
class Timer : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<void()>;
    // Runs one tick's handler; must let no exception escape.
    using TickGuard = void (*)(const std::function<void()>& body) noexcept;
    // Installs the guard every timer's ticks run in; nullptr restores the default, which
    // drops a failure silently (there is nobody to tell without a window).
    static void setTickGuard(TickGuard guard);

    explicit Timer(QObject* parent = nullptr, quint32 interval = 1000);

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    quint32 interval() const { return m_interval; }
    void setInterval(quint32 interval);
    // Attaches the tick handler, with a name so tests and callers can tell which one it is.
    void setHandler(Handler handler, const char* name = nullptr);
    const char* handlerName() const { return m_handlerName; }
    bool hasHandler() const { return static_cast<bool>(m_handler); }
    // True while the underlying timer is counting towards a tick.
    bool isTicking() const { return m_timer.isActive(); }
    // Stops the timer for the rest of its life: it never ticks again, whatever enables it
    // later. For program end, where a destroy handler's box runs an event loop while the
    // windows a tick would use are being taken down.
    void stopForGood();

private:
    void update();
    void tick();

    QTimer m_timer;
    bool m_enabled = false;
    quint32 m_interval;
    Handler m_handler;
    const char* m_handlerName = nullptr;
    bool m_stoppedForGood = false;
};
