/*
 * Bounds what each client address may take, with two maps keyed by address. Every successful admit
 * needs one later closed to give its place back. Token buckets are kept apart from open
 * connections, so reconnecting does not refill one.
 */
#include "server/AddressAdmission.h"

#include <algorithm>

std::optional<FrontCounters::Limit> AddressAdmission::admit(
    const std::string& address, std::size_t openInAll, const FrontLimits& limits)
{
    if (openInAll >= limits.connections)
        return FrontCounters::Limit::Connections;
    std::size_t& count = m_open[address];
    if (count >= limits.connectionsPerAddress) {
        // With a per-address bound of 0, operator[] has just made this entry; left in, every
        // refused address would grow the table.
        if (count == 0)
            m_open.erase(address);
        return FrontCounters::Limit::ConnectionsPerAddress;
    }
    ++count;
    return std::nullopt;
}

void AddressAdmission::closed(const std::string& address)
{
    const auto count = m_open.find(address);
    if (count != m_open.end() && --count->second == 0)
        m_open.erase(count);
}

bool AddressAdmission::takeToken(const std::string& address, double perSecond, double burst)
{
    const Steady::time_point at = Steady::now();
    const auto refilled = [&](const Bucket& bucket) {
        const double seconds = std::chrono::duration<double>(at - bucket.last).count();
        return std::min(burst, bucket.tokens + seconds * perSecond);
    };
    // Full buckets say nothing a new one would not: forget them before the table grows.
    if (m_buckets.size() >= 4096)
        std::erase_if(
            m_buckets, [&](const auto& entry) { return refilled(entry.second) >= burst; });
    auto [it, added] = m_buckets.try_emplace(address, Bucket { burst, at });
    Bucket& bucket = it->second;
    // At 50 a second and a burst of 100, 10 tokens become 60 after one second and 100 after two.
    bucket.tokens = added ? burst : refilled(bucket);
    bucket.last = at;
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}
