// The simulated instrument, run in-process on 127.0.0.1 and spoken to over real sockets.
#include "sim/SimFault.h"
#include "sim/SimHttp.h"
#include "sim/SimInstrument.h"
#include "sim/SimOptions.h"
#include "sim/SimServer.h"
#include "support/SimListening.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Seconds a test waits for a peer before giving up; only a guard against a hang.
constexpr int kGuardMs = 10000;

// Sends raw bytes to the server and reads until it closes.
QByteArray rawExchange(quint16 port, QByteArrayView request)
{
    // SOCK_CLOEXEC keeps the descriptor out of the child programs that other tests start, where an
    // inherited copy would hold the connection open.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The failure comes back as text, because an empty result already means that the server took
    // no connection or closed it without an answer.
    if (fd < 0)
        return "socket failed";
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QByteArray got;
    // A refused connection skips both loops and leaves the result empty. Tests of a stopped server
    // rely on that.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        qsizetype sent = 0;
        while (sent < request.size()) {
            // send may take only part of the request, so each round goes on from the offset
            // reached. MSG_NOSIGNAL turns a write to a closed peer into an error return; without
            // it SIGPIPE would end the whole test program.
            const ssize_t n = ::send(fd, request.data() + sent,
                static_cast<std::size_t>(request.size() - sent), MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += n;
        }
        // The server's close ends the reading. A reset, or kGuardMs without any data, ends it too,
        // and whatever arrived until then is still returned, so the fault tests can look at
        // answers that were cut short. The guard applies to each wait and not to the whole
        // exchange.
        for (;;) {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, kGuardMs) <= 0)
                break;
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            got.append(buf, n);
        }
    }
    ::close(fd);
    return got;
}

QByteArray bodyOf(const QByteArray& response)
{
    // The head ends at the first blank line, and the four skipped bytes are that "\r\n\r\n". An
    // answer without one, such as garbage or a cut head, has an empty body.
    const qsizetype i = response.indexOf("\r\n\r\n");
    return i < 0 ? QByteArray() : response.mid(i + 4);
}

QByteArray headerOf(const QByteArray& response)
{
    const qsizetype i = response.indexOf("\r\n\r\n");
    // Without a blank line everything received counts as head. The blank line itself is left out.
    return i < 0 ? response : response.left(i);
}

// The password holds every character that needs encoding in a query.
const QByteArray kPassword = QStringLiteral("p&s s%w=\u00f6+#/?").toUtf8();

// Qt leaves only letters, digits and "-._~" as they are, so kPassword becomes
// "p%26s%20s%25w%3D%C3%B6%2B%23%2F%3F", with the o-umlaut as its two UTF-8 bytes.
QByteArray encoded(const QByteArray& text) { return text.toPercentEncoding(); }

// What /sim/control asks for; the program prints a random one at start.
const QByteArray kToken = "test-control-token";

// User and password are encoded one by one, before they are joined, so that an "&" or "=" inside
// either cannot be taken for the query's own separators.
QByteArray loginTarget(const QByteArray& user, const QByteArray& password)
{
    return "/cgi-bin/login.cgi?username=" + encoded(user) + "&password=" + encoded(password);
}

class SimTest : public ::testing::Test
{
protected:
    // Each test begins with a running server that nobody has logged in to. A test that needs other
    // settings resets m_server and calls startServer again with its own configuration.
    void SetUp() override { startServer({}); }

    // Password, token, busy time, clock and log are set here whatever the caller passed. Only the
    // other fields, such as idleTimeoutMs, fault or the restart times, come through from the
    // caller's configuration.
    void startServer(SimServerConfig config)
    {
        config.password = kPassword;
        config.controlToken = kToken;
        config.busyMs = 150;
        // Busy time runs on m_now, which stands still until a test moves it, so no test has to
        // sleep through the 150 ms. The test thread is blocked in rawExchange while the server
        // answers, so the server reads the clock from another thread; hence the atomic.
        config.clock = [this] { return m_now.load(); };
        // Lines arrive from the server's side while the test thread may be reading them, so the
        // callback and log() take the same mutex.
        config.log = [this](const QByteArray& line) {
            std::lock_guard lock(m_logMutex);
            m_log.push_back(line);
        };
        m_server = std::make_unique<SimServer>(std::move(config));
        // Port 0 lets the system choose a free port, so tests running side by side do not collide.
        // The assertion only leaves this function: after SetUp the test body is then skipped, but
        // a test that called startServer itself goes on.
        m_port = m_server->start("127.0.0.1", 0);
        ASSERT_NE(m_port, 0);
    }

    QByteArray get(const QByteArray& target)
    {
        // Every request has a connection of its own, and the server's close marks the end of the
        // answer. The login therefore has to live in the server and not in the connection: a get()
        // after logIn() comes over a new socket and carries no credentials.
        return rawExchange(m_port, "GET " + target + " HTTP/1.0\r\n\r\n");
    }

    // A failed assertion here ends only the helper. The calling test runs on without a login, and
    // its later checks then fail as well.
    void logIn() { ASSERT_TRUE(get(loginTarget("User", kPassword)).contains("Login OK")); }

    std::vector<QByteArray> log()
    {
        // The copy is made under the lock, so the caller can walk through it while the server goes
        // on logging.
        std::lock_guard lock(m_logMutex);
        return m_log;
    }

    // Counted in milliseconds, like busyMs. Tests add to it to let time pass for the instrument.
    std::atomic<std::int64_t> m_now { 1'000'000 };
    std::unique_ptr<SimServer> m_server;
    quint16 m_port = 0;
    std::mutex m_logMutex;
    std::vector<QByteArray> m_log;
};

// The client's own reading of the channel page: cut at "<tbody>", then eight passes over
// "<h1", ">" and the text up to the next "<".
std::vector<QByteArray> channelElements(QByteArray s)
{
    // Each cut goes one character past the start of the match, which is enough to keep it from
    // being found again. From "<tbody><h1>X</h1>" this leaves "tbody><h1>X</h1>". A heading before
    // the table is dropped with the rest.
    if (const qsizetype t = s.indexOf("<tbody>"); t >= 0)
        s.remove(0, t + 1);
    std::vector<QByteArray> texts;
    // One pass turns "tbody><h1>X</h1>" into "h1>X</h1>", then into "X</h1>", and takes "X" as the
    // text. The closing "</h1>" does not match "<h1". The result has eight entries even for a page
    // with fewer headings, so callers can index it without checking its size.
    for (int pass = 0; pass < 8; ++pass) {
        if (const qsizetype h = s.indexOf("<h1"); h >= 0)
            s.remove(0, h + 1);
        if (const qsizetype g = s.indexOf('>'); g >= 0)
            s.remove(0, g + 1);
        const qsizetype lt = s.indexOf('<');
        texts.push_back(lt < 0 ? QByteArray() : s.left(lt));
    }
    return texts;
}

// "1.2345mV" -> 0.0012345; "45.21deg" -> 45.21.
double engineeringValue(const QByteArray& text)
{
    // The whole text has to match: an optional minus, digits and points, at most one of the
    // prefixes n, u and m, then the unit. Anything else gives NAN, which a test can detect with
    // isnan or which makes EXPECT_NEAR fail.
    static const QRegularExpression re(QStringLiteral("^(-?[0-9.]+)([num]?)(V|deg)$"));
    const auto m = re.match(QString::fromLatin1(text));
    if (!m.hasMatch())
        return NAN;
    const double scale = m.captured(2) == QLatin1String("n") ? 1e-9
        : m.captured(2) == QLatin1String("u")                ? 1e-6
        : m.captured(2) == QLatin1String("m")                ? 1e-3
                                                             : 1.0;
    return m.captured(1).toDouble() * scale;
}

