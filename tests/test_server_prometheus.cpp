// ostreld's metrics as a lab's monitoring reads them: the simulator behind the server, and a
// real Prometheus server scraping the server's web port.
#include "support/ChildProgram.h"
#include "support/FakeInstrument.h"
#include "support/Files.h"
#include "support/LoopbackHttp.h"
#include "support/SimListening.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <tuple>
#include <vector>

#include <arpa/inet.h>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The build has to define OSTRELD and OSTREL_SIM as string literals, since QStringLiteral takes
// nothing else.
const QString Ostreld = QStringLiteral(OSTRELD);
const QString OstrelSim = QStringLiteral(OSTREL_SIM);
const QString Prometheus = QStringLiteral("/usr/bin/prometheus");

QByteArray basic(const QByteArray& user, const QByteArray& password)
{
    return "Authorization: Basic " + (user + ':' + password).toBase64() + "\r\n";
}

// Each test gets a simulator, a server in front of it and a directory of its own, so no kept
// reading, panel holder or request count passes from one test to the next. SetUp builds from the
// back to the front: simulator, configuration, users, server, as each needs what came before.
class MetricsScraped : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        writePrivateFile(path("instrument-password"), "the instrument's own\n");
        // The request log on: what the instrument was asked is counted from it.
        sim.setProgram(OstrelSim);
        // Port 0 lets the system choose a free port, which is then read from what the simulator
        // prints. The server's configuration names the same password file, so both sides hold the
        // same password.
        sim.setArguments(
            { "--port", "0", "--busy-ms", "0", "--password-file", path("instrument-password") });
        startProgram(sim, std::nullopt);
        sim.closeWriteChannel();
        simPort = waitForListening(sim, simSaid);
        ASSERT_NE(simPort, 0) << simSaid.data();

        // The configuration needs both ports as numbers before the server runs. Each is looked for
        // by itself, so the two calls could come upon the same port, and the check below stops the
        // test then.
        servePort = unusedLoopbackPort();
        webPort = unusedLoopbackPort();
        ASSERT_NE(servePort, webPort);
        // The simulator has to be listening by now, since its port is written here. The test of
        // the panel's holder rests on exclusive-control, the count after several scrapes on
        // max-age.
        writePrivateFile(path("ostreld.conf"),
            "[server]\nlisten = 127.0.0.1\nusers = " + path("users").toUtf8() + "\nweb-port = "
                + QByteArray::number(webPort)
                // Long enough that the scrapes of a test all fall within one, however slow
                // the machine.
                + "\nmax-age = 3s"
                + "\n\n[instrument lab]\naddress = 127.0.0.1\nport = " + QByteArray::number(simPort)
                + "\npassword-file = " + path("instrument-password").toUtf8()
                + "\nserve-port = " + QByteArray::number(servePort) + "\nexclusive-control = on\n");
        // One run of the program for each user, before the server starts. The line end on standard
        // input is no part of the password: the tests log in with "scrape it". The viewer scrapes,
        // and the two controllers contend for the panel.
        for (const auto& [user, role, password] : { std::tuple { "scraper", "view", "scrape it\n" },
                 std::tuple { "alice", "control", "alices\n" },
                 std::tuple { "bob", "control", "bobs\n" } }) {
            QProcess add;
            add.setProgram(Ostreld);
            add.setArguments({ "--config", path("ostreld.conf"), "--add-user", user, "--role", role,
                "--password-stdin" });
            startProgram(add, QByteArray(password));
            ASSERT_EQ(finishProgram(add).exitCode, 0);
        }

        server.setProgram(Ostreld);
        server.setArguments({ "--config", path("ostreld.conf") });
        server.setReadChannel(QProcess::StandardError);
        startProgram(server, QByteArray());
        ASSERT_TRUE(waitForLog("metrics on web port")) << log.data();
    }

    void TearDown() override
    {
        // Those who ask are stopped before those who are asked. GoogleTest runs this also after a
        // failed ASSERT in SetUp, and one test alone starts Prometheus, so a process here may not
        // have been started.
        terminateProgram(prometheus);
        terminateProgram(server);
        sim.kill();
        sim.waitForFinished(5000);
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    bool waitForLog(const QByteArray& text) { return waitForError(server, log, text); }
    // The simulator's requests for `target` so far: its log of them, once it has been quiet
    // for a moment.
    int simAsked(const QByteArray& target)
    {
        // Each piece of output starts the 300 ms anew; the loop ends at the first 300 ms without
        // one.
        while (sim.waitForReadyRead(300))
            simSaid += sim.readAllStandardOutput();
        simSaid += sim.readAllStandardOutput();
        // The spaces make the target match as a whole: "/screen.jpg" does not count
        // "/screen.jpg?1". simSaid keeps all output since the start, so this is a total, not what
        // came since the last call.
        return static_cast<int>(simSaid.count(' ' + target + ' '));
    }

    // Declared first and so destroyed last: the directory goes after the process objects whose
    // programs use its files.
    QTemporaryDir dir;
    QProcess sim;
    QProcess server;
    QProcess prometheus;
    QByteArray log;
    QByteArray simSaid;
    quint16 simPort = 0;
    quint16 servePort = 0;
    quint16 webPort = 0;
};

} // namespace

