/*
 * Serves the configured instruments, and optionally a web port, from one io_context run by one
 * thread. A request for an instrument goes from its Front through ProtocolDispatch to its
 * InstrumentProtocol, which works on the InstrumentOwner; the answer comes back through
 * ProtocolDispatch, which audits and records what was sent. The web port's pages use the same
 * owners and dispatches. The constructor builds everything before it starts the thread, and stop()
 * ends the thread before it frees the parts, because they hold plain pointers and references to
 * one another.
 */
#include "server/Service.h"

#include "core/LineWriter.h"
#include "core/TimeStamp.h"
#include "server/ExclusiveControl.h"
#include "server/Front.h"
#include "server/FrontTargets.h"
#include "server/InstrumentOwner.h"
#include "server/InstrumentProtocol.h"
#include "server/InstrumentRecording.h"
#include "server/MetricsPage.h"
#include "server/RecordingFeed.h"
#include "server/Secrets.h"
#include "server/UsersAuthenticator.h"
#include "server/WebApi.h"
#include "server/WebFront.h"
#include "server/WebTls.h"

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
    void sent(const FrontRequest& request) { write(request, "sent " + request.target); }
    // The words of a sent line without its time, as a recording shows them.
    static QString sentText(const FrontRequest& request)
    {
        return QStringLiteral("user %1 from %2 sent %3")
            .arg(QString::fromStdString(request.user), QString::fromStdString(request.address),
                QString::fromStdString(request.target));
    }
    // A key or value that went nowhere, and why (a view user's, a forged one).
    void refused(const FrontRequest& request, const std::string& why)
    {
        write(request, "refused " + printableTarget(request.target) + ": " + why);
    }

