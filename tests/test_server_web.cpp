// The web page's side of the server as a browser meets it: ostreld's service with its web
// port, in front of the simulated instrument as a child process. Not run under
// ThreadSanitizer, whose runtime cannot follow a child started from a process it watches;
// the web port's loop is the one the threaded front and metrics tests watch.
#include "commands/ChannelParse.h"
#include "commands/Units.h"
#include "server/Service.h"
#include "server/WebSessions.h"
#include "server/WebStream.h"
#include "support/ChildProgram.h"
#include "support/FakeInstrument.h"
#include "support/FileSizeLimit.h"
#include "support/LoopbackHttp.h"
#include "support/SimListening.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// What the simulator asks for and the service presents, by way of one file they share; the users'
// passwords are others.
const QByteArray InstrumentPassword = "the instrument's own";
// The request a press of B turns into. simAsked() counts it in the simulator's output to tell
// whether a key got through.
constexpr QByteArrayView KeyB = "/cgi-bin/remote.cgi?B";

// One header's value in an answer's head; empty when it has none.
QByteArray header(const QByteArray& answer, const QByteArray& name)
{
    // Lowercased for the search alone; the value is cut from the original answer, so tokens and
    // cookies keep their case.
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n") + 2).toLower();
    const qsizetype at = head.indexOf("\r\n" + name.toLower() + ": ");
    if (at < 0)
        return {};
    const qsizetype from = at + 4 + name.size();
    return answer.mid(from, head.indexOf("\r\n", from) - from);
}

// The 4 is the length of the blank line's CR LF CR LF.
QByteArray body(const QByteArray& answer) { return answer.mid(answer.indexOf("\r\n\r\n") + 4); }

// The data of each event of a kind in an event stream's text, in order.
std::vector<QJsonDocument> eventsOf(const QByteArray& stream, const QByteArray& kind)
{
    std::vector<QJsonDocument> out;
    qsizetype at = 0;
    // For "status" this text is 20 bytes long, so an event found at 0 has its JSON from 20 up to
    // the next line end.
    const QByteArray start = "event: " + kind + "\ndata: ";
    while ((at = stream.indexOf(start, at)) >= 0) {
        at += start.size();
        const qsizetype end = stream.indexOf('\n', at);
        // The stream is cut off wherever reading stopped; an event whose data line has no end yet
        // is left out instead of parsed in part.
        if (end < 0)
            break;
        out.push_back(QJsonDocument::fromJson(stream.mid(at, end - at)));
    }
    return out;
}

