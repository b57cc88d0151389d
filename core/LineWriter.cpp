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
    m_fd = ::open(
        QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0)
        return reason(errno);
    return std::nullopt;
}

std::optional<QString> LineWriter::write(QByteArrayView bytes)
{
    if (auto failed = open())
        return failed;
    if (const int error = writeAll(m_fd, bytes))
        return reason(error);
    // A file removed while the run goes on (its folder too) takes every later line with it,
    // and each write would still succeed.
    struct stat st
    {
    };
    if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0)
        return QStringLiteral("the file was deleted.");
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
