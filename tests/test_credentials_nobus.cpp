// The login password where no Secret Service answers. A program of its own: libsecret keeps
// its service connection for the whole process, so the missing bus must be in place before
// the first call.
#include "app/Auth.h"
#include "link/CredentialStore.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/NoKeyring.h"
#include "support/Windows.h"

#include <QLabel>
#include <QTest>

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

// Readable failure messages.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using CredentialStore::Backend;

TEST(CredentialsWithoutSecretService, PasswordIsKeptInMemoryForThisRunOnly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The environment takes bytes, so the path is put into the file system's encoding first.
    const QByteArray path = QFile::encodeName(home.path());
    // A bus address that leads nowhere, and a home where nothing may appear.
    qputenv("DBUS_SESSION_BUS_ADDRESS", noBusAddress(home.path()));
    for (const char* name : { "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME" })
        qputenv(name, path);
    // The test moves into the home, so a file written to a relative path would also land where the
    // search below looks.
    const QString oldCurrent = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(home.path()));

    // The ö and the & show whether the text comes back unchanged, and the string is unusual enough
    // to search files for.
    const QString password = QString::fromUtf8("Memory-Only-Canary-ö9&");
    QElapsedTimer elapsed;
    elapsed.start();

    const QString address = QStringLiteral("127.0.0.1");
    const QString user = QStringLiteral("User");
    EXPECT_TRUE(CredentialStore::storedLogins().empty());
    EXPECT_FALSE(CredentialStore::keyringAvailable());
    EXPECT_EQ(CredentialStore::store({ address, user, password }), Backend::MemoryOnly);
    // Stored without a port, the login is found at 80 but not at 8080 below, so one without a port
    // counts as being for 80.
    EXPECT_EQ(CredentialStore::lookup(address, user, 80), std::optional<QString>(password));
    EXPECT_EQ(CredentialStore::lookup(QStringLiteral("127.0.0.2"), user, 80), std::nullopt)
        << "bound to its address in memory too";
    EXPECT_EQ(CredentialStore::lookup(address, user, 8080), std::nullopt) << "and to its port";
    EXPECT_EQ(CredentialStore::store({ address, QStringLiteral("Other"), QStringLiteral("other") }),
        Backend::MemoryOnly);
    EXPECT_EQ(
        CredentialStore::store({ address, user, QStringLiteral("newer") }), Backend::MemoryOnly);
    EXPECT_EQ(CredentialStore::lookup(address, user, 80),
        std::optional<QString>(QStringLiteral("newer")));
    EXPECT_EQ(CredentialStore::lookup(address, QStringLiteral("Other"), 80),
        std::optional<QString>(QStringLiteral("other")))
        << "a login replaces only its own address and user";
    // Three logins were stored, but the third had the address and user of the first and replaced
    // it, which leaves 2.
    EXPECT_EQ(CredentialStore::storedLogins().size(), 2u);
    EXPECT_FALSE(CredentialStore::keyringAvailable());

    // A missing bus must fail at once, not after a D-Bus timeout (25 s) or never.
    EXPECT_LT(elapsed.elapsed(), 10000);

    // Hidden files and subfolders are searched too, because settings and key files often lie in
    // folders whose names start with a dot.
    QDirIterator it(
        home.path(), QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_FALSE(file.readAll().contains(password.toUtf8())) << file.fileName().toStdString();
    }
    QDir::setCurrent(oldCurrent);
}

} // namespace

class LoginWithoutSecretService : public AppTest
{
protected:
    void SetUp() override
    {
        // Comes before the base class's SetUp, so that whatever is started there already finds no
        // keyring.
        leaveKeyringOut();
        AppTest::SetUp();
    }
};

TEST_F(LoginWithoutSecretService, LoginWindowSaysQuietlyThatThePasswordIsNotRemembered)
{
    startProgram();
    EXPECT_TRUE(control<QLabel>(AuthForm, "KeyringNote")->isVisible());
    EXPECT_FALSE(control<QLabel>(AuthForm, "KeyringNote")->text().isEmpty());
    // The answer has to be in place before the click, which sends the login.
    answerByTarget({ { "/cgi-bin/login.cgi", httpOk("Login OK") } });
    control<QLineEdit>(AuthForm, "PwdEdit")->setText("no-keyring-secret");
    QTest::mouseClick(control<QPushButton>(AuthForm, "ConnectButton"), Qt::LeftButton);
    // "Stop" on the button is the sign that the login went through; without it the lookup below
    // would prove little.
    ASSERT_EQ(control<QPushButton>(AuthForm, "ConnectButton")->text(), "Stop");
    // Asks with the fake's port, since a stored password is bound to its port as well.
    EXPECT_EQ(CredentialStore::lookup("127.0.0.1", "User", fake.port()),
        std::optional<QString>("no-keyring-secret"));
    // The program is ended first, so that settings written on its way out are in the text
    // searched.
    endProgram();
    EXPECT_FALSE(iniText().contains("no-keyring-secret")) << "never written anywhere";
}
