/*
 * Drives Session against a FakeInstrument on the loopback address and checks both what the caller
 * gets and which requests reached the instrument. The fake is given its answers first, then a
 * GivenOrKeyring its password, and the Session is made last from the fake's port and that password
 * source, so it is also destroyed first. A logged-out answer makes the session log in and ask
 * again, while failures arrive as ClientError, told apart by outcome and text. One test runs two
 * sessions in two threads at once; the others go through tables of answers.
 */
#include "client/PasswordSource.h"
#include "client/Session.h"
#include "support/FakeInstrument.h"

#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace {

// The head gives no Content-Length, so under HTTP/1.0 the body runs until the connection closes.
QByteArray httpOk(const QByteArray& body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; }

// An instrument that is logged out until a login with its own password, and then shows
// readouts named after it.
void logsInWith(FakeInstrument& fake, const QByteArray& name, const QByteArray& password)
{
    // The answer function lives on in the fake after this call returns, so it shares ownership of
    // the flag; a local variable would be gone by then.
    auto loggedIn = std::make_shared<std::atomic<bool>>(false);
    fake.setDefaultAnswer(
        { FakeInstrument::respond([loggedIn, name, password](const QByteArray& request) {
            const QByteArray target = FakeInstrument::targetOf(request);
            // The flag follows the latest login: a wrong password also logs out again. If the two
            // sessions mixed up their passwords, the instrument would refuse them.
            if (target.startsWith("/cgi-bin/login.cgi")) {
                *loggedIn = target.endsWith("&password=" + password);
                return httpOk(*loggedIn ? "welcome" : "no_authentication");
            }
            // A logged-out answer still has status 200; just the word in its body tells the client
            // to log in.
            if (!*loggedIn)
                return httpOk("<html>no_authentication</html>");
            // Each channel is a heading with its name, such as "firstX", followed by one with its
            // value. The space before 1.5mV is part of the value that the test expects back.
            QByteArray page = "<html><tbody>";
            for (const char* channel : { "X", "Y", "R", "Phi" })
                page += "<h1>" + name + channel + "</h1><h1> 1.5mV</h1>";
            return httpOk(page + "</tbody></html>");
        }) });
}

} // namespace

TEST(TwoClientSessions, TwoThreadsEachLogInToTheirOwnInstrumentAndReadOnlyTheirOwnReadouts)
{
    // The order of the members matters: they are destroyed from the last to the first, so the
    // session goes before the passwords and the instrument it was made with.
    struct Side
    {
        QByteArray name;
        QByteArray password;
        FakeInstrument fake;
        std::unique_ptr<GivenOrKeyring> passwords;
        std::unique_ptr<Session> session;
        std::array<ChannelReading, 4> read;
        QString failure;
    };
    Side sides[2];
    sides[0].name = "first";
    sides[0].password = "one";
    sides[1].name = "second";
    sides[1].password = "two";
    for (Side& side : sides) {
        logsInWith(side.fake, side.name, side.password);
        side.passwords = std::make_unique<GivenOrKeyring>(QString());
        side.passwords->give(QString::fromLatin1(side.password));
        side.session = std::make_unique<Session>(
            Target { QStringLiteral("127.0.0.1"), side.fake.port(), QStringLiteral("User") },
            *side.passwords);
    }

    // An exception that left a thread's function would end the whole program, so a ClientError is
    // kept as text and checked after the join. Each thread writes to its own Side alone.
    const auto drive = [](Side& side) {
        try {
            side.read = side.session->channels();
        } catch (const ClientError& error) {
            side.failure = error.text();
        }
    };
    // std::thread copies its arguments, so std::ref is needed for the results to land in sides.
    // Both joins must come before the results are read.
    std::thread first(drive, std::ref(sides[0]));
    std::thread second(drive, std::ref(sides[1]));
    first.join();
    second.join();

    for (Side& side : sides) {
        EXPECT_EQ(side.failure, QString()) << side.name.constData();
        EXPECT_EQ(side.read[0].name, side.name + "X");
        EXPECT_EQ(side.read[3].name, side.name + "Phi");
        EXPECT_EQ(side.read[1].value, " 1.5mV");
        const QList<QByteArray> targets = side.fake.targets();
        // Three requests: the first refresh is answered as logged out, the login follows, and the
        // refresh is sent again. ASSERT guards the indexing below.
        ASSERT_EQ(targets.size(), 3);
        EXPECT_EQ(targets[0], "/cgi-bin/refresh.cgi");
        EXPECT_TRUE(targets[1].endsWith("&password=" + side.password)) << targets[1].constData();
        EXPECT_EQ(targets[2], "/cgi-bin/refresh.cgi");
    }
}

