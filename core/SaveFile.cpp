#include "core/SaveFile.h"

#include "core/Errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Writes the whole file through QSaveFile; returns why it failed, or an empty text.
QString writeWholeFile(const QString& path, const QByteArray& bytes)
{
    QSaveFile file(path);
    // Unbuffered: a buffered write that fails only when commit() flushes it is not seen
    // by QSaveFile, which would then replace the old file with a cut-off one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    if (!file.commit())
        return file.errorString();
    return QString();
}

FileError saveFailure(const QString& what, const QString& path, const QString& reason)
{
    return FileError(QStringLiteral("Could not save %1 to \"%2\": %3")
                         .arg(what, QDir::toNativeSeparators(path), reason));
}

// Whether `path` (followed through any links) names something that is neither a regular file
// nor a folder: a device, a named pipe or a socket.
bool isSpecialFile(const QByteArray& path)
{
    struct stat info = {};
    if (::stat(path.constData(), &info) != 0)
        return false;
    return !S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode);
}

// Writes the bytes into a device or a named pipe as it stands; returns why it failed, or an
// empty text.
QString writeInto(const QByteArray& path, const QByteArray& bytes)
{
    QString reason;
    const int fd = openForWriting(path, O_NOCTTY, reason);
    if (fd < 0)
        return reason;
    int error = writeAll(fd, bytes);
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    return error ? QString::fromLocal8Bit(std::strerror(error)) : QString();
}

} // namespace

int openForWriting(const QByteArray& path, int flags, QString& reason)
{
    const int fd = ::open(path.constData(), flags | O_WRONLY | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat info = {};
        reason = error == ENXIO && ::stat(path.constData(), &info) == 0 && S_ISFIFO(info.st_mode)
            ? QStringLiteral("no program is reading the pipe.")
            : QString::fromLocal8Bit(std::strerror(error));
        return -1;
    }
    const int mode = ::fcntl(fd, F_GETFL);
    if (mode < 0 || ::fcntl(fd, F_SETFL, mode & ~O_NONBLOCK) < 0) {
        reason = QString::fromLocal8Bit(std::strerror(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

void saveWholeFile(const QString& path, const QByteArray& bytes, const QString& what)
{
    // Renaming a new file over a device or a pipe would put a regular file in its place
    // (as root, even /dev/null): such a target is written into instead. Regular files and
    // links to them go through QSaveFile, which renames onto the file the link names.
    const QByteArray native = QFile::encodeName(path);
    const QString reason
        = isSpecialFile(native) ? writeInto(native, bytes) : writeWholeFile(path, bytes);
    if (!reason.isEmpty())
        throw saveFailure(what, path, reason);
}

namespace {

// Moves `from` to `to` unless `to` exists; false with errno set otherwise (EEXIST when taken).
bool moveToFreeName(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the no-replace rename: a hard link is just as exclusive.
    if (::link(from.constData(), to.constData()) != 0)
        return false;
    ::unlink(from.constData());
    return true;
}

} // namespace

QString saveNewFile(const QString& folder, const std::function<QString(int)>& nameFor,
    const QByteArray& bytes, const QString& what)
{
    const QDir dir(folder);
    const QString first = dir.filePath(nameFor(1));
    // Private to this process: no other program writes under this name.
    const QString staging = dir.filePath(
        QStringLiteral(".%1.%2.part").arg(nameFor(1)).arg(QCoreApplication::applicationPid()));
    const QString reason = writeWholeFile(staging, bytes);
    if (!reason.isEmpty())
        throw saveFailure(what, first, reason);
    const QByteArray from = QFile::encodeName(staging);
    constexpr int maxNames = 1000;
    for (int n = 1; n <= maxNames; ++n) {
        const QString path = dir.filePath(nameFor(n));
        if (moveToFreeName(from, QFile::encodeName(path)))
            return path;
        if (errno != EEXIST) {
            const QString why = QString::fromLocal8Bit(std::strerror(errno));
            ::unlink(from.constData());
            throw saveFailure(what, path, why);
        }
    }
    ::unlink(from.constData());
    throw saveFailure(what, first, QStringLiteral("every name is taken"));
}

int writeAll(int fd, QByteArrayView bytes)
{
    const char* next = bytes.data();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        next += written;
        left -= written;
    }
    return 0;
}
