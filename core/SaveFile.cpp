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

} // namespace

void saveWholeFile(const QString& path, const QByteArray& bytes, const QString& what)
{
    const QString reason = writeWholeFile(path, bytes);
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
