/*
 * Checks how the server gets secrets from disk: which files it accepts, and the exact words with
 * which it refuses the rest. The tests write real files with chosen modes into a temporary folder,
 * pass their paths to the reading functions, and look at the outcome's secret or its refusal. Most
 * go straight to readPasswordFile or readCredential; the last goes through a SecretSource, which
 * is kept while the file beneath it changes. Refusals are mostly compared as whole strings, so a
 * change of wording in the server must be made here too.
 */
#include "server/Secrets.h"
#include "server/ServerConfig.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class PasswordFile : public ::testing::Test
{
protected:
    // The mode is set by chmod after writing, since the umask would affect a mode given at
    // creation. Opening with WriteOnly truncates, so a second call with the same name replaces the
    // old contents.
    QString write(const QString& name, const QByteArray& bytes, mode_t mode = 0600)
    {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        file.close();
        EXPECT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
        return path;
    }

    // Each test gets a new fixture and so a new folder, which is removed with the fixture; names
    // such as "pw" cannot clash between tests.
    QTemporaryDir dir;
};

TEST_F(PasswordFile, GivesTheOneLineOfAFileOnlyItsOwnerCanRead)
{
    // The line ending is not part of the password: none, LF and CRLF must all give the same nine
    // bytes.
    for (const QByteArray& bytes :
        { QByteArray("s3cret:pw"), QByteArray("s3cret:pw\n"), QByteArray("s3cret:pw\r\n") }) {
        const SecretOutcome outcome = readPasswordFile(write("pw", bytes));
        ASSERT_TRUE(outcome.secret) << outcome.refusal.toStdString();
        EXPECT_EQ(*outcome.secret, "s3cret:pw");
    }
    EXPECT_EQ(readPasswordFile(write("ro", "pw\n", 0400)).secret, QByteArray("pw"));
}

struct Refusal
{
    mode_t mode;
    // The end of the expected message, after the file's path.
    const char* why;
};

void PrintTo(const Refusal& refusal, std::ostream* os) { *os << std::oct << refusal.mode; }

class PasswordFileModes : public PasswordFile, public ::testing::WithParamInterface<Refusal>
{
};

TEST_P(PasswordFileModes, RefusesAFileOthersCanReadOrWriteSayingWhy)
{
    const QString path = write("pw", "secret\n", GetParam().mode);
    const SecretOutcome outcome = readPasswordFile(path);
    EXPECT_FALSE(outcome.secret);
    EXPECT_EQ(outcome.refusal, QStringLiteral("password file %1 %2").arg(path, GetParam().why));
}

// One bit beyond the owner's is enough: 0602 adds only writing by others, and 0610 only the
// group's execute bit.
INSTANTIATE_TEST_SUITE_P(EachMode, PasswordFileModes,
    ::testing::Values(
        Refusal {
            0644, "can be read or written by its group or others (mode 0644): make it mode 0600" },
        Refusal {
            0660, "can be read or written by its group or others (mode 0660): make it mode 0600" },
        Refusal {
            0602, "can be read or written by its group or others (mode 0602): make it mode 0600" },
        Refusal {
            0610, "can be read or written by its group or others (mode 0610): make it mode 0600" }),
    [](const auto& info) {
        // Spells the mode in octal digits, as test names may hold only letters, digits and
        // underscores: 0644 is 420, giving 420 / 64 = 6, 52 % 8 = 4 and 420 % 8 = 4, so
        // "Mode0644".
        return "Mode0" + std::to_string(info.param.mode / 64)
            + std::to_string(info.param.mode / 8 % 8) + std::to_string(info.param.mode % 8);
    });

TEST_F(PasswordFile, RefusesWhatIsNoPlainFileOfOneLine)
{
    const QString good = write("good", "secret\n");
    const QString link = dir.filePath("link");
    ASSERT_EQ(
        ::symlink(QFile::encodeName(good).constData(), QFile::encodeName(link).constData()), 0);
    const QString folder = dir.filePath("folder");
    ASSERT_TRUE(QDir().mkdir(folder));
    ::chmod(QFile::encodeName(folder).constData(), 0700);
    const QString fifo = dir.filePath("fifo");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here: a
    // reader that waited would hang this test.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The file "empty" does hold a byte, but nothing is left once its line ending is gone. "big"
    // is one byte over the limit.
    const std::pair<QString, QString> cases[] = {
        // A link is refused even to a good file: it could be pointed elsewhere later.
        { link, "is a symbolic link: name the file itself" },
        { folder, "is not a regular file" },
        { fifo, "is not a regular file" },
        { dir.filePath("none"), "cannot be opened: No such file or directory" },
        { write("empty", "\n"), "is empty" },
        { write("two", "one\ntwo\n"), "holds more than one line: the password is its one line" },
        { write("big", QByteArray(4097, 'x')), "is larger than 4096 bytes" },
    };
    for (const auto& [path, why] : cases) {
        const SecretOutcome outcome = readPasswordFile(path);
        EXPECT_FALSE(outcome.secret) << path.toStdString();
        EXPECT_EQ(outcome.refusal, QStringLiteral("password file %1 %2").arg(path, why));
    }
}

TEST_F(PasswordFile, RefusesAFileOwnedBySomeoneElse)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    const QString path = write("pw", "secret\n");
    // The mode stays 0600 and root can read the file anyway, so only the owner is left as a reason
    // to refuse.
    ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
    EXPECT_EQ(readPasswordFile(path).refusal,
        QStringLiteral("password file %1 is owned by user 65534, not by the user ostreld runs "
                       "as (0)")
            .arg(path));
}

TEST_F(PasswordFile, ACredentialIsReadFromSystemdsFolderWithItsOwnChecks)
{
    // As systemd gives it: 0400, perhaps to another owner through an ACL; group bits are
    // systemd's business, others' are not.
    write("lab", "from systemd\n", 0440);
    // The group's read bit passes here, though readPasswordFile refuses a file for it.
    EXPECT_EQ(readCredential("lab", dir.path()).secret, QByteArray("from systemd"));
    write("open", "x\n", 0404);
    EXPECT_EQ(readCredential("open", dir.path()).refusal,
        "credential open can be read or written by others (mode 0404)");
    EXPECT_EQ(readCredential("lab", QString()).refusal,
        "credential lab is not to be had: $CREDENTIALS_DIRECTORY is not set (give it with "
        "LoadCredential= in the service's unit)");
    EXPECT_EQ(
        readCredential("../lab", dir.path()).refusal, "credential ../lab is no credential name");
}

TEST_F(PasswordFile, ASessionsSourceReadsTheFileAgainAtEachLogin)
{
    InstrumentConfig instrument;
    instrument.passwordFile = write("pw", "first\n");
    SecretSource source(instrument);
    const Target target;
    ASSERT_TRUE(source.password(target));
    EXPECT_EQ(*source.password(target), "first");
    // Same path, same source: the new password can only come from reading the file again.
    write("pw", "second\n");
    EXPECT_EQ(*source.password(target), "second");
    // The contents stay the same and only the mode changes, which shows that the checks are
    // repeated too, not just the reading.
    write("pw", "second\n", 0644);
    EXPECT_FALSE(source.password(target));
    EXPECT_TRUE(source.whyNone().contains("can be read or written by its group or others"));
}

} // namespace
