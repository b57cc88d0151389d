#pragma once

#include "server/FrontDispatch.h"
#include "server/FrontTargets.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// Checks logins off the event loop: a key derivation costs tens of milliseconds and tens of
// megabytes, so a few threads do it in turn and a bounded queue holds the rest. Too many
// waiting are refused at once rather than queued without end.
class LoginWorker
{
public:
    // Called on a worker thread with the outcome; it must only hand it on (post it).
    using Done = std::function<void(std::optional<Role>)>;

    LoginWorker(Authenticator& authenticator, std::size_t threads, std::size_t queue);
    ~LoginWorker();
    LoginWorker(const LoginWorker&) = delete;
    LoginWorker& operator=(const LoginWorker&) = delete;

    // False when the queue is full or the worker stopped: `done` is then never called.
    bool submit(LoginQuery login, Done done);
    // Ends the threads after the check under way; the logins still waiting are dropped.
    void stop();

private:
    struct Job
    {
        LoginQuery login;
        Done done;
    };
    void run();

    Authenticator& m_authenticator;
    const std::size_t m_queueLimit;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};