// ---------------------------------------------------------------------------------------

class RefusedBeforeLogin : public SimTest, public ::testing::WithParamInterface<const char*>
{
};

// None of these requests follows a login. The refusal has to come before the target is looked at,
// so even a page that does not exist gives no_authentication and not the 404 that MissingTarget
// sees once logged in.
TEST_P(RefusedBeforeLogin, AnswersNoAuthentication)
{
    EXPECT_TRUE(get(GetParam()).contains("no_authentication"));
}

INSTANTIATE_TEST_SUITE_P(EveryTarget, RefusedBeforeLogin,
    ::testing::Values("/cgi-bin/remote.cgi?8", "/cgi-bin/remote.cgi?", "/cgi-bin/remote.cgi?1.5",
        "/screen.jpg", "/cgi-bin/refresh.cgi", "/data/spectra.dat", "/data/osc.dat",
        "/data/lia.dat", "/no/such/page"));

// The name becomes the last part of the test's name through the lambda given to
// INSTANTIATE_TEST_SUITE_P, so it may hold only letters, digits and underscores and must differ
// from the others in its suite.
struct LoginCase
{
    const char* name;
    QByteArray target;
    bool accepted;
};

class LoginAttempt : public SimTest, public ::testing::WithParamInterface<LoginCase>
{
};

TEST_P(LoginAttempt, LogsInOnlyWithTheRightUserAndPassword)
{
    const QByteArray answer = get(GetParam().target);
    EXPECT_EQ(!answer.contains("no_authentication"), GetParam().accepted);
    EXPECT_EQ(answer.contains("Login OK"), GetParam().accepted);
    // The wording of the login answer is not enough: a second request, on a new connection, shows
    // whether the server really remembers a login.
    EXPECT_EQ(!get("/data/lia.dat").contains("no_authentication"), GetParam().accepted);
}

// Hex digits in escapes count in either case, while the user name is case-sensitive. The prefix
// case sends "p&s" properly encoded, so only a full comparison refuses it. In the unencoded case
// the raw "&" cuts the password off after "p"; the space alone is escaped, since it would end the
// target in the request line. A broken escape after the right password must spoil the login too.
INSTANTIATE_TEST_SUITE_P(Credentials, LoginAttempt,
    ::testing::Values(
        LoginCase { "EncodedSpecialCharacters", loginTarget("User", kPassword), true },
        LoginCase {
            "LowerCaseEscapes", loginTarget("User", kPassword).replace("%C3%B6", "%c3%b6"), true },
        LoginCase { "WrongPassword", loginTarget("User", kPassword + "x"), false },
        LoginCase { "PasswordPrefix", loginTarget("User", kPassword.left(3)), false },
        LoginCase { "WrongUser", loginTarget("user", kPassword), false },
        LoginCase { "EmptyPassword", loginTarget("User", ""), false },
        LoginCase { "NoPassword", "/cgi-bin/login.cgi?username=User", false },
        LoginCase { "UnencodedPassword",
            "/cgi-bin/login.cgi?username=User&password="
                + QByteArray(kPassword).replace(" ", "%20"),
            false },
        LoginCase { "BrokenEscape", loginTarget("User", kPassword) + "%G1", false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, RefusedLoginEndsTheEarlierLogin)
{
    logIn();
    // The earlier login was good, yet a wrong guess from any connection takes it away, as the next
    // request shows.
    EXPECT_TRUE(get(loginTarget("User", "guess")).contains("no_authentication"));
    EXPECT_TRUE(get("/cgi-bin/refresh.cgi").contains("no_authentication"));
}

TEST_F(SimTest, PollSaysBusyForTheBusyTimeAfterAKeyThenReady)
{
    logIn();
    // The target with nothing after the question mark is the poll: it asks for the state and
    // presses no key.
    const QByteArray poll = "/cgi-bin/remote.cgi?";
    EXPECT_TRUE(bodyOf(get(poll)).contains("ready"));

    // A key, a value and a queue of three keys each start one busy period of 150 ms. After "BE2"
    // the instrument is ready at 149 + 1 ms, so queued keys do not add up their times. The answer
    // to the key itself does not say busy; only the polls after it do.
    for (const QByteArray key : { "B", "1.5", "BE2" }) {
        SCOPED_TRACE(key.toStdString());
        EXPECT_FALSE(bodyOf(get("/cgi-bin/remote.cgi?" + key)).contains("busy"));
        EXPECT_TRUE(bodyOf(get(poll)).contains("busy"));
        m_now += 149;
        EXPECT_TRUE(bodyOf(get(poll)).contains("busy"));
        m_now += 1;
        const QByteArray after = bodyOf(get(poll));
        EXPECT_FALSE(after.contains("busy"));
        EXPECT_TRUE(after.contains("ready"));
    }
}

TEST_F(SimTest, ScreenIsA640x468JpegOfTheDisplayAsOfTheLastScreenRequest)
{
    logIn();
    const QByteArray first = get("/screen.jpg");
    EXPECT_TRUE(headerOf(first).contains("Content-Type: image/jpeg"));
    // The length in the head has to equal the bytes that really arrived before the close.
    EXPECT_TRUE(
        headerOf(first).contains("Content-Length: " + QByteArray::number(bodyOf(first).size())));
    const QImage image = QImage::fromData(bodyOf(first), "JPEG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(640, 468));

    get("/cgi-bin/remote.cgi?C"); // spectra page, but no screen request yet
    // The same bytes come back although the page has changed: the target serves the picture taken
    // at the last screen request, and fetching it does not draw a new one. Only the "S" that
    // follows makes the change visible.
    EXPECT_EQ(bodyOf(get("/screen.jpg")), bodyOf(first));

    get("/cgi-bin/remote.cgi?S");
    const QByteArray redrawn = bodyOf(get("/screen.jpg"));
    EXPECT_NE(redrawn, bodyOf(first));
    EXPECT_EQ(QImage::fromData(redrawn, "JPEG").size(), QSize(640, 468));
}

TEST_F(SimTest, KeysRightAfterAScreenRequestDoNotShowInItsPicture)
{
    // The picture is drawn after the key's answer has gone out; a key or value that comes
    // before it is drawn must still not show in it. The clock stands still, so the same
    // display gives the same picture.
    logIn();
    get("/cgi-bin/remote.cgi?S");
    const QByteArray lockIn = bodyOf(get("/screen.jpg"));

    // In "SC" the page change waits in the same queue right behind the screen request; after "S"
    // it comes as a request of its own. Both must give the lock-in picture. The "8" at the end of
    // each round is needed, or the next "S" would rightly show the spectra page.
    for (const QByteArray& keys : { QByteArray("S"), QByteArray("SC") }) {
        get("/cgi-bin/remote.cgi?" + keys);
        get("/cgi-bin/remote.cgi?C"); // spectra page
        EXPECT_EQ(bodyOf(get("/screen.jpg")), lockIn) << keys.constData();
        get("/cgi-bin/remote.cgi?8"); // back to the lock-in page
    }

    get("/cgi-bin/remote.cgi?S");
    get("/cgi-bin/remote.cgi?12.5"); // a new value for the highlighted setting
    // A changed value is held to the same rule as a changed page: it stays out of the picture
    // already asked for.
    EXPECT_EQ(bodyOf(get("/screen.jpg")), lockIn);
    get("/cgi-bin/remote.cgi?S");
    EXPECT_NE(bodyOf(get("/screen.jpg")), lockIn) << "the new value shows at the next request";
}

TEST_F(SimTest, ChannelPageHasOneTbodyThenEightH1WithNamesAndValues)
{
    logIn();
    const QByteArray body = bodyOf(get("/cgi-bin/refresh.cgi"));
    EXPECT_EQ(body.count("<tbody>"), 1);
    const qsizetype tbody = body.indexOf("<tbody>");
    // Without a heading ahead of the table, a client that forgot to cut at "<tbody>" would still
    // read the right values and the simulator would not expose it.
    EXPECT_GE(body.left(tbody).count("<h1"), 1) << "a title the client must skip";
    EXPECT_EQ(body.mid(tbody).count("<h1"), 8);

    const auto texts = channelElements(body);
    const std::vector<QByteArray> names = { "X", "Y", "R", "Phi" };
    // Names and values take turns, so row i has its name at 2i and its value at 2i + 1: Phi, row
    // 3, is at 6 and 7.
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(texts[2 * i], names[i]);
        const QByteArray value = texts[2 * i + 1];
        EXPECT_GE(value.size(), 6) << value.constData();
        EXPECT_LE(value.size(), 10) << value.constData();
        EXPECT_FALSE(std::isnan(engineeringValue(value))) << value.constData();
    }
}

// The clock does not move between the two requests, so both show the same moment and can be
// compared, although page and file write their numbers differently.
TEST_F(SimTest, ChannelPageAndLockInFileAgreeAtTheSameMoment)
{
    logIn();
    const auto texts = channelElements(bodyOf(get("/cgi-bin/refresh.cgi")));
    // Splitting at "\n" leaves the "\r" at the end of each line. It is checked below and then
    // trimmed off before the number is read.
    const QList<QByteArray> lines = bodyOf(get("/data/lia.dat")).split('\n');
    ASSERT_GE(lines.size(), 4);
    const char* names[] = { "X ", "Y ", "R ", "Phi " };
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(lines[i].startsWith(names[i])) << lines[i].constData();
        ASSERT_TRUE(lines[i].endsWith('\r'));
        const double file = lines[i].mid(qsizetype(std::strlen(names[i]))).trimmed().toDouble();
        const double page = engineeringValue(texts[2 * std::size_t(i) + 1]);
        // The tolerance is a thousandth of the page's value, because the page is rounded to a few
        // digits and its size depends on the prefix: for 1 mV it allows 1 uV.
        EXPECT_NEAR(file, page, std::abs(page) * 1e-3) << i;
    }
    const double x = engineeringValue(texts[1]);
    const double y = engineeringValue(texts[3]);
    // Indices 1, 3 and 5 are the values of X, Y and R. R must be the length of the vector (X, Y);
    // the margin of 2e-7 leaves room for the rounding of three printed numbers.
    EXPECT_NEAR(std::hypot(x, y), engineeringValue(texts[5]), 2e-7);
}

TEST_F(SimTest, OscilloscopeFileIsMissingUntilTheTraceIsStored)
{
    logIn();
    const QByteArray before = get("/data/osc.dat");
    EXPECT_TRUE(
        bodyOf(before).contains("The requested URL /data/osc.dat was not found on this server."));

    get("/cgi-bin/remote.cgi?646_1_3");
    const QByteArray body = bodyOf(get("/data/osc.dat"));
    EXPECT_FALSE(body.contains("was not found"));
    // Equal counts mean that every line feed has a carriage return before it.
    EXPECT_EQ(body.count('\n'), body.count("\r\n"));
    int samples = 0;
    for (const QByteArray& line : body.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.isEmpty() || l.startsWith('#'))
            continue;
        const QList<QByteArray> cols = l.split('\t');
        ASSERT_EQ(cols.size(), 2) << l.constData();
        bool okT = false;
        bool okV = false;
        cols[0].toDouble(&okT);
        cols[1].toDouble(&okV);
        EXPECT_TRUE(okT && okV) << l.constData();
        ++samples;
    }
    EXPECT_GT(samples, 10);
    // The save-data command is no key sequence: the page stays as it was.
    EXPECT_EQ(m_server->withInstrument([](SimInstrument& i) { return i.page(); }), SimPage::LockIn);
}

