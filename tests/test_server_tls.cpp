// ostreld's web port over TLS as an administrator sets it up and a browser meets it: the real
// program as a child process, certificates made by the openssl command in a temporary folder,
// and a client that trusts only them and checks the address the certificate names.
#include "support/ChildProgram.h"
#include "support/FakeInstrument.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// OSTRELD is a macro the build has to define as a string literal; both runProgram() and the server
// process are given it as the program to run.
const QString ostreld = QStringLiteral(OSTRELD);

// What one exchange over TLS gave: the answer's bytes until the server closed, and the
// common name of the certificate it showed (empty when no handshake passed).
struct TlsExchange
{
    // Stays empty when the connection, the certificate check or the handshake fails, so a test on
    // how the answer starts fails on those too.
    QByteArray answer;
    std::string commonName;
};

// One request to 127.0.0.1:port over TLS, trusting only the certificates in `trusted` and
// checking that the one shown is for 127.0.0.1; bounded to 10 s in all.
TlsExchange overTls(quint16 port, const QByteArray& request, const QString& trusted)
{
    // Everything happens on this thread inside run_for() below, which is why the handlers may hold
    // references to locals. Handlers still pending at the deadline are destroyed with the context,
    // not called.
    asio::io_context io;
    ssl::context context(ssl::context::tls_client);
    context.load_verify_file(trusted.toStdString());
    context.set_verify_mode(ssl::verify_peer);
    context.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
    ssl::stream<tcp::socket> stream(io, context);
    TlsExchange out;
    std::array<char, 4096> chunk {};
    // A std::function, so that the lambda can call itself by name. One read starts the next until
    // one ends in an error, and the server closing the connection counts as such.
    std::function<void()> readMore = [&] {
        stream.async_read_some(asio::buffer(chunk), [&](boost::system::error_code ec, size_t n) {
            // Appended before the error is looked at, so bytes handed over together with the end
            // of the stream are not lost.
            out.answer.append(chunk.data(), qsizetype(n));
            if (!ec)
                readMore();
        });
    };
    // The literal address needs no resolver and is the one host_name_verification() compares with
    // the certificate's subjectAltName.
    const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
    // Connect, handshake, write and read are chained, each started by the success of the one
    // before. A step that fails queues nothing more, so run_for() runs out of work and returns
    // early.
    stream.next_layer().async_connect(server, [&](boost::system::error_code ec) {
        if (ec)
            return;
        stream.async_handshake(ssl::stream_base::client, [&](boost::system::error_code ec) {
            if (ec)
                return;
            // Asked for after the handshake, when the peer's certificate is there and has passed
            // the checks. The call hands over a reference of its own, which X509_free() gives
            // back.
            if (X509* shown = SSL_get1_peer_certificate(stream.native_handle())) {
                char name[256] {};
                // Ends the name with a zero byte and cuts it to the buffer, so at most 255
                // characters arrive.
                X509_NAME_get_text_by_NID(
                    X509_get_subject_name(shown), NID_commonName, name, sizeof name);
                out.commonName = name;
                X509_free(shown);
            }
            // asio::buffer() does not copy: the bytes stay the caller's, which works because
            // overTls() does not return before the loop has stopped.
            asio::async_write(stream, asio::buffer(request.constData(), size_t(request.size())),
                [&](boost::system::error_code ec, size_t) {
                    if (!ec)
                        readMore();
                });
        });
    });
    // Returns as soon as no work is left, or after 10 s with whatever came until then.
    io.run_for(std::chrono::seconds(10));
    return out;
}

// "Connection: close" asks the server to end the connection after its answer, and that end is what
// stops overTls()'s reading. Extra headers must each bring their own CR LF, since the blank line
// follows them directly.
QByteArray get(const QByteArray& target, const QByteArray& headers = {})
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers
        + "\r\n";
}

// One header's value in an answer's head; empty when it has none.
QByteArray header(const QByteArray& answer, const QByteArray& name)
{
    // The 2 keeps the CR LF of the last header, so the search for a value's end finds one there as
    // well. Without a blank line indexOf() gives -1, one byte is left and no header matches.
    const QByteArray head = answer.left(answer.indexOf("\r\n\r\n") + 2).toLower();
    const qsizetype at = head.indexOf("\r\n" + name.toLower() + ": ");
    if (at < 0)
        return {};
    // Skips the CR LF before the name and the ": " after it: with "Location" found at 20 the value
    // starts at 20 + 4 + 8 = 32. Lowercasing keeps the length, so the offset fits the original
    // answer, whose letter case the value keeps.
    const qsizetype from = at + 4 + name.size();
    return answer.mid(from, head.indexOf("\r\n", from) - from);
}

