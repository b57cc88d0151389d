#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

// One instrument's panel held by one control user at a time: the first control user who
// presses a key or sends a value holds it, as that user from that address; everyone else's
// keys and values are refused until the holder has been idle for the idle time or releases
// it. Thread-safe: the clients' loop decides, and whoever reports on it (the metrics, the
// browser page) may read holder() from any thread.
class ExclusiveControl
{
public:
    using SteadyClock = std::chrono::steady_clock;
    using WallClock = std::chrono::system_clock;

    struct Holder
    {
        std::string user;
        std::string address;
        // Since when it holds the panel, on both clocks, and when it last used it.
        SteadyClock::time_point since;
        WallClock::time_point sinceDate;
        SteadyClock::time_point lastUse;
    };

    struct Decision
    {
        // Whether the key or value may go; the holder after the decision (the one who holds
        // it against this client when refused).
        bool allowed = false;
        Holder holder;
        // For the log, bounded: the panel changed hands to this client, or this client is
        // refused for the first time under this holder.
        bool tookOver = false;
        bool firstRefusal = false;
    };

    enum class Release {
        Released, // the holder let it go
        NoneHeld, // nobody held it: nothing to do
        Refused, // someone else holds it
    };

    // The clocks are the system's unless a test gives its own.
    explicit ExclusiveControl(std::chrono::milliseconds idle,
        std::function<SteadyClock::time_point()> steady = SteadyClock::now,
        std::function<WallClock::time_point()> wall = WallClock::now);

    // A key or value from `user` at `address`: allowed (and it holds the panel from now on)
    // unless someone else holds it and has used it within the idle time.
    Decision press(const std::string& user, const std::string& address);
    // `user` at `address` lets the panel go; `holder` hears who holds it when refused.
    Release release(const std::string& user, const std::string& address,
        std::optional<Holder>* holder = nullptr);
    // Who holds it now; nullopt when nobody does (an idle holder holds it no longer).
    std::optional<Holder> holder() const;
    // The idle time from now on (a reload of the configuration).
    void setIdle(std::chrono::milliseconds idle);

private:
    // Under the lock: drops a holder idle for longer than the idle time.
    void expire(SteadyClock::time_point now) const;

    // The refused clients remembered for the log, at most so many a holder.
    static constexpr std::size_t MaxRemembered = 64;

    const std::function<SteadyClock::time_point()> m_steady;
    const std::function<WallClock::time_point()> m_wall;
    mutable std::mutex m_mutex;
    std::chrono::milliseconds m_idle;
    mutable std::optional<Holder> m_holder;
    mutable std::set<std::pair<std::string, std::string>> m_refused;
};
