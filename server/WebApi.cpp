/*
 * Serves the web page's files, its logins, and the JSON, picture and event-stream calls for each
 * instrument. A request passes serve(), which checks the session, then api(), which hands it to
 * picture(), events(), key() or record(). The state has no locks and belongs to the event loop's
 * thread: the login worker's answers and the calls that change settings or stop the service are
 * posted onto that loop. Pictures are fetched when a request waits for one; channels and readings
 * are fetched on a tick that runs while a stream is open. Callbacks hold the state weakly and name
 * an instrument by its index, so a late answer finds either a live state or nothing.
 */
#include "server/WebApi.h"

#include "commands/AnswerCheck.h"
#include "commands/KeyCodes.h"
#include "commands/LogTable.h"
#include "commands/Units.h"
#include "core/TimeStamp.h"
#include "link/Targets.h"
#include "server/LoginWorker.h"
#include "server/Users.h"
#include "server/WebParse.h"
#include "server/WebSessions.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <map>
#include <unistd.h>

namespace asio = boost::asio;
using Steady = std::chrono::steady_clock;
using Wall = std::chrono::system_clock;

namespace {

constexpr std::string_view CookieName = "ostreld_session";
// From this many entries on, the per-address tables are swept of entries that no longer matter
// before the next address is looked at.
constexpr std::size_t MostAddressesKept = 4096;
constexpr std::size_t MostWatchersKept = 4096;
// A session counts as watching for this long after its last picture request or its last tick with
// an open stream.
constexpr auto WatcherWithin = std::chrono::seconds(5);
constexpr std::size_t MostStreamsPerSession = 8;
constexpr auto LimitLogEvery = std::chrono::minutes(1);
// While the instrument is down, a picture request asks the owner again this often, so it
// gets the first picture after the instrument is back.
constexpr auto DownRetry = std::chrono::milliseconds(500);

// Scripts and styles have to be files from this server, so inline ones do not run. Images may also
// be blob: or data: URLs, which a script can make from bytes it has fetched.
const char* const ContentSecurityPolicy
    = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
      "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'";

std::string isoTime(Wall::time_point at)
{
    return localTimeText(
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count())
        .toStdString();
}

// A steady time as the date it was, by the clocks' difference now.
Wall::time_point dateOf(Steady::time_point at)
{
    // A steady time three seconds back gives the wall clock's now less three seconds. When the
    // wall clock is set in between, the same steady time therefore gives a different date.
    return Wall::now() - std::chrono::duration_cast<Wall::duration>(Steady::now() - at);
}

qint64 ageMs(Steady::time_point since)
{
    // A time later than now gives 0 rather than a negative age.
    return std::max<qint64>(
        0, std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - since).count());
}

// Compact matters beyond size: it puts no line breaks in the text, and the events below rely on
// the document fitting one "data:" line.
std::string json(const QJsonDocument& document)
{
    return document.toJson(QJsonDocument::Compact).toStdString();
}

// Every answer of the page's carries these: none of them is framed, sniffed or sends its
// address on.
void secure(WebAnswer& answer)
{
    answer.headers.emplace_back("Content-Security-Policy", ContentSecurityPolicy);
    answer.headers.emplace_back("X-Content-Type-Options", "nosniff");
    answer.headers.emplace_back("Referrer-Policy", "no-referrer");
}

WebAnswer jsonAnswer(int status, const QJsonDocument& document)
{
    WebAnswer answer { status, "application/json", json(document) };
    secure(answer);
    return answer;
}

WebAnswer jsonError(int status, const QString& text, const QJsonValue& downSince = {})
{
    QJsonObject object { { "error", text } };
    if (!downSince.isUndefined())
        object.insert("down_since", downSince);
    return jsonAnswer(status, QJsonDocument(object));
}

// 303 makes the browser fetch the new address with GET even after a POST, so reloading the page
// that follows a login does not send the password again.
WebAnswer seeOther(const std::string& where)
{
    WebAnswer answer { 303, "text/plain; charset=utf-8", "See " + where + "\n" };
    answer.headers.emplace_back("Location", where);
    secure(answer);
    return answer;
}

// The ending is compared with case. An unknown one is served as plain bytes, which, together with
// nosniff, a browser does not run as a script.
std::string contentTypeOf(const QString& name)
{
    static const std::pair<const char*, const char*> types[] = {
        { ".html", "text/html; charset=utf-8" },
        { ".js", "text/javascript; charset=utf-8" },
        { ".mjs", "text/javascript; charset=utf-8" },
        { ".css", "text/css; charset=utf-8" },
        { ".json", "application/json" },
        { ".map", "application/json" },
        { ".svg", "image/svg+xml" },
        { ".png", "image/png" },
        { ".ico", "image/x-icon" },
        { ".woff2", "font/woff2" },
        { ".txt", "text/plain; charset=utf-8" },
    };
    for (const auto& [ending, type] : types)
        if (name.endsWith(QLatin1String(ending)))
            return type;
    return "application/octet-stream";
}

// The tokens are as of `last`; no timer refills them, takeLoginToken() works out the refill when
// the address comes again.
struct Bucket
{
    double tokens = 0;
    Steady::time_point last;
};

// A picture request kept open. Either its timer or the next picture answers it, whichever takes it
// out of `waiting` first.
struct PictureWaiter
{
    WebRespond respond;
    std::shared_ptr<asio::steady_timer> timer;
};

} // namespace