private:
    // The log gets the line first, so it is there even when the file cannot be written.
    void write(const FrontRequest& request, const std::string& what)
    {
        const QString line
            = QStringLiteral("audit: %1 user %2 from %3 %4")
                  .arg(QString::fromLatin1(localTimeText(QDateTime::currentMSecsSinceEpoch())),
                      QString::fromStdString(request.user), QString::fromStdString(request.address),
                      QString::fromStdString(what));
        if (m_log)
            m_log(line);
        if (!m_file)
            return;
        if (const std::optional<QString> failed = m_file->write((line + u'\n').toUtf8())) {
            // Reports the first failure of a row only: a full disk gives one message, not one for
            // each audit line. The next write that succeeds arms it again.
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
    ProtocolDispatch(InstrumentProtocol& protocol, Audit& audit, InstrumentRecording* recording)
        : m_protocol(protocol)
        , m_audit(audit)
        , m_recording(recording)
    { }
    void dispatch(const FrontRequest& request, Respond respond) override
    {
        // What changes the instrument is audited once it was done; the screen request alone
        // ("S", every viewer's refresh) is no one's key.
        const bool audited = classifyTarget(request.target) == TargetKind::Remote;
        // The answer may come after dispatch() has returned, so the callback holds its own copy of
        // the request. It also holds `this`, which is why stop() frees the dispatch only after the
        // loop's thread has ended.
        m_protocol.handle(QByteArrayView(request.target.data(), qsizetype(request.target.size())),
            request.role,
            [this, audited, request, respond = std::move(respond)](SharedBytes whole) {
                // A null answer or another status than 200 means the command is not noted as sent,
                // but is still passed on. The blank after 200 makes the status match whole. This
                // comes before respond, which takes `whole` away.
                if (audited && whole && whole->starts_with("HTTP/1.0 200 ")) {
                    m_audit.sent(request);
                    if (m_recording)
                        m_recording->key(Audit::sentText(request));
                }
                respond(std::move(whole));
            },
            { request.user, request.address });
    }

private:
    InstrumentProtocol& m_protocol;
    Audit& m_audit;
    // Null for an instrument without a record-dir.
    InstrumentRecording* m_recording;
};

// A channel page's readouts as a recording shows them, one "name value" a line.
QByteArray channelsText(const std::array<ChannelReading, 4>& channels)
{
    QByteArray text;
    for (const ChannelReading& channel : channels) {
        if (!text.isEmpty())
            text += '\n';
        text += channel.name + ' ' + channel.value;
    }
    return text;
}

// Used for the instruments' fronts and the web port alike, at the start and in replaceLimits.
// maxAge and controlIdle have no place here; they go to the owners, the web page and the exclusive
// control. The configuration's lower bounds of 1 and 1024 keep the casts to an unsigned type from
// wrapping.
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

// Members are destroyed from the last to the first, so io, the authenticator and the audit outlive
// the parts that refer to them. The thread must have been joined by then, as destroying a joinable
// std::thread ends the process; stop() sees to that.
struct Service::State
{
    // One instrument as served: its parts in the order they are made, freed in reverse.
    struct Served
    {
        std::unique_ptr<SecretSource> passwords;
        std::unique_ptr<InstrumentRecording> recording; // with a record-dir only
        std::unique_ptr<InstrumentOwner> owner;
        std::unique_ptr<RecordingFeed> feed; // with the recording
        std::unique_ptr<ExclusiveControl> exclusive; // with exclusive control only
        std::unique_ptr<InstrumentProtocol> protocol;
        std::unique_ptr<ProtocolDispatch> dispatch;
        std::unique_ptr<Front> front;
    };

    State(Users users, Log log)
        : authenticator(std::move(users))
        , log(std::move(log))
    { }

    boost::asio::io_context io;
    // Keeps io.run() from returning while nothing is waiting. stop() lets go of it.
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work {
        io.get_executor()
    };
    UsersAuthenticator authenticator;
    Log log;
    std::unique_ptr<Audit> audit;
    std::vector<Served> served;
    std::unique_ptr<MetricsPage> metrics;
    std::unique_ptr<WebApi> page;
    std::unique_ptr<WebFront> web; // none without a web port
    QString tlsCertificate; // empty without TLS
    QString tlsKey;
    std::thread loop;
    std::once_flag stopped;
};

// Builds all parts on the caller's thread. What they post meanwhile waits in io until the thread
// starts at the end. It throws std::runtime_error when a port cannot be listened on or the
// certificate cannot be loaded.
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
        // A copy for this instrument: `fetched` below is tied to its recording, and in the shared
        // settings it would carry over to the next instrument.
        OwnerSettings ownerSettings = settings;
        if (!instrument.recordDir.isEmpty()) {
            served.recording = std::make_unique<InstrumentRecording>(
                InstrumentRecording::Settings { instrument.recordDir, instrument.name,
                    instrument.address, QStringLiteral("ostreld " OSTREL_VERSION), state.log });
            // The owner calls this with what it fetched, so a recording gets the data without
            // requests of its own here. The plain pointer holds because the owner is freed before
            // the recording.
            ownerSettings.fetched = [recording = served.recording.get()](
                                        OwnerCounters::Call call, const OwnerAnswer& answer) {
                if (call == OwnerCounters::Call::Picture)
                    recording->picture(answer.bytes);
                else if (call == OwnerCounters::Call::Channels)
                    recording->reading(channelsText(answer.channels));
                else if (call == OwnerCounters::Call::Reading)
                    recording->reading(answer.bytes);
            };
        }
        served.owner = std::make_unique<InstrumentOwner>(
            Target { instrument.address, static_cast<quint16>(instrument.port), instrument.user },
            *served.passwords, post, ownerSettings);
        if (served.recording) {
            served.feed
                = std::make_unique<RecordingFeed>(state.io, *served.owner, *served.recording);
            // Told at start and kept in the status, but no reason to serve nothing: the
            // folder may be mounted or made writable later, and a recording started then.
            if (const std::optional<QString> why
                = InstrumentRecording::whyUnwritable(instrument.recordDir)) {
                const QString text
                    = QStringLiteral("instrument %1: record-dir %2").arg(instrument.name, *why);
                served.recording->setFailure(text);
                if (state.log)
                    state.log(text);
            } else if (instrument.record) {
                QString failed;
                served.feed->start(QStringLiteral("the configuration"), &failed);
            }
        }
        // Stays null otherwise; the protocol, the metrics and the web page are then given a null
        // pointer.
        if (instrument.exclusiveControl)
            served.exclusive = std::make_unique<ExclusiveControl>(config.limits.controlIdle);
        served.protocol = std::make_unique<InstrumentProtocol>(
            *served.owner, served.exclusive.get(), state.log);
        served.dispatch = std::make_unique<ProtocolDispatch>(
            *served.protocol, *state.audit, served.recording.get());
        try {
            served.front = std::make_unique<Front>(state.io, listen, frontLimits(config.limits),
                *served.dispatch, state.authenticator, frontLog);
        } catch (const boost::system::system_error& error) {
            // A constructor that throws gets no destructor call, so the parts already in
            // state.served are stopped by hand. The thread has not been started yet, and stop()
            // skips the join. The instrument being built is not in the list and is freed as the
            // exception leaves.
            stop();
            throw std::runtime_error(QStringLiteral("instrument %1: cannot listen on port %2: %3")
                                         .arg(instrument.name)
                                         .arg(instrument.servePort)
                                         .arg(QString::fromStdString(error.what()))
                                         .toStdString());
        }
        // Moves the unique_ptrs, not what they point to, so the references the parts hold to each
        // other stay valid, also when the vector grows.
        state.served.push_back(std::move(served));
    }
    if (config.webPort) {
        std::shared_ptr<boost::asio::ssl::context> tls;
        if (!config.tlsCertificate.isEmpty()) {
            // Loaded before the port is opened, so a bad certificate ends the start with nothing
            // listening on the web port. Without a certificate `tls` stays null and WebFront is
            // given that.
            WebTls loaded = loadWebTls(config.tlsCertificate, config.tlsKey);
            if (!loaded.context) {
                stop();
                throw std::runtime_error(
                    QStringLiteral("web port: %1").arg(loaded.refusal).toStdString());
            }
            tls = std::move(loaded.context);
            // Remembered only after a successful load: reloadTls takes a non-empty path to mean
            // that the web port speaks TLS.
            state.tlsCertificate = config.tlsCertificate;
            state.tlsKey = config.tlsKey;
        }
        std::vector<FrontListen> listen;
        for (const QString& address : config.listen)
            listen.push_back(
                { address.toStdString(), static_cast<unsigned short>(*config.webPort) });
        try {
            state.web = std::make_unique<WebFront>(state.io, listen, frontLimits(config.limits),
                state.authenticator, frontLog, std::move(tls));
        } catch (const boost::system::system_error& error) {
            stop();
            throw std::runtime_error(QStringLiteral("cannot listen on the web port %1: %2")
                                         .arg(*config.webPort)
                                         .arg(QString::fromStdString(error.what()))
                                         .toStdString());
        }
        std::vector<MetricsPage::Source> sources;
        // One index serves both lists, because the loop above added exactly one entry for each
        // configured instrument, in the same order, or threw.
        for (std::size_t i = 0; i < state.served.size(); ++i) {
            const Front* front = state.served[i].front.get();
            const InstrumentProtocol* protocol = state.served[i].protocol.get();
            sources.push_back(
                { config.instruments[i].name.toStdString(), state.served[i].owner.get(),
                    [front, protocol] {
                        // A copy of the front's counters with one slot replaced: refusals because
                        // someone else holds control are counted by the protocol, not taken from
                        // the front.
                        FrontCounters counters = front->counters();
                        counters.controlsRefused[static_cast<std::size_t>(
                            FrontCounters::Refusal::ExclusiveControl)]
                            = protocol->heldRefusals();
                        return counters;
                    },
                    state.served[i].exclusive.get(), state.served[i].recording.get() });
        }
        const WebFront* web = state.web.get();
        // Made after the web front, whose counters it reads, and freed after it, since the web
        // front is given a reference to this page.
        state.metrics = std::make_unique<MetricsPage>(
            state.io, std::move(sources), [web] { return web->counters(); });
        state.web->add("/metrics", *state.metrics, config.metricsLogin);
        std::vector<WebApi::Instrument> instruments;
        // The page gets the same dispatch and exclusive control as the instrument's own port, so a
        // key it sends through that dispatch is audited and recorded in the same way. The plain
        // pointers hold because stop() frees the page before them.
        for (std::size_t i = 0; i < state.served.size(); ++i)
            instruments.push_back(
                { config.instruments[i].name.toStdString(), state.served[i].owner.get(),
                    state.served[i].dispatch.get(), state.served[i].exclusive.get(),
                    [audit = state.audit.get()](const FrontRequest& request,
                        const std::string& why) { audit->refused(request, why); },
                    state.served[i].feed.get() });
        WebApi::Settings pageSettings;
        pageSettings.loginIdle = config.limits.loginExpiry;
        pageSettings.maxAge = config.limits.maxAge;
        state.page = std::make_unique<WebApi>(
            state.io, std::move(instruments), state.authenticator, pageSettings, frontLog);
        state.page->addTo(*state.web);
    }
    // Last, so that no handler meets a half-built part and no throw above leaves a running thread
    // behind. An exception that escapes a handler would end the process, as nothing catches it
    // here.
    state.loop = std::thread([&io = state.io] { io.run(); });
}

