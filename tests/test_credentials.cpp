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
#include <libsecret/secret.h>
#include <optional>
#include <ostream>
#include <tuple>
#include <vector>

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
    // Keyed by path, so two snapshots compare unequal as soon as a file is added, removed or
    // changed. A file that cannot be opened is left out instead of failing the caller.
    QHash<QString, QByteArray> files;
    // Hidden is needed to enter dot-folders and to see dot-files, which QDirIterator otherwise
    // passes over.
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

// GoogleTest builds a new fixture for each test, so m_keyring is held from SetUp until the test is
// over and each test is checked to begin with no items.
class KeyringTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An empty home is the sign that no throw-away keyring is there. GTEST_SKIP returns from
        // SetUp and also keeps the test body from running, so nothing after it reaches a keyring.
        m_home = ThrowawayKeyring::home();
        if (m_home.isEmpty())
            GTEST_SKIP() << "needs a throw-away keyring: run under scripts/with-keyring";
        // Constructed here and not as a plain member, because a plain member would already exist
        // before the check above could skip the test.
        m_keyring.emplace();
        ASSERT_TRUE(m_keyring->ready());
        // The tests compare itemCount with fixed numbers, so one left-over item would make them
        // all wrong. A failed ASSERT in SetUp stops the body too.
        ASSERT_EQ(ThrowawayKeyring::itemCount(), 0);
    }

    QString m_home;
    std::optional<ThrowawayKeyring> m_keyring;
};

using CredentialStore::StoredLogin;

const QString Address = QStringLiteral("127.0.0.1");
const QString User = QStringLiteral("User");
// The port expected for a StoredLogin written without its fourth member: tests store { Address,
// User, password } and look it up under this number.
const quint16 Port = 80;

TEST_F(KeyringTest, NothingStoredGivesNoPassword)
{
    // An empty keyring and an absent one must be told apart: nothing is listed or found, yet
    // keyringAvailable() is still true.
    EXPECT_TRUE(CredentialStore::storedLogins().empty());
    EXPECT_EQ(CredentialStore::lookup(Address, User, Port), std::nullopt);
    EXPECT_TRUE(CredentialStore::keyringAvailable());
}

struct PasswordCase
{
    // Becomes the last part of the test's name, so it must be unique and made of letters and
    // digits only.
    const char* name;
    QString password;
};

// GoogleTest finds this overload through the argument's namespace. It prints the name alone, so a
// failure does not spill 4000 characters or a NUL into the output.
void PrintTo(const PasswordCase& passwordCase, std::ostream* out) { *out << passwordCase.name; }

class StoredPasswordTest : public KeyringTest, public ::testing::WithParamInterface<PasswordCase>
{
};

TEST_P(StoredPasswordTest, StoredPasswordComesBackUnchanged)
{
    const QString password = GetParam().password;
    ASSERT_EQ(CredentialStore::store({ Address, User, password }), Backend::Keyring);
    // In the Empty case the expected value is an optional that holds an empty string, so nullopt
    // would fail. QString's == takes a null and an empty string as equal, so either may come back.
    EXPECT_EQ(CredentialStore::lookup(Address, User, Port), std::optional<QString>(password));
    EXPECT_TRUE(CredentialStore::keyringAvailable());
}

// The values aim at conversions that could lose something: UTF-8 of several lengths, quoting, an
// empty text, length. "before", NUL, "after" makes 12 characters; a copy that stopped at the NUL
// would return only the first 6. The lambda at the end turns each case's name into the test's
// name.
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

TEST_F(KeyringTest, ALoginReplacesOnlyTheEntryOfItsOwnAddressUserAndPort)
{
    ASSERT_EQ(CredentialStore::store({ Address, User, QStringLiteral("first password") }),
        Backend::Keyring);
    // Same address, user and port as the store above, so this must overwrite: one item remains and
    // lookup gives the second password.
    ASSERT_EQ(CredentialStore::store({ Address, User, QStringLiteral("second password") }),
        Backend::Keyring);
    EXPECT_EQ(CredentialStore::lookup(Address, User, Port),
        std::optional<QString>(QStringLiteral("second password")));
    EXPECT_EQ(ThrowawayKeyring::itemCount(), 1);

    // Two instruments, another user, another port: each keeps its own entry.
    const StoredLogin others[] = {
        { QStringLiteral("127.0.0.2"), User, QStringLiteral("second instrument") },
        { Address, QStringLiteral("Bob"), QStringLiteral("another user") },
        { Address, User, QStringLiteral("another port"), 18010 },
    };
    // The three differ from the first login in one part each, so each adds an item: 1 + 3 = 4.
    for (const StoredLogin& login : others)
        ASSERT_EQ(CredentialStore::store(login), Backend::Keyring);
    EXPECT_EQ(ThrowawayKeyring::itemCount(), 4);
    // Asked again after the other stores, to see that none of them overwrote the first entry.
    EXPECT_EQ(CredentialStore::lookup(Address, User, Port),
        std::optional<QString>(QStringLiteral("second password")));
    for (const StoredLogin& login : others)
        EXPECT_EQ(CredentialStore::lookup(login.address, login.user, login.port),
            std::optional<QString>(login.password))
            << login.password.toStdString();
    EXPECT_EQ(CredentialStore::storedLogins().size(), 4u);
    // Port 18010 has an entry for this address and user, but its neighbour must not fall back to
    // it or to the one of port 80.
    EXPECT_EQ(CredentialStore::lookup(Address, User, 18011), std::nullopt);
}

