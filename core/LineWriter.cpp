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

LineWriter::LineWriter(QString path, bool append)
    : m_path(std::move(path))
    , m_append(append)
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
    // A pipe that nothing reads is refused at once, where waiting for a reader would hold up
    // the window or the run, perhaps for ever. A regular file opens as before.
    QString failed;
    const int fd
        = openForWriting(QFile::encodeName(m_path), m_append ? O_CREAT : O_CREAT | O_TRUNC, failed);
    if (fd < 0)
        return failed;
    struct stat st
    {
    };
    // Appended lines start at the end; not O_APPEND, so a cut line can still be taken out.
    if (m_append && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        m_openedEmpty = st.st_size == 0;
        if (::lseek(fd, 0, SEEK_END) < 0) {
            // Left open, the next write would go over the file's first lines.
            const int error = errno;
            ::close(fd);
            return reason(error);
        }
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
        m_gone = error == EPIPE;
        return reason(error);
    }
    // A file removed while the run goes on (its folder too) takes every later line with it,
    // and each write would still succeed.
    if (regular && ::fstat(m_fd, &st) == 0 && st.st_nlink == 0) {
        m_gone = true;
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
