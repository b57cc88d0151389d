#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// What a front has refused so far and who is logged in to it now, for the metrics: counted
// where it happens, on the front's loop, and read there.
struct FrontCounters
{
    // The bounds a client ran into: connections in all and from one address, the request
    // rate, the logins waiting for a check, the size of a request's head, the time to send a
    // request and to take an answer.
    enum class Limit {
        Connections,
        ConnectionsPerAddress,
        RequestRate,
        LoginsWaiting,
        HeaderBytes,
        IdleTimeout,
        WriteTimeout
    };
    static constexpr std::size_t Limits = 7;
    std::array<std::uint64_t, Limits> limitsHit {};
    void hit(Limit limit) { ++limitsHit[static_cast<std::size_t>(limit)]; }

    // Keys, values and the store command refused, by why: the user's role may not send them,
    // or another user holds the panel.
    enum class Refusal { Role, ExclusiveControl };
    static constexpr std::size_t Refusals = 2;
    std::array<std::uint64_t, Refusals> controlsRefused {};

    // The logins held now (not idle for their expiry), view and control.
    std::array<std::uint64_t, 2> logins {};
};

// The names the metrics give them.
const char* limitName(FrontCounters::Limit limit);
const char* refusalName(FrontCounters::Refusal refusal);