struct WebApi::State : std::enable_shared_from_this<WebApi::State>
{
    // The vector of these is filled in the constructor and keeps its size, which is why callbacks
    // may carry an index and find() may hand out a pointer.
    struct Served
    {
        Instrument instrument;
        SharedAnswer picture; // the latest
        // 0 until the first picture, which gets number 1. The count starts again with each run of
        // the server.
        std::uint64_t pictureSeq = 0;
        std::map<std::uint64_t, PictureWaiter> waiting;
        // One picture request to the owner is under way at a time, however many clients wait. The
        // two flags for channels and reading do the same for theirs.
        bool asking = false;
        std::unique_ptr<asio::steady_timer> retry;
        std::vector<std::shared_ptr<WebStream>> streams;
        // A multimap, because one session may have several streams open, one for each browser tab
        // for instance.
        std::multimap<std::uint64_t, std::shared_ptr<WebStream>> streamOf; // by session serial
        std::map<std::uint64_t, Steady::time_point> watchers; // by session serial
        SharedAnswer channels;
        SharedAnswer reading;
        // Kept as finished event text, so a new stream can be given the last values without making
        // them again.
        std::string channelsEvent; // the last events made of them
        std::string readingEvent;
        bool askingChannels = false;
        bool askingReading = false;
    };

    // An empty log function is replaced by one writing to standard error, so event() can call it
    // without a test.
    State(asio::io_context& io, std::vector<Instrument> instruments, Authenticator& authenticator,
        Settings settings, Front::LogLine log)
        : io(io)
        , settings(settings)
        , log(log ? std::move(log) : Front::LogLine(Front::logToStandardError))
        , worker(authenticator, 1, 8)
        , sessions(settings.loginIdle)
        , tick(io)
    {
        for (Instrument& instrument : instruments) {
            Served served;
            served.instrument = std::move(instrument);
            served.retry = std::make_unique<asio::steady_timer>(io);
            this->served.push_back(std::move(served));
        }
        // The files built into the program as Qt resources are read once into memory. A request's
        // name is later looked up in this map alone, so no path in a request opens a file.
        QDirIterator it(QStringLiteral(":/web"), QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            // ":/web/" is 6 characters, so ":/web/login.html" is stored as "login.html", the name
            // file() is asked for.
            if (file.open(QIODevice::ReadOnly))
                files[path.mid(6).toStdString()]
                    = { contentTypeOf(path), file.readAll().toStdString() };
        }
    }

    void event(const std::string& what) { log(Front::now() + ' ' + what); }
    void onceAMinute(std::map<std::string, Steady::time_point>& logged, const std::string& address,
        const std::string& what);
    bool takeLoginToken(const std::string& address);
    Served* find(std::string_view name);

    void serve(const WebRequest& request, WebRespond respond);
    void file(const std::string& name, bool html, const WebRespond& respond);
    void logIn(const WebRequest& request, WebRespond respond);
    void api(const WebRequest& request, const WebSessions::Session& session, WebRespond respond);
    void picture(Served& served, const WebRequest& request, const WebSessions::Session& session,
        WebRespond respond);
    void askPicture(Served& served);
    void pictureCame(Served& served, const SharedAnswer& answer);
    void events(Served& served, const WebSessions::Session& session, WebRespond respond);
    void key(Served& served, const WebRequest& request, const WebSessions::Session& session,
        WebRespond respond);
    void record(Served& served, const WebRequest& request, const WebSessions::Session& session,
        WebRespond respond);
    void startTicks();
    void ticked();
    void fetch(Served& served);
    std::string statusEvent(Served& served);
    void watched(Served& served, std::uint64_t serial);

    asio::io_context& io;
    Settings settings; // the loop's only
    const Front::LogLine log;
    LoginWorker worker;
    std::map<std::string, std::pair<std::string, std::string>> files; // name: type, bytes
    // Everything below is the loop's only.
    WebSessions sessions;
    std::vector<Served> served;
    std::map<std::string, Bucket> loginBuckets;
    std::map<std::string, Steady::time_point> limitsLogged;
    std::map<std::string, Steady::time_point> refusalsLogged;
    asio::steady_timer tick;
    bool ticking = false;
    Steady::time_point lastStatus {};
    Steady::time_point lastPing = Steady::now();
    // Raised before each use and shared by all instruments, so an id is not used twice and a map
    // of waiters runs in order of arrival.
    std::uint64_t nextWaiter = 0;
    bool stopped = false;
};

// The time kept is that of the last line written, not of the last event, so a steady stream of
// events still gives a line a minute: of events at 0, 30 and 61 seconds, the first and the third
// are logged.
void WebApi::State::onceAMinute(std::map<std::string, Steady::time_point>& logged,
    const std::string& address, const std::string& what)
{
    const Steady::time_point at = Steady::now();
    // Entries a minute old no longer hold a line back, so dropping them changes nothing.
    if (logged.size() >= MostAddressesKept)
        std::erase_if(
            logged, [&](const auto& entry) { return at - entry.second >= LimitLogEvery; });
    const auto it = logged.find(address);
    if (it != logged.end() && at - it->second < LimitLogEvery)
        return;
    if (it == logged.end() && logged.size() >= MostAddressesKept)
        return; // a flood from many addresses: the log stays bounded
    logged[address] = at;
    event(what);
}

// A token bucket for each address: a login costs one token, and one comes back every loginEvery up
// to loginBurst. With a burst of 5 and an interval of 12 s, say, five tries pass at once and then
// one every 12 s. The minimum of 1 ms keeps a zero interval from dividing by zero.
bool WebApi::State::takeLoginToken(const std::string& address)
{
    const Steady::time_point at = Steady::now();
    const double perSecond = 1000.0 / double(std::max<qint64>(1, settings.loginEvery.count()));
    const auto refilled = [&](const Bucket& bucket) {
        const double seconds = std::chrono::duration<double>(at - bucket.last).count();
        return std::min(settings.loginBurst, bucket.tokens + seconds * perSecond);
    };
    // Full buckets alone are dropped: an address that comes back without one starts full anyway.
    // Dropping a partly used bucket would hand its address a fresh burst.
    if (loginBuckets.size() >= MostAddressesKept)
        std::erase_if(loginBuckets,
            [&](const auto& entry) { return refilled(entry.second) >= settings.loginBurst; });
    auto [it, added] = loginBuckets.try_emplace(address, Bucket { settings.loginBurst, at });
    Bucket& bucket = it->second;
    bucket.tokens = added ? settings.loginBurst : refilled(bucket);
    // Set for a refused try as well, together with the refilled tokens, so fractions are kept: an
    // address at 0.4 gets through after another 0.6 has come in.
    bucket.last = at;
    if (bucket.tokens < 1.0)
        return false;
    bucket.tokens -= 1.0;
    return true;
}

