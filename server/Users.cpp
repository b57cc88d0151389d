/*
 * Parses, looks up, changes and writes back the list of users who may log in. The text becomes a
 * vector of lines in file order, where an empty name marks a comment or blank line, and text()
 * turns that vector back into bytes, so a change made by set() or remove() leaves the other lines
 * in place. Hashing and checking passwords is libsodium's work and needs sodiumReady() first.
 * Changes stay in memory until save() puts a new file in place of the old one; whoever edits the
 * file holds a UsersFileLock from load() to save().
 */
#include "server/Users.h"

#include "core/SaveFile.h"

#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sodium.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 MostUsersBytes = 4 * 1024 * 1024;
const QByteArray Argon2idPrefix = QByteArrayLiteral("$argon2id$");

// sodium_init() gives 0 the first time, 1 when the library was ready already and -1 on failure, so
// both 0 and 1 count as ready. The static runs it once, even with several threads calling, and
// remembers a failure too.
bool sodiumReady()
{
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}

// The hash an unknown name is checked against, so that it costs what a known one does.
const QByteArray& decoyHash()
{
    // Made on first use from random bytes that are not kept, with the same cost limits as set()
    // uses, so checking against it takes as long as checking a real user. It is empty when the
    // hashing failed. libsodium must be initialised before the first call, as verify() sees to.
    static const QByteArray hash = [] {
        char out[crypto_pwhash_STRBYTES] = {};
        unsigned char random[16];
        ::randombytes_buf(random, sizeof random);
        if (::crypto_pwhash_str_alg(out, reinterpret_cast<const char*>(random), sizeof random,
                crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE,
                crypto_pwhash_ALG_ARGON2ID13)
            != 0)
            return QByteArray();
        return QByteArray(out);
    }();
    return hash;
}

// The salt and the cost limits are read from the hash string itself, so a hash made with other
// limits than set()'s can still be checked.
bool hashMatches(const QByteArray& hash, QByteArrayView password)
{
    // The hash is NUL-terminated by QByteArray and shorter than STRBYTES (checked on load).
    return ::crypto_pwhash_str_verify(
               hash.constData(), password.data(), static_cast<unsigned long long>(password.size()))
        == 0;
}

