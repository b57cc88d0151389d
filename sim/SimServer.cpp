#include "sim/SimServer.h"

#include "sim/SimHttp.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace {

constexpr qsizetype kMaxHead = 8192;
constexpr int kReadTotalMs = 30000;
constexpr int kDrainMs = 1000;
constexpr qsizetype kDrainMax = 64 * 1024;

} // namespace

SimServer::SimServer(SimServerConfig config)
    : m_config(std::move(config))
    , m_routes({ m_config.user, m_config.password, m_config.busyMs, m_config.clock },
          m_config.fault, m_config.controlToken, m_config.dropSeed)
    , m_log(m_config.log, m_config.password, m_config.controlToken)
{ }

SimServer::~SimServer() { stop(); }

std::uint16_t SimServer::start(const QByteArray& address, std::uint16_t port)
{
    if (m_acceptThread.joinable())
        throw std::runtime_error("the server is already running");
    const std::uint16_t chosen = m_listener.listen(address, port);
    m_acceptThread = std::thread(&SimServer::acceptLoop, this);
    // A restart chosen as the fault to start with happens right away.
    if (const auto ms = m_routes.takeRestart())
        restartFor(*ms);
    return chosen;
}

void SimServer::stop()
{
    m_listener.wake();
    if (m_acceptThread.joinable())
        m_acceptThread.join();
    reap(true);
    m_listener.close();
}

void SimServer::reap(bool all)
{
    for (auto it = m_connections.begin(); it != m_connections.end();) {
        if (all || it->done->load()) {
            it->thread.join();
            it = m_connections.erase(it);
        } else {
            ++it;
        }
    }
}

void SimServer::acceptLoop()
{
    const bool scheduled = m_config.restartEveryMs > 0;
    std::int64_t nextRestart = simSteadyMs() + m_config.restartEveryMs;
    for (;;) {
        const int timeout = scheduled
            ? static_cast<int>(std::max<std::int64_t>(nextRestart - simSteadyMs(), 0))
            : -1;
        if (auto socket = m_listener.accept(timeout)) {
            reap(false);
            if (static_cast<int>(m_connections.size()) >= m_config.maxConnections)
                continue; // the socket closes unanswered
            auto done = std::make_shared<std::atomic<bool>>(false);
            try {
                std::thread t([this, socket = std::move(*socket), done]() mutable {
                    serve(socket);
                    done->store(true);
                });
                m_connections.push_back({ std::move(t), std::move(done) });
            } catch (const std::system_error&) {
                // No thread: the socket went down with the attempt, closed unanswered.
            }
            continue;
        }
        if (m_listener.stopped())
            return;
        std::optional<int> downMs;
        {
            std::lock_guard lock(m_restartMutex);
            downMs = std::exchange(m_restartRequest, std::nullopt);
        }
        if (!downMs && scheduled && simSteadyMs() >= nextRestart)
            downMs = m_config.restartDownMs;
        if (downMs && !restart(*downMs))
            return;
        // The schedule counts from when the instrument is up again.
        if (downMs)
            nextRestart = simSteadyMs() + m_config.restartEveryMs;
    }
}

bool SimServer::restart(int downMs)
{
    m_listener.closeListening();
    m_down = true;
    withInstrument([](SimInstrument& instrument) { instrument.logout(); });
    m_log.write("-", "-", 0, "down for " + QByteArray::number(downMs) + " ms", "restart");
    if (!m_listener.sleep(downMs))
        return false;
    // The port may be held for a moment by a socket of the old listener: try again shortly.
    while (!m_listener.relisten())
        if (!m_listener.sleep(50))
            return false;
    m_listeningAgainAt = std::chrono::steady_clock::now().time_since_epoch().count();
    // Whatever logged in while the listener was down (a connection accepted before) is gone too.
    withInstrument([](SimInstrument& instrument) { instrument.logout(); });
    m_log.write("-", "-", 0, "listening again", "restart");
    m_down = false;
    ++m_restarts;
    return true;
}