WebApi::State::Served* WebApi::State::find(std::string_view name)
{
    for (Served& one : served)
        if (one.instrument.name == name)
            return &one;
    return nullptr;
}

void WebApi::State::file(const std::string& name, bool html, const WebRespond& respond)
{
    const auto it = files.find(name);
    if (it == files.end()) {
        respond(jsonError(404, QStringLiteral("no such file")));
        return;
    }
    WebAnswer answer { 200, it->second.first, it->second.second };
    secure(answer);
    // The pages themselves are asked for anew, so a new program's page comes with its files.
    answer.cacheControl = html ? "no-cache" : "max-age=3600";
    respond(std::move(answer));
}

// The order is the access rule: the login form and the static files come before the session check,
// everything else after it. An unknown path is a 404 even without a session.
void WebApi::State::serve(const WebRequest& request, WebRespond respond)
{
    if (stopped) {
        respond(jsonError(503, QStringLiteral("the server is stopping")));
        return;
    }
    const std::string& path = request.path;
    const bool post = request.method == "POST";
    if (path == "/login") {
        if (post)
            logIn(request, std::move(respond));
        else
            file("login.html", true, respond);
        return;
    }
    // "/static/" is 8 characters, so "/static/app.js" asks file() for "app.js".
    if (path.starts_with("/static/")) {
        // The page's scripts and styles are the same for everyone: the login page needs
        // them before there is a session.
        if (post)
            respond(jsonError(405, QStringLiteral("only GET is served here")));
        else
            file(path.substr(8), false, respond);
        return;
    }
    const bool isApi = path.starts_with("/api/");
    const bool isPage = path == "/" || path == "/logout" || instrumentPage(path).has_value();
    if (!isApi && !isPage) {
        respond(jsonError(404, QStringLiteral("no such page")));
        return;
    }
    // The session is a copy taken here, which the rest of the request works with. A missing cookie
    // and an unknown or ended session are treated alike.
    const std::optional<std::string_view> cookie = WebSessions::cookie(request.cookie, CookieName);
    const std::optional<WebSessions::Session> session
        = cookie ? sessions.use(*cookie) : std::nullopt;
    if (!session) {
        // A script's call gets a status it can act on; a redirect would hand it the login page
        // instead of JSON. A page opened in the browser is sent to the login form.
        respond(isApi ? jsonError(401, QStringLiteral("no session: log in first"))
                      : seeOther("/login"));
        return;
    }
    if (isApi) {
        api(request, *session, std::move(respond));
        return;
    }
    if (path == "/logout") {
        std::optional<std::map<std::string, SecretBytes>> fields;
        std::string token = request.csrf;
        // The token may also come as a form field, so a plain HTML form can log out without a
        // script setting a header. A body that is no form leaves the token empty, and the test
        // below decides.
        if (token.empty() && (fields = formFields(request.body)) && fields->contains("csrf")) {
            const SecretBytes& given = fields->at("csrf");
            token.assign(given.begin(), given.end());
        }
        // A GET is refused as well, so following a link to /logout ends no session.
        if (!post || !WebSessions::csrfMatches(*session, token)) {
            respond(jsonError(403, QStringLiteral("a logout needs its session's token")));
            return;
        }
        sessions.close(*cookie);
        event("web logout: user " + session->user + " from " + request.address);
        WebAnswer answer = seeOther("/login");
        // Max-Age=0 makes the browser drop the cookie. Name and path have to match those logIn()
        // set, or the browser would take it for another cookie and keep the old one.
        answer.headers.emplace_back("Set-Cookie",
            std::string(CookieName) + "=; HttpOnly; SameSite=Strict; Path=/; Max-Age=0"
                + (request.secure ? "; Secure" : ""));
        respond(std::move(answer));
        return;
    }
    if (post) {
        respond(jsonError(405, QStringLiteral("only GET is served here")));
        return;
    }
    if (path == "/") {
        file("index.html", true, respond);
        return;
    }
    // The value is there to be dereferenced: the path passed isPage and is neither "/" nor
    // "/logout", which leaves an instrument's page.
    if (!find(*instrumentPage(path))) {
        respond(jsonError(404, QStringLiteral("no such instrument")));
        return;
    }
    file("instrument.html", true, respond);
}

