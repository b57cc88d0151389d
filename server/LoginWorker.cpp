/*
 * Runs password checks on a fixed set of threads that share one bounded queue under m_mutex.
 * submit() adds a job, run() takes the oldest and calls its callback without the lock, and stop()
 * ends the threads.
 */
#include "server/LoginWorker.h"

#include <string_view>
#include <utility>

LoginWorker::LoginWorker(Authenticator& authenticator, std::size_t threads, std::size_t queue)
    : m_authenticator(authenticator)
    , m_queueLimit(queue)
{
    for (std::size_t i = 0; i < (threads ? threads : 1); ++i)
        m_threads.emplace_back([this] { run(); });
}

LoginWorker::~LoginWorker() { stop(); }

bool LoginWorker::submit(LoginQuery login, Done done)
{
    {
        std::lock_guard lock(m_mutex);
        // Counts waiting jobs only: with 2 threads and a limit of 8, up to 10 logins can be in
        // hand.
        if (m_stopping || m_jobs.size() >= m_queueLimit)
            return false;
        m_jobs.push_back({ std::move(login), std::move(done) });
    }
    m_wake.notify_one();
    return true;
}

void LoginWorker::stop()
{
    // Declared outside the lock, so the dropped callbacks are destroyed without it. stop() must
    // not be called from a callback, as a thread cannot join itself.
    std::deque<Job> dropped;
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
        dropped.swap(m_jobs);
    }
    m_wake.notify_all();
    for (std::thread& thread : m_threads) {
        if (thread.joinable())
            thread.join();
    }
}

void LoginWorker::run()
{
    for (;;) {
        std::optional<Job> job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            if (m_stopping)
                return;
            job.emplace(std::move(m_jobs.front()));
            m_jobs.pop_front();
        }
        const LoginQuery& login = job->login;
        const std::optional<Role> role
            = m_authenticator.verify(std::string_view(login.user.data(), login.user.size()),
                std::string_view(login.password.data(), login.password.size()));
        job->done(role);
    }
}