void SimServer::restartFor(int ms)
{
    {
        std::lock_guard lock(m_restartMutex);
        m_restartRequest = std::max(ms, 0);
    }
    m_listener.kick();
}

void SimServer::serve(SimSocket& socket)
{
    using Delivery = SimAnswer::Delivery;
    QByteArray head;
    socket.receive(
        simSteadyMs() + kReadTotalMs,
        [&head](QByteArrayView chunk) {
            head += chunk;
            return SimHttp::headEnd(head) < 0 && head.size() <= kMaxHead;
        },
        m_config.idleTimeoutMs);
    const bool complete = SimHttp::headEnd(head) >= 0;
    const bool tooLong = !complete && head.size() > kMaxHead;

    // A client that went silent or away before finishing its request gets no answer.
    if (!complete && !tooLong) {
        socket.close();
        return;
    }
    const SimAnswer answer
        = complete ? m_routes.answer(head, socket.loopback()) : SimRoutes::headTooLong();
    const auto line = SimHttp::parseRequestLine(head);
    const QByteArray target = line ? line->target : QByteArray("-");
    auto log = [&](const QByteArray& outcome) {
        m_log.write(socket.peer(), target, answer.code, outcome, answer.fault);
    };

    switch (answer.delivery) {
    case Delivery::CloseUnanswered:
        socket.close();
        log("closed");
        return;
    case Delivery::ResetMidBody: {
        const qsizetype headerSize = answer.bytes.indexOf("\r\n\r\n") + 4;
        const qsizetype cut = headerSize + (answer.bytes.size() - headerSize) / 2;
        const bool sent = socket.sendAll(QByteArrayView(answer.bytes).first(cut));
        socket.closeWithReset();
        log(sent ? "reset after " + QByteArray::number(cut) : "aborted");
        return;
    }
    case Delivery::Slow:
    case Delivery::StayOpen:
    case Delivery::Normal:
        break;
    }

    QByteArrayView rest(answer.bytes);
    bool sent = true;
    if (answer.delivery == Delivery::Slow) {
        const std::int64_t slowEnd = simSteadyMs() + std::int64_t(answer.seconds) * 1000;
        while (sent && !rest.isEmpty() && simSteadyMs() < slowEnd) {
            sent = socket.sendAll(rest.first(1));
            rest = rest.sliced(1);
            if (!socket.pause(m_config.slowByteMs))
                sent = false;
        }
    }
    sent = sent && socket.sendAll(rest);
    log(sent ? QByteArray::number(answer.bytes.size()) : "aborted");
    if (sent && answer.reading)
        ++m_readingsAnswered;

    if (sent && answer.delivery == Delivery::StayOpen) {
        // Keep the connection open and say nothing until the time is up or the client leaves.
        socket.receive(simSteadyMs() + std::int64_t(answer.seconds) * 1000,
            [](QByteArrayView) { return true; });
    }

    // Half-close, then read what the client still sends until it closes, so that unread
    // bytes do not turn our close into a reset that could cost it the answer.
    socket.shutdownWrite();

    // A screen request is answered first and carried out after, while the client pauses
    // before its busy poll: the picture is drawn here, under the state lock, so a request
    // that comes meanwhile waits for it.
    withInstrument([](SimInstrument& instrument) { instrument.renderPendingScreen(); });
    // A restart asked for by the control target, whose answer has gone out.
    if (const auto ms = m_routes.takeRestart())
        restartFor(*ms);
    if (sent) {
        qsizetype drained = 0;
        socket.receive(simSteadyMs() + kDrainMs, [&drained](QByteArrayView chunk) {
            drained += chunk.size();
            return drained < kDrainMax;
        });
    }
    socket.close();
}

QByteArray SimServer::respond(QByteArrayView head, bool peerIsLoopback)
{
    return m_routes.answer(head, peerIsLoopback).bytes;
}

void SimServer::setFault(SimFault fault)
{
    m_routes.setFault(fault);
    if (const auto ms = m_routes.takeRestart())
        restartFor(*ms);
}

SimFault SimServer::fault() { return m_routes.fault(); }