TEST_F(SimTest, SpectraFilePeaksAtTheReferenceFrequency)
{
    logIn();
    get("/cgi-bin/remote.cgi?9"); // Frequency
    get("/cgi-bin/remote.cgi?2200");
    const QByteArray body = bodyOf(get("/data/spectra.dat"));
    EXPECT_EQ(body.count('\n'), body.count("\r\n"));
    // The start at -1 lets a first row with amplitude 0 count as the best so far. Because the
    // comparison is strict, the first of several equal peaks is kept.
    double bestF = 0;
    double bestA = -1;
    for (const QByteArray& line : body.split('\n')) {
        const QByteArray l = line.trimmed();
        if (l.isEmpty() || l.startsWith('#'))
            continue;
        const QList<QByteArray> cols = l.split('\t');
        ASSERT_EQ(cols.size(), 2);
        if (cols[1].toDouble() > bestA) {
            bestA = cols[1].toDouble();
            bestF = cols[0].toDouble();
        }
    }
    // The file lists separate frequencies, so the highest row need not lie exactly at 2200;
    // anything from 2180 to 2220 is accepted.
    EXPECT_NEAR(bestF, 2200, 20);
}

// target is what is asked for, and text is how the page must name it: the query is cut off, and
// "<" and ">" are written as entities, so that a requested name cannot become markup in the
// answer.
struct MissingCase
{
    QByteArray target;
    QByteArray text;
};

class MissingTarget : public SimTest, public ::testing::WithParamInterface<MissingCase>
{
};

TEST_P(MissingTarget, AnswersNotFoundNamingTheUrl)
{
    // Without a login the answer would be the refusal page with status 200, as the RawRequest
    // cases show.
    logIn();
    const QByteArray answer = get(GetParam().target);
    EXPECT_TRUE(answer.startsWith("HTTP/1.0 404 "));
    EXPECT_TRUE(bodyOf(answer).contains(
        "The requested URL " + GetParam().text + " was not found on this server."));
}

INSTANTIATE_TEST_SUITE_P(Urls, MissingTarget,
    ::testing::Values(MissingCase { "/nothing", "/nothing" },
        MissingCase { "/data/other.dat?x=1", "/data/other.dat" },
        MissingCase { "/<script>", "/&lt;script&gt;" }));

