#pragma once

#include <chrono>
#include <cstddef>

// What one client may cost the front: the bounds every connection is held to, so that no
// client, slow or hostile, can take more than its share of the loop, the memory or the logins.
struct FrontLimits
{
    // Connections open at once, from everyone and from one address.
    std::size_t connections = 256;
    std::size_t connectionsPerAddress = 16;
    // Requests per second from one address, as a token bucket that holds `burst` at most.
    double requestsPerSecond = 50.0;
    double burst = 100.0;
    // The request line and headers together; a request has no body.
    std::size_t headerBytes = 4096;
    // From the accept to the request's end: a client that sends slowly is cut off.
    std::chrono::milliseconds readDeadline { 3000 };
    // For the instrument's side's answer, or a login's check, to come.
    std::chrono::milliseconds answerWait { 30000 };
    // For the answer to be taken: a reader that does not read is cut off.
    std::chrono::milliseconds writeDeadline { 10000 };
    // A login holds for its address until it has gone unused this long.
    std::chrono::milliseconds loginIdle { std::chrono::minutes(30) };
    // The logins checked at once (each a thread) and those that may wait for one.
    std::size_t loginWorkers = 1;
    std::size_t loginQueue = 8;
};

// The limits a reload brings, with the login workers and their queue as `running` has them:
// the workers' threads start once, with the front.
inline FrontLimits reloadedLimits(const FrontLimits& running, FrontLimits next)
{
    next.loginWorkers = running.loginWorkers;
    next.loginQueue = running.loginQueue;
    return next;
}