// Checking a password takes long enough to hold up every client, so it runs on the worker's
// thread, and the answer is posted back to the loop, where the session is opened.
void WebApi::State::logIn(const WebRequest& request, WebRespond respond)
{
    // Taken before the form is looked at, so malformed tries use up tokens too.
    if (!takeLoginToken(request.address)) {
        onceAMinute(limitsLogged, request.address, "limit: web logins from " + request.address);
        respond(jsonError(429, QStringLiteral("too many logins: wait a minute")));
        return;
    }
    const std::optional<std::map<std::string, SecretBytes>> fields = formFields(request.body);
    if (!request.contentType.starts_with("application/x-www-form-urlencoded") || !fields
        || !fields->contains("user") || !fields->contains("password")) {
        // A malformed form gets the same answer as a wrong password.
        respond(seeOther("/login?failed=1"));
        return;
    }
    LoginQuery login { fields->at("user"), fields->at("password") };
    // Made before `login` is moved to the worker. This printable form is the name that goes into
    // the log and into the session.
    const std::string user
        = printableTarget(std::string_view(login.user.data(), login.user.size()));
    const std::string address = request.address;
    // Over TLS the browser sends the cookie back over TLS alone.
    const bool secure = request.secure;
    std::weak_ptr<State> weak = weak_from_this();
    // Shared because two places may need it: the callback, and the refusal below when the worker
    // takes no more logins.
    auto shared = std::make_shared<WebRespond>(std::move(respond));
    const bool queued = worker.submit(std::move(login),
        [&io = io, weak, user, address, secure, shared](std::optional<Role> role) {
            // The worker's thread touches nothing of the state and just posts. The io_context is
            // captured by itself since the state may be gone by then; whether it is gets tested on
            // the loop.
            asio::post(io, [weak, user, address, secure, shared, role] {
                const std::shared_ptr<State> self = weak.lock();
                if (!self || self->stopped)
                    return;
                // Refusals have a table of their own, so an address whose rate limit was just
                // logged still gets its refused login logged, and the other way round.
                if (!role) {
                    self->onceAMinute(self->refusalsLogged, address,
                        "web login refused: user " + user + " from " + address);
                    (*shared)(seeOther("/login?failed=1"));
                    return;
                }
                const std::string id = self->sessions.open(user, *role);
                self->event("web login: user " + user + " (" + roleName(*role).toStdString()
                    + ") from " + address);
                WebAnswer answer = seeOther("/");
                // Without Max-Age or Expires the browser keeps the cookie until it is closed.
                // HttpOnly hides it from scripts, and SameSite=Strict keeps it off requests that
                // other sites start.
                answer.headers.emplace_back("Set-Cookie",
                    std::string(CookieName) + '=' + id + "; HttpOnly; SameSite=Strict; Path=/"
                        + (secure ? "; Secure" : ""));
                (*shared)(std::move(answer));
            });
        });
    if (!queued)
        (*shared)(jsonError(503, QStringLiteral("too many logins waiting")));
}

// The session is already checked here; the role and the token are not. key() and record() test
// those themselves, and so must any new call that changes something.
void WebApi::State::api(
    const WebRequest& request, const WebSessions::Session& session, WebRespond respond)
{
    const std::string& path = request.path;
    const bool post = request.method == "POST";
    if (path == "/api/session" || path == "/api/instruments" || path == "/api/keys") {
        if (post) {
            respond(jsonError(405, QStringLiteral("only GET is served here")));
            return;
        }
        if (path == "/api/session") {
            // The page gets its session's token here and has to send it back with each key,
            // recording and logout request.
            respond(jsonAnswer(200,
                QJsonDocument(QJsonObject { { "user", QString::fromStdString(session.user) },
                    { "role", roleName(session.role) },
                    { "csrf", QString::fromStdString(session.csrf) } })));
        } else if (path == "/api/instruments") {
            QJsonArray list;
            for (Served& one : served)
                list.append(QJsonObject { { "name", QString::fromStdString(one.instrument.name) },
                    { "up", one.instrument.owner->counters().up } });
            respond(jsonAnswer(200, QJsonDocument(list)));
        } else {
            QJsonArray keys;
            // A key with an empty shortcut is given null, so the page need not tell an empty
            // string from a real key.
            for (const PanelKey& key : PanelKeys)
                keys.append(QJsonObject { { "code", QString(QLatin1Char(key.code)) },
                    { "label", QString::fromLatin1(key.label) },
                    { "shortcut",
                        *key.shortcut ? QJsonValue(QString::fromLatin1(key.shortcut))
                                      : QJsonValue(QJsonValue::Null) },
                    { "group", QString::fromLatin1(key.group) } });
            respond(jsonAnswer(200, QJsonDocument(keys)));
        }
        return;
    }
    const std::optional<InstrumentCall> call = instrumentCall(path);
    Served* one = call ? find(call->name) : nullptr;
    if (!one) {
        respond(jsonError(404, QStringLiteral("no such instrument")));
        return;
    }
    const std::string what(call->what);
    if (what == "key" && post) {
        key(*one, request, session, std::move(respond));
        return;
    }
    if (what == "record" && post) {
        record(*one, request, session, std::move(respond));
        return;
    }
    if (what == "picture" && !post) {
        picture(*one, request, session, std::move(respond));
        return;
    }
    if (what == "events" && !post) {
        events(*one, session, std::move(respond));
        return;
    }
    // A known call with the wrong method is a 405, an unknown word a 404: GET on "key" gives 405,
    // "keyboard" gives 404.
    respond(jsonError(
        what == "key" || what == "record" || what == "picture" || what == "events" ? 405 : 404,
        QStringLiteral("no such call")));
}

// One time is kept for each session, so three tabs of one login count as one watcher. In a full
// table a known session is still renewed, while a new one goes uncounted until stale entries are
// swept.
void WebApi::State::watched(Served& one, std::uint64_t serial)
{
    const Steady::time_point at = Steady::now();
    if (one.watchers.size() >= MostWatchersKept)
        std::erase_if(one.watchers, [&](const auto& w) { return at - w.second > WatcherWithin; });
    if (one.watchers.size() < MostWatchersKept || one.watchers.contains(serial))
        one.watchers[serial] = at;
}

