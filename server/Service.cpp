#include "server/Service.h"

#include "core/LineWriter.h"
#include "core/TimeStamp.h"
#include "server/Front.h"
#include "server/FrontTargets.h"
#include "server/InstrumentOwner.h"
#include "server/InstrumentProtocol.h"
#include "server/Secrets.h"
#include "server/UsersAuthenticator.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/system_error.hpp>

#include <QDateTime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// The audit: one line for every key, value and store command the instrument was sent, with
// its time, the user and the client's address, to the log and, when configured, to a file
// that grows line by line. Used on the loop's thread only.
class Audit
{
public:
    Audit(const QString& path, Service::Log log)
        : m_log(std::move(log))
    {
        if (!path.isEmpty())
            m_file.emplace(path, true);
    }
    void sent(const FrontRequest& request)
    {
        const QString line
            = QStringLiteral("audit: %1 user %2 from %3 sent %4")
                  .arg(QString::fromLatin1(localTimeText(QDateTime::currentMSecsSinceEpoch())),
                      QString::fromStdString(request.user), QString::fromStdString(request.address),
                      QString::fromStdString(request.target));
        if (m_log)
            m_log(line);
        if (!m_file)
            return;
        if (const std::optional<QString> failed = m_file->write((line + u'\n').toUtf8())) {
            if (m_log && !m_failing)
                m_log(QStringLiteral("the audit file %1 cannot be written: %2")
                          .arg(m_file->path(), *failed));
            m_failing = true;
        } else {
            m_failing = false;
        }
    }

private:
    Service::Log m_log;
    std::optional<LineWriter> m_file;
    bool m_failing = false;
};

// The front's requests for one instrument, answered by its protocol on the loop's thread.
class ProtocolDispatch : public FrontDispatch
{
public:
    ProtocolDispatch(InstrumentProtocol& protocol, Audit& audit)
        : m_protocol(protocol)
        , m_audit(audit)
    { }
    void dispatch(const FrontRequest& request, Respond respond) override
    {
        // What changes the instrument is audited once it was done; the screen request alone
        // ("S", every viewer's refresh) is no one's key.
        const bool audited = classifyTarget(request.target) == TargetKind::Remote;
        m_protocol.handle(
            QByteArrayView(request.target.data(), qsizetype(request.target.size())), request.role,
            [this, audited, request, respond = std::move(respond)](SharedBytes whole) {
                if (audited && whole && whole->starts_with("HTTP/1.0 200 "))
                    m_audit.sent(request);
                respond(std::move(whole));
            },
            request.address);
    }

private:
    InstrumentProtocol& m_protocol;
    Audit& m_audit;
};

FrontLimits frontLimits(const ServerLimits& limits)
{
    FrontLimits front;
    front.connections = static_cast<std::size_t>(limits.maxClients);
    front.connectionsPerAddress = static_cast<std::size_t>(limits.maxClientsPerAddress);
    front.requestsPerSecond = limits.maxRequestsPerSecond;
    // A client's burst: two seconds' worth, as a refresh after a pause asks for several.
    front.burst = 2.0 * limits.maxRequestsPerSecond;
    front.headerBytes = static_cast<std::size_t>(limits.maxHeaderBytes);
    front.readDeadline = limits.idleTimeout;
    front.loginIdle = limits.loginExpiry;
    return front;
}

} // namespace

struct Service::State
{
    // One instrument as served: its parts in the order they are made, freed in reverse.
    struct Served
    {
        std::unique_ptr<SecretSource> passwords;
        std::unique_ptr<InstrumentOwner> owner;
        std::unique_ptr<InstrumentProtocol> protocol;
        std::unique_ptr<ProtocolDispatch> dispatch;
        std::unique_ptr<Front> front;
    };

    State(Users users, Log log)
        : authenticator(std::move(users))
        , log(std::move(log))
    { }

    boost::asio::io_context io;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work {
        io.get_executor()
    };
    UsersAuthenticator authenticator;
    Log log;
    std::unique_ptr<Audit> audit;
    std::vector<Served> served;
    std::thread loop;
    std::once_flag stopped;
};

Service::Service(const ServerConfig& config, Users users, Log log)
    : m_state(std::make_unique<State>(std::move(users), std::move(log)))
{
    State& state = *m_state;
    const Post post
        = [&io = state.io](std::function<void()> work) { boost::asio::post(io, std::move(work)); };
    const Front::LogLine frontLog = [&state](const std::string& line) {
        if (state.log)
            state.log(QString::fromStdString(line));
    };
    state.audit = std::make_unique<Audit>(config.auditFile, state.log);
    OwnerSettings settings;
    settings.maxAge = config.limits.maxAge;
    settings.log = state.log;
    for (const InstrumentConfig& instrument : config.instruments) {
        std::vector<FrontListen> listen;
        for (const QString& address : config.listen)
            listen.push_back(
                { address.toStdString(), static_cast<unsigned short>(instrument.servePort) });
        State::Served served;
        served.passwords = std::make_unique<SecretSource>(instrument);
        served.owner = std::make_unique<InstrumentOwner>(
            Target { instrument.address, static_cast<quint16>(instrument.port), instrument.user },
            *served.passwords, post, settings);
        served.protocol = std::make_unique<InstrumentProtocol>(*served.owner);
        served.dispatch = std::make_unique<ProtocolDispatch>(*served.protocol, *state.audit);
        try {
            served.front = std::make_unique<Front>(state.io, listen, frontLimits(config.limits),
                *served.dispatch, state.authenticator, frontLog);
        } catch (const boost::system::system_error& error) {
            stop();
            throw std::runtime_error(QStringLiteral("instrument %1: cannot listen on port %2: %3")
                                         .arg(instrument.name)
                                         .arg(instrument.servePort)
                                         .arg(QString::fromStdString(error.what()))
                                         .toStdString());
        }
        state.served.push_back(std::move(served));
    }
    state.loop = std::thread([&io = state.io] { io.run(); });
}

Service::~Service() { stop(); }

void Service::replaceUsers(Users users) { m_state->authenticator.replace(std::move(users)); }

void Service::stop()
{
    State& state = *m_state;
    std::call_once(state.stopped, [&state] {
        for (State::Served& served : state.served)
            served.front->stop();
        // The owners answer what waits as stopped; their posts still run on the loop.
        for (State::Served& served : state.served)
            served.owner->stop();
        state.work.reset();
        if (state.loop.joinable())
            state.loop.join();
        // Whatever was posted after the loop ended is dropped with it.
        state.io.stop();
        for (auto served = state.served.rbegin(); served != state.served.rend(); ++served) {
            served->front.reset();
            served->dispatch.reset();
            served->protocol.reset();
            served->owner.reset();
            served->passwords.reset();
        }
    });
}
