/*
 * Turns a request head into a finished response plus instructions for delivering it. answer()
 * parses the request line, takes the lock, lets the control target through ahead of the faults,
 * and then handles the fault in two stages: some act before route() asks the instrument, the
 * others reshape the reply or its delivery afterwards. applyFault() is the one way a fault is
 * chosen, and it carries out one-time faults on the spot. A restart is only noted there; the
 * server collects it with takeRestart(). The mutex is not recursive, so code that already holds it
 * must call applyFault() and not setFault().
 */
#include "sim/SimRoutes.h"

#include "sim/SimFaultPayloads.h"
#include "sim/SimHttp.h"

#include <optional>
#include <utility>

namespace {

const QByteArray kHtml = "text/html";
const QByteArray kText = "text/plain";

// Neither text is HTML-escaped; the callers here pass fixed strings only.
QByteArray page(QByteArrayView title, QByteArrayView text)
{
    return "<html><head><title>" + title.toByteArray() + "</title></head><body>\r\n<h1>"
        + text.toByteArray() + "</h1>\r\n</body></html>\r\n";
}

// Sent with status 200, so a client can tell a refusal from success only by the body.
QByteArray refusalPage()
{
    return "<html><head><title>Ostrel</title></head><body>\r\n<h1>no_authentication</h1>\r\n"
           "<p>Please log in first.</p>\r\n</body></html>\r\n";
}

// Advances the caller's state by one step and returns a mixed copy of it. The arithmetic relies on
// unsigned wrap-around.
std::uint64_t splitMix64(std::uint64_t& state)
{
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

} // namespace

// No lock is needed while no other thread can hold the object. m_dropSeed has to be set before
// applyFault(), which copies it for the drop fault.
SimRoutes::SimRoutes(SimInstrument::Config instrument, SimFault fault, QByteArray controlToken,
    std::uint64_t dropSeed)
    : m_controlToken(std::move(controlToken))
    , m_instrument(std::move(instrument))
    , m_dropSeed(dropSeed)
{
    applyFault(fault);
}

SimAnswer SimRoutes::headTooLong()
{
    SimAnswer out;
    out.code = 400;
    out.bytes = SimHttp::response(400, kHtml, page("400 Bad Request", "Request too long"));
    return out;
}

void SimRoutes::setFault(SimFault fault)
{
    std::lock_guard lock(m_mutex);
    applyFault(fault);
}

SimFault SimRoutes::fault()
{
    std::lock_guard lock(m_mutex);
    return m_fault;
}

// The exchange empties the request, so when several threads ask, just one of them gets a given
// restart.
std::optional<int> SimRoutes::takeRestart()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_restartMs, std::nullopt);
}

void SimRoutes::applyFault(SimFault fault)
{
    // Stored first, because the one-time faults below replace it with none once they are done.
    m_fault = fault;
    if (fault.kind == SimFault::Kind::Busy)
        m_instrument.busyFor(std::int64_t(fault.arg) * 1000);
    // With an argument of 0 the login is lost now and the fault is over. A larger argument stays
    // in m_fault, and answer() counts it down.
    if (fault.kind == SimFault::Kind::LostLogin && fault.arg == 0) {
        m_instrument.logout();
        m_fault = {};
    }
    if (fault.kind == SimFault::Kind::Restart) {
        // A restarted instrument knows no login; the server closes its listener meanwhile.
        m_instrument.logout();
        m_restartMs = fault.arg * 1000;
        m_fault = {};
    }
    // Restarts the sequence from the seed, so choosing drop again repeats the same choices.
    if (fault.kind == SimFault::Kind::Drop)
        m_dropState = m_dropSeed;
}

