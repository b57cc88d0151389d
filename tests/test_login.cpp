// The login window against a fake instrument, with the real keyring where one answers.
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/Program.h"
#include "app/Startup.h"
#include "core/IniFile.h"
#include "link/CredentialStore.h"
#include "link/PercentEncode.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/MemoryScan.h"
#include "support/ModalAnswer.h"
#include "support/Sanitizers.h"
#include "support/ThrowawayKeyring.h"
#include "support/Windows.h"
#include "views/AutoRefresh.h"

#include <QLabel>
#include <QTest>

#include <vector>

#include <libsecret/secret.h>
#include <sys/wait.h>

namespace {

// A password no other test uses, so a shared keyring cannot mislead a test.
QString uniquePassword(const char* tag)
{
    // With tag bound and process id 4711 this gives pw-bound-4711. Letters, digits and hyphens
    // pass percent encoding unchanged, so tests can look for the password in a request as it
    // stands. The pw prefix matters too: the request scan in
    // SettingsNamingAnotherAddressOrUserNeverReceiveTheStoredPassword relies on it to tell a
    // filled password from an empty one.
    return QStringLiteral("pw-%1-%2")
        .arg(QLatin1String(tag))
        .arg(QCoreApplication::applicationPid());
}

} // namespace

class LoginTest : public AppTest
{
protected:
    // The keyring is shared with other test programs running side by side: hold it. Outside
    // the keyring harness the password lives in memory only, which the tests handle too.
    void SetUp() override
    {
        // An empty home means the program runs outside the keyring harness. The optional then
        // stays empty, and the tests that need real keyring entries check it and skip.
        if (!ThrowawayKeyring::home().isEmpty())
            keyring.emplace();
        AppTest::SetUp();
    }
    // Held as a member so the keyring stays held through the test body and TearDown; it is
    // released only when the fixture object is destroyed.
    std::optional<ThrowawayKeyring> keyring;

    void login(const QString& user, const QString& password, const QString& address = "127.0.0.1")
    {
        control<QLineEdit>(AuthForm, "UserEdit")->setText(user);
        control<QLineEdit>(AuthForm, "PwdEdit")->setText(password);
        control<QLineEdit>(AuthForm, "IPEdit")->setText(address);
        QTest::mouseClick(control<QPushButton>(AuthForm, "ConnectButton"), Qt::LeftButton);
    }
};

TEST_F(LoginTest, TargetPercentEncodesUserAndPassword)
{
    struct Case
    {
        QString user, password;
        QByteArray target;
    };
    // The cases cover empty values, the separators a space and an ampersand would break, plain
    // text, and the unreserved marks - . _ ~ that stay as they are. A plus sign must go out as
    // %2B, since form decoding reads a bare plus as a space.
    const Case cases[] = {
        { "", "", "/cgi-bin/login.cgi?username=&password=" },
        { "a b&c", "p&w d", "/cgi-bin/login.cgi?username=a%20b%26c&password=p%26w%20d" },
        { "User", "Abc123xyz", "/cgi-bin/login.cgi?username=User&password=Abc123xyz" },
        { "x-._~", "=?/%+", "/cgi-bin/login.cgi?username=x-._~&password=%3D%3F%2F%25%2B" },
    };
    startProgram();
    // The refusal keeps the button at Connect. After an accepted login it would read Stop, and the
    // click of the next case would send no request.
    answerByTarget({ { "/cgi-bin/login.cgi", httpOk("no_authentication") } });
    int n = 0;
    for (const Case& c : cases) {
        ModalAnswer answer;
        login(c.user, c.password);
        // The count runs over all cases, so the wait ends only when this case's own request has
        // arrived and the last target is not the one of the case before.
        ASSERT_TRUE(fake.waitForRequests(++n));
        EXPECT_EQ(fake.targets().last(), c.target);
    }
}