// A long poll: the client names the picture it has and is answered when there is another, or with
// 503 after pictureWait.
void WebApi::State::picture(
    Served& one, const WebRequest& request, const WebSessions::Session& session, WebRespond respond)
{
    watched(one, session.serial);
    const std::optional<std::uint64_t> given = pictureAfter(request.query);
    if (!given) {
        respond(jsonError(400, QStringLiteral("after= takes a picture's number")));
        return;
    }
    const std::uint64_t after = *given;
    // With picture 7 at hand, after=6 is answered at once and after=7 waits for number 8. A number
    // from an earlier run, say after=100, waits too, but the next picture answers it as well,
    // since pictureCame() answers every waiter whatever its number.
    if (one.picture && one.pictureSeq > after) {
        WebAnswer answer { 200, "image/jpeg", one.picture->bytes.toStdString() };
        answer.headers.emplace_back("X-Picture-Seq", std::to_string(one.pictureSeq));
        answer.headers.emplace_back(
            "X-Picture-Age-Ms", std::to_string(ageMs(one.picture->arrived)));
        secure(answer);
        respond(std::move(answer));
        return;
    }
    const std::uint64_t id = ++nextWaiter;
    auto timer = std::make_shared<asio::steady_timer>(io);
    timer->expires_after(settings.pictureWait);
    std::weak_ptr<State> weak = weak_from_this();
    const std::size_t index = std::size_t(&one - served.data());
    // A cancelled timer comes back with an error and does nothing. One that had run out just
    // before it was cancelled comes without, so the lookup by id decides whether the request is
    // still open.
    timer->async_wait([weak, index, id](boost::system::error_code ec) {
        const std::shared_ptr<State> self = weak.lock();
        if (ec || !self)
            return;
        Served& one = self->served[index];
        const auto it = one.waiting.find(id);
        if (it == one.waiting.end())
            return;
        // Out of the map before it is answered, so a picture arriving later cannot answer it a
        // second time.
        WebRespond respond = std::move(it->second.respond);
        one.waiting.erase(it);
        const OwnerCounters counters = one.instrument.owner->counters();
        respond(jsonError(503,
            counters.up ? QStringLiteral("no picture came in time")
                        : QStringLiteral("the instrument is down: ") + counters.downReason,
            counters.up ? QJsonValue(QJsonValue::Null)
                        : QJsonValue(QString::fromStdString(isoTime(dateOf(counters.downSince))))));
    });
    // Entered before asking, so that even an answer that came at once would find the request
    // waiting.
    one.waiting.emplace(id, PictureWaiter { std::move(respond), std::move(timer) });
    askPicture(one);
}

// Ten clients waiting cost the instrument one exchange: those who come while it runs share its
// answer. The flag is cleared in pictureCame(), on failure too, or no picture would be asked for
// again.
void WebApi::State::askPicture(Served& one)
{
    if (one.asking || stopped)
        return;
    one.asking = true;
    std::weak_ptr<State> weak = weak_from_this();
    const std::size_t index = std::size_t(&one - served.data());
    one.instrument.owner->picture([weak, index](const SharedAnswer& answer) {
        if (const std::shared_ptr<State> self = weak.lock())
            self->pictureCame(self->served[index], answer);
    });
}

// Numbers the picture, keeps it for later requests and answers all who wait. Each good answer gets
// a new number without being compared with the last.
void WebApi::State::pictureCame(Served& one, const SharedAnswer& answer)
{
    one.asking = false;
    if (stopped)
        return;
    if (!answer->done()) {
        // Down or refused: those waiting wait on (up to their bound) for the instrument to
        // be back, asking again now and then rather than at once.
        if (one.waiting.empty())
            return;
        std::weak_ptr<State> weak = weak_from_this();
        const std::size_t index = std::size_t(&one - served.data());
        // Setting the expiry cancels an earlier wait, so one retry at most is pending for an
        // instrument.
        one.retry->expires_after(DownRetry);
        one.retry->async_wait([weak, index](boost::system::error_code ec) {
            const std::shared_ptr<State> self = weak.lock();
            // Tested again, as the requests may have timed out in the meantime; without anyone
            // waiting the asking stops until the next picture request.
            if (!ec && self && !self->served[index].waiting.empty())
                self->askPicture(self->served[index]);
        });
        return;
    }
    one.picture = answer;
    ++one.pictureSeq;
    const std::string bytes = answer->bytes.toStdString();
    const std::string seq = std::to_string(one.pictureSeq);
    const std::string age = std::to_string(ageMs(answer->arrived));
    // The map is emptied before anyone is answered, so a new request made in the course of an
    // answer lands in a fresh map and not in the one being walked. The timers are cancelled, and
    // one that already ran out finds its id gone.
    for (auto& [id, waiter] : std::exchange(one.waiting, {})) {
        waiter.timer->cancel();
        WebAnswer out { 200, "image/jpeg", bytes };
        out.headers.emplace_back("X-Picture-Seq", seq);
        out.headers.emplace_back("X-Picture-Age-Ms", age);
        secure(out);
        waiter.respond(std::move(out));
    }
}

// Opens a stream and fills it with what is known: the status, then the last channels and reading
// if there are any. The tick and fetch() keep it going from there.
void WebApi::State::events(Served& one, const WebSessions::Session& session, WebRespond respond)
{
    // A browser's tabs share one stream; a few more a session (a browser without shared
    // workers, reloads) are let be, and beyond them the oldest of the session's goes.
    std::erase_if(one.streamOf, [](const auto& entry) { return entry.second->closed(); });
    if (one.streamOf.count(session.serial) >= MostStreamsPerSession) {
        const auto oldest = one.streamOf.find(session.serial);
        oldest->second->close();
        one.streamOf.erase(oldest);
    }
    // Comes after the limit above, so the stream closed there leaves this list too.
    std::erase_if(one.streams, [](const auto& stream) { return stream->closed(); });
    auto stream = std::make_shared<WebStream>();
    one.streams.push_back(stream);
    one.streamOf.emplace(session.serial, stream);
    watched(one, session.serial);
    stream->post("status", statusEvent(one));
    // The last values at once, fresh ones as they come.
    if (!one.channelsEvent.empty())
        stream->post("channels", one.channelsEvent);
    if (!one.readingEvent.empty())
        stream->post("reading", one.readingEvent);
    WebAnswer answer { 200, "text/event-stream; charset=utf-8", {} };
    answer.stream = stream;
    secure(answer);
    respond(std::move(answer));
    if (!stream->attached()) {
        stream->close(); // the client went before its answer
        return;
    }
    // Does nothing when a tick is already pending. The fetch that follows spares the first stream
    // a wait of a whole tick for fresh values.
    startTicks();
    fetch(one);
}

