#pragma once

#include "server/Role.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// The web page's logins: each a session named by a cookie of 32 random bytes, with a CSRF
// token of its own that every POST must carry. A session ends when it has gone unused for
// the idle time, at its logout, or when a new one needs its place (at most Most; the one
// idle longest goes). The cookie's value is kept only as a keyed hash, so neither the
// memory nor the time a lookup takes tells a session's id. Used on one thread.
class WebSessions
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t Most = 1024;

    struct Session
    {
        std::string user;
        Role role = Role::View;
        std::string csrf; // base64url of 32 random bytes
        std::uint64_t serial = 0; // tells sessions apart without their secrets
        Clock::time_point lastUse;
    };

    explicit WebSessions(
        std::chrono::milliseconds idle, std::function<Clock::time_point()> clock = Clock::now);
    ~WebSessions();
    WebSessions(const WebSessions&) = delete;
    WebSessions& operator=(const WebSessions&) = delete;

    // A new session for the user: the cookie's value.
    std::string open(const std::string& user, Role role);
    // The session a cookie's value names, used now; nullopt when none (or gone idle).
    std::optional<Session> use(std::string_view id);
    // Ends the session a cookie's value names (a logout).
    void close(std::string_view id);
    // Ends every session whose user `keep` says no to (users replaced at a reload).
    void keepOnly(const std::function<bool(const std::string& user)>& keep);
    void setIdle(std::chrono::milliseconds idle) { m_idle = idle; }
    std::size_t size() const { return m_sessions.size(); }

    // Whether `token` is the session's CSRF token, compared in constant time.
    static bool csrfMatches(const Session& session, std::string_view token);
    // The value of the cookie `name` in a Cookie header; nullopt when it has none.
    static std::optional<std::string_view> cookie(std::string_view header, std::string_view name);

private:
    using Key = std::array<unsigned char, 32>;
    Key keyOf(std::string_view id) const;

    const std::function<Clock::time_point()> m_clock;
    std::chrono::milliseconds m_idle;
    std::array<unsigned char, 32> m_hashKey {};
    std::map<Key, Session> m_sessions;
    std::uint64_t m_serial = 0;
};

// base64url without padding of `size` random bytes.
std::string randomToken(std::size_t size = 32);
