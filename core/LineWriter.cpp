#include "core/LineWriter.h"

#include "core/SaveFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

} // namespace

LineWriter::LineWriter(QString path)
    : m_path(std::move(path))
{ }

LineWriter::~LineWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

std::optional<QString> LineWriter::open()
{
    if (m_fd >= 0)
        return std::nullopt;
    // Without O_NONBLOCK, opening a pipe waits until some program opens it for reading, which
    // may be never; with it, a pipe nothing reads is refused at once (ENXIO). A regular file
    // opens as before.
    const QByteArray name = QFile::encodeName(m_path);
    const int fd
        = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat st
        {
        };
        if (error == ENXIO && ::stat(name.constData(), &st) == 0 && S_ISFIFO(st.st_mode))
            return QStringLiteral("no program is reading the pipe.");
        return reason(error);
    }
    // Writes wait for a slow reader as for a slow disk, so each line goes in whole.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int error = errno;
        ::close(fd);
        return reason(error);
    }
    m_fd = fd;
    return std::nullopt;
}

std::optional<QString> LineWriter::write(QByteArrayView bytes)
{
    if (auto failed = open())
        return failed;
    struct stat st
    {
    };
    const bool regular = ::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode);
    // The descriptor is not O_APPEND, so its offset is where this call's lines begin.
    const off_t before = regular ? ::lseek(m_fd, 0, SEEK_CUR) : -1;
    if (const int error = writeAll(m_fd, bytes)) {
        // A cut line reads as another number ("1.0394E-" as 1.0394): the part that went in
        // is taken out again, and the offset goes back with it so the next lines follow on.
        if (before >= 0 && ::ftruncate(m_fd, before) == 0)
            ::lseek(m_fd, before, SEEK_SET);
        return reason(error);
    }
    // A file removed while the run goes on (its folder too) takes every later line with it,
    // and each write would still succeed.
    if (regular && ::fstat(m_fd, &st) == 0 && st.st_nlink == 0) {
        m_deleted = true;
        return QStringLiteral("the file was deleted.");
    }
    return std::nullopt;
}

std::optional<QString> LineWriter::close()
{
    if (m_fd < 0)
        return std::nullopt;
    const int fd = m_fd;
    m_fd = -1;
    // On Linux the descriptor is gone even when close reports EINTR.
    if (::close(fd) != 0 && errno != EINTR)
        return reason(errno);
    return std::nullopt;
}