// Does nothing more when stop() was called before.
Service::~Service() { stop(); }

// A login is kept where sameUser holds between the old and the new table for its name. To be
// called before stop(), which leaves the fronts used here null.
void Service::replaceUsers(Users users)
{
    // Taken before replace(), which puts the new table in its place. The shared pointers keep both
    // tables alive for as long as the callbacks hold them.
    const std::shared_ptr<const Users> before = m_state->authenticator.current();
    m_state->authenticator.replace(std::move(users));
    const std::shared_ptr<const Users> after = m_state->authenticator.current();
    for (State::Served& served : m_state->served)
        served.front->keepLogins([before, after](const std::string& user) {
            return after->sameUser(*before, QString::fromStdString(user));
        });
    // A credential remembered by the web port may be one the new users no longer have.
    if (m_state->web)
        m_state->web->forgetLogins();
    if (m_state->page)
        m_state->page->keepSessions([before, after](const std::string& user) {
            return after->sameUser(*before, QString::fromStdString(user));
        });
}

// Passes new limits to the running parts; ports, addresses and instruments stay as the constructor
// set them. maxAge goes to both the owners and the web page, so a change must reach the two of
// them. Like replaceUsers, to be called before stop().
void Service::replaceLimits(const ServerLimits& limits)
{
    for (State::Served& served : m_state->served) {
        served.front->setLimits(frontLimits(limits));
        served.owner->setMaxAge(limits.maxAge);
        if (served.exclusive)
            served.exclusive->setIdle(limits.controlIdle);
    }
    if (m_state->web)
        m_state->web->setLimits(frontLimits(limits));
    if (m_state->page)
        m_state->page->setTimes(limits.loginExpiry, limits.maxAge);
}

