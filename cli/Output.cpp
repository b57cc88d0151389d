/*
 * Carries the program's output to standard output, standard error and files, and turns failed
 * writes of data into CliError with ExitCode::File, while a failed message or progress line is
 * ignored. Data, messages and file lines pass through forTerminal(), which escapes control
 * characters only where the target is a terminal. Messages and progress share one flag, so that a
 * message starts on a line of its own.
 */
#include "cli/Output.h"

#include "cli/CliError.h"
#include "core/Errors.h"
#include "core/SaveFile.h"

#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// True while a progress line stands on the terminal without a line break: progress() sets it and
// endProgress() clears it.
bool progressShown = false;

void appendEscaped(QByteArray& out, unsigned char c)
{
    static constexpr char digits[] = "0123456789abcdef";
    out += "\\x";
    out += digits[c >> 4];
    out += digits[c & 0xf];
}

bool isContinuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// The length of the UTF-8 sequence that starts at `at`, or 0 when none does.
qsizetype sequenceLength(QByteArrayView bytes, qsizetype at)
{
    const auto lead = static_cast<unsigned char>(bytes[at]);
    // C0 and C1 could only start overlong forms, and F5 and above would lie past U+10FFFF, so they
    // start no sequence.
    const qsizetype length = lead >= 0xc2 && lead <= 0xdf ? 2
        : lead >= 0xe0 && lead <= 0xef                    ? 3
        : lead >= 0xf0 && lead <= 0xf4                    ? 4
                                                          : 0;
    if (length == 0 || at + length > bytes.size())
        return 0;
    for (qsizetype i = 1; i < length; ++i)
        if (!isContinuation(static_cast<unsigned char>(bytes[at + i])))
            return 0;
    return length;
}

} // namespace

QByteArray escapeControls(QByteArrayView bytes)
{
    QByteArray out;
    out.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        const bool lineEnd
            = c == '\n' || (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n');
        if (c == '\t' || lineEnd) {
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            appendEscaped(out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (const qsizetype length = sequenceLength(bytes, i)) {
            const auto second = static_cast<unsigned char>(bytes[i + 1]);
            // U+0080 to U+009F are encoded as C2 followed by 80 to 9F: the bytes C2 9B come out as
            // the text \xc2\x9b.
            if (c == 0xc2 && second < 0xa0) {
                appendEscaped(out, c);
                appendEscaped(out, second);
            } else {
                out += bytes.sliced(i, length);
            }
            // The loop's own step adds the last one. Without this skip the second byte of C3 84
            // would be met again as a lone C1 byte and escaped.
            i += length - 1;
        } else if (c < 0xa0) {
            // A lone byte of the C1 range: a terminal in an 8-bit mode acts on it.
            appendEscaped(out, c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace Output {

bool isTerminal(int fd)
{
    static const bool output = ::isatty(STDOUT_FILENO) == 1;
    static const bool error = ::isatty(STDERR_FILENO) == 1;
    if (fd == STDOUT_FILENO)
        return output;
    if (fd == STDERR_FILENO)
        return error;
    return ::isatty(fd) == 1;
}

QByteArray forTerminal(int fd, QByteArray bytes)
{
    return isTerminal(fd) ? escapeControls(bytes) : bytes;
}

void data(const QByteArray& bytes)
{
    if (const int error = writeAll(STDOUT_FILENO, forTerminal(STDOUT_FILENO, bytes)))
        throw CliError(
            ExitCode::File, QStringLiteral("Could not write to standard output: ") + reason(error));
}

void message(const QString& text)
{
    // Ends an open progress line first, or the message would be written onto it.
    endProgress();
    // A message that cannot be written has nowhere else to go.
    (void)writeAll(STDERR_FILENO, forTerminal(STDERR_FILENO, text.toUtf8() + '\n'));
}

bool showsProgress() { return isTerminal(STDERR_FILENO); }

void progress(const QString& text)
{
    if (!showsProgress())
        return;
    // Carriage return and erase to the end of the line: the line is rewritten in place.
    (void)writeAll(STDERR_FILENO, "\r" + escapeControls(text.toUtf8()) + "\033[K");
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
    // The folder is tested and not the file, which need not exist yet.
    if (::access(QFile::encodeName(folder).constData(), W_OK) != 0)
        throw CliError(ExitCode::File, start + reason(errno));
}

void writeWhole(const QString& path, const QByteArray& bytes, const QString& what)
{
    if (path == QLatin1String("-")) {
        Output::data(bytes);
        return;
    }
    // FileError carries no exit code of the program, so it is rethrown as CliError with the same
    // text.
    try {
        saveWholeFile(path, bytes, what);
    } catch (const FileError& e) {
        throw CliError(ExitCode::File, e.text());
    }
}

LineFile::LineFile(QString path, bool append)
    : m_writer(std::move(path), append)
{
    // The path was moved into m_writer, so it has to be read back from there.
    checkWritable(m_writer.path());
}

bool LineFile::openedEmpty()
{
    if (const auto failed = m_writer.open())
        throw CliError(ExitCode::File,
            QStringLiteral("Could not write \"%1\": ").arg(m_writer.path()) + *failed);
    return m_writer.openedEmpty();
}

LineFile::~LineFile() = default;

void LineFile::write(const QByteArray& bytes)
{
    const QString start = QStringLiteral("Could not write \"%1\": ").arg(m_writer.path());
    // Runs before every write, and openedEmpty() may have run it already, so this class counts on
    // open() leaving an open file as it is. It also has to precede the fd() call below, which
    // decides whether the bytes are escaped.
    if (const auto failed = m_writer.open())
        throw CliError(ExitCode::File, start + *failed);
    if (const auto failed = m_writer.write(Output::forTerminal(m_writer.fd(), bytes)))
        throw CliError(ExitCode::File, start + *failed);
}

// The destructor reports nothing, so a caller that must learn of a failed close has to call this
// before the object goes.
void LineFile::close()
{
    if (const auto failed = m_writer.close())
        throw CliError(ExitCode::File,
            QStringLiteral("Could not write \"%1\": ").arg(m_writer.path()) + *failed);
}