// The password goes out in five disguises: in its own field, as the user name, with "p" and "s"
// escaped as well ("%70%26%73..."), under a differently spelled parameter name, and as the path.
// The last request holds no secret and shows that ordinary targets are logged in full.
TEST_F(SimTest, LogHasOneLinePerRequestAndNeverThePassword)
{
    get(loginTarget("User", kPassword));
    get(loginTarget(kPassword, "wrong")); // password typed into the user box
    get("/cgi-bin/login.cgi?username=User&password=" + kPassword.toPercentEncoding("", "ps"));
    get("/cgi-bin/login.cgi?Password=" + encoded(kPassword));
    get("/" + encoded(kPassword));
    get("/data/lia.dat");

    const auto lines = log();
    // The log is read without waiting, so a request's line has to be in it by the time the client
    // sees the connection close.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[0].contains("/cgi-bin/login.cgi?username=User&password=***"));
    EXPECT_TRUE(lines[0].contains("127.0.0.1:"));
    EXPECT_TRUE(lines[5].contains("/data/lia.dat 200 "));
    for (const QByteArray& line : lines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(line.contains(kPassword));
        EXPECT_FALSE(line.contains(encoded(kPassword)));
        EXPECT_FALSE(line.contains(kPassword.toPercentEncoding("", "ps")));
        // A piece from the middle of the decoded password, to catch a line that masks only part of
        // it.
        EXPECT_FALSE(line.contains("s%w"));
    }
}

TEST_F(SimTest, LogNeverShowsTheControlTokenWhereverItIsPut)
{
    // The second argument names characters that Qt would otherwise leave alone, so the token's
    // letters and its "-" are escaped too: it begins "%74%65%73%74%2D". Its first 12 characters,
    // checked below, stand for "test".
    const QByteArray everyByteEncoded = kToken.toPercentEncoding("", "-cekilnorst");
    // The last target hides the parameter's name instead of its value: "tok%65n" decodes to
    // "token", so masking that looks for the plain name alone would let the value through.
    const QByteArray targets[] = {
        "/" + kToken,
        "/screen.jpg?note=" + kToken,
        "/screen.jpg?note=" + everyByteEncoded,
        "/sim/control?fault=none&x=" + kToken,
        "/sim/control?tok%65n=" + kToken,
    };
    for (const QByteArray& target : targets)
        get(target);
    const auto lines = log();
    ASSERT_EQ(lines.size(), std::size(targets));
    for (const QByteArray& line : lines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_FALSE(line.contains("control-tok"));
        EXPECT_FALSE(line.contains(everyByteEncoded.left(12)));
    }
}

struct RawCase
{
    const char* name;
    QByteArray request;
    QByteArray statusLine; // empty: closed without an answer
};

class RawRequest : public SimTest, public ::testing::WithParamInterface<RawCase>
{
};

TEST_P(RawRequest, IsAnsweredOrDropped)
{
    // The fixture's server is taken down first, and its place goes to one with an idle time of 50
    // ms. The cases that never finish a request then end quickly, long before kGuardMs.
    m_server.reset();
    SimServerConfig config;
    config.idleTimeoutMs = 50;
    startServer(config);
    const QByteArray answer = rawExchange(m_port, GetParam().request);
    if (GetParam().statusLine.isEmpty())
        EXPECT_TRUE(answer.isEmpty()) << answer.constData();
    else
        EXPECT_TRUE(answer.startsWith(GetParam().statusLine)) << answer.left(40).constData();
}