// Reads the certificate and key again from the paths given at the start and returns a line to
// report. It is empty when there is no TLS to reload. The new context is loaded in full before it
// replaces the old one, so a failure leaves the web port as it was.
QString Service::reloadTls()
{
    if (!m_state->web || m_state->tlsCertificate.isEmpty())
        return {};
    WebTls loaded = loadWebTls(m_state->tlsCertificate, m_state->tlsKey);
    if (!loaded.context)
        return QStringLiteral("web port's certificate not reloaded: %1; keeping the one loaded "
                              "before")
            .arg(loaded.refusal);
    m_state->web->replaceTls(std::move(loaded.context));
    return QStringLiteral("reloaded the web port's certificate %1 (valid until %2)")
        .arg(m_state->tlsCertificate, loaded.validUntil);
}

// Must not be called from the loop's own thread, which cannot join itself. With call_once a second
// caller waits until the first is done and then returns.
void Service::stop()
{
    State& state = *m_state;
    std::call_once(state.stopped, [&state] {
        // The sources of new requests go first, then the recordings' feeds, then the owners that
        // both draw on. An entry in the list has a front and an owner, but a feed only with a
        // record-dir.
        for (State::Served& served : state.served)
            served.front->stop();
        if (state.web)
            state.web->stop();
        if (state.page)
            state.page->stop();
        for (State::Served& served : state.served)
            if (served.feed)
                served.feed->end();
        // The owners answer what waits as stopped; their posts still run on the loop.
        for (State::Served& served : state.served)
            served.owner->stop();
        // Before the join: without the guard io.run() returns once the pending work is done, with
        // it the join would wait forever.
        state.work.reset();
        if (state.loop.joinable())
            state.loop.join();
        // Whatever was posted after the loop ended is dropped with it.
        state.io.stop();
        // From here on no handler runs, so the parts can be freed. The web front goes first, as
        // the two pages were added to it by reference, and the pages go before the instruments
        // they point to.
        state.web.reset();
        state.page.reset();
        state.metrics.reset();
        // The reverse of how they were made, as the later parts refer to the earlier: the front to
        // the dispatch, the dispatch to the protocol, the protocol to the exclusive control and
        // the owner, the feed to the owner and the recording, the owner to the passwords. A new
        // part needs its place here as well as in Served.
        for (auto served = state.served.rbegin(); served != state.served.rend(); ++served) {
            served->front.reset();
            served->dispatch.reset();
            served->protocol.reset();
            served->exclusive.reset();
            served->feed.reset();
            served->owner.reset();
            // After the owner, which feeds it; waits for its file to be on the disk.
            served->recording.reset();
            served->passwords.reset();
        }
    });
}
