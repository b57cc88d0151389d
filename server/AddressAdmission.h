#pragma once

#include "server/FrontCounters.h"
#include "server/FrontLimits.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>

// What one client address may open and ask on a front: its connections open at once, and
// its requests a second as a token bucket. The tables stay bounded whatever the number of
// addresses. On the loop only.
class AddressAdmission
{
public:
    // Counts a new connection from `address`, unless a bound refuses it: the connections
    // open in all (`openInAll`, the front's count) or the address's own. The bound it met.
    std::optional<FrontCounters::Limit> admit(
        const std::string& address, std::size_t openInAll, const FrontLimits& limits);
    // One of its connections has closed.
    void closed(const std::string& address);
    // Takes one request from its bucket, refilled at `perSecond` and holding `burst` at most;
    // false when the bucket is empty.
    bool takeToken(const std::string& address, double perSecond, double burst);

private:
    using Steady = std::chrono::steady_clock;
    struct Bucket
    {
        double tokens = 0;
        Steady::time_point last;
    };

    std::map<std::string, std::size_t> m_open;
    std::map<std::string, Bucket> m_buckets;
};