std::string WebApi::State::statusEvent(Served& one)
{
    const OwnerCounters counters = one.instrument.owner->counters();
    const Steady::time_point at = Steady::now();
    // Stale entries are passed over, not removed; watched() sweeps them when the table is full.
    std::size_t watchers = 0;
    for (const auto& [serial, seen] : one.watchers)
        if (at - seen <= WatcherWithin)
            ++watchers;
    // Null means "does not apply": no down_since while the instrument is up, and no age before the
    // first picture or reading has come.
    QJsonObject status { { "up", counters.up },
        { "down_since",
            counters.up ? QJsonValue(QJsonValue::Null)
                        : QJsonValue(QString::fromStdString(isoTime(dateOf(counters.downSince)))) },
        { "picture_age_ms",
            one.picture ? QJsonValue(ageMs(one.picture->arrived)) : QJsonValue(QJsonValue::Null) },
        { "reading_age_ms",
            one.reading ? QJsonValue(ageMs(one.reading->arrived)) : QJsonValue(QJsonValue::Null) },
        { "exclusive", one.instrument.exclusive != nullptr },
        { "holder", QJsonValue(QJsonValue::Null) }, { "watchers", qint64(watchers) } };
    // The holder stays null both without exclusive control and when nobody holds it; "exclusive"
    // tells the two apart.
    if (one.instrument.exclusive)
        if (const auto holder = one.instrument.exclusive->holder())
            status["holder"] = QJsonObject { { "user", QString::fromStdString(holder->user) },
                { "since", QString::fromStdString(isoTime(holder->sinceDate)) } };
    status["recording"] = QJsonValue(QJsonValue::Null);
    status["recording_failure"] = QJsonValue(QJsonValue::Null);
    status["can_record"] = one.instrument.recording != nullptr;
    if (one.instrument.recording) {
        // Read once into a copy, so the file, start time and picture count in an event belong
        // together. A failure is told whether or not a recording is running.
        const InstrumentRecording::Status recording = one.instrument.recording->status();
        if (recording.recording)
            status["recording"] = QJsonObject { { "file", recording.file },
                { "since",
                    QString::fromStdString(isoTime(std::chrono::system_clock::time_point(
                        std::chrono::milliseconds(recording.sinceWallMs)))) },
                { "pictures", recording.pictures } };
        if (!recording.failure.isEmpty())
            status["recording_failure"] = recording.failure;
    }
    // The empty line ends the event; until it comes, a browser does not pass the event to the
    // page.
    return "event: status\ndata: " + json(QJsonDocument(status)) + "\n\n";
}

// Asks the owner for channels and for the reading, each on its own, so a slow one does not hold up
// the other. Without an open stream nothing is asked, and a request still under way is not
// repeated when the next tick comes.
void WebApi::State::fetch(Served& one)
{
    std::erase_if(one.streams, [](const auto& stream) { return stream->closed(); });
    if (one.streams.empty() || stopped)
        return;
    std::weak_ptr<State> weak = weak_from_this();
    const std::size_t index = std::size_t(&one - served.data());
    if (!one.askingChannels) {
        one.askingChannels = true;
        one.instrument.owner->channels([weak, index](const SharedAnswer& answer) {
            const std::shared_ptr<State> self = weak.lock();
            if (!self)
                return;
            Served& one = self->served[index];
            one.askingChannels = false;
            // The answer already kept may come back; it is not sent again. A failed answer leaves
            // the last values standing.
            if (!answer->done() || answer == one.channels)
                return;
            one.channels = answer;
            QJsonArray list;
            for (std::size_t c = 0; c < answer->channels.size(); ++c) {
                const ChannelReading& channel = answer->channels[c];
                QJsonObject object { { "channel", qint64(c + 1) },
                    { "name", QString::fromLatin1(channel.name) },
                    { "text", QString::fromLatin1(channel.value) },
                    { "value", QJsonValue(QJsonValue::Null) },
                    { "unit", QJsonValue(QJsonValue::Null) } };
                // The text is sent as the instrument gave it, and the number besides it in the
                // base unit: if unitScale() gives mV the factor 0.001 and the base V, "12.5 mV"
                // becomes 0.0125 and "V". Text that is no quantity keeps value and unit null.
                if (const std::optional<Quantity> quantity = readQuantity(channel.value)) {
                    const UnitScale scale = unitScale(quantity->unit);
                    object["value"] = quantity->value * scale.factor;
                    if (!scale.base.isEmpty())
                        object["unit"] = scale.base;
                }
                list.append(object);
            }
            one.channelsEvent = "event: channels\ndata: " + json(QJsonDocument(list)) + "\n\n";
            for (const auto& stream : one.streams)
                stream->post("channels", one.channelsEvent);
        });
    }
    if (!one.askingReading) {
        one.askingReading = true;
        one.instrument.owner->reading([weak, index](const SharedAnswer& answer) {
            const std::shared_ptr<State> self = weak.lock();
            if (!self)
                return;
            Served& one = self->served[index];
            one.askingReading = false;
            if (!answer->done() || answer == one.reading)
                return;
            one.reading = answer;
            // An answer that isPage() recognises makes no event but has already been kept, so
            // reading_age_ms counts from it while the streams keep the last event.
            const QStringList fields = dataFields(QString::fromLatin1(answer->bytes));
            if (isPage(fields))
                return;
            QJsonArray list;
            for (const QString& text : fields) {
                // Fields that do not parse are left out, so the list can be shorter than the line
                // and positions in it mean nothing; the name tells a field.
                const std::optional<LogField> field = parseField(text);
                if (!field)
                    continue;
                const UnitScale scale = unitScale(field->unit);
                list.append(QJsonObject { { "name", field->label },
                    { "value", field->value * scale.factor },
                    { "unit",
                        scale.base.isEmpty() ? QJsonValue(QJsonValue::Null)
                                             : QJsonValue(scale.base) } });
            }
            // The time the answer arrived at the server, by the server's clock, not one the
            // instrument gave.
            const QJsonObject reading {
                { "time", QString::fromStdString(isoTime(dateOf(answer->arrived))) },
                { "fields", list }
            };
            one.readingEvent = "event: reading\ndata: " + json(QJsonDocument(reading)) + "\n\n";
            for (const auto& stream : one.streams)
                stream->post("reading", one.readingEvent);
        });
    }
}

