#include "cli/Password.h"

#include "cli/CliError.h"
#include "cli/Output.h"
#include "core/TerminalEcho.h"
#include "link/CredentialStore.h"
#include "link/PercentEncode.h"

#include <QScopeGuard>

#include <array>
#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

namespace {

// A prompt without echo on the terminal that standard input is; the echo comes back on
// every way out, Ctrl+C included.
std::optional<QString> promptForPassword(const QString& address, const QString& user)
{
    const EchoOff echo;
    if (!echo.off())
        return std::nullopt;
    // Only now that the echo is off: what is typed after the prompt shows is never shown.
    // The user name comes from the settings file: it must not be able to drive the terminal.
    const QByteArray prompt = Output::forTerminal(
        STDERR_FILENO, QStringLiteral("Password for %1@%2: ").arg(user, address).toUtf8());
    (void)!::write(STDERR_FILENO, prompt.constData(), static_cast<size_t>(prompt.size()));
    return readSecretLine(STDIN_FILENO);
}

} // namespace

std::optional<QString> readSecretLine(int fd)
{
    constexpr qsizetype limit = 4096;
    QByteArray line;
    // Room for the whole line up front (its CR and one byte too many included): a buffer
    // that grows leaves copies of what it held.
    line.reserve(limit + 2);
    const auto wipe = qScopeGuard([&line] { wipeBytes(line); });
    bool readAny = false;
    while (line.size() < limit + 2) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        readAny = true;
        if (c == '\n')
            break;
        line.append(c);
    }
    if (!readAny)
        return std::nullopt;
    if (line.endsWith('\r'))
        line.chop(1);
    // A password cut short or with its bytes replaced would be sent and stored as another
    // one; it is refused before anything is sent.
    if (line.size() > limit)
        throw usageError(
            QStringLiteral("The password is longer than %1 bytes; it was not sent.").arg(limit));
    if (!line.isValidUtf8())
        throw usageError(QStringLiteral("The password is not valid UTF-8; it was not sent."));
    return QString::fromUtf8(line);
}

OstrelPassword::~OstrelPassword()
{
    if (m_password)
        m_password->fill(QChar(0));
}

const std::optional<QString>& OstrelPassword::password(const Target& target)
{
    if (m_got)
        return m_password;
    m_got = true;
    // Typed at a terminal, the line is not shown as it is typed.
    if (m_fromStdin)
        m_password = ::isatty(STDIN_FILENO) == 1 ? promptForPassword(target.address, target.user)
                                                 : readSecretLine(STDIN_FILENO);
    else if (std::optional<QString> stored
        = CredentialStore::lookup(target.address, target.user, target.port))
        m_password = std::move(stored);
    else if (::isatty(STDIN_FILENO) == 1)
        m_password = promptForPassword(target.address, target.user);
    return m_password;
}

QString OstrelPassword::whyNone() const
{
    return m_fromStdin ? QStringLiteral(": standard input (--password-stdin) ended before a line.")
        : CredentialStore::keyringAvailable()
        ? QStringLiteral(": give it on standard input with --password-stdin, or log in once "
                         "with \"ostrel login\" so the keyring keeps it.")
        // "ostrel login" could not keep it either.
        : QStringLiteral(", and no keyring (Secret Service) answers here to keep one: give it "
                         "on standard input with --password-stdin.");
}
