/*
 * Keeps the logins in a map from a cookie value's keyed hash to its session. open() makes the id,
 * stores its hash and hands the id out; use() and close() hash what the client sent to find the
 * entry again. Idle sessions are removed when open() sweeps the map or when use() meets one, so
 * size() may count some that have already expired.
 */
#include "server/WebSessions.h"

#include <sodium.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

std::string randomToken(std::size_t size)
{
    std::vector<unsigned char> bytes(size);
    randombytes_buf(bytes.data(), bytes.size());
    // The encoded length counts a closing NUL: 32 bytes need 44 characters, of which 43 are text.
    // The resize below cuts the string at that NUL.
    std::string out(
        sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(),
        sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(out.find('\0'));
    sodium_memzero(bytes.data(), bytes.size());
    return out;
}

WebSessions::WebSessions(std::chrono::milliseconds idle, std::function<Clock::time_point()> clock)
    : m_clock(std::move(clock))
    , m_idle(idle)
{
    // Must come before the first random bytes are drawn. It returns 1 when the library was started
    // earlier, so only a negative result is a failure.
    if (sodium_init() < 0)
        throw std::runtime_error("libsodium cannot start");
    randombytes_buf(m_hashKey.data(), m_hashKey.size());
}

WebSessions::~WebSessions() { sodium_memzero(m_hashKey.data(), m_hashKey.size()); }

WebSessions::Key WebSessions::keyOf(std::string_view id) const
{
    // The key is drawn afresh for each WebSessions, so a cookie from an earlier object or run
    // finds nothing.
    Key out {};
    crypto_generichash(out.data(), out.size(), reinterpret_cast<const unsigned char*>(id.data()),
        id.size(), m_hashKey.data(), m_hashKey.size());
    return out;
}

std::string WebSessions::open(const std::string& user, Role role)
{
    const Clock::time_point now = m_clock();
    // Sweeping first means a session still in time gives up its place only when Most of them are
    // left.
    std::erase_if(
        m_sessions, [&](const auto& entry) { return now - entry.second.lastUse > m_idle; });
    if (m_sessions.size() >= Most)
        m_sessions.erase(std::min_element(m_sessions.begin(), m_sessions.end(),
            [](const auto& a, const auto& b) { return a.second.lastUse < b.second.lastUse; }));
    std::string id = randomToken();
    // The serial is raised before use, so the first session gets 1 and a default Session's 0 names
    // none.
    m_sessions[keyOf(id)] = Session { user, role, randomToken(), ++m_serial, now };
    return id;
}

std::optional<WebSessions::Session> WebSessions::use(std::string_view id)
{
    if (id.empty())
        return std::nullopt;
    const auto it = m_sessions.find(keyOf(id));
    if (it == m_sessions.end())
        return std::nullopt;
    const Clock::time_point now = m_clock();
    // A session idle for exactly m_idle still passes, as in the sweep of open(). Each successful
    // use restarts the time.
    if (now - it->second.lastUse > m_idle) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    it->second.lastUse = now;
    // A copy, so it stays valid when the entry is erased later.
    return it->second;
}

void WebSessions::close(std::string_view id) { m_sessions.erase(keyOf(id)); }

void WebSessions::keepOnly(const std::function<bool(const std::string& user)>& keep)
{
    std::erase_if(m_sessions, [&](const auto& entry) { return !keep(entry.second.user); });
}

bool WebSessions::csrfMatches(const Session& session, std::string_view token)
{
    // sodium_memcmp reads the same length from both sides, so the sizes are compared first. The
    // empty test keeps a Session without a token from matching an empty header.
    return !session.csrf.empty() && token.size() == session.csrf.size()
        && sodium_memcmp(token.data(), session.csrf.data(), token.size()) == 0;
}

std::optional<std::string_view> WebSessions::cookie(std::string_view header, std::string_view name)
{
    while (!header.empty()) {
        const std::size_t end = std::min(header.find(';'), header.size());
        std::string_view pair = header.substr(0, end);
        header.remove_prefix(std::min(end + 1, header.size()));
        while (!pair.empty() && (pair.front() == ' ' || pair.front() == '\t'))
            pair.remove_prefix(1);
        while (!pair.empty() && (pair.back() == ' ' || pair.back() == '\t'))
            pair.remove_suffix(1);
        // Split at the first '=', so a value may hold more of them. The name must match exactly,
        // and the first cookie of that name wins.
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && pair.substr(0, equals) == name)
            return pair.substr(equals + 1);
    }
    return std::nullopt;
}
