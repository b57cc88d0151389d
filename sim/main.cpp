// ostrel-sim: a simulated lock-in amplifier web interface for trying and testing the
// remote control on loopback.
#include "core/NoCoreDump.h"
#include "sim/SimOptions.h"
#include "sim/SimServer.h"

#include <QFile>
#include <QGuiApplication>
#include <QRandomGenerator>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <exception>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

// Links the signal handler to main(), which sleeps on the read end. It is global because a handler
// receives no pointer of its own.
int g_signalPipe[2] = { -1, -1 };

// Does only what a handler may do: write() is async-signal-safe, while locks and allocation are
// not. errno is restored because the interrupted code may be about to test it.
extern "C" void onStopSignal(int)
{
    const int saved = errno;
    const char s = 's';
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &s, 1);
    errno = saved;
}

void printError(const QString& text)
{
    std::fprintf(stderr, "ostrel-sim: %s\n", text.toLocal8Bit().constData());
}

// Returns the password, or nothing with *error set; the caller prints the message. Standard input
// and the file share the same line reader and the same test for an empty password.
std::optional<QByteArray> readPassword(const SimOptions& o, QString* error)
{
    QFile file;
    if (o.passwordStdin) {
        if (!file.open(stdin, QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the password from standard input");
            return std::nullopt;
        }
    } else {
        file.setFileName(o.passwordFile);
        if (!file.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the password file %1: %2")
                         .arg(o.passwordFile, file.errorString());
            return std::nullopt;
        }
        // Mode 0640 or 0604 brings the warning, 0600 does not. It is only a warning: the password
        // is still used.
        const auto others = QFileDevice::ReadGroup | QFileDevice::ReadOther;
        if (file.permissions() & others)
            printError(QStringLiteral("warning: the password file %1 is readable by other users")
                           .arg(o.passwordFile));
    }
    auto password = readPasswordLine(file);
    if (!password || password->isEmpty()) {
        *error = QStringLiteral("the password is empty: its first line must hold it");
        return std::nullopt;
    }
    return password;
}

} // namespace

// Returns 2 for bad options, an unknown fault or an unusable password, 1 when the signal pipe or
// the server cannot be set up, and 0 after the help text or a stop signal.
int main(int argc, char** argv)
{
    // Before the password is read: a core file of the process would hold it.
    if (!forbidCoreDumps())
        printError(QStringLiteral("warning: core dumps could not be turned off"));
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    QString error;
    const auto options = SimOptions::parse(args, &error);
    if (!options) {
        printError(error);
        return 2;
    }
    // Answered before the password is read, so asking for help needs none.
    if (options->help) {
        std::fputs(SimOptions::usage().toLocal8Bit().constData(), stdout);
        return 0;
    }
    SimFault fault;
    if (!options->fault.isEmpty()) {
        const auto parsed = SimFault::parse(options->fault.toLatin1());
        if (!parsed) {
            printError(QStringLiteral("unknown fault or argument: %1 (see sim/README.md)")
                           .arg(options->fault));
            return 2;
        }
        fault = *parsed;
    }
    // Comes after the option and fault checks, so a mistyped command is reported without first
    // waiting for standard input.
    const auto password = readPassword(*options, &error);
    if (!password) {
        printError(error);
        return 2;
    }

    // The display is drawn off screen; only this process needs no window system.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt sees only the program name, so it does not take this program's options for its own.
    // QGuiApplication keeps a reference to the count, so the variable must live as long as app.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);

    // Must exist before the handlers are installed, or an early signal would be written to
    // descriptor -1 and lost. Being non-blocking, it cannot hang the handler when full.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        printError(QStringLiteral("cannot create the signal pipe"));
        return 1;
    }
    struct sigaction sa
    {
    };
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    // With the signal ignored, writing to a closed pipe, such as a log reader that has quit,
    // returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    // In the token below, each half is padded to 16 digits because number() drops leading zeros: a
    // half of 0xab becomes fourteen zeros and "ab".
    SimServerConfig config;
    // 128 random bits from the system's generator, as 32 hexadecimal digits.
    for (int half = 0; half < 2; ++half)
        config.controlToken += QByteArray::number(QRandomGenerator::system()->generate64(), 16)
                                   .rightJustified(16, '0');
    config.user = options->user;
    config.password = *password;
    config.busyMs = options->busyMs;
    config.fault = fault;
    config.dropSeed = options->seed;
    // The options count in seconds, the server in milliseconds: 5 becomes 5000.
    config.restartEveryMs = options->restartEverySeconds * 1000;
    config.restartDownMs = options->restartDownSeconds * 1000;
    if (!options->quiet)
        config.log = [](const QByteArray& line) {
            std::fwrite(line.constData(), 1, static_cast<std::size_t>(line.size()), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        };

    SimServer server(config);
    std::uint16_t port = 0;
    try {
        port = server.start(options->address, options->port);
    } catch (const std::exception& e) {
        printError(QString::fromLocal8Bit(e.what()));
        return 1;
    }
    // Only an IPv6 address holds a colon. It is printed in brackets to set it apart from the port,
    // as in [::1]:8080.
    const bool v6 = options->address.contains(':');
    if (!options->address.startsWith("127.") && options->address != "::1")
        printError(QStringLiteral("warning: listening beyond loopback; anyone who can reach "
                                  "this address can try to log in"));
    std::printf("listening on %s%s%s:%u\n", v6 ? "[" : "", options->address.constData(),
        v6 ? "]" : "", static_cast<unsigned>(port));
    std::fflush(stdout);
    // Apart from the request log, which is often kept or shared: scripts and tests read it
    // from standard error; a web page in a local browser cannot.
    std::fprintf(stderr, "control token %s\n", config.controlToken.constData());
    std::fflush(stderr);

    pollfd fd { g_signalPipe[0], POLLIN, 0 };
    // A signal during the wait interrupts poll(), and the next round finds the handler's byte. One
    // that came earlier, during start-up, has left its byte in the pipe and ends the wait at once.
    while (::poll(&fd, 1, -1) < 0 && errno == EINTR) { }
    // Runs here in ordinary code, not in the handler, so it may lock, allocate and wait.
    server.stop();
    return 0;
}