TEST_F(KeyringTest, AnEntryWithoutAPortBelongsToPortEightyAndIsReplacedByItsNextLogin)
{
    // As the version before ports were bound stored it.
    static const SecretSchema olderSchema = { "org.ostrelremote.Login", SECRET_SCHEMA_NONE,
        { { "purpose", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "address", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { "user", SECRET_SCHEMA_ATTRIBUTE_STRING },
            { nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING } },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr };
    // GLib requires an error pointer to be null before the call; libsecret sets it only on
    // failure.
    GError* error = nullptr;
    // After the label and password come the cancellable, the error and then attribute name and
    // value pairs, which the last nullptr ends. No port is among them, which is what makes this
    // entry an older one.
    ASSERT_TRUE(secret_password_store_sync(&olderSchema, SECRET_COLLECTION_DEFAULT, "older entry",
        "older password", nullptr, &error, "purpose", "instrument-login", "address", "127.0.0.1",
        "user", "User", nullptr));
    ASSERT_EQ(error, nullptr);

    EXPECT_EQ(CredentialStore::lookup(Address, User, 80),
        std::optional<QString>(QStringLiteral("older password")));
    // The entry without a port counts for port 80 alone; it must not serve as a wildcard for other
    // ports.
    EXPECT_EQ(CredentialStore::lookup(Address, User, 18010), std::nullopt);

    ASSERT_EQ(CredentialStore::store({ Address, User, QStringLiteral("other port"), 18010 }),
        Backend::Keyring);
    EXPECT_EQ(ThrowawayKeyring::itemCount(), 2) << "another port leaves the older entry";
    // Omitting the port means 80 here. If the older entry were not removed or overwritten, the
    // count would become 3.
    ASSERT_EQ(CredentialStore::store({ Address, User, QStringLiteral("newer") }), Backend::Keyring);
    EXPECT_EQ(ThrowawayKeyring::itemCount(), 2) << "port 80's login replaced it";
    EXPECT_EQ(CredentialStore::lookup(Address, User, 80),
        std::optional<QString>(QStringLiteral("newer")));
}

TEST_F(KeyringTest, PasswordComesBackOnlyForTheAddressUserAndPortItWasStoredFor)
{
    const QString password = QStringLiteral("bound password");
    ASSERT_EQ(CredentialStore::store({ Address, User, password }), Backend::Keyring);
    EXPECT_EQ(CredentialStore::lookup(Address, User, Port), std::optional<QString>(password));
    // Each row changes one part of the stored login. "user" catches a match that ignores case,
    // "User " one that trims, and the empty strings one that treats a missing part as matching
    // everything.
    const std::tuple<QString, QString, quint16> others[] = {
        { QStringLiteral("127.0.0.2"), User, Port },
        { Address, QStringLiteral("user"), Port },
        { Address, QStringLiteral("User "), Port },
        { QString(), User, Port },
        { Address, QString(), Port },
        { Address, User, 8080 },
    };
    for (const auto& [address, user, port] : others)
        EXPECT_EQ(CredentialStore::lookup(address, user, port), std::nullopt)
            << address.toStdString() << " / " << user.toStdString() << " / " << port;
    // The list must hold exactly the one login, unchanged by the failed lookups; the port is left
    // at its default on both sides.
    EXPECT_EQ(
        CredentialStore::storedLogins(), std::vector<StoredLogin>({ { Address, User, password } }));
}

TEST_F(KeyringTest, StoredPasswordIsInNoFileInClearText)
{
    // The ä makes the encodings differ: it takes two bytes in UTF-8 and one in Latin-1, so a
    // search for one form would miss the other.
    const QString password = QString::fromUtf8("Clear-Text-Canary-ä7Qz%&");
    // Must be taken before the store, or the comparison below could not show that anything was
    // written.
    const QHash<QString, QByteArray> before = filesUnder(m_home);
    ASSERT_EQ(CredentialStore::store({ Address, User, password }), Backend::Keyring);
    const QHash<QString, QByteArray> after = filesUnder(m_home);

    // The keyring did write its file, so the search below looks at what was stored.
    EXPECT_NE(before, after);
    // utf16() gives two bytes per code unit in the machine's byte order, hence size() * 2: the 24
    // characters here give 48 bytes.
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
    // An interval of 0 makes the timer due on every pass of the event loop, so even one pass
    // inside a keyring call would raise ticks.
    timer.setInterval(0);
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    timer.start();

    ASSERT_EQ(
        CredentialStore::store({ Address, User, QStringLiteral("password") }), Backend::Keyring);
    ASSERT_FALSE(CredentialStore::storedLogins().empty());
    // Neither the store nor the listing may have run Qt's loop; a slot called in the middle of
    // them could re-enter the program.
    EXPECT_EQ(ticks, 0);

    // The timer was due all along: the event loop runs it at once.
    for (int pass = 0; pass < 100 && ticks == 0; ++pass)
        QCoreApplication::processEvents();
    EXPECT_GT(ticks, 0);
}

} // namespace