SimAnswer SimRoutes::answer(QByteArrayView head, bool loopback)
{
    using Delivery = SimAnswer::Delivery;
    SimAnswer out;
    // Returns a copy of out, so delivery, seconds, fault and reading must be set before this is
    // called.
    auto finish = [&out](const Reply& r) {
        out.code = r.code;
        out.bytes = SimHttp::response(r.code, r.type, r.body);
        return out;
    };

    const auto line = SimHttp::parseRequestLine(head);
    if (!line)
        return finish({ 400, kHtml, page("400 Bad Request", "Bad Request") });
    if (line->method != "GET")
        return finish({ 501, kHtml, page("501 Not Implemented", "Only GET is served") });

    std::lock_guard lock(m_mutex);
    // Handled before the fault, so a mode such as close or silent can still be switched off, and
    // control requests use up neither the lost-login count nor a drop choice.
    if (line->path == "/sim/control")
        return finish(control(line->query, loopback));

    // A copy, since lost-login may reset m_fault below while the rest of this request still goes
    // by the fault it met on arrival.
    const SimFault fault = m_fault;
    if (fault.kind == SimFault::Kind::LostLogin) {
        // With lost-login:2 the tests see 2, 1 and 0: two requests still find the login, and the
        // third loses it before it is routed.
        if (m_fault.arg-- <= 0) {
            m_instrument.logout();
            m_fault = {};
        }
    }

    // A dropped request has no effect, as if the connection had gone down before it arrived.
    // splitmix64: the same seed gives the same choices on every platform.
    if (fault.kind == SimFault::Kind::Drop
        && splitMix64(m_dropState) % 100 < std::uint64_t(fault.arg)) {
        // With drop:30 the remainders 0 to 29 end up here; 0 drops nothing and 100 drops
        // everything. The return comes before route(), so a login or key in the request is not
        // carried out.
        out.delivery = Delivery::CloseUnanswered;
        out.fault = fault.text();
        return out;
    }

    Reply reply;
    // The credentials are not looked at, and an earlier login ends as well.
    if (fault.kind == SimFault::Kind::RefuseLogin && line->path == "/cgi-bin/login.cgi") {
        m_instrument.logout();
        reply = { 200, kHtml, refusalPage() };
    } else {
        // The request takes effect even if its answer is then cut, withheld or replaced: under
        // close, a key still reaches the instrument.
        reply = route(line->path, line->query, line->hasQuery);
    }
    // Only a request with a key renews the busy time. If the plain poll did so too, a client
    // waiting for "ready" would keep putting it off.
    if (fault.kind == SimFault::Kind::Busy && line->path == "/cgi-bin/remote.cgi"
        && !line->query.isEmpty() && m_instrument.loggedIn())
        m_instrument.busyFor(std::int64_t(fault.arg) * 1000);

    // The path alone is not enough, since a refusal or an encoding error comes back from the same
    // path as HTML and must not be cut as a picture. The reading flag below tests the type for the
    // same reason.
    const bool picture = line->path == "/screen.jpg" && reply.type == "image/jpeg";
    switch (fault.kind) {
    case SimFault::Kind::None:
    case SimFault::Kind::Drop:
    case SimFault::Kind::Busy:
    case SimFault::Kind::RefuseLogin:
    case SimFault::Kind::LostLogin:
    case SimFault::Kind::Restart:
        // Only an answer no fault touched counts as a reading sent.
        out.reading = line->path == "/data/lia.dat" && reply.type == kText;
        return finish(reply);
    // From here to Slow, the bytes stay complete and only the delivery changes; the server does
    // the cutting, closing or waiting.
    case SimFault::Kind::Reset:
        out.delivery = Delivery::ResetMidBody;
        break;
    case SimFault::Kind::Close:
        out.delivery = Delivery::CloseUnanswered;
        break;
    case SimFault::Kind::Silent:
        out.delivery = Delivery::StayOpen;
        out.seconds = fault.arg;
        break;
    case SimFault::Kind::Slow:
        out.delivery = Delivery::Slow;
        out.seconds = fault.arg;
        break;
    case SimFault::Kind::Large:
        // Replaced before framing, so the response is built around the large body, with the status
        // and type that route() chose.
        reply.body = SimFaultPayloads::largeBody(fault.arg);
        break;
    case SimFault::Kind::Garbage:
        // Skips finish(), so no status line or headers are added. The seed moves on with each such
        // answer.
        out.bytes = SimFaultPayloads::garbage(fault.arg, m_garbageSeed++);
        out.code = 0;
        out.fault = fault.text();
        return out;
    case SimFault::Kind::WrongType:
        reply.type = "application/octet-stream";
        break;
    // Half the picture goes into an otherwise complete response, whereas reset stops the sending
    // itself midway.
    case SimFault::Kind::TruncatedJpeg:
        if (picture)
            reply.body.truncate(reply.body.size() / 2);
        break;
    case SimFault::Kind::CorruptJpeg:
        if (picture)
            reply.body = fault.arg == 0 ? SimFaultPayloads::scrambleScan(reply.body)
                                        : SimFaultPayloads::breakHuffmanTable(reply.body);
        break;
    }
    // Faults that broke out of the switch are named here, before finish() copies out.
    out.fault = fault.text();
    return finish(reply);
}