// Nobody is logged in, so "/x" gives 200 with the refusal page and not a 404. The NotARequest
// bytes carry their length of 9 because they contain a zero byte, where a plain C string would end
// after three. The Oversized head has 9005 bytes and no line end, so it has to be refused for its
// size while still incomplete.
INSTANTIATE_TEST_SUITE_P(Heads, RawRequest,
    ::testing::Values(
        RawCase { "Get", "GET /cgi-bin/refresh.cgi HTTP/1.0\r\n\r\n", "HTTP/1.0 200 " },
        RawCase { "BareLineEnds", "GET /cgi-bin/refresh.cgi HTTP/1.0\n\n", "HTTP/1.0 200 " },
        RawCase { "HeaderLinesIgnored", "GET /x HTTP/1.1\r\nHost: a\r\n\r\n", "HTTP/1.0 200 " },
        RawCase { "Post", "POST /cgi-bin/login.cgi HTTP/1.0\r\n\r\n", "HTTP/1.0 501 " },
        RawCase { "NotARequest", QByteArray("\x16\x03\x01\x00\xff\r\n\r\n", 9), "HTTP/1.0 400 " },
        RawCase { "RelativeTarget", "GET screen.jpg HTTP/1.0\r\n\r\n", "HTTP/1.0 400 " },
        RawCase { "Oversized", QByteArray("GET /") + QByteArray(9000, 'a'), "HTTP/1.0 400 " },
        RawCase { "Silent", "", "" }, RawCase { "Unfinished", "GET /screen.jpg HTTP/1.0\r\n", "" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, StopReturnsWhileAClientIsConnectedAndClosesThePort)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(m_port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The client connects and sends nothing, so at this point the server has a connection with no
    // request to finish.
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    m_server->stop();
    char c;
    // Both an orderly close (0) and a reset (-1) will do; what must not come is data, or a stop()
    // that waits for this client.
    EXPECT_LE(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
    EXPECT_TRUE(get("/data/lia.dat").isEmpty());
}

TEST_F(SimTest, NonNumericAddressIsRefused)
{
    SimServer other(SimServerConfig {});
    // Only numeric addresses are taken: a host name is not looked up but ends in an exception,
    // before any port is opened.
    EXPECT_THROW(other.start("localhost", 0), std::runtime_error);
}

// ---------------------------------------------------------------------------------------

struct KeyCase
{
    const char* name;
    std::vector<QByteArray> queries;
    SimPage page;
    int highlighted;
    double value; // of the highlighted setting
};

class KeySequence : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(KeySequence, LeavesPageHighlightAndValue)
{
    // The instrument runs alone here, without server or sockets, and its clock is fixed at 0.
    // remote() works without a login, since the refusal is tested at the server.
    SimInstrument instrument({ "User", "pw", 0, [] { return std::int64_t(0); } });
    for (const auto& q : GetParam().queries)
        instrument.remote(q);
    EXPECT_EQ(instrument.page(), GetParam().page);
    EXPECT_EQ(instrument.highlighted(), GetParam().highlighted);
    EXPECT_NEAR(
        instrument.setting(instrument.page(), instrument.highlighted()), GetParam().value, 1e-9);
}

// The step starts at 1: "+" twice gives 1002, "6" makes it 10, and after "2" twice it is 0.1 and
// not 0.01, so "-" gives 999.9. One digit is a key, while "12" is a value. Frequency stops at its
// limit, but phase turns around: 180 + 1 = 181, less 360, is -179. If "646_1_3" were read as keys,
// its "4" would open the scope page.
INSTANTIATE_TEST_SUITE_P(Keys, KeySequence,
    ::testing::Values(KeyCase { "StartsOnFrequency", {}, SimPage::LockIn, 0, 1000 },
        KeyCase { "PlusSteps", { "+", "+" }, SimPage::LockIn, 0, 1002 },
        KeyCase { "LeftMakesTheStepTenTimesLarger", { "6", "+" }, SimPage::LockIn, 0, 1010 },
        KeyCase { "RightMakesItSmaller", { "2", "2", "-" }, SimPage::LockIn, 0, 999.9 },
        KeyCase { "ValueSetsTheHighlighted", { "1234.5" }, SimPage::LockIn, 0, 1234.5 },
        KeyCase { "TwoDigitQueryIsAValue", { "12" }, SimPage::LockIn, 0, 12 },
        KeyCase { "ValueIsClampedToTheRange", { "999999" }, SimPage::LockIn, 0, 100000 },
        KeyCase { "SoftKeyThreeSelectsPhase", { "5" }, SimPage::LockIn, 2, 0 },
        KeyCase { "PhaseWrapsAround", { "5", "180", "+" }, SimPage::LockIn, 2, -179 },
        KeyCase { "DownMovesTheHighlight", { "EE" }, SimPage::LockIn, 2, 0 },
        KeyCase { "UpStopsAtTheTop", { "BBB" }, SimPage::LockIn, 0, 1000 },
        KeyCase { "SoftKeyBeyondTheListDoesNothing", { "4", "A" }, SimPage::Scope, 0, 5e-4 },
        KeyCase { "PagesAndBack", { "C", "0", "7" }, SimPage::Spectra, 0, 0 },
        KeyCase { "QueuedKeysRunInOrder", { "CE+" }, SimPage::Spectra, 1, 5100 },
        KeyCase { "UnknownCodesAreIgnored", { "xyz?" }, SimPage::LockIn, 0, 1000 },
        KeyCase { "SaveDataIsNoKeySequence", { "646_1_3" }, SimPage::LockIn, 0, 1000 }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------------

struct OptionCase
{
    const char* name;
    QStringList args;
    bool ok;
};

class CommandLine : public ::testing::TestWithParam<OptionCase>
{
};

// An error text exists exactly when the options are refused. "hunter2" stands where a user might
// wrongly type a password, and the message must not repeat it, since it can end up on a screen or
// in a log.
TEST_P(CommandLine, AcceptsOrRefusesWithoutEchoingSecrets)
{
    QString error;
    const auto options = SimOptions::parse(QStringList { "ostrel-sim" } + GetParam().args, &error);
    EXPECT_EQ(options.has_value(), GetParam().ok) << error.toStdString();
    EXPECT_EQ(error.isEmpty(), GetParam().ok);
    EXPECT_FALSE(error.contains(QLatin1String("hunter2"))) << error.toStdString();
}

// Exactly one password source is required, except with --help. Values may follow after "=" or as
// the next argument. 65536 is one above the highest port. A restart schedule needs both numbers,
// and the first may not be 0.
INSTANTIATE_TEST_SUITE_P(Options, CommandLine,
    ::testing::Values(OptionCase { "PasswordFile", { "--password-file", "/pw" }, true },
        OptionCase { "AllOptions",
            { "--address=::1", "--port", "0", "--busy-ms", "10", "--user", "Lab",
                "--password-stdin", "--quiet" },
            true },
        OptionCase { "HelpNeedsNoPassword", { "--help" }, true },
        OptionCase { "NoPasswordSource", {}, false },
        OptionCase {
            "BothPasswordSources", { "--password-file", "/pw", "--password-stdin" }, false },
        OptionCase { "PasswordOnTheCommandLine", { "--password=hunter2" }, false },
        OptionCase { "PasswordAsArgument", { "--password-stdin", "hunter2" }, false },
        OptionCase { "PortOutOfRange", { "--password-stdin", "--port", "65536" }, false },
        OptionCase { "PortMissing", { "--password-stdin", "--port" }, false },
        OptionCase { "UnknownOption", { "--password-stdin", "--verbose" }, false },
        OptionCase { "RestartScheduleAndSeed",
            { "--password-stdin", "--restarts", "20:2", "--seed=42" }, true },
        OptionCase {
            "RestartScheduleWithoutDownTime", { "--password-stdin", "--restarts", "20" }, false },
        OptionCase {
            "RestartScheduleOfNoSeconds", { "--password-stdin", "--restarts=0:1" }, false },
        OptionCase { "SeedNotANumber", { "--password-stdin", "--seed", "x" }, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PasswordLine, IsTheFirstLineWithoutItsLineEnd)
{
    const std::vector<std::pair<QByteArray, QByteArray>> cases
        = { { "abc\n", "abc" }, { "abc\r\nxyz\n", "abc" }, { "a b&c", "a b&c" }, { "\n", "" } };
    // Reading stops at the first line end, "\n" or "\r\n", and input without one counts as a whole
    // line. Spaces inside belong to the password.
    for (const auto& [content, want] : cases) {
        QByteArray data = content;
        QBuffer buffer(&data);
        buffer.open(QIODevice::ReadOnly);
        EXPECT_EQ(readPasswordLine(buffer), want) << content.constData();
    }
    QByteArray empty;
    QBuffer buffer(&empty);
    buffer.open(QIODevice::ReadOnly);
    // No input at all gives no value, while a lone line end gives an empty password. Callers can
    // tell the two apart.
    EXPECT_FALSE(readPasswordLine(buffer).has_value());
}

// ---------------------------------------------------------------------------------------
// Fault modes for reliability tests.

class FaultTest : public SimTest
{
protected:
    // Each call replaces the fault set before it. That works only because control requests are
    // answered normally under any fault; otherwise "close" or "drop:100" could never be lifted
    // again.
    void setFault(const QByteArray& query)
    {
        ASSERT_TRUE(control(query).startsWith("HTTP/1.0 200")) << query.constData();
    }
    QByteArray control(const QByteArray& query)
    {
        // The token goes last. With an empty query the request changes nothing and only reports
        // the fault in force.
        return get("/sim/control?" + query + (query.isEmpty() ? "" : "&") + "token=" + kToken);
    }
};

TEST_F(FaultTest, ControlTargetAnswersOnlyLoopbackPeersAndKnownFaults)
{
    // respond() is called directly because every real connection in these tests comes from
    // loopback. Its false marks the peer as not local, and even the right token does not help
    // then.
    EXPECT_TRUE(
        m_server
            ->respond("GET /sim/control?fault=close&token=" + kToken + " HTTP/1.0\r\n\r\n", false)
            .startsWith("HTTP/1.0 403 "));
    EXPECT_EQ(m_server->fault().kind, SimFault::Kind::None);
    EXPECT_TRUE(control("fault=melt").startsWith("HTTP/1.0 400 "));
    // reset takes no argument, so one is refused and not ignored.
    EXPECT_TRUE(control("fault=reset&arg=3").startsWith("HTTP/1.0 400 "));
    EXPECT_TRUE(control("fault=slow&arg=2").contains("fault slow:2"));
    EXPECT_TRUE(control("").contains("fault slow:2"));
}

TEST_F(FaultTest, ControlTargetWithoutItsTokenIsRefused)
{
    // Near misses: one character short, one too many, and the wrong case. In the last query a
    // wrong token comes first, and the right one after it must not count.
    const QByteArray queries[] = {
        "fault=close",
        "fault=close&token=",
        "fault=close&token=test-control-toke",
        "fault=close&token=test-control-tokenx",
        "fault=close&token=TEST-CONTROL-TOKEN",
        "token=wrong&fault=close&token=" + kToken,
    };
    for (const QByteArray& query : queries) {
        EXPECT_TRUE(get("/sim/control?" + query).startsWith("HTTP/1.0 403 ")) << query.constData();
        EXPECT_EQ(m_server->fault().kind, SimFault::Kind::None) << query.constData();
    }
    EXPECT_TRUE(get("/sim/control").startsWith("HTTP/1.0 403 "));
    // The token never shows in the request log.
    for (const QByteArray& line : log())
        EXPECT_FALSE(line.contains("test-control-tok")) << line.constData();

    // A server given no token answers no control request at all.
    SimServerConfig none;
    none.password = kPassword;
    // respond() needs no running server, so start() is not called.
    SimServer tokenless(none);
    EXPECT_TRUE(tokenless.respond("GET /sim/control?fault=close&token= HTTP/1.0\r\n\r\n", true)
                    .startsWith("HTTP/1.0 403 "));
    EXPECT_EQ(tokenless.fault().kind, SimFault::Kind::None);
}

TEST_F(FaultTest, PictureFaultsSpoilOnlyThePicture)
{
    logIn();
    const QByteArray good = bodyOf(get("/screen.jpg"));
    ASSERT_FALSE(QImage::fromData(good, "JPEG").isNull());

    setFault("fault=truncated-jpeg");
    // Exactly the first half of the bytes arrives, so the picture's beginning is intact and its
    // end is gone.
    EXPECT_EQ(bodyOf(get("/screen.jpg")), good.left(good.size() / 2));
    EXPECT_TRUE(get("/data/lia.dat").contains("X "));

    setFault("fault=corrupt-jpeg&arg=1");
    // With argument 1 the data cannot be decoded at all, in contrast to the variant without an
    // argument that follows.
    EXPECT_TRUE(QImage::fromData(bodyOf(get("/screen.jpg")), "JPEG").isNull());

    setFault("fault=corrupt-jpeg");
    const QByteArray scrambled = bodyOf(get("/screen.jpg"));
    EXPECT_EQ(scrambled.size(), good.size());
    EXPECT_NE(scrambled, good);
    // FF D8 and FF D9 are the start and end markers of a JPEG. Size and markers are unchanged, so
    // a client that checks only those cannot notice this damage.
    EXPECT_TRUE(scrambled.startsWith("\xFF\xD8") && scrambled.endsWith("\xFF\xD9"));

    setFault("fault=wrong-type");
    const QByteArray typed = get("/screen.jpg");
    // Only the declared type changes; the picture itself arrives byte for byte.
    EXPECT_FALSE(headerOf(typed).contains("image/jpeg"));
    EXPECT_EQ(bodyOf(typed), good);
}

TEST_F(FaultTest, ConnectionFaultsShapeWhatArrives)
{
    logIn();
    const QByteArray full = get("/cgi-bin/refresh.cgi");
    ASSERT_TRUE(full.startsWith("HTTP/1.0 200 "));
    const QByteArray picture = get("/screen.jpg");

    setFault("fault=close");
    EXPECT_TRUE(get("/cgi-bin/refresh.cgi").isEmpty());

    setFault("fault=reset");
    // rawExchange keeps what came before the reset, so a cut picture can be told from no answer.
    // It must be shorter than the whole one and lack the JPEG end marker.
    const QByteArray cut = get("/screen.jpg");
    EXPECT_LT(cut.size(), picture.size());
    EXPECT_FALSE(cut.endsWith("\xFF\xD9"));

    setFault("fault=garbage&arg=300");
    const QByteArray noise = get("/cgi-bin/refresh.cgi");
    // The 300 bytes are the entire answer, with no status line or head around them.
    EXPECT_EQ(noise.size(), 300);
    EXPECT_FALSE(noise.startsWith("HTTP"));

    setFault("fault=large&arg=2");
    EXPECT_EQ(bodyOf(get("/data/lia.dat")).size(), 2 * 1024 * 1024);

    // One byte, a pause, then the rest: still the whole answer.
    setFault("fault=slow&arg=1");
    EXPECT_EQ(headerOf(get("/cgi-bin/refresh.cgi")), headerOf(full));

    // The answer, then a second of silence before the close.
    setFault("fault=silent&arg=1");
    EXPECT_EQ(headerOf(get("/cgi-bin/refresh.cgi")), headerOf(full));

    setFault("fault=none");
    EXPECT_TRUE(get("/cgi-bin/refresh.cgi").startsWith("HTTP/1.0 200 "));
}

TEST_F(FaultTest, FaultChosenAtStartActsFromTheFirstAnswer)
{
    m_server.reset();
    SimServerConfig config;
    // parse() gives an optional. The text is valid, as FaultText confirms for texts of this form,
    // so it can be dereferenced directly.
    config.fault = *SimFault::parse("garbage:40");
    startServer(config);
    // Even the login gets 40 bytes of noise, so the fault was active before the first request. The
    // control target still answers properly.
    EXPECT_EQ(get(loginTarget("User", kPassword)).size(), 40);
    EXPECT_TRUE(control("").contains("fault garbage:40"));
}

TEST_F(FaultTest, BusyFaultKeepsTheInstrumentBusyForItsSeconds)
{
    logIn();
    // The argument is in seconds and takes the place of the configured 150 ms: still busy at 1999
    // ms, ready at 2000.
    setFault("fault=busy&arg=2");
    get("/cgi-bin/remote.cgi?B");
    m_now += 1999;
    EXPECT_TRUE(bodyOf(get("/cgi-bin/remote.cgi?")).contains("busy"));
    m_now += 1;
    EXPECT_FALSE(bodyOf(get("/cgi-bin/remote.cgi?")).contains("busy"));
}

TEST_F(FaultTest, LoginFaultsRefuseOrForgetTheLogin)
{
    setFault("fault=refuse-login");
    EXPECT_TRUE(get(loginTarget("User", kPassword)).contains("no_authentication"));

    setFault("fault=none");
    logIn();
    // Two more requests are served and the third is refused. The fault then clears itself, so a
    // new login lasts again.
    setFault("fault=lost-login&arg=2");
    EXPECT_FALSE(get("/data/lia.dat").contains("no_authentication"));
    EXPECT_FALSE(get("/data/lia.dat").contains("no_authentication"));
    EXPECT_TRUE(get("/data/lia.dat").contains("no_authentication"));
    EXPECT_EQ(m_server->fault().kind, SimFault::Kind::None);
    logIn();
    EXPECT_FALSE(get("/data/lia.dat").contains("no_authentication"));
}

// Whether a connection to the port is accepted at all.
bool accepts(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // connect succeeds as soon as the system has queued the connection for the listener. True
    // therefore means that the port is listening, not that a request has been handled.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

// Polls until the condition holds or the guard time is up.
template <class F> bool within(int ms, F&& condition)
{
    const std::int64_t end = simSteadyMs() + ms;
    // The condition is tried at least once, even with a time of 0. The limit is looked at only
    // between tries, so a condition that blocks can take longer. Steady time is used because m_now
    // does not advance by itself.
    while (!condition()) {
        if (simSteadyMs() > end)
            return false;
        ::usleep(5000);
    }
    return true;
}

TEST_F(FaultTest, RestartRefusesConnectionsForItsSecondsThenComesBackWithoutTheLogin)
{
    logIn();
    ASSERT_FALSE(get("/data/lia.dat").contains("no_authentication"));

    // Taken before the request, so the time measured below cannot come out shorter than the down
    // time.
    const std::int64_t asked = simSteadyMs();
    EXPECT_TRUE(control("fault=restart&arg=1").contains("restarting for 1 s"));
    EXPECT_TRUE(within(kGuardMs, [this] { return !accepts(m_port); }));
    EXPECT_TRUE(within(kGuardMs, [this] { return m_server->restarts() == 1; }));
    EXPECT_GE(simSteadyMs() - asked, 1000);
    // A restart is a single event and does not stay in force as a fault; it would otherwise mask
    // the checks after it.
    EXPECT_EQ(m_server->fault().kind, SimFault::Kind::None);
    EXPECT_TRUE(get("/data/lia.dat").contains("no_authentication"));
    logIn();
    EXPECT_FALSE(get("/data/lia.dat").contains("no_authentication"));

    // In-process, a test can ask for shorter restarts than whole seconds.
    m_server->restartFor(50);
    // 50 ms of refusal could slip between two polls, so only the count is waited for and not the
    // closed port.
    EXPECT_TRUE(within(kGuardMs, [this] { return m_server->restarts() == 2; }));
    EXPECT_TRUE(get("/data/lia.dat").contains("no_authentication"));
    bool logged = false;
    for (const QByteArray& line : log())
        logged = logged || (line.contains("listening again") && line.contains("restart"));
    EXPECT_TRUE(logged);
}

TEST_F(FaultTest, ListeningAgainIsStampedWhenTheListenerTakesConnectionsAgain)
{
    using Clock = std::chrono::steady_clock;
    // Until the first restart the stamp is a default time point, which means never.
    EXPECT_EQ(m_server->listeningAgainAt(), Clock::time_point());
    const Clock::time_point asked = Clock::now();
    m_server->restartFor(200);
    // The port has to be seen closed first. Otherwise the next wait could succeed at once on the
    // old listener, before the restart had begun.
    ASSERT_TRUE(within(kGuardMs, [this] { return !accepts(m_port); }));
    ASSERT_TRUE(within(kGuardMs, [this] { return accepts(m_port); }));
    const Clock::time_point accepted = Clock::now();
    ASSERT_TRUE(within(kGuardMs, [this] { return m_server->restarts() == 1; }));
    // Not before the down time was over, and not after a connection was first taken.
    EXPECT_GE(m_server->listeningAgainAt(), asked + std::chrono::milliseconds(200));
    EXPECT_LE(m_server->listeningAgainAt(), accepted);
}

TEST_F(FaultTest, ReadingsAnsweredCountsOnlyReadingsSentWhole)
{
    struct Step
    {
        const char* fault; // before the request; nullptr: log in first
        QByteArray target;
        int counted;
    };
    // The order matters: the first step runs before the login, and the null entry then logs in for
    // all later ones. Only a complete /data/lia.dat answer adds to the count; the channel page,
    // the refusal page, and a dropped, reset or garbled answer do not.
    const Step steps[] = {
        { "fault=none", "/data/lia.dat", 0 }, // the refusal page, not logged in yet
        { nullptr, "/data/lia.dat", 1 },
        { "fault=none", "/cgi-bin/refresh.cgi", 0 },
        { "fault=drop&arg=100", "/data/lia.dat", 0 },
        { "fault=reset", "/data/lia.dat", 0 },
        { "fault=garbage", "/data/lia.dat", 0 },
        { "fault=none", "/data/lia.dat", 1 },
    };
    int expected = 0;
    for (const Step& step : steps) {
        if (step.fault)
            setFault(step.fault);
        else
            logIn();
        get(step.target);
        // The total is carried from step to step. After a step that adds nothing the wait can
        // succeed at once, and a count that came late and wrongly would then spoil the total of a
        // later step.
        expected += step.counted;
        // The count follows the send, after the client may have its answer.
        EXPECT_TRUE(within(kGuardMs, [&] { return m_server->readingsAnswered() == expected; }))
            << step.target.constData() << " after " << (step.fault ? step.fault : "login");
    }
}

TEST_F(FaultTest, RestartScheduleRestartsAgainAndAgain)
{
    m_server.reset();
    SimServerConfig config;
    // Both times are real milliseconds, not m_now: a restart falls due every 200 ms, with the port
    // closed for 100.
    config.restartEveryMs = 200;
    config.restartDownMs = 100;
    startServer(config);
    logIn();
    // At least three, since the schedule goes on while the test polls. The port may be closed at
    // that moment, so the last check waits for it too.
    EXPECT_TRUE(within(kGuardMs, [this] { return m_server->restarts() >= 3; }));
    EXPECT_TRUE(within(kGuardMs, [this] { return accepts(m_port); }));
}

TEST_F(FaultTest, DropClosesTheSameShareOfRequestsForTheSameSeed)
{
    logIn();
    // The result has one character per request, "1" for answered and "0" for dropped. Setting the
    // fault starts the random sequence afresh from its seed, which is why the same choice gives
    // the same 60 characters twice.
    auto pattern = [this](const QByteArray& choice) {
        setFault(choice);
        QByteArray answered;
        for (int i = 0; i < 60; ++i)
            answered += get("/data/lia.dat").startsWith("HTTP/1.0 200 ") ? '1' : '0';
        return answered;
    };
    const QByteArray first = pattern("fault=drop&arg=30&seed=7");
    EXPECT_EQ(pattern("fault=drop&arg=30&seed=7"), first);
    EXPECT_NE(pattern("fault=drop&arg=30&seed=8"), first);
    // About 30 of 100 are dropped; the guard is wide, the seed makes it exact.
    EXPECT_GT(first.count('0'), 6);
    // A share of 30 percent of 60 requests is 18; anything from 7 to 35 passes.
    EXPECT_LT(first.count('0'), 36);
    EXPECT_EQ(pattern("fault=drop&arg=0").count('0'), 0);
    EXPECT_EQ(pattern("fault=drop&arg=100").count('1'), 0);
    EXPECT_TRUE(control("").contains("fault drop:100"));

    // A dropped request has no effect: a dropped login logs nobody in.
    setFault("fault=none");
    // Without an argument the login has to be gone at once, because the next call already replaces
    // this fault. The final check would otherwise find the login made at the top.
    setFault("fault=lost-login");
    setFault("fault=drop&arg=100");
    get(loginTarget("User", kPassword));
    setFault("fault=none");
    EXPECT_TRUE(get("/data/lia.dat").contains("no_authentication"));
}

TEST(FaultText, ParsesNamesAndArguments)
{
    // The right side is the fault written back as text, with the default argument filled in where
    // none was given: "slow" becomes "slow:5". An empty right side means refused. Limits differ by
    // fault: restart takes 0, large does not, and drop ends at 100.
    const std::vector<std::pair<QByteArray, QByteArray>> cases = {
        { "none", "none" },
        { "reset", "reset" },
        { "slow", "slow:5" },
        { "slow:12", "slow:12" },
        { "large:1", "large:1" },
        { "corrupt-jpeg:1", "corrupt-jpeg:1" },
        { "busy", "busy:10" },
        { "restart", "restart:3" },
        { "restart:0", "restart:0" },
        { "drop", "drop:10" },
        { "drop:100", "drop:100" },
        { "drop:101", "" },
        { "restart:-1", "" },
        { "reset:3", "" },
        { "large:0", "" },
        { "busy:x", "" },
        { "melt", "" },
        { "", "" },
    };
    for (const auto& [text, want] : cases) {
        const auto fault = SimFault::parse(text);
        EXPECT_EQ(fault ? fault->text() : QByteArray(), want) << text.constData();
    }
}

// ---------------------------------------------------------------------------------------
// The program itself, when it has been built beside the tests.

QString simProgram()
{
    const QString path
        = QCoreApplication::applicationDirPath() + QStringLiteral("/../sim/ostrel-sim");
    // An empty path tells the callers to skip, so the test program can also run where the
    // simulator was not built.
    return QFileInfo(path).isExecutable() ? path : QString();
}

TEST(SimProgram, RefusesToStartWithoutAPasswordSource)
{
    if (simProgram().isEmpty())
        GTEST_SKIP() << "ostrel-sim is not built";
    QProcess p;
    p.start(simProgram(), { "--port", "0" });
    ASSERT_TRUE(p.waitForFinished(kGuardMs));
    EXPECT_EQ(p.exitCode(), 2);
    EXPECT_TRUE(p.readAllStandardError().contains("no password"));
}

TEST(SimProgram, ServesOnTheAnnouncedPortAndStopsCleanlyOnSigterm)
{
    if (simProgram().isEmpty())
        GTEST_SKIP() << "ostrel-sim is not built";
    QProcess p;
    p.start(simProgram(), { "--port", "0", "--password-stdin", "--busy-ms", "0" });
    ASSERT_TRUE(p.waitForStarted(kGuardMs));
    p.write(kPassword + "\n");
    // Closing the channel gives the child the end of its standard input.
    p.closeWriteChannel();

    QByteArray out;
    // What the child wrote to standard output while this waited is kept in out, since the log is
    // searched for secrets at the end.
    const quint16 port = waitForListening(p, out, kGuardMs);
    ASSERT_NE(port, 0) << out.constData();

    EXPECT_TRUE(rawExchange(port, "GET " + loginTarget("User", kPassword) + " HTTP/1.0\r\n\r\n")
                    .contains("Login OK"));
    EXPECT_TRUE(rawExchange(port, "GET /data/lia.dat HTTP/1.0\r\n\r\n").startsWith("HTTP/1.0 200"));

    // The control target takes only the token printed at start, on standard error: the
    // request log on standard output is often kept or shared.
    p.setReadChannel(QProcess::StandardError);
    QByteArray err = p.readAllStandardError();
    // The token line may follow other messages, so "^" has to match at any line start. The "\n" in
    // the pattern makes sure that the whole line has arrived and not just its first part.
    static const QRegularExpression tokenLine(
        QStringLiteral("^control token ([0-9a-f]{32})\n"), QRegularExpression::MultilineOption);
    // waitForReadyRead watches only the current read channel, hence the switch to standard error
    // before. It returns false on timeout or exit, which ends the loop, and the assertion then
    // shows what was read.
    while (!tokenLine.match(QString::fromLatin1(err)).hasMatch() && p.waitForReadyRead(kGuardMs))
        err += p.readAllStandardError();
    const auto t = tokenLine.match(QString::fromLatin1(err));
    ASSERT_TRUE(t.hasMatch()) << err.constData();
    const QByteArray token = t.captured(1).toLatin1();
    EXPECT_TRUE(rawExchange(port, "GET /sim/control?fault=close HTTP/1.0\r\n\r\n")
                    .startsWith("HTTP/1.0 403 "));
    EXPECT_TRUE(rawExchange(port, "GET /sim/control?token=" + token + " HTTP/1.0\r\n\r\n")
                    .startsWith("HTTP/1.0 200 "));

    p.terminate();
    ASSERT_TRUE(p.waitForFinished(kGuardMs));
    // NormalExit means that the program handled SIGTERM and returned by itself; dying from the
    // signal would be reported as CrashExit.
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
    out += p.readAllStandardOutput();
    EXPECT_FALSE(out.contains("control token")) << out.constData();
    EXPECT_FALSE(out.contains(token)) << out.constData();
    // Shows that the login really was logged, so the checks for absent secrets are not passing on
    // an empty log.
    EXPECT_TRUE(out.contains("password=***"));
    EXPECT_FALSE(out.contains(kPassword));
    EXPECT_FALSE(out.contains(encoded(kPassword)));
}

// A value is settled into its setting's range whatever its size: a phase of twenty digits
// once kept the simulator turning it by 360 forever, deaf to every later request and to
// SIGTERM. Run as a child process, so a hang ends with the test (the child is killed).
TEST(SimProgram, AnswersEveryValueWhateverItsSize)
{
    if (simProgram().isEmpty())
        GTEST_SKIP() << "ostrel-sim is not built";
    QProcess p;
    p.start(simProgram(), { "--port", "0", "--password-stdin", "--busy-ms", "0", "--quiet" });
    ASSERT_TRUE(p.waitForStarted(kGuardMs));
    // Runs whichever way the test is left, including a failed assertion. It is declared after p,
    // so it is destroyed first and p still exists when it runs.
    const auto end = qScopeGuard([&p] {
        p.kill();
        p.waitForFinished(kGuardMs);
    });
    p.write(kPassword + "\n");
    p.closeWriteChannel();
    QByteArray out;
    const quint16 port = waitForListening(p, out, kGuardMs);
    ASSERT_NE(port, 0) << out.constData();
    const auto get = [port](const QByteArray& target) {
        return rawExchange(port, "GET " + target + " HTTP/1.0\r\n\r\n");
    };
    ASSERT_TRUE(get(loginTarget("User", kPassword)).contains("Login OK"));

    // Phase (soft key 3) turns around; frequency (soft key 1) is clamped.
    for (const QByteArray& key : { QByteArray("5"), QByteArray("9") })
        for (const QByteArray& value : { QByteArray("99999999999999999999"), QByteArray(400, '9'),
                 "1" + QByteArray(30, '0') + ".5" }) {
            get("/cgi-bin/remote.cgi?" + key);
            // "5" or "9" first selects the setting that the value goes to. Twenty nines and 1e30
            // fit a double but dwarf a single turn of 360; 400 nines are beyond the range of a
            // double altogether. The assertion stops at the first failure, because with a hung
            // child each further request would wait for the full guard time.
            ASSERT_TRUE(get("/cgi-bin/remote.cgi?" + value).startsWith("HTTP/1.0 200 "))
                << key.constData() << " " << value.left(40).constData();
            // A second request after the value shows that the program is still serving and did not
            // merely answer before getting stuck.
            EXPECT_TRUE(get("/cgi-bin/refresh.cgi").startsWith("HTTP/1.0 200 "));
        }
}

// The simulator holds the demo password as the program holds the user's: no core dump of
// it may be written. A process that forbids them is shown in /proc as root's.
TEST(SimProgram, LeavesNoCoreDumpOfItself)
{
    if (simProgram().isEmpty())
        GTEST_SKIP() << "ostrel-sim is not built";
    QProcess p;
    // As an ordinary user: for root, /proc shows every process as root's anyway.
    p.setChildProcessModifier([] {
        // This runs in the child between fork and exec. The group has to go first, since after
        // setuid the process no longer has the right to change it. If either call fails, _exit
        // leaves without running the parent's exit handlers, and the check for "listening on"
        // fails.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(126);
    });
    p.start(simProgram(), { "--port", "0", "--password-stdin", "--quiet" });
    ASSERT_TRUE(p.waitForStarted(kGuardMs));
    p.write(kPassword + "\n");
    p.closeWriteChannel();
    QByteArray out;
    // Waits for the first whole line of output, so that the program has finished starting up
    // before its entry in /proc is examined.
    while (!out.contains('\n') && p.waitForReadyRead(kGuardMs))
        out += p.readAllStandardOutput();
    ASSERT_TRUE(out.startsWith("listening on "))
        << out.constData() << p.readAllStandardError().constData();

    const QFileInfo memory(QStringLiteral("/proc/%1/environ").arg(p.processId()));
    EXPECT_EQ(memory.ownerId(), 0u) << "the simulator can leave a core dump";
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(kGuardMs));
}

} // namespace
