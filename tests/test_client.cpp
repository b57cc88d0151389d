#include "client/PasswordSource.h"
#include "client/Session.h"
#include "support/FakeInstrument.h"

#include <QString>

#include <array>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

namespace {

QByteArray httpOk(const QByteArray& body) { return "HTTP/1.0 200 OK\r\n\r\n" + body; }

// An instrument that is logged out until a login with its own password, and then shows
// readouts named after it.
void logsInWith(FakeInstrument& fake, const QByteArray& name, const QByteArray& password)
{
    auto loggedIn = std::make_shared<std::atomic<bool>>(false);
    fake.setDefaultAnswer(
        { FakeInstrument::respond([loggedIn, name, password](const QByteArray& request) {
            const QByteArray target = FakeInstrument::targetOf(request);
            if (target.startsWith("/cgi-bin/login.cgi")) {
                *loggedIn = target.endsWith("&password=" + password);
                return httpOk(*loggedIn ? "welcome" : "no_authentication");
            }
            if (!*loggedIn)
                return httpOk("<html>no_authentication</html>");
            QByteArray page = "<html><tbody>";
            for (const char* channel : { "X", "Y", "R", "Phi" })
                page += "<h1>" + name + channel + "</h1><h1> 1.5mV</h1>";
            return httpOk(page + "</tbody></html>");
        }) });
}

} // namespace

TEST(TwoClientSessions, TwoThreadsEachLogInToTheirOwnInstrumentAndReadOnlyTheirOwnReadouts)
{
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

    const auto drive = [](Side& side) {
        try {
            side.read = side.session->channels();
        } catch (const ClientError& error) {
            side.failure = error.text();
        }
    };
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
        ASSERT_EQ(targets.size(), 3);
        EXPECT_EQ(targets[0], "/cgi-bin/refresh.cgi");
        EXPECT_TRUE(targets[1].endsWith("&password=" + side.password)) << targets[1].constData();
        EXPECT_EQ(targets[2], "/cgi-bin/refresh.cgi");
    }
}