// The simulator is a child process, the service runs inside the test program with a web port and
// an instrument port of its own. Tests talk to it over HTTP and read its log from memory.
class WebPageServed : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        const QString passwordFile = dir.filePath(QStringLiteral("instrument-password"));
        QFile file(passwordFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Narrowed before the password is written into it.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        file.write(InstrumentPassword + "\n");
        file.close();
        sim.setProgram(QStringLiteral(OSTREL_SIM));
        // Port 0 lets the system choose a free one; waitForListening() returns it, and 0 from
        // there means that the simulator did not come up.
        sim.setArguments({ "--port", "0", "--busy-ms", "0", "--password-file", passwordFile });
        endWithTest(sim);
        sim.start();
        const quint16 simPort = waitForListening(sim, simSaid);
        ASSERT_NE(simPort, 0) << simSaid.data();

        Users users;
        ASSERT_TRUE(users.set(QStringLiteral("alice"), Role::Control, "alices"));
        ASSERT_TRUE(users.set(QStringLiteral("bob"), Role::Control, "bobs"));
        // The space in this password makes the logins show that form, query and Basic encoding are
        // handled.
        ASSERT_TRUE(users.set(QStringLiteral("viewer"), Role::View, "look only"));
        ServerConfig config;
        config.listen = { QStringLiteral("127.0.0.1") };
        webPort = unusedLoopbackPort();
        servePort = unusedLoopbackPort();
        // The two ports are asked for one after the other, and nothing has bound the first when
        // the second is picked.
        ASSERT_NE(webPort, servePort);
        config.webPort = webPort;
        InstrumentConfig lab;
        lab.name = QStringLiteral("lab");
        lab.address = QStringLiteral("127.0.0.1");
        lab.port = simPort;
        lab.passwordFile = passwordFile;
        lab.servePort = servePort;
        // Makes a panel held by one user refuse another's keys, which the test with alice and bob
        // relies on.
        lab.exclusiveControl = true;
        // After the common settings, so that a derived fixture can change them, and before
        // push_back(), which copies lab. Called from SetUp() and not from a constructor, so the
        // override is the one that runs.
        configure(lab);
        config.instruments.push_back(lab);
        // The callback uses mutex and log through this, so both must outlive the service: they are
        // declared before it, and TearDown() drops it first.
        service = std::make_unique<Service>(config, std::move(users), [this](const QString& line) {
            std::lock_guard lock(mutex);
            log += line + u'\n';
        });
    }

    // What a test's instrument has beyond the common settings.
    virtual void configure(InstrumentConfig&) { }

    void TearDown() override
    {
        // The service goes before the simulator, so its instrument does not vanish while it is
        // still working. A test may have reset it already; a second reset does nothing.
        service.reset();
        sim.terminate();
        sim.waitForFinished(5000);
    }

    QString logText()
    {
        // Returns a copy made under the lock, so a caller can search it while the service goes on
        // logging.
        std::lock_guard lock(mutex);
        return log;
    }

    // The form has to be URL-encoded already, and each extra header must end in CR LF.
    QByteArray post(
        const QByteArray& target, const QByteArray& form, const QByteArray& headers = {})
    {
        return httpRequest(webPort, "POST", target,
            "Content-Type: application/x-www-form-urlencoded\r\n" + headers, form);
    }

    // The session cookie's value of a login; empty when none was set.
    QByteArray logIn(const QByteArray& user, const QByteArray& password)
    {
        // Both parts go into the form as they are, so a caller writes "look+only" for the password
        // "look only".
        const QByteArray answer = post("/login", "user=" + user + "&password=" + password);
        const QByteArray cookie = header(answer, "Set-Cookie");
        if (!cookie.startsWith("ostreld_session="))
            return {};
        // 16 is the length of "ostreld_session=". In "ostreld_session=abc; HttpOnly" the ';' is at
        // 19, which leaves 19 - 16 = 3 characters.
        return cookie.mid(16, cookie.indexOf(';') - 16);
    }

    static QByteArray cookieHeader(const QByteArray& id)
    {
        return "Cookie: ostreld_session=" + id + "\r\n";
    }

    // The token belongs to the session, so it is asked for with that session's cookie. An answer
    // that is no such JSON gives an empty token, which the server refuses.
    QByteArray csrfOf(const QByteArray& id)
    {
        const QByteArray answer = httpGet(webPort, "/api/session", cookieHeader(id));
        return QJsonDocument::fromJson(body(answer)).object().value("csrf").toString().toLatin1();
    }

    // Takes the token as an argument, so that a test can pass a missing or foreign one; record()
    // always sends the session's own.
    QByteArray pressB(const QByteArray& id, const QByteArray& csrf)
    {
        return post(
            "/api/i/lab/key", "code=B", cookieHeader(id) + "X-CSRF-Token: " + csrf + "\r\n");
    }

    QByteArray record(const QByteArray& id, const QByteArray& action)
    {
        return post("/api/i/lab/record", "action=" + action,
            cookieHeader(id) + "X-CSRF-Token: " + csrfOf(id) + "\r\n");
    }

    QJsonObject firstStatus(const QByteArray& id)
    {
        // Stops at the end of the first event. The blank line after the HTTP head is written CR LF
        // CR LF and so does not match two bare line ends.
        const QByteArray stream
            = httpReadUntil(webPort, "/api/i/lab/events", cookieHeader(id), "\n\n", 3000);
        const std::vector<QJsonDocument> statuses = eventsOf(stream, "status");
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value;
        // a caller gets an empty object and fails on its own expectations.
        EXPECT_FALSE(statuses.empty()) << stream.data();
        return statuses.empty() ? QJsonObject() : statuses.front().object();
    }

    // Waits (bounded) for a line of the log that matches; its match.
    QRegularExpressionMatch waitForLog(const QString& pattern)
    {
        const QRegularExpression line(pattern);
        // 100 looks 50 ms apart, so about 5 s. The log is copied afresh for each, and one more
        // look follows the last sleep.
        for (int i = 0; i < 100; ++i) {
            const QRegularExpressionMatch match = line.match(logText());
            if (match.hasMatch())
                return match;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return line.match(logText());
    }

    // Stops the simulator: the requests it logged for `target`.
    int simAsked(QByteArrayView target)
    {
        // The simulator is ended first so that its output is complete. After this the instrument
        // is gone, which is why the tests call it last.
        sim.terminate();
        EXPECT_TRUE(sim.waitForFinished(5000));
        // Added to what was read while waiting for it to listen, so the count covers the whole
        // run.
        simSaid += sim.readAllStandardOutput();
        // The spaces on both sides keep a longer target that merely begins or ends like this one
        // from being counted.
        return static_cast<int>(simSaid.count(' ' + target.toByteArray() + ' '));
    }

    QTemporaryDir dir;
    QProcess sim;
    QByteArray simSaid;
    quint16 webPort = 0;
    quint16 servePort = 0;
    // Guards log, which the service's callback appends to while a test reads it through logText().
    std::mutex mutex;
    QString log;
    std::unique_ptr<Service> service;
};

} // namespace

TEST_F(WebPageServed, ALoginSetsTheSessionCookieWithItsFlagsAndAWrongOneSetsNone)
{
    const QByteArray good = post("/login", "user=alice&password=alices");
    EXPECT_TRUE(good.startsWith("HTTP/1.1 303 ")) << good.data();
    EXPECT_EQ(header(good, "Location"), "/");
    // Anchored at both ends: nothing may follow "Path=/", so there is no "Secure" here, where the
    // port speaks plain HTTP.
    EXPECT_TRUE(
        QRegularExpression("^ostreld_session=[A-Za-z0-9_-]{43}; HttpOnly; SameSite=Strict; Path=/$")
            .match(QString::fromLatin1(header(good, "Set-Cookie")))
            .hasMatch())
        << header(good, "Set-Cookie").data();

    const QByteArray wrong = post("/login", "user=alice&password=wrong");
    EXPECT_TRUE(wrong.startsWith("HTTP/1.1 303 ")) << wrong.data();
    // A refusal is a redirect too, so the status alone does not tell it from a success; the target
    // and the missing cookie do.
    EXPECT_EQ(header(wrong, "Location"), "/login?failed=1");
    EXPECT_TRUE(header(wrong, "Set-Cookie").isEmpty());
    // The password is the name with an 's' added. "user alice from" does not contain it, so a hit
    // would mean that the password was logged.
    EXPECT_FALSE(logText().contains(QStringLiteral("alices")));
    EXPECT_TRUE(logText().contains(QStringLiteral("web login refused: user alice from 127.0.0.1")));
}

