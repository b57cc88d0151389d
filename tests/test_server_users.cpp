/*
 * Drives the users file through its whole life: users are set in memory, saved, loaded again and
 * verified by name and password. Users::load() and Users::parse() return either the users or a
 * list of errors, so the tests look at one or the other, while save() returns nothing when it
 * succeeds. The tests that touch the disk work in a temporary folder of their own and also compare
 * the file's mode and text, because what is stored there matters as much as who can log in.
 */
#include "server/Users.h"
#include "support/Files.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

// Masks off the file type and keeps the permission bits. If stat() fails, the zeroed struct gives
// 0 and the test is marked as failed.
mode_t modeOf(const QString& path)
{
    struct stat status
    {
    };
    EXPECT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    return status.st_mode & 07777;
}

TEST(ServerUsers, AddedUsersLogInWithTheirPasswordAndRoleAfterARoundTripThroughTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("users");
    {
        // The file does not exist yet; true makes that an empty set to start from.
        auto loaded = Users::load(path, true);
        ASSERT_TRUE(loaded.users);
        ASSERT_TRUE(loaded.users->set("alice", Role::Control, "correct horse"));
        ASSERT_TRUE(loaded.users->set("bob", Role::View, "battery staple"));
        ASSERT_EQ(loaded.users->save(path), std::nullopt);
    }
    EXPECT_EQ(modeOf(path), 0600u);
    const QByteArray text = readFile(path);
    EXPECT_FALSE(text.contains("correct horse"));
    EXPECT_TRUE(text.startsWith("alice:control:$argon2id$v=19$m=65536,t=2,p=1$")) << text.data();

    // With false the file has to exist, so this also shows that save() made it.
    auto loaded = Users::load(path, false);
    ASSERT_TRUE(loaded.users) << loaded.errors.join(u'\n').toStdString();
    Users& users = *loaded.users;
    EXPECT_EQ(users.count(), 2);
    EXPECT_EQ(users.verify("alice", "correct horse"), Role::Control);
    EXPECT_EQ(users.verify("bob", "battery staple"), Role::View);
    EXPECT_EQ(users.verify("bob", "correct horse"), std::nullopt);
    // A trailing space counts as part of the password, and the name below is case-sensitive.
    EXPECT_EQ(users.verify("alice", "correct horse "), std::nullopt);
    EXPECT_EQ(users.verify("carol", "correct horse"), std::nullopt);
    EXPECT_EQ(users.verify("Alice", "correct horse"), std::nullopt);

    // Replaced in place: the new password and role, the old password no more.
    ASSERT_TRUE(users.set("alice", Role::View, "new one"));
    EXPECT_TRUE(users.remove("bob"));
    // The second removal finds nobody and says so.
    EXPECT_FALSE(users.remove("bob"));
    ASSERT_EQ(users.save(path), std::nullopt);
    auto again = Users::load(path, false);
    ASSERT_TRUE(again.users);
    EXPECT_EQ(again.users->count(), 1);
    EXPECT_EQ(again.users->verify("alice", "new one"), Role::View);
    EXPECT_EQ(again.users->verify("alice", "correct horse"), std::nullopt);
    EXPECT_EQ(again.users->verify("bob", "battery staple"), std::nullopt);
}

TEST(ServerUsers, ARewriteKeepsCommentsAndAGroupsReadAccessButNothingForOthers)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("users");
    // Only its form matters here: no password is verified against it.
    const QByteArray hash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaA";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# the lab's users\n\ndave:view:" + hash + "\n");
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    auto loaded = Users::load(path, false);
    ASSERT_TRUE(loaded.users);
    ASSERT_TRUE(loaded.users->set("erin", Role::Control, "pw"));
    ASSERT_EQ(loaded.users->save(path), std::nullopt);
    // From 0644 the group's read bit stays and the others' goes.
    EXPECT_EQ(modeOf(path), 0640u);
    // The comment, the blank line and dave's entry come back byte for byte; erin is added at the
    // end.
    EXPECT_TRUE(readFile(path).startsWith("# the lab's users\n\ndave:view:" + hash + "\nerin:"));
}

TEST(ServerUsers, AMalformedLineIsRefusedWithItsLineAndNoUsersAreLoaded)
{
    const QByteArray hash = "$argon2id$v=19$m=65536,t=2,p=1$c2FsdHNhbHRzYWx0$aGFzaA";
    const auto outcome = Users::parse("# users\n"
                                      "alice:control:"
            + hash
            + "\n"
              "bob:view\n"
              "bad name:view:"
            + hash
            + "\n"
              "carol:admin:"
            + hash
            + "\n"
              "dave:view:plaintext\n"
              "alice:view:"
            + hash + "\n" + "erin:view:$argon2id$" + QByteArray(200, 'x') + "\n",
        "users");
    EXPECT_FALSE(outcome.users);
    EXPECT_EQ(outcome.errors,
        QStringList({
            "users:3: is not \"name:role:hash\"",
            "users:4: the user name takes letters, digits, '.', '-' and '_', at most 64",
            "users:5: user carol's role is view or control",
            "users:6: user dave's hash is no Argon2id hash (make it with ostreld --add-user)",
            "users:7: user alice is given twice",
            "users:8: user erin's hash is no Argon2id hash (make it with ostreld --add-user)",
        }));
}

TEST(ServerUsers, AMissingFileIsNoUsersOnlyWhereThatIsAsked)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("users");
    // An empty set, not an absent one, so it can be dereferenced.
    EXPECT_EQ(Users::load(path, true).users->count(), 0);
    EXPECT_EQ(Users::load(path, false).errors,
        QStringList({ path + ": does not exist: add a user with ostreld --add-user" }));
}

} // namespace