// The server in front of an instrument answers for it while it cannot: a strict client reports
// that as a failed link naming the server, never as a reading, a page or a picture.
TEST(ClientSession, AKeyAnsweredWithAnErrorStatusIsNotDoneAndLaterCallsAreNotAffected)
{
    const QByteArray answers[] = {
        "HTTP/1.0 400 Bad Request\r\nContent-Type: text/html\r\n\r\n<html>unknown key</html>\r\n",
        "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html>The file was not found"
        "</html>\r\n",
    };
    for (const QByteArray& answer : answers) {
        SCOPED_TRACE(answer.left(answer.indexOf('\r')).toStdString());
        FakeInstrument fake;
        // The first script answers the key and the second, the 404 in both rounds, answers the
        // download.
        fake.script({ FakeInstrument::send(answer) });
        fake.script({ FakeInstrument::send(answers[1]) });
        GivenOrKeyring passwords { QString() };
        passwords.give(QStringLiteral("secret"));
        Session session(
            Target { QStringLiteral("127.0.0.1"), fake.port(), QStringLiteral("User") }, passwords);
        try {
            session.key('+');
            ADD_FAILURE() << "taken for a key done";
        } catch (const ClientError& error) {
            EXPECT_EQ(error.outcome(), ClientError::Outcome::BadAnswer);
            EXPECT_TRUE(error.text().endsWith(": it was not done.")) << error.text().toStdString();
        }
        // A missing data file still is one, after the refused key.
        try {
            session.download("/data/osc.dat", LastAnswer::Kept);
            ADD_FAILURE() << "no file was there";
        } catch (const ClientError& error) {
            // The same 404 that is a bad answer to a key must be told differently for a data file,
            // where it means that there is none.
            EXPECT_NE(error.outcome(), ClientError::Outcome::BadAnswer)
                << error.text().toStdString();
        }
    }
}

TEST(ClientSession, AServersWordThatTheInstrumentBehindItIsDownIsALinkFailureNamingIt)
{
    struct Row
    {
        const char* name;
        QByteArray answer;
        QString text; // %1 is the server's address
    };
    // The "stopping" row writes its header's name in small letters, since HTTP header names are
    // compared without regard to case.
    const Row rows[] = {
        { "down",
            "HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\n"
            "X-Ostreld-Down: since 2027-01-02T00:34:21.000+00:00\r\n\r\n"
            "The instrument behind this server is down since 2027-01-02T00:34:21.000+00:00\r\n",
            QStringLiteral("The instrument behind the server at %1 is down since "
                           "2027-01-02T00:34:21.000+00:00.") },
        { "stopping",
            "HTTP/1.0 503 Service Unavailable\r\nx-ostreld-down: stopping\r\n\r\nstopping\r\n",
            QStringLiteral(
                "The server at %1 is stopping: the instrument behind it was not asked.") },
        { "refused",
            "HTTP/1.0 502 Bad Gateway\r\nX-Ostreld-Refused: The instrument stayed busy.\r\n\r\n"
            "The instrument stayed busy.\r\n",
            QStringLiteral(
                "The instrument behind the server at %1 did not do it: The instrument stayed "
                "busy.") },
    };
    using Call = std::function<void(Session&)>;
    const std::pair<const char*, Call> calls[] = {
        { "reading", [](Session& s) { s.reading(); } },
        { "channels", [](Session& s) { s.channels(); } },
        { "picture", [](Session& s) { s.screenshot(false); } },
        { "key", [](Session& s) { s.key('B'); } },
        { "data file", [](Session& s) { s.download("/data/osc.dat", LastAnswer::Kept); } },
    };
    for (const Row& row : rows)
        for (const auto& [callName, call] : calls) {
            SCOPED_TRACE(std::string(row.name) + ", " + callName);
            FakeInstrument fake;
            // Set as the default, the answer is ready for a second request too, so a client that
            // tried again would show up in the count below. A new fake for each row and call
            // starts that count at 0.
            fake.setDefaultAnswer({ FakeInstrument::send(row.answer) });
            GivenOrKeyring passwords { QString() };
            passwords.give(QStringLiteral("secret"));
            Session session(
                Target { QStringLiteral("127.0.0.1"), fake.port(), QStringLiteral("User") },
                passwords);
            try {
                call(session);
                ADD_FAILURE() << "taken for an answer";
            } catch (const ClientError& error) {
                EXPECT_EQ(error.outcome(), ClientError::Outcome::Link);
                EXPECT_EQ(error.text(), row.text.arg(session.where()))
                    << error.text().toStdString();
            }
            // Once, not again after a login: the server said what it had to.
            EXPECT_EQ(fake.targets().size(), 1);
        }
}