TEST_F(MetricsScraped, OnlyAScrapeWithALoginAsksTheInstrumentAndItGetsTheSimulatorsChannels)
{
    // Without a login, with a wrong one, and elsewhere: answered by the server alone.
    const QByteArray none = httpGet(webPort, "/metrics");
    EXPECT_TRUE(none.startsWith("HTTP/1.1 401 ")) << none.data();
    EXPECT_TRUE(none.contains("\r\nWWW-Authenticate: Basic ")) << none.data();
    EXPECT_TRUE(
        httpGet(webPort, "/metrics", basic("scraper", "wrong")).startsWith("HTTP/1.1 401 "));
    EXPECT_TRUE(
        httpGet(webPort, "/screen.jpg", basic("scraper", "scrape it")).startsWith("HTTP/1.1 404 "));
    // The three requests turned away above must leave these counts at zero, which also shows that
    // the server fetches nothing before someone wants it.
    EXPECT_EQ(simAsked("/cgi-bin/refresh.cgi"), 0) << simSaid.data();
    EXPECT_EQ(simAsked("/data/lia.dat"), 0) << simSaid.data();
    EXPECT_EQ(simAsked("/screen.jpg"), 0) << simSaid.data();

    const QByteArray scrape = httpGet(webPort, "/metrics", basic("scraper", "scrape it"));
    ASSERT_TRUE(scrape.startsWith("HTTP/1.1 200 ")) << scrape.data();
    EXPECT_TRUE(scrape.contains("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"));
    EXPECT_TRUE(scrape.contains("\nostreld_instrument_up{instrument=\"lab\"} 1\n"))
        << scrape.data();
    EXPECT_TRUE(scrape.contains(
        "\nostreld_channel_value{instrument=\"lab\",channel=\"4\",name=\"Phi\",unit=\"deg\"} "))
        << scrape.data();
    EXPECT_TRUE(
        scrape.contains("\nostreld_reading_value{instrument=\"lab\",field=\"1\",name=\"X\""))
        << scrape.data();
    EXPECT_EQ(simAsked("/cgi-bin/refresh.cgi"), 1) << simSaid.data();
    EXPECT_EQ(simAsked("/data/lia.dat"), 1) << simSaid.data();

    // More scrapers at once within max-age cost the instrument nothing more.
    std::vector<std::thread> scrapers;
    // Each thread adds true as 1, so 4 means that all four got a 200. Atomic, because the threads
    // add at once.
    std::atomic<int> served { 0 };
    for (int i = 0; i < 4; ++i)
        scrapers.emplace_back([&] {
            served += httpGet(webPort, "/metrics", basic("scraper", "scrape it"))
                          .startsWith("HTTP/1.1 200 ");
        });
    for (std::thread& scraper : scrapers)
        scraper.join();
    EXPECT_EQ(served, 4);
    // The two counts after the first scrape each waited for 300 ms of silence, so the four scrapes
    // came at least 0.6 s after it, inside the 3 s of max-age, and the totals stay at 1.
    EXPECT_EQ(simAsked("/cgi-bin/refresh.cgi"), 1) << simSaid.data();
    EXPECT_EQ(simAsked("/data/lia.dat"), 1) << simSaid.data();
    // The password is in no log line.
    waitForLog("web login refused");
    // "scrape it", with its space, cannot match the user name "scraper"; "wrong" is the password
    // of the refused login, whose line was waited for.
    EXPECT_FALSE(log.contains("scrape it")) << log.data();
    EXPECT_FALSE(log.contains("wrong")) << log.data();
}

TEST_F(MetricsScraped, WhoHoldsThePanelAndTheKeysRefusedMeanwhileAreInTheMetrics)
{
    const auto scrape = [&] { return httpGet(webPort, "/metrics", basic("scraper", "scrape it")); };
    EXPECT_FALSE(scrape().contains("\nostreld_control_holder{")) << "nobody holds it yet";
    EXPECT_TRUE(scrape().contains("\nostreld_control_held_seconds{instrument=\"lab\"} 0\n"));

    // Both from this address, one after the other: the login holds for the address.
    ASSERT_FALSE(httpGet(servePort, "/cgi-bin/login.cgi?username=alice&password=alices")
                     .contains("no_authentication"));
    // Alice's key takes the panel. Bob comes from the same address, so it is the user name that
    // makes him another controller, and his login alone does not take the panel from her.
    EXPECT_TRUE(httpGet(servePort, "/cgi-bin/remote.cgi?B").startsWith("HTTP/1.0 200 "));
    ASSERT_FALSE(httpGet(servePort, "/cgi-bin/login.cgi?username=bob&password=bobs")
                     .contains("no_authentication"));
    for (int i = 0; i < 2; ++i)
        EXPECT_TRUE(httpGet(servePort, "/cgi-bin/remote.cgi?B").startsWith("HTTP/1.0 503 "));

    const QByteArray text = scrape();
    // The scrapes at the start may be less than max-age old, and yet the holder shows: these
    // series are not kept back with the readings. The counter goes up with each refused key, so
    // bob's two make 2.
    EXPECT_TRUE(text.contains("\nostreld_control_holder{instrument=\"lab\",user=\"alice\"} 1\n"))
        << text.data();
    EXPECT_TRUE(text.contains(
        "\nostreld_controls_refused_total{instrument=\"lab\",reason=\"exclusive_control\"} 2\n"))
        << text.data();
}

