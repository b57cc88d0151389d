// The login password in a real gnome-keyring. These tests need the throw-away keyring of
// scripts/with-keyring and skip elsewhere, so that they never touch a developer's own keyring.
#include "link/CredentialStore.h"
#include "support/ThrowawayKeyring.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QHash>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>

// Readable failure messages.
static void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

using CredentialStore::Backend;

// Every file under the folder, with its bytes.
QHash<QString, QByteArray> filesUnder(const QString& folder)
{
    QHash<QString, QByteArray> files;
    QDirIterator it(
        folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(path, file.readAll());
    }
    return files;
}

class KeyringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_home = ThrowawayKeyring::home();
        if (m_home.isEmpty())
            GTEST_SKIP() << "needs a throw-away keyring: run under scripts/with-keyring";
        m_keyring.emplace();
        ASSERT_TRUE(m_keyring->ready());
        ASSERT_EQ(ThrowawayKeyring::itemCount(), 0);
    }

    QString m_home;
    std::optional<ThrowawayKeyring> m_keyring;
};

using CredentialStore::StoredLogin;

const QString Address = QStringLiteral("127.0.0.1");
const QString User = QStringLiteral("User");

TEST_F(KeyringTest, NothingStoredGivesNoPassword)
{
    EXPECT_EQ(CredentialStore::stored(), std::nullopt);
    EXPECT_EQ(CredentialStore::lookup(Address, User), std::nullopt);
    EXPECT_TRUE(CredentialStore::keyringAvailable());
}

struct PasswordCase
{
    const char* name;
    QString password;
};

void PrintTo(const PasswordCase& passwordCase, std::ostream* out) { *out << passwordCase.name; }

class StoredPasswordTest : public KeyringTest, public ::testing::WithParamInterface<PasswordCase>
{
};

TEST_P(StoredPasswordTest, StoredPasswordComesBackUnchanged)
{
    const QString password = GetParam().password;
    ASSERT_EQ(CredentialStore::store({ Address, User, password }), Backend::Keyring);
    EXPECT_EQ(CredentialStore::lookup(Address, User), std::optional<QString>(password));
    EXPECT_TRUE(CredentialStore::keyringAvailable());
}

INSTANTIATE_TEST_SUITE_P(Passwords, StoredPasswordTest,
    ::testing::Values(PasswordCase { "LettersAndDigits", QStringLiteral("secret42") },
        PasswordCase { "Accented", QString::fromUtf8("pässwörd-ÆØÅ-ß") },
        PasswordCase { "ChineseEuroEmoji", QString::fromUtf8("密码 € 😀 ünï") },
        PasswordCase { "UrlAndShellCharacters", QStringLiteral(" &=%20+?#/\\\"'<>;:, \t|*$`!~") },
        PasswordCase { "Empty", QString() },
        PasswordCase {
            "WithNulCharacter", QStringLiteral("before") + QChar(0) + QStringLiteral("after") },
        PasswordCase { "FourThousandCharacters", QString(4000, QLatin1Char('x')) }),
    [](const ::testing::TestParamInfo<PasswordCase>& info) { return info.param.name; });

TEST_F(KeyringTest, StoringAgainReplacesTheOneEntry)
{
    ASSERT_EQ(CredentialStore::store({ Address, User, QStringLiteral("first password") }),
        Backend::Keyring);
    ASSERT_EQ(CredentialStore::store({ Address, User, QStringLiteral("second password") }),
        Backend::Keyring);
    EXPECT_EQ(CredentialStore::lookup(Address, User),
        std::optional<QString>(QStringLiteral("second password")));
    EXPECT_EQ(ThrowawayKeyring::itemCount(), 1);

    // Another address or user replaces it as well: the program keeps one login.
    const StoredLogin elsewhere { QStringLiteral("127.0.0.2"), QStringLiteral("Bob"),
        QStringLiteral("third password") };
    ASSERT_EQ(CredentialStore::store(elsewhere), Backend::Keyring);
    EXPECT_EQ(CredentialStore::stored(), std::optional<StoredLogin>(elsewhere));
    EXPECT_EQ(ThrowawayKeyring::itemCount(), 1);
}

TEST_F(KeyringTest, PasswordComesBackOnlyForTheAddressAndUserItWasStoredFor)
{
    const QString password = QStringLiteral("bound password");
    ASSERT_EQ(CredentialStore::store({ Address, User, password }), Backend::Keyring);
    EXPECT_EQ(CredentialStore::lookup(Address, User), std::optional<QString>(password));
    const std::pair<QString, QString> others[] = {
        { QStringLiteral("127.0.0.2"), User },
        { Address, QStringLiteral("user") },
        { Address, QStringLiteral("User ") },
        { QString(), User },
        { Address, QString() },
    };
    for (const auto& [address, user] : others)
        EXPECT_EQ(CredentialStore::lookup(address, user), std::nullopt)
            << address.toStdString() << " / " << user.toStdString();
    EXPECT_EQ(CredentialStore::stored(), std::optional<StoredLogin>({ Address, User, password }));
}

TEST_F(KeyringTest, StoredPasswordIsInNoFileInClearText)
{
    const QString password = QString::fromUtf8("Clear-Text-Canary-ä7Qz%&");
    const QHash<QString, QByteArray> before = filesUnder(m_home);
    ASSERT_EQ(CredentialStore::store({ Address, User, password }), Backend::Keyring);
    const QHash<QString, QByteArray> after = filesUnder(m_home);

    // The keyring did write its file, so the search below looks at what was stored.
    EXPECT_NE(before, after);
    const QList<QByteArray> forms = { password.toUtf8(), password.toLatin1(),
        QByteArray(reinterpret_cast<const char*>(password.utf16()), password.size() * 2) };
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        for (const QByteArray& form : forms)
            EXPECT_FALSE(it.value().contains(form)) << "found in " << it.key().toStdString();
    }
}

TEST_F(KeyringTest, NoQtTimerRunsWhileTheKeyringIsAsked)
{
    // The check means something only where Qt's loop shares GLib's default context.
    ASSERT_TRUE(QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib"));

    int ticks = 0;
    QTimer timer;
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();

    ASSERT_EQ(
        CredentialStore::store({ Address, User, QStringLiteral("password") }), Backend::Keyring);
    ASSERT_TRUE(CredentialStore::stored().has_value());
    EXPECT_EQ(ticks, 0);

    // The timer was due all along: the event loop runs it at once.
    for (int pass = 0; pass < 100 && ticks == 0; ++pass)
        QCoreApplication::processEvents();
    EXPECT_GT(ticks, 0);
}

} // namespace
