/*
 * Turns the limit and refusal enumerators into fixed strings with static lifetime, which callers
 * need not free.
 */
#include "server/FrontCounters.h"

const char* limitName(FrontCounters::Limit limit)
{
    using Limit = FrontCounters::Limit;
    switch (limit) {
    case Limit::Connections:
        return "connections";
    case Limit::ConnectionsPerAddress:
        return "connections_per_address";
    case Limit::RequestRate:
        return "request_rate";
    case Limit::LoginsWaiting:
        return "logins_waiting";
    case Limit::HeaderBytes:
        return "header_bytes";
    case Limit::IdleTimeout:
        return "idle_timeout";
    // Shares the return after the switch, so a value outside the enumerators also yields a string.
    case Limit::WriteTimeout:
        break;
    }
    return "write_timeout";
}

const char* refusalName(FrontCounters::Refusal refusal)
{
    // Any value but Role gets the second name.
    return refusal == FrontCounters::Refusal::Role ? "role" : "exclusive_control";
}