QString why(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

QString roleName(Role role)
{
    return role == Role::Control ? QStringLiteral("control") : QStringLiteral("view");
}

// Exact and case-sensitive: "Control" or "view " gives nullopt, which parse() reports as an error
// in that line.
std::optional<Role> roleFromName(const QString& name)
{
    if (name == u"view")
        return Role::View;
    if (name == u"control")
        return Role::Control;
    return std::nullopt;
}

// Leaving out ':' and line breaks keeps a name from splitting its own line in the file, and plain
// ASCII lets text() write it as Latin-1 without loss. A name of 64 characters passes, one of 65
// does not.
bool isUserName(const QString& name)
{
    if (name.isEmpty() || name.size() > 64)
        return false;
    for (const QChar c : name)
        if (!((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')
                || c == u'.' || c == u'-' || c == u'_'))
            return false;
    return true;
}

// Goes on after a bad line, so one run reports every problem, but a single error withholds all the
// users: a half-read list is not handed out.
Users::Outcome Users::parse(const QByteArray& text, const QString& path)
{
    Outcome outcome;
    Users users;
    QList<QByteArray> lines = text.split('\n');
    // The final line break ends the last line; it does not start an empty one.
    if (!lines.isEmpty() && lines.back().isEmpty())
        lines.pop_back();
    QSet<QString> names;
    int number = 0;
    for (const QByteArray& raw : lines) {
        // Counted before any test, so comments and blank lines count too and the number in an
        // error is the one an editor shows.
        ++number;
        const auto error = [&](const QString& problem) {
            outcome.errors.push_back(
                QStringLiteral("%1:%2: %3").arg(path).arg(number).arg(problem));
        };
        // With Windows line ends the '\r' would otherwise become the last character of the hash.
        // text() writes '\n' alone, so such a file changes its line ends when saved.
        const QByteArray line = raw.endsWith('\r') ? raw.chopped(1) : raw;
        const QByteArray trimmed = line.trimmed();
        // The test looks at the trimmed copy but the untrimmed line is stored, so an indented
        // comment keeps its indentation.
        if (trimmed.isEmpty() || trimmed.startsWith('#')) {
            users.m_lines.push_back({ line, {}, Role::View, {} });
            continue;
        }
        const QList<QByteArray> fields = line.split(':');
        if (fields.size() != 3) {
            error(QStringLiteral("is not \"name:role:hash\""));
            continue;
        }
        const QString name = QString::fromLatin1(fields[0]);
        if (!isUserName(name)) {
            error(QStringLiteral(
                "the user name takes letters, digits, '.', '-' and '_', at most 64"));
            continue;
        }
        const auto role = roleFromName(QString::fromLatin1(fields[1]));
        if (!role) {
            error(QStringLiteral("user %1's role is view or control").arg(name));
            continue;
        }
        const QByteArray& hash = fields[2];
        // crypto_pwhash_STRBYTES counts the terminating NUL, so the text itself has to be shorter.
        // A NUL inside would end the hash early for libsodium, which reads it as a C string.
        if (!hash.startsWith(Argon2idPrefix) || hash.size() >= crypto_pwhash_STRBYTES
            || hash.contains('\0')) {
            error(QStringLiteral("user %1's hash is no Argon2id hash (make it with ostreld "
                                 "--add-user)")
                      .arg(name));
            continue;
        }
        // A name is entered only after its whole line has passed, so a malformed line does not
        // make a later good one a duplicate. Case counts: "ann" and "Ann" are two users.
        if (names.contains(name)) {
            error(QStringLiteral("user %1 is given twice").arg(name));
            continue;
        }
        names.insert(name);
        users.m_lines.push_back({ {}, name, *role, hash });
    }
    if (outcome.errors.isEmpty())
        outcome.users = std::move(users);
    return outcome;
}

Users::Outcome Users::load(const QString& path, bool missingIsEmpty)
{
    QFile file(path);
    if (!file.exists()) {
        if (missingIsEmpty)
            return { Users(), {} };
        return {
            std::nullopt,
            { QStringLiteral("%1: does not exist: add a user with ostreld --add-user").arg(path) }
        };
    }
    // Tested before opening, because opening a named pipe for reading would wait for a writer.
    if (!QFileInfo(path).isFile())
        return { std::nullopt, { QStringLiteral("%1: is not a regular file").arg(path) } };
    if (!file.open(QIODevice::ReadOnly))
        return { std::nullopt,
            { QStringLiteral("%1: cannot be read: %2").arg(path, file.errorString()) } };
    // One byte more than the limit is asked for: a file of exactly 4 MiB passes, and a larger one
    // shows itself without being read to its end.
    const QByteArray text = file.read(MostUsersBytes + 1);
    if (text.size() > MostUsersBytes)
        return { std::nullopt, { QStringLiteral("%1: is larger than 4 MiB").arg(path) } };
    return parse(text, path);
}

qsizetype Users::count() const
{
    qsizetype n = 0;
    for (const Line& line : m_lines)
        n += line.name.isEmpty() ? 0 : 1;
    return n;
}

std::optional<Role> Users::role(const QString& name) const
{
    // Comment lines have an empty name, so without the isEmpty() test a lookup of "" would find
    // one of them. The other lookups here test the same.
    for (const Line& line : m_lines)
        if (!line.name.isEmpty() && line.name == name)
            return line.role;
    return std::nullopt;
}

// Compares the hashes as text, not the passwords: the same password set again gets a new salt, so
// it counts as changed. A user missing on either side gives false.
bool Users::sameUser(const Users& other, const QString& name) const
{
    const auto line = [&name](const Users& users) -> const Line* {
        for (const Line& line : users.m_lines)
            if (!line.name.isEmpty() && line.name == name)
                return &line;
        return nullptr;
    };
    const Line* mine = line(*this);
    const Line* theirs = line(other);
    return mine && theirs && mine->role == theirs->role && mine->hash == theirs->hash;
}

std::optional<Role> Users::verify(const QString& name, QByteArrayView password) const
{
    if (!sodiumReady())
        return std::nullopt;
    for (const Line& line : m_lines)
        if (!line.name.isEmpty() && line.name == name)
            return hashMatches(line.hash, password) ? std::optional(line.role) : std::nullopt;
    if (!decoyHash().isEmpty())
        (void)hashMatches(decoyHash(), password);
    return std::nullopt;
}

// The hash is made before the list is touched, so a failure leaves the users as they were. False
// also comes back for a name isUserName() refuses.
bool Users::set(const QString& name, Role role, QByteArrayView password)
{
    if (!sodiumReady() || !isUserName(name))
        return false;
    char out[crypto_pwhash_STRBYTES] = {};
    if (::crypto_pwhash_str_alg(out, password.data(),
            static_cast<unsigned long long>(password.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
            crypto_pwhash_MEMLIMIT_INTERACTIVE, crypto_pwhash_ALG_ARGON2ID13)
        != 0)
        return false;
    const QByteArray hash(out);
    for (Line& line : m_lines)
        if (!line.name.isEmpty() && line.name == name) {
            line.role = role;
            line.hash = hash;
            return true;
        }
    m_lines.push_back({ {}, name, role, hash });
    return true;
}

bool Users::remove(const QString& name)
{
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it)
        if (!it->name.isEmpty() && it->name == name) {
            m_lines.erase(it);
            return true;
        }
    return false;
}

// Each line ends in '\n', the last one too, which parse() takes as the end of that line; reading
// the text again gives the same lines.
QByteArray Users::text() const
{
    QByteArray text;
    for (const Line& line : m_lines) {
        if (line.name.isEmpty())
            text += line.raw;
        else
            text += line.name.toLatin1() + ':' + roleName(line.role).toLatin1() + ':' + line.hash;
        text += '\n';
    }
    return text;
}

// The order carries the promise: the temporary file gets its owner, mode and bytes, is synced, and
// only then takes the name. A failure before the rename leaves the old file untouched and removes
// the temporary one.
std::optional<QString> Users::save(const QString& path) const
{
    const QByteArray native = QFile::encodeName(path);
    // The mode and owner of the file replaced, if there is one.
    struct stat before
    {
    };
    const bool replaces = ::stat(native.constData(), &before) == 0;
    if (replaces && !S_ISREG(before.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(path);
    // Only the group's read bit is carried over: 0644 becomes 0640, 0660 becomes 0640, and 0600
    // stays.
    const mode_t mode = replaces && (before.st_mode & S_IRGRP) ? 0640 : 0600;

    // mkstemp makes the file 0600 from the start: the hashes are never open to others, not
    // even while the file is written.
    QByteArray temporary = native + ".XXXXXX";
    // The name is made in the target's own folder since a rename cannot cross file systems. The
    // call writes the chosen name over the X's, which is how the later unlink and rename know it.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return QStringLiteral("cannot write in the folder of %1: %2").arg(path, why(errno));
    // Takes the error as a value, so errno is read before close() and unlink() can overwrite it.
    const auto fail = [&](int error) {
        ::close(fd);
        ::unlink(temporary.constData());
        return QStringLiteral("cannot write %1: %2").arg(path, why(error));
    };
    // Comes before the mode, so group read is granted once the file belongs to the group that had
    // it.
    if (replaces && ::geteuid() == 0 && ::fchown(fd, before.st_uid, before.st_gid) != 0)
        return fail(errno);
    if (::fchmod(fd, mode) != 0)
        return fail(errno);
    if (const int error = writeAll(fd, text()))
        return fail(error);
    // Without this the new name could reach the disk before the data, and a power cut would leave
    // an empty users file.
    if (::fsync(fd) != 0)
        return fail(errno);
    // Does not go through fail(), which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return QStringLiteral("cannot write %1: %2").arg(path, why(error));
    }
    if (::rename(temporary.constData(), native.constData()) != 0) {
        const int error = errno;
        ::unlink(temporary.constData());
        return QStringLiteral("cannot write %1: %2").arg(path, why(error));
    }
    // The rename itself on disk, so a power cut does not bring the old file back.
    const QByteArray folder = QFile::encodeName(QFileInfo(path).absolutePath());
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return std::nullopt;
}

UsersFileLock::UsersFileLock(const QString& usersFile)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(usersFile).absolutePath());
    // O_CLOEXEC keeps the descriptor out of programs started later; an inherited copy would hold
    // the lock on after this object is gone.
    m_fd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) {
        m_refusal = QStringLiteral("cannot open the folder of %1: %2").arg(usersFile, why(errno));
        return;
    }
    // Polled rather than waited on, so a lock that is never let go ends in a refusal.
    for (int tries = 0; tries < 1000; ++tries) {
        // A try that finds the lock taken returns at once with EWOULDBLOCK; 1000 tries 10 ms apart
        // make the ten seconds. Other errors end the polling early.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
            return;
        if (errno != EWOULDBLOCK && errno != EINTR)
            break;
        QThread::msleep(10);
    }
    m_refusal = QStringLiteral("%1 is being changed by another ostreld: try again").arg(usersFile);
    ::close(m_fd);
    m_fd = -1;
}

UsersFileLock::~UsersFileLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // lets the lock go
}