TEST_F(LoginTest, UnreachableInstrumentIsToldApartAndLeavesAutoRefreshAlone)
{
    startProgram();
    control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")->setText("100000");
    control<QRadioButton>(AutoRefreshForm, "RadioButton1")->setChecked(true);
    Program->link().setTarget(Program->link().address(), unusedLoopbackPort());
    ModalAnswer answer;
    login("User", uniquePassword("unreachable"), "127.0.0.3");
    EXPECT_EQ(answer.texts(), QStringList { "No Server found at this IP Adresse!" });
    ASSERT_EQ(answer.meetings().size(), 1u);
    EXPECT_FALSE(answer.meetings()[0].waitCursor) << "no hourglass over the box";
    EXPECT_FALSE(answer.meetings()[0].busy);
    EXPECT_TRUE(control<QRadioButton>(AutoRefreshForm, "RadioButton1")->isChecked());
    EXPECT_TRUE(Program->autoRefresh().RefreshTimer.enabled());
    EXPECT_EQ(control<QPushButton>(AuthForm, "ConnectButton")->text(), "Connect");
    EXPECT_EQ(Program->link().address(), QByteArray("127.0.0.3"))
        << "the link keeps the new address";
    EXPECT_TRUE(AuthForm->isVisible());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(LoginTest, RefusedLoginStoresNothing)
{
    startProgram();
    answerByTarget({ { "/cgi-bin/login.cgi", httpOk("<p>no_authentication</p>") } });
    const QString password = uniquePassword("refused");
    ModalAnswer answer;
    login("Someone", password);
    EXPECT_EQ(answer.texts(), QStringList { "Login failed!\r\nUser or password might be wrong." });
    ASSERT_EQ(answer.meetings().size(), 1u);
    EXPECT_FALSE(answer.meetings()[0].waitCursor) << "no hourglass over the box";
    EXPECT_FALSE(answer.meetings()[0].busy);
    EXPECT_EQ(control<QPushButton>(AuthForm, "ConnectButton")->text(), "Connect");
    EXPECT_FALSE(iniText().contains("Someone"));
    EXPECT_NE(
        CredentialStore::lookup("127.0.0.1", "Someone", fake.port()).value_or(QString()), password);
    EXPECT_TRUE(AuthForm->isVisible());
}

TEST_F(LoginTest, SuccessfulLoginStoresTheValuesAndStartsAutoRefresh)
{
    startProgram();
    answerByTarget({ { "/cgi-bin/login.cgi", httpOk("Login OK") } });
    const QString password = uniquePassword("success");
    control<QCheckBox>(AuthForm, "AutoLoginCheckBox")->setChecked(true);
    login("Alice", password);
    EXPECT_TRUE(Program->autoRefresh().RefreshTimer.enabled());
    EXPECT_EQ(control<QPushButton>(AuthForm, "ConnectButton")->text(), "Stop");
    EXPECT_EQ(MainForm->windowTitle(), "Ostrel remote control for Alice@127.0.0.1");
    EXPECT_FALSE(AuthForm->isVisible());
    TIniFile ini(iniPath());
    EXPECT_EQ(ini.ReadString("Ostrel", "User", ""), "Alice");
    EXPECT_EQ(ini.ReadString("Ostrel", "IP", ""), "127.0.0.1");
    EXPECT_TRUE(ini.ReadBool("GUI", "AutoLogin", false));
    EXPECT_FALSE(iniText().contains(password.toUtf8()));
    EXPECT_EQ(
        CredentialStore::lookup("127.0.0.1", "Alice", fake.port()).value_or(QString()), password);

    // "Stop" sends nothing and only resets the captions.
    const int before = fake.connectionCount();
    AuthForm->show();
    QTest::mouseClick(control<QPushButton>(AuthForm, "ConnectButton"), Qt::LeftButton);
    EXPECT_EQ(control<QPushButton>(AuthForm, "ConnectButton")->text(), "Connect");
    EXPECT_EQ(MainForm->windowTitle(), "Ostrel Remote");
    EXPECT_TRUE(Program->autoRefresh().RefreshTimer.enabled());
    EXPECT_EQ(fake.connectionCount(), before);
    AuthForm->hide();
}

TEST_F(LoginTest, EmptyAnswerCountsAsSuccess)
{
    fake.setDefaultAnswer({ FakeInstrument::close() });
    startProgram();
    login("User", uniquePassword("empty"));
    EXPECT_EQ(control<QPushButton>(AuthForm, "ConnectButton")->text(), "Stop");
}

TEST_F(LoginTest, LegacyPasswordMovesFromTheSettingsFileToTheKeyring)
{
    const QString password = uniquePassword("legacy");
    ASSERT_TRUE(CredentialStore::storedLogins().empty())
        << "each test starts with an empty keyring";
    writeIni("[Ostrel]\r\nUser=Bob\r\nPassword=" + password.toUtf8() + "\r\n");
    startProgram();
    EXPECT_EQ(control<QLineEdit>(AuthForm, "PwdEdit")->text(), password);
    answerByTarget({ { "/cgi-bin/login.cgi", httpOk("Login OK") } });
    QTest::mouseClick(control<QPushButton>(AuthForm, "ConnectButton"), Qt::LeftButton);
    ASSERT_EQ(control<QPushButton>(AuthForm, "ConnectButton")->text(), "Stop");
    EXPECT_FALSE(iniText().contains("Password"));
    EXPECT_FALSE(iniText().contains(password.toUtf8()));
    EXPECT_EQ(
        CredentialStore::lookup("127.0.0.1", "Bob", fake.port()).value_or(QString()), password);
    endProgram();
    EXPECT_FALSE(iniText().contains(password.toUtf8()));
}

// Two instruments on two loopback addresses at the same port; the keyring holds the password
// for Alice at 127.0.0.1. Each settings file below names something else and asks for an
// automatic login: the worst case, as nobody is there to look at the boxes.
TEST_F(LoginTest, SettingsNamingAnotherAddressOrUserNeverReceiveTheStoredPassword)
{
    if (!keyring)
        GTEST_SKIP() << "needs the throw-away keyring of scripts/with-keyring";
    FakeInstrument other("127.0.0.2", fake.port());
    // Both take any login: a wrong peer may well say yes.
    answerByTarget({ { "/cgi-bin/login.cgi", httpOk("Login OK") } });
    other.setDefaultAnswer({ FakeInstrument::send(httpOk("Login OK")) });
    const QString password = uniquePassword("bound");
    struct Case
    {
        const char* name;
        QByteArray settings;
        FakeInstrument* peer;
        QByteArray target;
    };
    const Case cases[] = {
        { "another address", "IP=127.0.0.2\r\nUser=Alice\r\n", &other,
            "/cgi-bin/login.cgi?username=Alice&password=" },
        { "another user", "IP=127.0.0.1\r\nUser=Mallory\r\n", &fake,
            "/cgi-bin/login.cgi?username=Mallory&password=" },
        { "the user in other letters", "IP=127.0.0.1\r\nUser=alice\r\n", &fake,
            "/cgi-bin/login.cgi?username=alice&password=" },
        { "both its own", "IP=127.0.0.1\r\nUser=Alice\r\n", &fake,
            "/cgi-bin/login.cgi?username=Alice&password=" + password.toUtf8() },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(CredentialStore::store({ "127.0.0.1", "Alice", password, fake.port() }),
            CredentialStore::Backend::Keyring);
        writeIni("[Ostrel]\r\n" + c.settings + "[GUI]\r\nAutoLogin=1\r\n");
        const int before = c.peer->connectionCount();
        startProgram();
        const bool own = c.peer == &fake && c.settings.contains("User=Alice");
        EXPECT_EQ(control<QLineEdit>(AuthForm, "PwdEdit")->text(), own ? password : QString());
        {
            ModalAnswer boxes;
            StartupLogin();
        }
        ASSERT_TRUE(c.peer->waitForRequests(before + 1));
        EXPECT_EQ(c.peer->targets().last(), c.target);
        endProgram();
        // Whoever said yes, the user's own entry stays.
        EXPECT_EQ(CredentialStore::lookup("127.0.0.1", "Alice", fake.port()),
            std::optional<QString>(password));
    }
    for (const FakeInstrument* peer : { &other, &fake }) {
        for (const QByteArray& request : peer->requests())
            EXPECT_EQ(
                request.contains(password.toUtf8()), request.contains("username=Alice&password=pw"))
                << request.constData();
    }
    EXPECT_EQ(other.connectionCount(), 1);
}

TEST_F(LoginTest, PasswordBoxHoldsTheStoredPasswordOnlyWhileAddressAndUserMatch)
{
    if (!keyring)
        GTEST_SKIP() << "needs the throw-away keyring of scripts/with-keyring";
    const QString password = uniquePassword("follow");
    ASSERT_EQ(CredentialStore::store({ "127.0.0.1", "Alice", password, fake.port() }),
        CredentialStore::Backend::Keyring);
    writeIni("[Ostrel]\r\nIP=127.0.0.1\r\nUser=Alice\r\n");
    startProgram();
    EXPECT_EQ(control<QLineEdit>(AuthForm, "PwdEdit")->text(), password);

    // Typed into the boxes as a user does.
    control<QLineEdit>(AuthForm, "IPEdit")->setFocus();
    control<QLineEdit>(AuthForm, "IPEdit")->end(false);
    QTest::keyClick(control<QLineEdit>(AuthForm, "IPEdit"), Qt::Key_0);
    EXPECT_EQ(control<QLineEdit>(AuthForm, "IPEdit")->text(), "127.0.0.10");
    EXPECT_EQ(control<QLineEdit>(AuthForm, "PwdEdit")->text(), QString());
    QTest::keyClick(control<QLineEdit>(AuthForm, "IPEdit"), Qt::Key_Backspace);
    EXPECT_EQ(control<QLineEdit>(AuthForm, "PwdEdit")->text(), password);
    control<QLineEdit>(AuthForm, "UserEdit")->setText("Bob");
    EXPECT_EQ(control<QLineEdit>(AuthForm, "PwdEdit")->text(), QString());
    control<QLineEdit>(AuthForm, "UserEdit")->setText("Alice");
    EXPECT_EQ(control<QLineEdit>(AuthForm, "PwdEdit")->text(), password);

    // A password the user typed is theirs to send wherever they point it.
    control<QLineEdit>(AuthForm, "PwdEdit")->setText("typed");
    control<QLineEdit>(AuthForm, "IPEdit")->setText("127.0.0.2");
    EXPECT_EQ(control<QLineEdit>(AuthForm, "PwdEdit")->text(), "typed");
    control<QLineEdit>(AuthForm, "IPEdit")->setText("127.0.0.1");
    EXPECT_EQ(control<QLineEdit>(AuthForm, "PwdEdit")->text(), "typed");
}

TEST_F(LoginTest, KeyringEntryWithoutAddressFromAnOlderVersionIsNeverSentAndGoesAtTheNextLogin)
{
    if (!keyring)
        GTEST_SKIP() << "needs the throw-away keyring of scripts/with-keyring";
    // The entry as older versions stored it: the same schema, no address and no user.
    static const SecretSchema olderSchema = { "org.ostrelremote.Login", SECRET_SCHEMA_NONE,
        { { "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    const QString older = uniquePassword("older");
    GError* error = nullptr;
    ASSERT_TRUE(secret_password_store_sync(&olderSchema, SECRET_COLLECTION_DEFAULT, "older entry",
        older.toUtf8().constData(), nullptr, &error, "purpose", "instrument-login", nullptr));
    ASSERT_EQ(error, nullptr);
    ASSERT_EQ(ThrowawayKeyring::itemCount(), 1);
    EXPECT_TRUE(CredentialStore::storedLogins().empty());

    // The instrument refuses the empty password and takes the right one.
    const QString password = uniquePassword("typed");
    fake.setDefaultAnswer({ FakeInstrument::respond([password](const QByteArray& request) {
        return FakeInstrument::targetOf(request).endsWith("&password=" + password.toUtf8())
            ? httpOk("Login OK")
            : httpOk("no_authentication");
    }) });
    writeIni("[Ostrel]\r\nIP=127.0.0.1\r\nUser=User\r\n[GUI]\r\nAutoLogin=1\r\n");
    startProgram();
    EXPECT_EQ(control<QLineEdit>(AuthForm, "PwdEdit")->text(), QString());
    {
        ModalAnswer boxes;
        StartupLogin();
        EXPECT_EQ(
            boxes.texts(), QStringList { "Login failed!\r\nUser or password might be wrong." });
    }
    ASSERT_TRUE(fake.waitForRequests(1));
    EXPECT_EQ(fake.targets().last(), "/cgi-bin/login.cgi?username=User&password=");

    control<QLineEdit>(AuthForm, "PwdEdit")->setText(password);
    QTest::mouseClick(control<QPushButton>(AuthForm, "ConnectButton"), Qt::LeftButton);
    ASSERT_EQ(control<QPushButton>(AuthForm, "ConnectButton")->text(), "Stop");
    EXPECT_EQ(ThrowawayKeyring::itemCount(), 1) << "the older entry is gone";
    EXPECT_EQ(CredentialStore::storedLogins(),
        std::vector<CredentialStore::StoredLogin>(
            { { "127.0.0.1", "User", password, fake.port() } }));
    for (const QByteArray& request : fake.requests())
        EXPECT_FALSE(request.contains(older.toUtf8()));
}

// The login request holds the password. Once the exchange is over, no 8-bit copy of
// "password=" and the password is left anywhere in the process's own memory: not in a buffer
// still held, and not in freed memory either (malloc keeps what a freed buffer held). The
// instrument is a forked child, so its copy of the request lies in another process, and the
// login is refused, so the keyring's own buffers play no part.
TEST_F(LoginTest, LoginRequestLeavesNoCopyOfThePasswordInMemory)
{
#if OSTREL_TEST_ASAN
    GTEST_SKIP() << "AddressSanitizer keeps freed memory its own way";
#else
    pid_t child = -1;
    const quint16 port = forkInstrument("HTTP/1.0 200 OK\r\n\r\nno_authentication", &child);
    ASSERT_NE(port, 0);

    // Letters and digits only: the password goes out as it is.
    const QString password
        = QStringLiteral("Zq%1x").arg(QCoreApplication::applicationPid()).repeated(4);
    startProgram();
    Program->link().setTarget(Program->link().address(), port);
    {
        ModalAnswer boxes;
        login("User", password);
        EXPECT_EQ(
            boxes.texts(), QStringList { "Login failed!\r\nUser or password might be wrong." });
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the instrument saw no request";
    EXPECT_EQ(copiesInMemory("password=", password), 0);
#endif
}

TEST_F(LoginTest, WindowIsPlacedNextToTheMainWindow)
{
    // Both results fit left + width / 2 - 285 and top + height / 2 - 70: 100 + 350 - 285 = 165 and
    // 20 + 205 - 70 = 155. The second case halves 1 to 0 and shows that negative positions are not
    // clamped to the screen.
    EXPECT_EQ(TAuthForm::placeNextTo(100, 20, 700, 410), QPoint(165, 155));
    EXPECT_EQ(TAuthForm::placeNextTo(0, 0, 1, 1), QPoint(-285, -70));
}

TEST_F(LoginTest, EscapeLeavesTheLoginWindowOpen)
{
    startProgram();
    ASSERT_TRUE(AuthForm->isVisible());
    for (QWidget* target : { static_cast<QWidget*>(AuthForm),
             static_cast<QWidget*>(control<QLineEdit>(AuthForm, "UserEdit")),
             static_cast<QWidget*>(control<QPushButton>(AuthForm, "ConnectButton")) }) {
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_TRUE(AuthForm->isVisible()) << target->objectName().toStdString();
    }
    EXPECT_EQ(fake.connectionCount(), 0);
    AuthForm->hide();
}
