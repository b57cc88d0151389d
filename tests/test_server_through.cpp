// ostreld as a lab uses it: the simulator behind it, the server's own users in front, and the
// ostrel program pointed at the server instead of the instrument, unchanged.
#include "support/ChildProgram.h"
#include "support/FakeInstrument.h"
#include "support/Files.h"
#include "support/SimListening.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

namespace {

const QString Ostreld = QStringLiteral(OSTRELD);
const QString OstrelCli = QStringLiteral(OSTREL_CLI);
const QString OstrelSim = QStringLiteral(OSTREL_SIM);

class ThroughTheServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The instrument's password: the simulator's, and the server's file of it.
        writePrivateFile(path("instrument-password"), "the instrument's own\n");
        sim.setProgram(OstrelSim);
        sim.setArguments({ "--port", "0", "--busy-ms", "0", "--quiet", "--password-file",
            path("instrument-password") });
        startProgram(sim, std::nullopt);
        sim.closeWriteChannel();
        QByteArray said;
        simPort = waitForListening(sim, said);
        ASSERT_NE(simPort, 0) << said.data();

        servePort = unusedLoopbackPort();
        writePrivateFile(path("ostreld.conf"),
            "[server]\nlisten = 127.0.0.1\nusers = " + path("users").toUtf8()
                + "\naudit-file = " + path("audit.log").toUtf8()
                + "\n\n[instrument lab]\naddress = 127.0.0.1\nport = " + QByteArray::number(simPort)
                + "\npassword-file = " + path("instrument-password").toUtf8()
                + "\nserve-port = " + QByteArray::number(servePort) + "\n");
        ASSERT_EQ(addUser("alice", "control", "alice's pass"), 0);
        ASSERT_EQ(addUser("bob", "view", "bob's pass"), 0);

        server.setProgram(Ostreld);
        server.setArguments({ "--config", path("ostreld.conf") });
        server.setReadChannel(QProcess::StandardError);
        startProgram(server, QByteArray());
        ASSERT_TRUE(waitForLog("ostreld: started")) << log.data();
    }

    void TearDown() override
    {
        terminateProgram(server);
        sim.kill();
        sim.waitForFinished(5000);
    }

    QString path(const QString& name) const { return dir.filePath(name); }
    int addUser(const QString& name, const QString& role, const QByteArray& password)
    {
        return runProgram(Ostreld,
            { "--config", path("ostreld.conf"), "--add-user", name, "--role", role,
                "--password-stdin" },
            password + '\n')
            .exitCode;
    }
    bool waitForLog(const QByteArray& text) { return waitForError(server, log, text); }
    // ostrel pointed at the server as it would be at the instrument.
    ProgramOutcome ostrel(const QString& user, const QByteArray& password, QStringList arguments)
    {
        return runProgram(OstrelCli,
            QStringList { "--address", "127.0.0.1", "--port", QString::number(servePort), "--user",
                user, "--settings", path("Ostrel.ini"), "--password-stdin" }
                + arguments,
            password + '\n');
    }

    QTemporaryDir dir;
    QProcess sim;
    QProcess server;
    QByteArray log;
    quint16 simPort = 0;
    quint16 servePort = 0;
};

TEST_F(ThroughTheServer, OstrelWorksThroughTheServerWithTheServersOwnUsers)
{
    const ProgramOutcome channels = ostrel("bob", "bob's pass", { "channels", "--format", "csv" });
    ASSERT_EQ(channels.exitCode, 0) << channels.err.data();
    EXPECT_EQ(channels.out.count('\n'), 5) << channels.out.data();
    EXPECT_TRUE(channels.out.contains(",X,")) << channels.out.data();

    const ProgramOutcome picture = ostrel("bob", "bob's pass", { "screenshot", path("d.jpg") });
    ASSERT_EQ(picture.exitCode, 0) << picture.err.data();
    EXPECT_TRUE(readFile(path("d.jpg")).startsWith("\xff\xd8"));

    const ProgramOutcome log3 = ostrel(
        "alice", "alice's pass", { "log", "--interval", "0", "--count", "3", "--format", "csv" });
    ASSERT_EQ(log3.exitCode, 0) << log3.err.data();
    EXPECT_EQ(log3.out.count('\n'), 4) << log3.out.data();

    const ProgramOutcome key = ostrel("alice", "alice's pass", { "key", "lia", "knob+" });
    EXPECT_EQ(key.exitCode, 0) << key.err.data();
    // Each key the instrument was sent is audited: who, from where, what; the screen requests
    // of the pictures above are no one's keys.
    ASSERT_TRUE(waitForLog("sent /cgi-bin/remote.cgi?+")) << log.data();
    const QList<QByteArray> audit = readFile(path("audit.log")).split('\n');
    ASSERT_EQ(audit.size(), 3) << readFile(path("audit.log")).data();
    static const QRegularExpression line(QStringLiteral(
        "^audit: \\d{4}-\\d\\d-\\d\\dT[0-9:.]{12}[+-]\\d\\d:\\d\\d user alice from 127\\.0\\.0\\.1 "
        "sent /cgi-bin/remote\\.cgi\\?(8|\\+)$"));
    EXPECT_TRUE(QString::fromUtf8(audit[0]).contains(line)) << audit[0].data();
    EXPECT_TRUE(audit[1].endsWith("?+")) << audit[1].data();
    EXPECT_TRUE(audit[2].isEmpty());
}

TEST_F(ThroughTheServer, AWrongPasswordIsRefusedAndAViewerCannotPressKeys)
{
    // First, while this address is logged in to no one: a login holds for an address, as the
    // instrument's does.
    const ProgramOutcome wrong = ostrel("alice", "not hers", { "channels" });
    EXPECT_EQ(wrong.exitCode, 3) << wrong.err.data();
    const ProgramOutcome key = ostrel("bob", "bob's pass", { "key", "lia" });
    EXPECT_EQ(key.exitCode, 3) << key.err.data();
    EXPECT_TRUE(key.err.contains("Not logged in!")) << key.err.data();
    EXPECT_TRUE(waitForLog("refused: user bob")) << log.data();
    EXPECT_FALSE(QFile::exists(path("audit.log"))) << "nothing was sent";
    // Neither the instrument's password nor a user's ever reaches the log.
    waitForLog("refused");
    EXPECT_FALSE(log.contains("the instrument's own")) << log.data();
    EXPECT_FALSE(log.contains("not hers")) << log.data();
    EXPECT_FALSE(log.contains("bob's pass")) << log.data();
}

TEST_F(ThroughTheServer, WhileTheInstrumentIsDownTheServerSaysSoAndItComesBack)
{
    ASSERT_EQ(ostrel("bob", "bob's pass", { "channels" }).exitCode, 0);
    sim.kill();
    sim.waitForFinished(5000);
    // The owner finds it gone at its next exchange; the client gets the server's word for it.
    ProgramOutcome down;
    QDeadlineTimer deadline(15'000);
    do
        down = ostrel("bob", "bob's pass", { "channels" });
    while (down.exitCode == 0 && !deadline.hasExpired());
    EXPECT_EQ(down.exitCode, 2) << down.err.data();
    EXPECT_TRUE(down.err.contains("down since")) << down.err.data();
    EXPECT_TRUE(waitForLog(" is up")) << log.data();
    EXPECT_TRUE(
        waitForLog("ostreld: instrument 127.0.0.1:" + QByteArray::number(simPort) + " is down: "))
        << log.data();
}

} // namespace