// Reads the whole query before acting, so a bad parameter anywhere leaves the state as it was. A
// query with just the token changes nothing and reports the current fault.
SimRoutes::Reply SimRoutes::control(const QByteArray& query, bool loopback)
{
    if (!loopback)
        return { 403, kText, "The control target is answered on loopback only.\r\n" };
    std::optional<QByteArray> name;
    std::optional<int> arg;
    std::optional<QByteArray> token;
    std::optional<std::uint64_t> seed;
    bool valid = true;
    // The first token counts and a second one makes the query invalid, as do unknown names and
    // values that cannot be decoded. For fault, arg and seed the last one wins.
    for (const auto& [key, value] : SimHttp::splitQuery(query)) {
        const auto decoded = SimHttp::percentDecode(value);
        valid = valid && decoded.has_value();
        if (key == "token" && decoded && !token) {
            token = *decoded;
        } else if (key == "fault" && decoded) {
            name = *decoded;
        } else if (key == "arg" && decoded) {
            bool ok = false;
            arg = decoded->toInt(&ok);
            valid = valid && ok;
        } else if (key == "seed" && decoded) {
            bool ok = false;
            seed = decoded->toULongLong(&ok);
            valid = valid && ok;
        } else {
            valid = false;
        }
    }
    // Checked before the parameters are judged, so a caller without the token gets this answer
    // whatever else is wrong.
    if (!token || !SimHttp::sameSecret(*token, m_controlToken))
        return { 403, kText, "The control target needs the token that ostrel-sim printed.\r\n" };
    if (valid && name) {
        const auto fault = SimFault::make(*name, arg);
        if (!fault)
            return { 400, kText,
                "Unknown fault or argument. Faults: none, reset, close, silent:N, slow:N, large:N, "
                "garbage:N, wrong-type, truncated-jpeg, corrupt-jpeg:0|1, busy:N, refuse-login, "
                "lost-login:N, restart:N, drop:N\r\n" };
        // Must come before applyFault(), which starts the drop sequence from this seed. The seed
        // also stays for later choices of drop.
        if (seed)
            m_dropSeed = *seed;
        applyFault(*fault);
    } else if (!valid) {
        return { 400, kText, "Use /sim/control?fault=NAME&arg=N&token=T\r\n" };
    }
    // applyFault() has already set the fault back to none for a restart, so the pending time is
    // what shows it: 5000 ms reads as "restarting for 5 s".
    if (m_restartMs)
        return { 200, kText,
            "restarting for " + QByteArray::number(*m_restartMs / 1000) + " s\r\n" };
    return { 200, kText, "fault " + m_fault.text() + "\r\n" };
}

SimRoutes::Reply SimRoutes::login(const QByteArray& query)
{
    std::optional<QByteArray> user;
    std::optional<QByteArray> password;
    bool malformed = false;
    // The first username and the first password count. Other names are ignored, but a badly
    // encoded value under any name spoils the login.
    for (const auto& [name, value] : SimHttp::splitQuery(query)) {
        auto decoded = SimHttp::percentDecode(value);
        malformed = malformed || !decoded;
        if (name == "username" && !user)
            user = decoded.value_or(QByteArray());
        else if (name == "password" && !password)
            password = decoded.value_or(QByteArray());
    }
    // An incomplete or malformed attempt also ends a login that was in force.
    if (malformed || !user || !password) {
        m_instrument.logout();
        return { 200, kHtml, refusalPage() };
    }
    if (!m_instrument.login(*user, *password))
        return { 200, kHtml, refusalPage() };
    return { 200, kHtml, page("Ostrel", "Login OK") };
}

// Login is the one target open to everybody. Without a login every other path gets the refusal
// page, even an unknown one, so 404 is seen only when logged in.
SimRoutes::Reply SimRoutes::route(const QByteArray& path, const QByteArray& query, bool hasQuery)
{
    if (path == "/cgi-bin/login.cgi")
        return login(query);
    if (!m_instrument.loggedIn())
        return { 200, kHtml, refusalPage() };

    if (path == "/cgi-bin/remote.cgi") {
        // A missing query and an empty one ("remote.cgi?") both count as the busy poll.
        if (!hasQuery || query.isEmpty())
            return { 200, kHtml, page("Ostrel", m_instrument.busy() ? "busy" : "ready") };
        // The page says OK whatever the instrument makes of the query.
        m_instrument.remote(query);
        return { 200, kHtml, page("Ostrel", "OK") };
    }
    if (path == "/screen.jpg") {
        QByteArray jpeg = m_instrument.screenJpeg();
        if (jpeg.isEmpty())
            return { 500, kHtml,
                page("500 Internal Server Error", "The display could not be encoded") };
        return { 200, "image/jpeg", std::move(jpeg) };
    }
    if (path == "/cgi-bin/refresh.cgi")
        return { 200, kHtml, m_instrument.channelPage() };
    if (path == "/data/lia.dat")
        return { 200, kText, m_instrument.liaData() };
    if (path == "/data/spectra.dat")
        return { 200, kText, m_instrument.spectraData() };
    // Without oscilloscope data this falls through to the 404 below, as if the file did not exist.
    if (path == "/data/osc.dat") {
        if (const auto osc = m_instrument.oscData())
            return { 200, kText, *osc };
    }
    return { 404, kHtml, SimHttp::notFoundPage(path) };
}