// A bare TCP connection with no TLS on it, for clients that misbehave. The caller owns the
// descriptor and closes it; -1 means no connection, with nothing left open.
int connectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Everything that comes on `fd` until the peer closes (or resets), for at most `forMs`.
QByteArray readToEnd(int fd, int forMs)
{
    QByteArray got;
    QDeadlineTimer deadline(forMs);
    while (!deadline.hasExpired()) {
        pollfd ready { fd, POLLIN, 0 };
        // At least 1 ms, since the deadline can pass between the loop's check and this call. A
        // poll() that times out or fails ends the reading with what has come so far.
        if (::poll(&ready, 1, int(std::max<qint64>(1, deadline.remainingTime()))) <= 0)
            break;
        char chunk[512];
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // 0 is the peer's orderly close and a negative count a reset; both keep the bytes already
        // read.
        if (n <= 0)
            break;
        got.append(chunk, n);
    }
    return got;
}

// Gives every test its own folder, ports, certificate, configuration and user alice. The server
// runs only in tests that call start(), so the configuration can be checked or broken without one.
class WebPortOverTls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        writeFile("pw", "instrument secret\n");
        makeCertificate("web", "first");
        // Before addUser(), which runs the program with this configuration, and that is where the
        // path of the users file stands.
        writeConfig();
        ASSERT_EQ(addUser("alice", "control", "alices pw\n").exitCode, 0);
    }

    // Runs for tests that never called start() too, so it meets a process that was not started.
    void TearDown() override { terminateProgram(server); }

    QString path(const QString& name) const { return dir.filePath(name); }

    void writeFile(const QString& name, const QByteArray& bytes, mode_t mode = 0600)
    {
        QFile file(path(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        // An explicit chmod, because the mode of a newly created file depends on the umask and an
        // overwritten file keeps the mode it had.
        ASSERT_EQ(::chmod(QFile::encodeName(path(name)).constData(), mode), 0);
    }

    // <name>.crt, self-signed for 127.0.0.1 with the common name given, and <name>.key (mode
    // 0600), as an administrator makes them.
    void makeCertificate(const QString& name, const QString& commonName)
    {
        QProcess openssl;
        openssl.setProgram(QStringLiteral("openssl"));
        // "-nodes" leaves the key without a passphrase. The subjectAltName is what the client
        // checks; the common name merely tells one certificate from another in TlsExchange.
        openssl.setArguments({ "req", "-x509", "-newkey", "ec", "-pkeyopt",
            "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=" + commonName,
            "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", path(name + ".key"), "-out",
            path(name + ".crt") });
        startProgram(openssl, QByteArray());
        const ProgramOutcome made = finishProgram(openssl);
        ASSERT_EQ(made.exitCode, 0) << made.err.data();
        ASSERT_EQ(::chmod(QFile::encodeName(path(name + ".key")).constData(), 0600), 0);
    }

    void writeConfig(const QString& certificate = "web.crt", const QString& key = "web.key")
    {
        // Written anew on each call, so a test can swap the certificate or key by calling it
        // again. The idle timeout of 1 s is what the silent client's wait is measured against.
        // Nothing here starts an instrument for lab.
        writeFile("ostreld.conf",
            "[server]\nusers = " + path("users").toUtf8() + "\nidle-timeout = 1s\nweb-port = "
                + QByteArray::number(webPort) + "\ntls-certificate = " + path(certificate).toUtf8()
                + "\ntls-key = " + path(key).toUtf8()
                + "\n\n[instrument lab]\naddress = 127.0.0.1\npassword-file = "
                + path("pw").toUtf8() + "\nserve-port = " + QByteArray::number(servePort) + "\n");
    }

    // For runs that end by themselves, such as --check-config and --add-user; it returns their
    // exit code and output. The lasting server is start()'s.
    ProgramOutcome ostreldWith(const QStringList& arguments, const QByteArray& input = {})
    {
        return runProgram(
            ostreld, QStringList { "--config", path("ostreld.conf") } + arguments, input);
    }

    ProgramOutcome addUser(const QString& name, const QString& role, const QByteArray& password)
    {
        // The password goes in on standard input with a line end after it; the logins below leave
        // that line end out, so it is no part of the password.
        return ostreldWith({ "--add-user", name, "--role", role, "--password-stdin" }, password);
    }

    void start()
    {
        server.setProgram(ostreld);
        server.setArguments({ "--config", path("ostreld.conf") });
        // The start line and the reload messages are awaited on standard error, so that is the
        // channel to read.
        server.setReadChannel(QProcess::StandardError);
        startProgram(server, QByteArray());
        ASSERT_TRUE(waitFor("ostreld: started")) << said.data();
    }

    bool waitFor(const QByteArray& text) { return waitForError(server, said, text); }

    QTemporaryDir dir;
    // Picked when the fixture is built, so that writeConfig() can name them before any server has
    // bound them.
    const quint16 servePort = unusedLoopbackPort();
    const quint16 webPort = unusedLoopbackPort();
    QProcess server;
    // What waitFor() has read of the server's standard error, printed when an expectation fails.
    QByteArray said;
};

TEST_F(WebPortOverTls, ALoginMetricsAndEveryAnswerComeOverHttpsWithHstsAndASecureCookie)
{
    start();
    // The certificate is self-signed, so it serves as its own trust anchor.
    const QString trusted = path("web.crt");
    // Logged after the start line, which is all start() waits for.
    EXPECT_TRUE(waitFor("the web port speaks HTTPS only, with the certificate "
        + path("web.crt").toUtf8() + " (valid until "))
        << said.data();

    // In a form a space is written '+', so this carries the password "alices pw" from SetUp(); the
    // text is 29 bytes, which becomes the Content-Length.
    const QByteArray form = "user=alice&password=alices+pw";
    const TlsExchange login = overTls(webPort,
        "POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
        "application/x-www-form-urlencoded\r\nContent-Length: "
            + QByteArray::number(form.size()) + "\r\n\r\n" + form,
        trusted);
    // A name at all means that the handshake passed, with both the trust and the address check.
    EXPECT_EQ(login.commonName, "first");
    ASSERT_TRUE(login.answer.startsWith("HTTP/1.1 303 ")) << login.answer.data();
    EXPECT_EQ(header(login.answer, "Location"), "/");
    const QByteArray cookie = header(login.answer, "Set-Cookie");
    EXPECT_TRUE(cookie.startsWith("ostreld_session=")) << cookie.data();
    // "Secure" comes last here; over plain HTTP, in test_server_web.cpp, the same cookie ends at
    // "Path=/".
    EXPECT_TRUE(cookie.endsWith("; HttpOnly; SameSite=Strict; Path=/; Secure")) << cookie.data();
    // Up to the first ';' is the name=value pair, which goes back unchanged in the Cookie header.
    const QByteArray session = cookie.left(cookie.indexOf(';'));

    const TlsExchange page
        = overTls(webPort, get("/api/session", "Cookie: " + session + "\r\n"), trusted);
    EXPECT_TRUE(page.answer.startsWith("HTTP/1.1 200 ")) << page.answer.data();
    EXPECT_TRUE(page.answer.contains("\"user\":\"alice\"")) << page.answer.data();

    // Basic credentials are not form-encoded: the space stays a space before the base64 step.
    const QByteArray credential
        = "Authorization: Basic " + QByteArray("alice:alices pw").toBase64() + "\r\n";
    const TlsExchange metrics = overTls(webPort, get("/metrics", credential), trusted);
    EXPECT_TRUE(metrics.answer.startsWith("HTTP/1.1 200 ")) << metrics.answer.left(200).data();
    // The leading line end ties the match to a whole metrics line. The value is 0 because no
    // instrument answers for lab.
    EXPECT_TRUE(metrics.answer.contains("\nostreld_instrument_up{instrument=\"lab\"} 0\n"));

    // The pages', the front's own and the login's refusals alike.
    for (const QByteArray& request :
        { get("/login"), get("/no/such/page"), get("/metrics"), get("/api/instruments"),
            get("/metrics",
                "Authorization: Basic " + QByteArray("alice:wrong").toBase64() + "\r\n") }) {
        // The statuses differ between these requests and are not compared; that there is an HTTP
        // answer and that it has the header is what counts.
        const TlsExchange answer = overTls(webPort, request, trusted);
        ASSERT_TRUE(answer.answer.startsWith("HTTP/1.1 ")) << request.data();
        EXPECT_EQ(header(answer.answer, "Strict-Transport-Security"), "max-age=31536000")
            << request.data() << answer.answer.left(300).data();
    }
    // Both the login and the metrics request carried the password by now.
    EXPECT_FALSE(said.contains("alices pw"));
}

TEST_F(WebPortOverTls, APlainRequestGetsNoPageAndAClientThatNeverHandshakesIsCutOff)
{
    start();
    const int plain = connectTo(webPort);
    ASSERT_GE(plain, 0);
    const QByteArray request = get("/login");
    // The server may close the connection early; without MSG_NOSIGNAL the write would then raise
    // SIGPIPE and end the whole test program.
    ASSERT_EQ(
        ::send(plain, request.constData(), size_t(request.size()), MSG_NOSIGNAL), request.size());
    const QByteArray answer = readToEnd(plain, 5'000);
    ::close(plain);
    // Closed, or a TLS alert record (content type 21): never a page.
    EXPECT_TRUE(answer.isEmpty() || answer.front() == '\x15') << answer.toHex().data();
    EXPECT_FALSE(answer.contains("HTTP/"));

    const int silent = connectTo(webPort);
    ASSERT_GE(silent, 0);
    // Started after connecting, so the server's own clock may be slightly ahead; the lower bound
    // of 900 ms leaves room for that.
    QElapsedTimer waited;
    waited.start();
    // Waits longer than the 5 s allowed below, so a late cut-off shows as a measured time.
    EXPECT_TRUE(readToEnd(silent, 10'000).isEmpty());
    const qint64 after = waited.elapsed();
    ::close(silent);
    // Cut off at the idle timeout (1 s), not at once and not never; generous above.
    EXPECT_GE(after, 900);
    EXPECT_LT(after, 5'000);

    const QByteArray credential
        = "Authorization: Basic " + QByteArray("alice:alices pw").toBase64() + "\r\n";
    // The count has to be exactly 1: the silent client hit the limit, and the plain request ended
    // in another way.
    const TlsExchange metrics = overTls(webPort, get("/metrics", credential), path("web.crt"));
    EXPECT_TRUE(metrics.answer.contains(
        "\nostreld_limits_hit_total{protocol=\"web\",limit=\"idle_timeout\"} 1\n"))
        << metrics.answer.data();
}

TEST_F(WebPortOverTls, SighupTakesARenewedCertificateAndKeepsTheOldOneWhenTheNewDoesNotRead)
{
    start();
    // Made while the server runs on the first pair, and under other names, so nothing changes for
    // it yet.
    makeCertificate("renewed", "renewed");
    // Both trusted: the one shown tells which the server took.
    QFile both(path("trusted.pem"));
    ASSERT_TRUE(both.open(QIODevice::WriteOnly));
    QFile first(path("web.crt"));
    QFile second(path("renewed.crt"));
    ASSERT_TRUE(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    // PEM certificates can simply be joined in one file, and load_verify_file() takes them all as
    // trusted.
    both.write(first.readAll() + second.readAll());
    both.close();
    EXPECT_EQ(overTls(webPort, get("/login"), path("trusted.pem")).commonName, "first");

    // As certbot renews: new files at the same paths.
    ASSERT_TRUE(QFile::remove(path("web.crt")) && QFile::remove(path("web.key")));
    // QFile::rename() does not replace an existing file, hence the removal before it.
    ASSERT_TRUE(QFile::rename(path("renewed.crt"), path("web.crt")));
    ASSERT_TRUE(QFile::rename(path("renewed.key"), path("web.key")));
    ::kill(pid_t(server.processId()), SIGHUP);
    // The signal is handled at some later moment; connecting before this line is logged could
    // still meet the old certificate.
    ASSERT_TRUE(waitFor("ostreld: reloaded the web port's certificate " + path("web.crt").toUtf8()
        + " (valid until "))
        << said.data();
    EXPECT_EQ(overTls(webPort, get("/login"), path("trusted.pem")).commonName, "renewed");

    // The markers are right and the content is not, so the file opens but yields no certificate.
    // The key stays as it was.
    writeFile("web.crt", "-----BEGIN CERTIFICATE-----\nbroken\n-----END CERTIFICATE-----\n");
    ::kill(pid_t(server.processId()), SIGHUP);
    ASSERT_TRUE(waitFor("ostreld: web port's certificate not reloaded: certificate file "
        + path("web.crt").toUtf8()))
        << said.data();
    // Awaited apart from the first part, because the reason that stands between the two is left
    // open.
    EXPECT_TRUE(waitFor("; keeping the one loaded before\n")) << said.data();
    const TlsExchange still = overTls(webPort, get("/login"), path("trusted.pem"));
    // The one kept is the last that loaded, "renewed", not the one from the start.
    EXPECT_EQ(still.commonName, "renewed");
    EXPECT_TRUE(still.answer.startsWith("HTTP/1.1 200 "));
}

TEST_F(WebPortOverTls, CheckConfigNamesAMissingKeyAKeyOthersCanReadAndAPairThatDoesNotMatch)
{
    const QByteArray conf = path("ostreld.conf").toUtf8();
    const ProgramOutcome good = ostreldWith({ "--check-config" });
    EXPECT_EQ(good.exitCode, 0) << good.err.data();
    EXPECT_TRUE(good.out.contains("; HTTPS on web port " + QByteArray::number(webPort)
        + " with the certificate " + path("web.crt").toUtf8() + " (valid until "))
        << good.out.data();

    makeCertificate("other", "other");
    QProcess encrypt;
    encrypt.setProgram(QStringLiteral("openssl"));
    encrypt.setArguments({ "pkey", "-in", path("web.key"), "-aes256", "-passout", "pass:secret",
        "-out", path("locked.key") });
    startProgram(encrypt, QByteArray());
    ASSERT_EQ(finishProgram(encrypt).exitCode, 0);
    // Mode 0600 gets it past the check on who can read the key, so that the encryption is what
    // gets named.
    ASSERT_EQ(::chmod(QFile::encodeName(path("locked.key")).constData(), 0600), 0);
    // A copy of the matching key, so its mode is the one thing wrong with it.
    ASSERT_TRUE(QFile::copy(path("web.key"), path("readable.key")));
    ASSERT_EQ(::chmod(QFile::encodeName(path("readable.key")).constData(), 0644), 0);
    // Mode 0644 on purpose: for a certificate the complaint expected is about its content, not
    // about who can read it.
    writeFile("notes.crt", "this is no certificate\n", 0644);

    struct Case
    {
        const char* certificate;
        const char* key;
        // A QByteArray, unlike the two literals, since it is built from the temporary folder's
        // path.
        QByteArray problem;
    };
    const Case cases[] = {
        { "web.crt", "missing.key",
            "key file " + path("missing.key").toUtf8()
                + " cannot be opened: No such file or directory" },
        { "web.crt", "readable.key",
            "key file " + path("readable.key").toUtf8()
                + " can be read or written by its group or others (mode 0644): make it mode "
                  "0600" },
        { "web.crt", "other.key",
            "key file " + path("other.key").toUtf8() + " does not match the certificate of "
                + path("web.crt").toUtf8() },
        { "web.crt", "locked.key",
            "key file " + path("locked.key").toUtf8()
                + " is encrypted, and ostreld asks no one for a passphrase: store the key "
                  "unencrypted, readable by ostreld's user alone" },
        { "notes.crt", "web.key",
            "certificate file " + path("notes.crt").toUtf8() + " holds no PEM certificate" },
    };
    for (const Case& each : cases) {
        writeConfig(each.certificate, each.key);
        const ProgramOutcome checked = ostreldWith({ "--check-config" });
        EXPECT_EQ(checked.exitCode, 1) << each.key;
        // The message is "<configuration file>: web port: <problem>"; more text may follow the
        // problem.
        EXPECT_TRUE(checked.err.startsWith(conf + ": web port: " + each.problem))
            << checked.err.data();
        EXPECT_TRUE(checked.out.isEmpty());
        EXPECT_FALSE(checked.err.contains("PRIVATE KEY"));
    }

    // A server never starts half-configured: a bad key stops it before it listens.
    writeConfig("web.crt", "other.key");
    // runProgram() waits for the program to end, so this returns only because the server gives up
    // by itself. The problem's own lines come before the closing one that is checked.
    const ProgramOutcome started = ostreldWith({});
    EXPECT_EQ(started.exitCode, 1);
    EXPECT_TRUE(started.err.endsWith("ostreld: not started: the configuration has errors\n"))
        << started.err.data();
}

} // namespace
