#include "cli/Output.h"

#include "cli/CliError.h"
#include "core/Errors.h"
#include "core/SaveFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Writes all bytes to a descriptor, over short writes and interruptions; the errno on failure.
int writeAll(int fd, const QByteArray& bytes)
{
    const char* next = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, next, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        next += written;
        left -= written;
    }
    return 0;
}

bool progressShown = false;

} // namespace

namespace Output {

void data(const QByteArray& bytes)
{
    if (const int error = writeAll(STDOUT_FILENO, bytes))
        throw CliError(
            ExitCode::File, QStringLiteral("Could not write to standard output: ") + reason(error));
}

void message(const QString& text)
{
    endProgress();
    // A message that cannot be written has nowhere else to go.
    (void)writeAll(STDERR_FILENO, text.toUtf8() + '\n');
}

bool showsProgress()
{
    static const bool terminal = ::isatty(STDERR_FILENO) == 1;
    return terminal;
}

void progress(const QString& text)
{
    if (!showsProgress())
        return;
    // Carriage return and erase to the end of the line: the line is rewritten in place.
    (void)writeAll(STDERR_FILENO, "\r" + text.toUtf8() + "\033[K");
    progressShown = true;
}

void endProgress()
{
    if (!progressShown)
        return;
    progressShown = false;
    (void)writeAll(STDERR_FILENO, "\n");
}

} // namespace Output

void checkWritable(const QString& path)
{
    const QFileInfo file(path);
    const QString folder = file.absolutePath();
    const QString start = QStringLiteral("Could not write \"%1\": ").arg(path);
    if (file.isDir())
        throw CliError(ExitCode::File, start + QStringLiteral("it is a folder."));
    if (!QFileInfo(folder).isDir())
        throw CliError(ExitCode::File,
            start + QStringLiteral("the folder \"%1\" does not exist.").arg(folder));
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        throw CliError(ExitCode::File, start + reason(errno));
}

void writeWhole(const QString& path, const QByteArray& bytes, const QString& what)
{
    if (path == QLatin1String("-")) {
        Output::data(bytes);
        return;
    }
    try {
        saveWholeFile(path, bytes, what);
    } catch (const FileError& e) {
        throw CliError(ExitCode::File, e.text());
    }
}

LineFile::LineFile(QString path)
    : m_path(std::move(path))
{
    checkWritable(m_path);
}

LineFile::~LineFile()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void LineFile::write(const QByteArray& bytes)
{
    const QString start = QStringLiteral("Could not write \"%1\": ").arg(m_path);
    if (m_fd < 0) {
        m_fd = ::open(
            QFile::encodeName(m_path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fd < 0)
            throw CliError(ExitCode::File, start + reason(errno));
    }
    if (const int error = writeAll(m_fd, bytes))
        throw CliError(ExitCode::File, start + reason(error));
}

void LineFile::close()
{
    if (m_fd < 0)
        return;
    const int fd = m_fd;
    m_fd = -1;
    // On Linux the descriptor is gone even when close reports EINTR.
    if (::close(fd) != 0 && errno != EINTR)
        throw CliError(
            ExitCode::File, QStringLiteral("Could not write \"%1\": ").arg(m_path) + reason(errno));
}