TEST_F(WebPageServed, ABurstOfLoginsFromOneAddressGets429AndOneLogLine)
{
    int refused = 0;
    // Stops at the second 429 and gives up after 8 tries, so the test does not fix how many
    // guesses pass before the limit, just that it is reached in time.
    for (int i = 0; i < 8 && refused < 2; ++i)
        if (post("/login", "user=alice&password=guess" + QByteArray::number(i))
                .startsWith("HTTP/1.1 429 "))
            ++refused;
    EXPECT_EQ(refused, 2);
    // Even the right password waits its turn.
    EXPECT_TRUE(post("/login", "user=alice&password=alices").startsWith("HTTP/1.1 429 "));
    // One line for three refusals: the two counted above and the right password's.
    EXPECT_EQ(logText().count(QStringLiteral("limit: web logins from 127.0.0.1")), 1);
}

TEST_F(WebPageServed, WithoutASessionPagesGoToTheLoginAndTheApiAnswers401)
{
    // Has the shape of a session cookie but was never handed out; it has to be treated just like
    // no cookie.
    const QByteArray forged = cookieHeader("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
    for (const QByteArray& headers : { QByteArray(), forged }) {
        for (const char* page : { "/", "/i/lab" }) {
            const QByteArray answer = httpGet(webPort, page, headers);
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 303 ")) << page;
            EXPECT_EQ(header(answer, "Location"), "/login") << page;
        }
        // A script cannot make use of a redirect to a login page, so the API answers with a status
        // and a JSON error instead.
        for (const char* api : { "/api/session", "/api/instruments", "/api/keys",
                 "/api/i/lab/picture", "/api/i/lab/events" }) {
            const QByteArray answer = httpGet(webPort, api, headers);
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 401 ")) << api;
            EXPECT_TRUE(QJsonDocument::fromJson(body(answer)).object().contains("error")) << api;
        }
    }
    // There is no token in this request either; 401 and not 403 shows that the missing session is
    // what gets reported.
    EXPECT_TRUE(post("/api/i/lab/key", "code=B", forged).startsWith("HTTP/1.1 401 "));
    EXPECT_EQ(simAsked(KeyB), 0);
}

TEST_F(WebPageServed, EveryHtmlAnswerCarriesTheSecurityHeadersAndNoInlineScriptOrStyle)
{
    const QByteArray id = logIn("viewer", "look+only");
    ASSERT_FALSE(id.isEmpty());
    for (const char* page : { "/login", "/", "/i/lab" }) {
        // The login page is asked for with a valid session too and is still served, not
        // redirected.
        const QByteArray answer = httpGet(webPort, page, cookieHeader(id));
        ASSERT_TRUE(answer.startsWith("HTTP/1.1 200 ")) << page << answer.data();
        EXPECT_TRUE(header(answer, "Content-Type").startsWith("text/html")) << page;
        EXPECT_EQ(header(answer, "Content-Security-Policy"),
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
            "connect-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'self'")
            << page;
        EXPECT_EQ(header(answer, "X-Content-Type-Options"), "nosniff") << page;
        EXPECT_EQ(header(answer, "Referrer-Policy"), "no-referrer") << page;
        const QString html = QString::fromUtf8(body(answer));
        // Matches a script tag that has no src attribute before its '>', which means code written
        // into the page.
        EXPECT_FALSE(html.contains(QRegularExpression("<script(?![^>]*\\ssrc=)"))) << page;
        // Style elements, style attributes and handlers such as onclick= would be blocked by the
        // policy above, so a page that relied on one would not work in a browser.
        EXPECT_FALSE(html.contains(QRegularExpression("<style|\\sstyle=|\\son[a-z]+="))) << page;
    }
    // With a valid session an unknown instrument is a 404 and not a trip to the login.
    EXPECT_TRUE(httpGet(webPort, "/i/nosuch", cookieHeader(id)).startsWith("HTTP/1.1 404 "));
    EXPECT_TRUE(httpGet(webPort, "/static/../login.html").startsWith("HTTP/1.1 404 "));
}

TEST_F(WebPageServed, APictureComesWithItsNumberAndAgeAndAfterWaitsForTheNext)
{
    const QByteArray id = logIn("viewer", "look+only");
    ASSERT_FALSE(id.isEmpty());
    const QByteArray first = httpGet(webPort, "/api/i/lab/picture", cookieHeader(id));
    ASSERT_TRUE(first.startsWith("HTTP/1.1 200 ")) << first.left(300).data();
    EXPECT_EQ(header(first, "Content-Type"), "image/jpeg");
    EXPECT_EQ(header(first, "Cache-Control"), "no-store");
    // The two bytes that begin a JPEG.
    EXPECT_TRUE(body(first).startsWith("\xFF\xD8"));
    bool isNumber = false;
    // The flag is used for both headers, so it is asserted after each conversion, before the next
    // one overwrites it.
    const quint64 seq = header(first, "X-Picture-Seq").toULongLong(&isNumber);
    ASSERT_TRUE(isNumber);
    const qint64 age = header(first, "X-Picture-Age-Ms").toLongLong(&isNumber);
    ASSERT_TRUE(isNumber);
    EXPECT_GE(age, 0);
    EXPECT_LT(age, 5000);

    // Below the newest: at once, the same picture.
    const QByteArray again = httpGet(
        webPort, "/api/i/lab/picture?after=" + QByteArray::number(seq - 1), cookieHeader(id));
    // If the newest picture is number 7, after=6 gives 7 again and after=7, below, gives 8.
    EXPECT_EQ(header(again, "X-Picture-Seq").toULongLong(), seq);
    // At the newest: the next one, when it has come.
    const QByteArray next
        = httpGet(webPort, "/api/i/lab/picture?after=" + QByteArray::number(seq), cookieHeader(id));
    ASSERT_TRUE(next.startsWith("HTTP/1.1 200 ")) << next.left(300).data();
    // Exactly one more: the wait ends with the very next picture, none skipped.
    EXPECT_EQ(header(next, "X-Picture-Seq").toULongLong(), seq + 1);
    EXPECT_TRUE(body(next).startsWith("\xFF\xD8"));
}

TEST_F(WebPageServed, TheEventStreamGivesStatusChannelsAndReadingsWithTheSimulatorsValues)
{
    const QByteArray id = logIn("viewer", "look+only");
    ASSERT_FALSE(id.isEmpty());
    // Reading stops at the first reading event, so the status and the channels looked at below
    // have to be in the stream by then.
    const QByteArray stream
        = httpReadUntil(webPort, "/api/i/lab/events", cookieHeader(id), "event: reading\n", 5000);
    ASSERT_TRUE(stream.startsWith("HTTP/1.1 200 ")) << stream.data();
    EXPECT_TRUE(header(stream, "Content-Type").startsWith("text/event-stream"));
    const std::vector<QJsonDocument> statuses = eventsOf(stream, "status");
    ASSERT_FALSE(statuses.empty());
    const QJsonObject status = statuses.front().object();
    EXPECT_TRUE(status.value("up").toBool());
    EXPECT_TRUE(status.value("down_since").isNull());
    EXPECT_TRUE(status.value("exclusive").toBool());
    EXPECT_TRUE(status.value("holder").isNull());
    // At least 1, since this stream is itself a watcher.
    EXPECT_GE(status.value("watchers").toInt(), 1);

    // The channels' names as the instrument's own page gives them.
    ASSERT_TRUE(httpGet(servePort, "/cgi-bin/login.cgi?username=viewer&password=look%20only")
                    .startsWith("HTTP/1.0 200 "));
    // Read from the instrument's own port with no cookie or credential in the request, which is
    // why the login there has to come first.
    const std::array<ChannelReading, 4> page
        = parseChannels(body(httpGet(servePort, "/cgi-bin/refresh.cgi")));
    const std::vector<QJsonDocument> channels = eventsOf(stream, "channels");
    ASSERT_FALSE(channels.empty()) << stream.data();
    const QJsonArray list = channels.back().array();
    ASSERT_EQ(list.size(), 4);
    for (int c = 0; c < 4; ++c) {
        const QJsonObject channel = list[c].toObject();
        EXPECT_EQ(channel.value("channel").toInt(), c + 1);
        EXPECT_EQ(channel.value("name").toString(), QString::fromLatin1(page[c].name));
        // The value is compared with the text of the same event, not with the page fetched later,
        // whose numbers may have moved on; from the page only the names are taken.
        const std::optional<Quantity> shown
            = readQuantity(channel.value("text").toString().toLatin1());
        ASSERT_TRUE(shown) << channel.value("text").toString().toStdString();
        const UnitScale scale = unitScale(shown->unit);
        // The event's number is in the base unit: with a factor of 0.001, a text showing 1.5 has
        // to come as 0.0015.
        EXPECT_DOUBLE_EQ(channel.value("value").toDouble(), shown->value * scale.factor);
        EXPECT_EQ(channel.value("unit").toString(), scale.base);
    }
    const std::vector<QJsonDocument> readings = eventsOf(stream, "reading");
    ASSERT_FALSE(readings.empty());
    const QJsonObject reading = readings.back().object();
    EXPECT_FALSE(reading.value("time").toString().isEmpty());
    EXPECT_FALSE(reading.value("fields").toArray().isEmpty());
    for (const QJsonValue field : reading.value("fields").toArray())
        EXPECT_TRUE(field.toObject().value("value").isDouble());
}

TEST_F(WebPageServed, AViewSessionsKeyIsRefusedAuditedAndNeverReachesTheInstrument)
{
    const QByteArray id = logIn("viewer", "look+only");
    ASSERT_FALSE(id.isEmpty());
    // Sent with the session's right token, so the refusal can only come from the role.
    const QByteArray answer = pressB(id, csrfOf(id));
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 403 ")) << answer.data();
    EXPECT_TRUE(QJsonDocument::fromJson(body(answer)).object().contains("error"));
    EXPECT_TRUE(logText().contains(QRegularExpression(
        "audit: \\S+ user viewer from 127\\.0\\.0\\.1 refused /cgi-bin/remote\\.cgi\\?B: ")))
        << logText().toStdString();
    // The refusal happened in the server: the simulator never saw the request.
    EXPECT_EQ(simAsked(KeyB), 0);
}

TEST_F(WebPageServed, AKeyWithoutItsSessionsTokenIsRefusedAndAnUnknownCodeIs400)
{
    const QByteArray alice = logIn("alice", "alices");
    const QByteArray viewer = logIn("viewer", "look+only");
    ASSERT_FALSE(alice.isEmpty());
    ASSERT_FALSE(viewer.isEmpty());
    // No token, another session's, and a made-up one.
    for (const QByteArray& token : { QByteArray(), csrfOf(viewer), QByteArray(43, 'A') })
        EXPECT_TRUE(pressB(alice, token).startsWith("HTTP/1.1 403 ")) << token.data();
    // A refused token leaves an audit line just as a refused role does, with the user and the
    // address.
    EXPECT_TRUE(logText().contains(QRegularExpression("audit: \\S+ user alice from 127\\.0\\.0\\.1 "
                                                      "refused /cgi-bin/remote\\.cgi\\?B: ")));
    // Two letters that are no key, a code that is too long, an encoded zero byte and a form
    // without the field. The token is right each time, so the 400 is about the code.
    for (const QByteArray& form : { QByteArray("code=S"), QByteArray("code=Z"),
             QByteArray("code=BB"), QByteArray("code=%00"), QByteArray("nocode") })
        EXPECT_TRUE(post(
            "/api/i/lab/key", form, cookieHeader(alice) + "X-CSRF-Token: " + csrfOf(alice) + "\r\n")
                        .startsWith("HTTP/1.1 400 "))
            << form.data();
    EXPECT_EQ(simAsked(KeyB), 0);
}

TEST_F(WebPageServed, AControlSessionsKeyIsSentAndTheStatusNamesWhoHoldsThePanel)
{
    const QByteArray alice = logIn("alice", "alices");
    const QByteArray bob = logIn("bob", "bobs");
    ASSERT_FALSE(alice.isEmpty());
    ASSERT_FALSE(bob.isEmpty());
    // Alice's key is sent first, and with exclusive control that gives her the panel.
    const QByteArray sent = pressB(alice, csrfOf(alice));
    EXPECT_TRUE(sent.startsWith("HTTP/1.1 204 ")) << sent.data();
    EXPECT_TRUE(logText().contains(QRegularExpression(
        "audit: \\S+ user alice from 127\\.0\\.0\\.1 sent /cgi-bin/remote\\.cgi\\?B")));

    // Bob's key waits for the panel alice holds.
    const QByteArray held = pressB(bob, csrfOf(bob));
    // 409 and not 403: bob has the right to press keys, just not while another holds the panel,
    // and the error says who that is.
    EXPECT_TRUE(held.startsWith("HTTP/1.1 409 ")) << held.data();
    EXPECT_TRUE(QJsonDocument::fromJson(body(held))
                    .object()
                    .value("error")
                    .toString()
                    .contains(QStringLiteral("alice")));

    const QByteArray stream
        = httpReadUntil(webPort, "/api/i/lab/events", cookieHeader(bob), "\n\n", 3000);
    const std::vector<QJsonDocument> statuses = eventsOf(stream, "status");
    ASSERT_FALSE(statuses.empty()) << stream.data();
    // Taken from bob's stream, so the holder is shown to others and not to the holder alone.
    const QJsonObject holder = statuses.front().object().value("holder").toObject();
    EXPECT_EQ(holder.value("user").toString(), QStringLiteral("alice"));
    EXPECT_FALSE(holder.value("since").toString().isEmpty());
    // Exactly one: alice's press arrived, bob's did not.
    EXPECT_EQ(simAsked(KeyB), 1);
}

TEST_F(WebPageServed, TheKeysAreThePanelsWithTheWindowsShortcuts)
{
    const QByteArray id = logIn("viewer", "look+only");
    // A view session can read the list of keys although it may not press any.
    const QJsonArray keys
        = QJsonDocument::fromJson(body(httpGet(webPort, "/api/keys", cookieHeader(id)))).array();
    // The positions checked below rely on the order of the list, with the knob's two directions
    // last.
    ASSERT_EQ(keys.size(), 17);
    EXPECT_EQ(keys[0].toObject().value("code").toString(), QStringLiteral("8"));
    EXPECT_EQ(keys[0].toObject().value("label").toString(), QStringLiteral("LIA"));
    EXPECT_EQ(keys[0].toObject().value("shortcut").toString(), QStringLiteral("Ctrl+1"));
    EXPECT_EQ(keys[16].toObject().value("code").toString(), QStringLiteral("-"));
    EXPECT_EQ(keys[16].toObject().value("group").toString(), QStringLiteral("knob"));
    // Each key a name of its own, so a screen reader tells the knob's two directions apart.
    QSet<QString> labels;
    for (const QJsonValue& key : keys)
        labels.insert(key.toObject().value("label").toString());
    // A set drops duplicates, so two keys with the same label would make it smaller than the list.
    EXPECT_EQ(labels.size(), keys.size());
    EXPECT_EQ(keys[15].toObject().value("label").toString(), QStringLiteral("Knob plus"));
    EXPECT_EQ(keys[15].toObject().value("shortcut").toString(), QStringLiteral("+"));
    EXPECT_EQ(keys[16].toObject().value("label").toString(), QStringLiteral("Knob minus"));
}

TEST_F(WebPageServed, WithoutARecordDirAStartIsRefusedSayingThereIsNoPlaceToRecord)
{
    // This fixture sets no recordDir, so alice is refused for want of a folder and not for her
    // role.
    const QByteArray alice = logIn("alice", "alices");
    const QByteArray answer = record(alice, "start");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 409 ")) << answer.data();
    EXPECT_TRUE(QJsonDocument::fromJson(body(answer))
                    .object()
                    .value("error")
                    .toString()
                    .contains(QStringLiteral("no place to record")));
    const QJsonObject status = firstStatus(alice);
    EXPECT_TRUE(status.value("recording").isNull());
    // Lets a page know beforehand that a start would be refused.
    EXPECT_FALSE(status.value("can_record").toBool());
}

namespace {

bool haveFfmpeg()
{
    // Both are looked for on the PATH: ffprobe counts the stored pictures, ffmpeg takes them and
    // the subtitles out.
    return !QStandardPaths::findExecutable(QStringLiteral("ffprobe")).isEmpty()
        && !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

QByteArray runTool(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    // Waits at most 20 s. A failure marks the test, and whatever output there is still goes back
    // to the caller.
    EXPECT_TRUE(process.waitForFinished(20000)) << program.toStdString();
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    return process.readAllStandardOutput();
}

// The server in front of the simulator, recording the instrument into a folder of the test's.
class RecordingServed : public WebPageServed
{
protected:
    // Runs inside SetUp() before the Service is made, so the folder is there, or deliberately
    // missing, when the service first looks at it.
    void configure(InstrumentConfig& lab) override
    {
        recordings = dir.filePath(QStringLiteral("recordings"));
        if (makeFolder)
            QDir().mkpath(recordings);
        lab.recordDir = recordings;
        lab.record = recordFromStart;
    }

    QStringList files() const { return QDir(recordings).entryList(QDir::Files); }

    QString recordings;
    // These two flags are read in configure(), so a derived fixture has to set them in its
    // constructor; in a test's body it would be too late.
    bool makeFolder = true;
    bool recordFromStart = false;
};

// Asks for a recording through the configuration, with no request from a user.
class RecordingFromStart : public RecordingServed
{
protected:
    RecordingFromStart() { recordFromStart = true; }
};

// Names a record-dir that is never created, unlike a fixture that names none at all.
class RecordingIntoNoFolder : public RecordingServed
{
protected:
    RecordingIntoNoFolder() { makeFolder = false; }
};

} // namespace

TEST_F(RecordingServed, AControlUsersRecordingHoldsThePicturesAndTheKeyWithWhoSentIt)
{
    if (!haveFfmpeg())
        GTEST_SKIP() << "ffprobe and ffmpeg are not installed (scripts/deps test)";
    const QByteArray alice = logIn("alice", "alices");
    ASSERT_FALSE(alice.isEmpty());
    const QByteArray started = record(alice, "start");
    ASSERT_TRUE(started.startsWith("HTTP/1.1 200 ")) << started.data();
    // The bare file name without its folder; the log gives the full path later, and the two are
    // compared.
    const QString file = QJsonDocument::fromJson(body(started)).object().value("file").toString();
    EXPECT_TRUE(QRegularExpression("^lab-\\d{4}-\\d\\d-\\d\\dT\\d\\d-\\d\\d-\\d\\d\\.mkv$")
                    .match(file)
                    .hasMatch())
        << file.toStdString();
    const QJsonObject recording = firstStatus(alice).value("recording").toObject();
    EXPECT_EQ(recording.value("file").toString(), file);
    EXPECT_TRUE(
        QDateTime::fromString(recording.value("since").toString(), Qt::ISODateWithMs).isValid())
        << recording.value("since").toString().toStdString();

    // Nobody watches: the recording keeps the pictures coming itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    ASSERT_TRUE(pressB(alice, csrfOf(alice)).startsWith("HTTP/1.1 204 "));
    // Gives the recording time to go on past the key before it is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QByteArray stopped = record(alice, "stop");
    ASSERT_TRUE(stopped.startsWith("HTTP/1.1 200 ")) << stopped.data();
    // Also false when the field is absent, so this rules out a "true" and nothing more.
    EXPECT_FALSE(QJsonDocument::fromJson(body(stopped)).object().value("recording").toBool());
    // The log line is the sign that the file is finished, so the tools must not open it before. It
    // also gives the path and the number of pictures that the checks below use.
    const QRegularExpressionMatch written
        = waitForLog("recording of lab written: (\\S+), (\\d+) pictures");
    ASSERT_TRUE(written.hasMatch()) << logText().toStdString();
    const QString path = written.captured(1);
    EXPECT_EQ(path, QDir(recordings).filePath(file));
    const int stored = written.captured(2).toInt();
    EXPECT_GE(stored, 2);
    EXPECT_TRUE(firstStatus(alice).value("recording").isNull());

    // ffprobe sees every stored picture, each unlike the one before it.
    const QJsonObject probed = QJsonDocument::fromJson(
        runTool(QStringLiteral("ffprobe"),
            { "-v", "error", "-show_packets", "-select_streams", "v", "-of", "json", path }))
                                   .object();
    // One packet per stored picture, so the file has to agree with the number logged.
    EXPECT_EQ(probed.value("packets").toArray().size(), stored);
    const QString frames = dir.filePath(QStringLiteral("frames"));
    QDir().mkpath(frames);
    // "-c copy" writes the stored bytes out without encoding them again, so comparing two files
    // compares the pictures as recorded. The zero-padded names sort in the order of the recording.
    runTool(QStringLiteral("ffmpeg"),
        { "-v", "error", "-i", path, "-map", "0:v", "-c", "copy", "-f", "image2",
            frames + QStringLiteral("/%06d.jpg") });
    // Empty at first, so the first picture counts as different from the one before it.
    QByteArray before;
    const QStringList names = QDir(frames).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(names.size(), stored);
    for (const QString& name : names) {
        QFile picture(QDir(frames).filePath(name));
        ASSERT_TRUE(picture.open(QIODevice::ReadOnly));
        const QByteArray bytes = picture.readAll();
        EXPECT_TRUE(bytes.startsWith("\xFF\xD8"));
        EXPECT_NE(bytes, before) << name.toStdString();
        before = bytes;
    }
    // The key as the audit says it, and the readings.
    const QByteArray ass = runTool(QStringLiteral("ffmpeg"),
        { "-v", "error", "-i", path, "-map", "0:s", "-c", "copy", "-f", "ass", "-" });
    // B was pressed once, so its audit text stands in the subtitles once.
    EXPECT_EQ(ass.count("user alice from 127.0.0.1 sent /cgi-bin/remote.cgi?B"), 1)
        << ass.constData();
    // Found between commas, as one field of a subtitle line, and not as a word somewhere in its
    // text.
    EXPECT_GE(ass.count(",Reading,"), 1) << ass.constData();
    // Fewer pictures stored than fetched is the unchanged ones left out, never more.
    EXPECT_GE(simAsked("/screen.jpg"), stored);
}

TEST_F(RecordingServed, AViewUsersStartIsRefusedLoggedAndAuditedAndRecordsNothing)
{
    const QByteArray viewer = logIn("viewer", "look+only");
    // record() sends the viewer's own valid token, so the 403 comes from the role.
    const QByteArray answer = record(viewer, "start");
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 403 ")) << answer.data();
    EXPECT_TRUE(logText().contains(
        QRegularExpression("audit: \\S+ user viewer from 127\\.0\\.0\\.1 refused record start: ")))
        << logText().toStdString();
    EXPECT_TRUE(logText().contains(QStringLiteral("asked to start recording lab")));
    const QJsonObject status = firstStatus(viewer);
    // Tells whether this instrument can be recorded at all, not whether this user may do it: it is
    // true for a viewer who was just refused.
    EXPECT_TRUE(status.value("can_record").toBool());
    EXPECT_TRUE(status.value("recording").isNull());
    const QByteArray alice = logIn("alice", "alices");
    // From a control user with a right token, so the 400 is about the unknown action.
    EXPECT_TRUE(record(alice, "pause").startsWith("HTTP/1.1 400 "));
    EXPECT_TRUE(files().isEmpty()) << files().join(u' ').toStdString();
}

TEST_F(RecordingServed, AFullDiskStopsTheRecordingSaysWhyAndTheServerGoesOn)
{
    const QByteArray alice = logIn("alice", "alices");
    // In an optional so that the limit can be lifted midway, by reset(), with the test going on
    // after it.
    std::optional<FileSizeLimit> fullDisk;
    fullDisk.emplace(2000); // less than one picture
    // The start itself is accepted with 200, since the file can be opened; the failure comes with
    // the first picture, which is why the log is awaited next.
    ASSERT_TRUE(record(alice, "start").startsWith("HTTP/1.1 200 "));
    const QRegularExpressionMatch stopped = waitForLog("recording of lab stopped: ([^\n]+)");
    fullDisk.reset();
    ASSERT_TRUE(stopped.hasMatch()) << logText().toStdString();
    const QJsonObject status = firstStatus(alice);
    EXPECT_TRUE(status.value("recording").isNull());
    // Compared with the text the log line gave after "stopped: ", so a user reads the same reason
    // as the administrator.
    EXPECT_EQ(status.value("recording_failure").toString(), stopped.captured(1));
    // It goes on serving, and the next recording starts afresh.
    EXPECT_TRUE(
        httpGet(webPort, "/api/i/lab/picture", cookieHeader(alice)).startsWith("HTTP/1.1 200 "));
    // With the limit lifted, an earlier failure must not stand in the way of a new start.
    ASSERT_TRUE(record(alice, "start").startsWith("HTTP/1.1 200 "));
    EXPECT_FALSE(firstStatus(alice).value("recording").isNull());
}

TEST_F(RecordingFromStart, RecordOnStartsARecordingAtStartThatTheMetricsShow)
{
    const QByteArray viewer = logIn("viewer", "look+only");
    const QJsonObject recording = firstStatus(viewer).value("recording").toObject();
    EXPECT_TRUE(recording.value("file").toString().startsWith(QStringLiteral("lab-")));
    EXPECT_TRUE(
        logText().contains(QStringLiteral("recording of lab started by the configuration")));
    QByteArray metrics;
    // Up to 40 looks 50 ms apart, about 2 s. The "1" matches any count that begins with it, such
    // as 1 or 12; should the count skip past those, the loop runs out and the pattern below still
    // accepts any count that does not begin with 0.
    for (int i = 0;
         i < 40 && !metrics.contains("ostreld_recording_pictures_total{instrument=\"lab\"} 1");
         ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // The metrics take a user's Basic credentials, with no session, and a view user is enough.
        metrics = body(httpGet(webPort, "/metrics",
            "Authorization: Basic " + QByteArray("viewer:look only").toBase64() + "\r\n"));
    }
    EXPECT_TRUE(metrics.contains("ostreld_recording{instrument=\"lab\"} 1")) << metrics.data();
    EXPECT_TRUE(QRegularExpression("ostreld_recording_pictures_total\\{instrument=\"lab\"\\} [1-9]")
                    .match(QString::fromLatin1(metrics))
                    .hasMatch())
        << metrics.data();
    // Ending the service closes the recording, so the folder can be looked at afterwards;
    // TearDown() then finds nothing left to reset.
    service.reset();
    EXPECT_EQ(files().size(), 1);
}

TEST_F(RecordingIntoNoFolder, ARecordDirThatCannotBeWrittenIsLoggedAndShownInTheStatus)
{
    // Already in the log before the first request: the folder is looked at when the service
    // starts, not at the first recording.
    EXPECT_TRUE(logText().contains(QStringLiteral("instrument lab: record-dir ") + recordings
        + QStringLiteral(" does not exist")))
        << logText().toStdString();
    const QByteArray alice = logIn("alice", "alices");
    const QJsonObject status = firstStatus(alice);
    EXPECT_TRUE(status.value("recording").isNull());
    // The failure shows in the status although nobody has asked for a recording yet.
    EXPECT_TRUE(
        status.value("recording_failure").toString().contains(QStringLiteral("does not exist")));
    const QByteArray answer = record(alice, "start");
    // 500 here, where a folder is configured but missing; with none configured the same request
    // gets 409.
    EXPECT_TRUE(answer.startsWith("HTTP/1.1 500 ")) << answer.data();
    EXPECT_TRUE(QJsonDocument::fromJson(body(answer))
                    .object()
                    .value("error")
                    .toString()
                    .contains(QStringLiteral("does not exist")));
    // It goes on serving.
    EXPECT_TRUE(
        httpGet(webPort, "/api/i/lab/picture", cookieHeader(alice)).startsWith("HTTP/1.1 200 "));
}

TEST(WebStream, ASlowReaderKeepsOnlyTheLatestEventOfEachKind)
{
    WebStream stream;
    // 2000 events are posted with nobody taking any, and a newer one replaces the waiting one of
    // its kind, so two remain.
    for (int i = 0; i < 1000; ++i) {
        stream.post("status", "status " + std::to_string(i));
        stream.post("channels", "channels " + std::to_string(i));
    }
    EXPECT_EQ(stream.queued(), 2u);
    // The kinds come out in the order in which they were first posted, each with its last text.
    EXPECT_EQ(stream.take(), "status 999");
    EXPECT_EQ(stream.take(), "channels 999");
    EXPECT_EQ(stream.take(), std::nullopt);
    for (int kind = 0; kind < 100; ++kind)
        stream.post("kind " + std::to_string(kind), "x");
    // A hundred different kinds cannot replace one another, so here it is the cap on kinds that
    // bounds the queue.
    EXPECT_EQ(stream.queued(), WebStream::MostKinds);
    stream.close();
    stream.post("status", "after");
    // Closing empties the queue, and what is posted after it is dropped.
    EXPECT_EQ(stream.queued(), 0u);
}

TEST(WebSessions, ASessionEndsWhenIdleAndTheOldestIdleMakesRoom)
{
    WebSessions::Clock::time_point now {};
    // The clock is passed in and reads now by reference, so moving now forward ages the sessions
    // without any waiting.
    WebSessions sessions(std::chrono::minutes(15), [&] { return now; });
    const std::string first = sessions.open("alice", Role::Control);
    const std::optional<WebSessions::Session> alice = sessions.use(first);
    ASSERT_TRUE(alice);
    EXPECT_TRUE(WebSessions::csrfMatches(*alice, alice->csrf));
    // The same token less its first character: a partial match is no match.
    EXPECT_FALSE(WebSessions::csrfMatches(*alice, alice->csrf.substr(1)));
    // One minute past the 15 that a session may be idle.
    now += std::chrono::minutes(16);
    EXPECT_FALSE(sessions.use(first));

    const std::string oldest = sessions.open("alice", Role::Control);
    // Starts at 1 because the oldest is already open, so the loop fills up to exactly Most. The
    // step of 1 ms gives each session its own time, which leaves no doubt about which one is the
    // oldest.
    for (std::size_t i = 1; i < WebSessions::Most; ++i) {
        now += std::chrono::milliseconds(1);
        sessions.open("bob", Role::View);
    }
    now += std::chrono::milliseconds(1);
    // One more than fits: the size stays at Most, and the session that has gone is the one idle
    // the longest.
    const std::string newest = sessions.open("carol", Role::View);
    EXPECT_EQ(sessions.size(), WebSessions::Most);
    EXPECT_FALSE(sessions.use(oldest));
    EXPECT_TRUE(sessions.use(newest));
    // Picks the named cookie from among others and leaves off the space before the ';'.
    EXPECT_EQ(WebSessions::cookie("a=b; ostreld_session=xyz ; c=d", "ostreld_session"), "xyz");
}