// Arms a one-shot timer, which ticked() arms again for as long as a stream is open. The interval
// is read each time, so a changed maxAge holds from the next tick; the floor of 100 ms keeps a
// maxAge of 0 from making the loop spin.
void WebApi::State::startTicks()
{
    if (ticking || stopped)
        return;
    ticking = true;
    tick.expires_after(std::max(settings.maxAge, std::chrono::milliseconds(100)));
    tick.async_wait([weak = weak_from_this()](boost::system::error_code ec) {
        if (const std::shared_ptr<State> self = weak.lock(); self && !ec) {
            // Cleared before ticked(), whose own call of startTicks() would otherwise return at
            // once and end the ticking.
            self->ticking = false;
            self->ticked();
        }
    });
}

// Whether status and ping are due is settled once, before the instruments are gone through.
// Deciding inside the loop would let the first instrument use up the moment and leave the others
// without.
void WebApi::State::ticked()
{
    const Steady::time_point at = Steady::now();
    const bool status = at - lastStatus >= settings.statusEvery;
    const bool ping = at - lastPing >= settings.pingEvery;
    if (status)
        lastStatus = at;
    if (ping)
        lastPing = at;
    bool any = false;
    for (Served& one : served) {
        std::erase_if(one.streams, [](const auto& stream) { return stream->closed(); });
        std::erase_if(one.streamOf, [](const auto& entry) { return entry.second->closed(); });
        if (one.streams.empty())
            continue;
        any = true;
        // An open stream counts its session as watching even when it asks for no pictures.
        for (const auto& [serial, stream] : one.streamOf)
            watched(one, serial);
        if (status) {
            const std::string text = statusEvent(one);
            for (const auto& stream : one.streams)
                stream->post("status", text);
        }
        // In an event stream a line starting with ':' is a comment: it puts traffic on the
        // connection without reaching the page's script.
        if (ping)
            for (const auto& stream : one.streams)
                stream->post("ping", ": ping\n\n");
        fetch(one);
    }
    // With no stream left the ticking ends, and the instruments are left alone until events()
    // starts it again.
    if (any)
        startTicks();
}

// Sends one front-panel key by way of the instrument's own protocol front, as a request from this
// user and address, and turns the HTTP text that comes back into an answer for the page.
void WebApi::State::key(
    Served& one, const WebRequest& request, const WebSessions::Session& session, WebRespond respond)
{
    const std::string code = keyCode(request.body);
    // Built before the checks so that a refusal can be reported with it; it is dispatched only
    // after the code has proved to be a single known key.
    const FrontRequest sent { std::string(Targets::Remote.data(), Targets::Remote.size()) + code,
        request.address, session.user, session.role };
    const std::string shown = printableTarget(code);
    // Logs the refusal, tells the instrument's own handler if there is one, and answers. A code
    // that no key has gets a plain 400 below and is not logged.
    const auto refuse = [&](int status, const std::string& why) {
        event("refused: user " + session.user + " from " + request.address + " ("
            + roleName(session.role).toStdString() + ") on the web page asked for key " + shown
            + " of " + one.instrument.name + ": " + why);
        if (one.instrument.refused)
            one.instrument.refused(sent, why);
        respond(jsonError(status, QString::fromStdString(why)));
    };
    if (!WebSessions::csrfMatches(session, request.csrf)) {
        refuse(403, "the request did not carry its session's token");
        return;
    }
    if (session.role != Role::Control) {
        refuse(403, "a view user sends no keys");
        return;
    }
    // The size is tested first: front() of an empty string is undefined.
    if (code.size() != 1 || !panelKey(code.front())) {
        respond(jsonError(400, QStringLiteral("no front-panel key sends this code")));
        return;
    }
    one.instrument.control->dispatch(sent, [respond = std::move(respond)](Answer whole) {
        // The instrument protocol's answer, read for its status and the server's text.
        const std::string_view text = whole ? std::string_view(*whole) : std::string_view();
        // In "HTTP/1.0 200 OK" the status is characters 9 to 11, hence the 12 characters needed.
        // An absent or shorter answer counts as 502.
        const int status = text.size() >= 12 && text.starts_with("HTTP/1.")
            ? std::atoi(std::string(text.substr(9, 3)).c_str())
            : 502;
        // Without the empty line the whole text is taken as the head and the body is empty.
        const std::size_t bodyAt = text.find("\r\n\r\n");
        const std::string_view head = text.substr(0, bodyAt);
        std::string_view body = bodyAt == std::string_view::npos ? "" : text.substr(bodyAt + 4);
        while (!body.empty() && (body.back() == '\n' || body.back() == '\r'))
            body.remove_suffix(1);
        const QString said = QString::fromUtf8(body.data(), qsizetype(body.size()));
        // The line break before and the colon after make it match a header's name, not the same
        // word inside a value; both sides are lowered since header names ignore case.
        const auto hasHeader = [&](QByteArrayView name) {
            return QByteArray(head.data(), qsizetype(head.size()))
                .toLower()
                .contains("\r\n" + name.toByteArray().toLower() + ':');
        };
        // Success is 204, with nothing to show. The two headers tell a held instrument (409) from
        // one that is down (503); of the rest 503 stays and everything else becomes 502, so a 404
        // from the protocol is not taken for a missing web page.
        if (status == 200) {
            WebAnswer done { 204, "text/plain; charset=utf-8", {} };
            secure(done);
            respond(std::move(done));
        } else if (hasHeader(AnswerCheck::HeldHeader)) {
            respond(jsonError(409, said));
        } else if (hasHeader(AnswerCheck::DownHeader)) {
            respond(jsonError(503, said));
        } else {
            respond(jsonError(status == 503 ? 503 : 502, said));
        }
    });
}

