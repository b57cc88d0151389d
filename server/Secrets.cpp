/*
 * Reads passwords and key files from disk, refusing a file whose type, mode, size or content does
 * not fit. The public readers differ in the name used in messages, the checks and the form; they
 * all end in readSecret(), which opens, examines, reads and trims. A SecretOutcome carries either
 * the secret or a refusal text that starts with that name. SecretSource sits on top: it holds one
 * instrument's password and reads it anew for each password() call.
 */
#include "server/Secrets.h"

#include "link/PercentEncode.h"
#include "server/ServerConfig.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype MostSecretBytes = 4096;
// A PEM private key: an RSA key of 8192 bits with its headers is about 6.5 KiB.
constexpr qsizetype MostKeyBytes = 64 * 1024;

// OwnerOnly wants the file owned by the effective user and closed to group and others; Credential
// leaves the owner unchecked and lets the group in, refusing just access by others.
enum class Checks { OwnerOnly, Credential };
// A password is one line of at most MostSecretBytes; a key file is taken whole.
enum class Form { OneLine, Whole };

// The mask drops the file type bits: a st_mode of 0100644 becomes 0644 in the message.
QString modeText(mode_t mode) { return QStringLiteral("0%1").arg(mode & 07777, 3, 8, QChar(u'0')); }

SecretOutcome refuse(const QString& what, const QString& why)
{
    return { std::nullopt, QStringLiteral("%1 %2").arg(what, why) };
}

SecretOutcome readSecret(
    const QString& path, const QString& what, Checks checks, Form form = Form::OneLine)
{
    const qsizetype most = form == Form::OneLine ? MostSecretBytes : MostKeyBytes;
    // O_NOFOLLOW: a symbolic link is refused, not followed; O_NONBLOCK: a named pipe put in
    // its place must not hold the start up.
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // Kept at once, as later calls may change errno.
        const int error = errno;
        if (error == ELOOP)
            return refuse(what, QStringLiteral("is a symbolic link: name the file itself"));
        return refuse(what,
            QStringLiteral("cannot be opened: %1")
                .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };

    struct stat status
    {
    };
    // The open descriptor is examined, not the path, so the file that passes the checks is the one
    // read below even if the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0)
        return refuse(what, QStringLiteral("cannot be examined"));
    if (!S_ISREG(status.st_mode))
        return refuse(what, QStringLiteral("is not a regular file"));
    if (checks == Checks::OwnerOnly) {
        if (status.st_uid != ::geteuid())
            return refuse(what,
                QStringLiteral("is owned by user %1, not by the user ostreld runs as (%2)")
                    .arg(status.st_uid)
                    .arg(::geteuid()));
        if (status.st_mode & (S_IRWXG | S_IRWXO))
            return refuse(what,
                QStringLiteral("can be read or written by its group or others (mode %1): make "
                               "it mode 0600")
                    .arg(modeText(status.st_mode)));
    } else if (status.st_mode & S_IRWXO)
        return refuse(what,
            QStringLiteral("can be read or written by others (mode %1)")
                .arg(modeText(status.st_mode)));
    if (status.st_size > most)
        return refuse(what, QStringLiteral("is larger than %1 bytes").arg(most));

    // Room for all of it up front: a buffer that grows leaves copies behind.
    QByteArray bytes(most + 1, '\0');
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            wipeBytes(bytes);
            return refuse(what, QStringLiteral("cannot be read"));
        }
        if (n == 0)
            break;
        got += n;
    }
    // The file may have grown since fstat: the buffer's one byte beyond the limit tells a password
    // file of exactly 4096 bytes from a longer one.
    if (got > most) {
        wipeBytes(bytes);
        return refuse(what, QStringLiteral("is larger than %1 bytes").arg(most));
    }
    if (form == Form::Whole) {
        if (got == 0) {
            wipeBytes(bytes);
            return refuse(what, QStringLiteral("is empty"));
        }
        QByteArray whole(bytes.constData(), got);
        wipeBytes(bytes);
        return { std::move(whole), {} };
    }
    qsizetype length = got;
    // One line ending is dropped: "abc\r\n" goes from 5 bytes to 3, while "abc\n\n" keeps a
    // newline and is refused below. Spaces stay part of the password.
    if (length > 0 && bytes[length - 1] == '\n')
        --length;
    if (length > 0 && bytes[length - 1] == '\r')
        --length;
    const bool oneLine = !QByteArrayView(bytes.constData(), length).contains('\n')
        && !QByteArrayView(bytes.constData(), length).contains('\r');
    if (length == 0 || !oneLine) {
        wipeBytes(bytes);
        return refuse(what,
            length == 0 ? QStringLiteral("is empty")
                        : QStringLiteral("holds more than one line: the password is its one line"));
    }
    // A copy of its own with exactly the line's length, so wiping the buffer leaves it intact;
    // from here the caller has to wipe it.
    QByteArray secret(bytes.constData(), length);
    wipeBytes(bytes);
    return { std::move(secret), {} };
}

} // namespace

SecretOutcome readPasswordFile(const QString& path)
{
    return readSecret(path, QStringLiteral("password file %1").arg(path), Checks::OwnerOnly);
}

SecretOutcome readKeyFile(const QString& path)
{
    return readSecret(
        path, QStringLiteral("key file %1").arg(path), Checks::OwnerOnly, Form::Whole);
}

SecretOutcome readCredential(const QString& name, const QString& directory)
{
    const QString what = QStringLiteral("credential %1").arg(name);
    if (directory.isEmpty())
        return refuse(what,
            QStringLiteral("is not to be had: $CREDENTIALS_DIRECTORY is not set (give it with "
                           "LoadCredential= in the service's unit)"));
    // The name becomes the last part of a path: without this check it could lead out of the
    // credentials directory.
    if (name.contains(u'/') || name == u"." || name == u"..")
        return refuse(what, QStringLiteral("is no credential name"));
    return readSecret(directory + u'/' + name, what, Checks::Credential);
}

SecretOutcome readInstrumentPassword(const InstrumentConfig& instrument)
{
    // A credential wins when both are set; the password file is then not looked at.
    if (!instrument.credential.isEmpty())
        return readCredential(instrument.credential, qEnvironmentVariable("CREDENTIALS_DIRECTORY"));
    return readPasswordFile(instrument.passwordFile);
}

SecretSource::SecretSource(const InstrumentConfig& instrument)
    : m_passwordFile(instrument.passwordFile)
    , m_credential(instrument.credential)
{ }

void SecretSource::forget()
{
    // Overwritten before the release, since freeing memory does not clear it.
    if (m_password)
        m_password->fill(QChar(0));
    m_password.reset();
}

// The reference is to m_password itself, so the next password() or forget() changes what the
// caller sees through it. After a refusal it is empty and m_whyNone tells why, with a leading ": "
// so that it can follow other text.
const std::optional<QString>& SecretSource::password(const Target&)
{
    forget();
    InstrumentConfig where;
    where.passwordFile = m_passwordFile;
    where.credential = m_credential;
    SecretOutcome outcome = readInstrumentPassword(where);
    if (outcome.secret) {
        m_password = QString::fromUtf8(*outcome.secret);
        wipeBytes(*outcome.secret);
        m_whyNone.clear();
    } else
        m_whyNone = QStringLiteral(": %1").arg(outcome.refusal);
    return m_password;
}