TEST_F(MetricsScraped, ARealPrometheusScrapingEverySecondGetsTheChannelSeriesAndSeesItUp)
{
    ASSERT_TRUE(QFile::exists(Prometheus))
        << "no " << Prometheus.toStdString() << " (scripts/deps test installs it)";
    writePrivateFile(path("scrape-password"), "scrape it");
    const quint16 apiPort = unusedLoopbackPort();
    // Prometheus takes no scrape_timeout longer than scrape_interval, so both are 1 s. No path is
    // given because /metrics is its default.
    writePrivateFile(path("prometheus.yml"),
        "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
        "scrape_configs:\n  - job_name: ostreld\n    basic_auth:\n      username: scraper\n"
        "      password_file: "
            + path("scrape-password").toUtf8()
            + "\n    static_configs:\n      - targets: ['127.0.0.1:" + QByteArray::number(webPort)
            + "']\n");
    prometheus.setProgram(Prometheus);
    prometheus.setArguments(
        { "--config.file=" + path("prometheus.yml"), "--storage.tsdb.path=" + path("tsdb"),
            "--web.listen-address=127.0.0.1:" + QString::number(apiPort), "--log.level=warn" });
    prometheus.setWorkingDirectory(dir.path());
    prometheus.setProcessChannelMode(QProcess::MergedChannels);
    startProgram(prometheus, std::nullopt);

    // Asks Prometheus' query API; the first result's labels and value.
    const auto query = [&](const QByteArray& promql) -> std::optional<QJsonObject> {
        const QByteArray answer
            = httpGet(apiPort, "/api/v1/query?query=" + QUrl::toPercentEncoding(promql));
        const qsizetype body = answer.indexOf("\r\n\r\n");
        // The first 8 characters are the HTTP version, such as "HTTP/1.1", so the status is
        // matched whichever version answers.
        if (!answer.mid(8).startsWith(" 200 ") || body < 0)
            return std::nullopt;
        // For a missing key Qt gives an empty object or array, so an answer of another shape ends
        // as nullopt, just as a series not scraped yet does.
        const QJsonArray result = QJsonDocument::fromJson(answer.mid(body + 4))
                                      .object()["data"]
                                      .toObject()["result"]
                                      .toArray();
        if (result.isEmpty())
            return std::nullopt;
        return result.first().toObject();
    };
    const auto value = [](const QJsonObject& sample) {
        return sample["value"].toArray().at(1).toString().toDouble();
    };

    std::optional<QJsonObject> up, r, phi;
    QDeadlineTimer deadline(15'000);
    // The first scrape comes some time after the start, so all three series are asked for again
    // and again, for 15 s at most. A Prometheus that has exited ends the wait early.
    while (!deadline.hasExpired() && prometheus.state() == QProcess::Running) {
        up = query("up{job=\"ostreld\"}");
        r = query("ostreld_channel_value{name=\"R\"}");
        phi = query("ostreld_channel_value{name=\"Phi\"}");
        if (up && value(*up) == 1 && r && phi)
            break;
        QThread::msleep(250);
    }
    ASSERT_TRUE(up && r && phi) << prometheus.readAll().data() << log.data();
    EXPECT_EQ(value(*up), 1);
    // The simulator's input: 1.5 mV rms, drifting by 2 %; its phase in degrees.
    EXPECT_NEAR(value(*r), 1.5e-3, 0.1e-3);
    const QJsonObject labels = (*r)["metric"].toObject();
    EXPECT_EQ(labels["instrument"].toString(), "lab");
    EXPECT_EQ(labels["channel"].toString(), "3");
    EXPECT_EQ(labels["unit"].toString(), "V");
    EXPECT_EQ((*phi)["metric"].toObject()["unit"].toString(), "deg");
    // Wide enough for a phase counted from -180 to 180 as well as from 0 to 360 degrees.
    EXPECT_GE(value(*phi), -180);
    EXPECT_LE(value(*phi), 360);
    const std::optional<QJsonObject> age = query("ostreld_channel_age_seconds{channel=\"3\"}");
    ASSERT_TRUE(age);
    EXPECT_LT(value(*age), 10);
}