// Starts or stops the instrument's recording. The checks run in the order token, role, action, and
// last whether there is anywhere to record to, so a view user is not told about the configuration.
void WebApi::State::record(
    Served& one, const WebRequest& request, const WebSessions::Session& session, WebRespond respond)
{
    const std::optional<std::map<std::string, SecretBytes>> fields = formFields(request.body);
    std::string action;
    if (fields && fields->contains("action"))
        action.assign(fields->at("action").begin(), fields->at("action").end());
    // The word comes from the client, so its printable form goes into the log. It is empty when
    // the form or the field is missing.
    const std::string shown = printableTarget(action);
    const auto refuse = [&](int status, const std::string& why) {
        event("refused: user " + session.user + " from " + request.address + " ("
            + roleName(session.role).toStdString() + ") on the web page asked to " + shown
            + " recording " + one.instrument.name + ": " + why);
        if (one.instrument.refused)
            one.instrument.refused(
                FrontRequest { "record " + shown, request.address, session.user, session.role },
                why);
        respond(jsonError(status, QString::fromStdString(why)));
    };
    if (!WebSessions::csrfMatches(session, request.csrf)) {
        refuse(403, "the request did not carry its session's token");
        return;
    }
    if (session.role != Role::Control) {
        refuse(403, "a view user starts and stops no recordings");
        return;
    }
    if (action != "start" && action != "stop") {
        respond(jsonError(400, QStringLiteral("action= takes start or stop")));
        return;
    }
    if (!one.instrument.recording) {
        respond(jsonError(409,
            QStringLiteral("the server has no place to record %1 to: its configuration gives "
                           "no record-dir")
                .arg(QString::fromStdString(one.instrument.name))));
        return;
    }
    const QString by
        = QStringLiteral("user %1 from %2")
              .arg(QString::fromStdString(session.user), QString::fromStdString(request.address));
    // A start can fail and gives its reason, answered with 500 before any stream is told. A stop
    // reports nothing back here; what went wrong would show in the status.
    if (action == "start") {
        QString why;
        if (!one.instrument.recording->start(by, &why)) {
            respond(jsonError(500, why));
            return;
        }
    } else {
        one.instrument.recording->stop(by);
    }
    // The new state at once, to every stream, and to the one who asked.
    const std::string text = statusEvent(one);
    for (const auto& stream : one.streams)
        stream->post("status", text);
    // Read again after the change, so the answer tells the state reached and not the one asked
    // for.
    const InstrumentRecording::Status now = one.instrument.recording->status();
    respond(jsonAnswer(200,
        QJsonDocument(QJsonObject { { "recording", now.recording },
            { "file",
                now.file.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(now.file) } })));
}

// The state has to be owned by a shared_ptr: weak_from_this() gives an empty pointer otherwise,
// and every callback would take the state for gone.
WebApi::WebApi(asio::io_context& io, std::vector<Instrument> instruments,
    Authenticator& authenticator, Settings settings, Front::LogLine log)
    : m_state(std::make_shared<State>(
        io, std::move(instruments), authenticator, settings, std::move(log)))
{ }

// Works on the state directly instead of posting, so the loop must not be running its handlers at
// the same time. Handlers still queued find `stopped` set or the state gone.
WebApi::~WebApi()
{
    m_state->worker.stop();
    m_state->stopped = true;
    m_state->tick.cancel();
    for (State::Served& one : m_state->served) {
        one.retry->cancel();
        for (auto& [id, waiter] : one.waiting)
            waiter.timer->cancel();
        for (const auto& stream : one.streams)
            stream->close();
    }
}

// These paths have to cover the ones State::serve() tells apart: a new page or prefix needs its
// entry here as well.
void WebApi::addTo(WebFront& front)
{
    for (const char* path : { "/", "/login", "/logout" })
        front.add(path, *this, false);
    for (const char* prefix : { "/i/", "/api/", "/static/" })
        front.addPrefix(prefix, *this);
}

// Not posted, unlike the calls below, so it has to be called on the loop's thread.
void WebApi::serve(const WebRequest& request, WebRespond respond)
{
    m_state->serve(request, std::move(respond));
}

// Returns before the sessions are gone through; `keep` runs later on the loop's thread, so what it
// refers to has to live until then. The posted handler holds the state alive by itself.
void WebApi::keepSessions(std::function<bool(const std::string& user)> keep)
{
    asio::post(
        m_state->io, [state = m_state, keep = std::move(keep)] { state->sessions.keepOnly(keep); });
}

// A tick already pending keeps its old time; the new maxAge holds from the next one.
void WebApi::setTimes(std::chrono::milliseconds loginIdle, std::chrono::milliseconds maxAge)
{
    asio::post(m_state->io, [state = m_state, loginIdle, maxAge] {
        state->settings.loginIdle = loginIdle;
        state->settings.maxAge = maxAge;
        state->sessions.setIdle(loginIdle);
    });
}

// `stopped` is set first, so answers from the owners that still arrive ask for nothing more, and
// serve() turns new requests away with 503. A second call finds the lists empty and changes
// nothing.
void WebApi::stop()
{
    asio::post(m_state->io, [state = m_state] {
        state->stopped = true;
        state->worker.stop();
        state->tick.cancel();
        for (State::Served& one : state->served) {
            one.retry->cancel();
            for (auto& [id, waiter] : one.waiting)
                waiter.timer->cancel();
            one.waiting.clear();
            for (const auto& stream : one.streams)
                stream->close();
            one.streams.clear();
            one.streamOf.clear();
        }
    });
}
