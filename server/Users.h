#pragma once

#include "server/Role.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The server's own users, who log in to it instead of with the instrument's password.
//
// The users file, one user a line:   name:role:hash
//   name  letters, digits, '.', '-' and '_', at most 64
//   role  view (pictures, channels, readings, data files) or control (also keys, values and
//         the save-data command)
//   hash  libsodium's crypto_pwhash_str: Argon2id with OPSLIMIT_INTERACTIVE and
//         MEMLIMIT_INTERACTIVE (64 MiB for one verification, about a tenth of a second):
//         MODERATE would take 256 MiB a login, too much for a small lab server that many
//         clients log in to at once, while an interactive cost is what libsodium gives for
//         online logins.
// Blank lines and lines starting with '#' are kept as they are. A name is given once.
//
// The file is rewritten whole or not at all, mode 0600 (0640 when the file it replaces let
// its group read it, so an administrator's group keeps its access); its owner and group stay
// as they were when the program may keep them (run as root). Nothing in it is ever logged.

QString roleName(Role role);
std::optional<Role> roleFromName(const QString& name);
bool isUserName(const QString& name);

class Users
{
public:
    // The users in `text`, or every malformed line as "<file>:<line>: <problem>" (then none).
    struct Outcome;
    static Outcome parse(const QByteArray& text, const QString& path);
    // A missing file reads as no users (for --add-user's first user); anything else that
    // cannot be read is an error "<file>: <why>".
    static Outcome load(const QString& path, bool missingIsEmpty);

    qsizetype count() const;
    std::optional<Role> role(const QString& name) const;
    // Whether `name` is a user here with the same role and password as in `other`.
    bool sameUser(const Users& other, const QString& name) const;

    // The user's role when the password is theirs. An unknown name costs a verification as
    // well, so the time taken does not tell whether a name exists.
    std::optional<Role> verify(const QString& name, QByteArrayView password) const;

    // Adds the user, or replaces its role and password in its own line. False when the hash
    // could not be made (libsodium out of memory).
    bool set(const QString& name, Role role, QByteArrayView password);
    // False when there was no such user.
    bool remove(const QString& name);

    QByteArray text() const;
    // Writes the file safely (see above); the reason when it could not.
    std::optional<QString> save(const QString& path) const;

private:
    struct Line
    {
        QByteArray raw; // a comment or blank line, kept as it is
        QString name; // empty for raw lines
        Role role = Role::View;
        QByteArray hash;
    };
    std::vector<Line> m_lines;
};

// Held while a users file is read, changed and written back, so two administrators adding
// users at the same moment do not lose one of them: an exclusive flock on the file's folder
// (the file itself is replaced by each write, its folder stays). Waits up to 10 s.
class UsersFileLock
{
public:
    explicit UsersFileLock(const QString& usersFile);
    ~UsersFileLock();
    UsersFileLock(const UsersFileLock&) = delete;
    UsersFileLock& operator=(const UsersFileLock&) = delete;

    // Why the lock could not be had; nullopt when it is held.
    const std::optional<QString>& refusal() const { return m_refusal; }

private:
    int m_fd = -1;
    std::optional<QString> m_refusal;
};

struct Users::Outcome
{
    std::optional<Users> users;
    QStringList errors;
};
