// The login with no window around it: once logIn returns, no 8-bit copy of the password is
// left in the process's memory, neither in a buffer still held nor in freed memory (malloc
// keeps what a freed block held) nor on the stack. Nothing else runs in between, so no later
// work can happen to overwrite a copy before the scan.
#include "commands/Login.h"
#include "link/InstrumentLink.h"
#include "support/Sanitizers.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// How often the text's characters (as 8-bit bytes) lie in this process's anonymous memory:
// heap, stacks and other private mappings. Compared character by character, so the search
// makes no 8-bit copy of its own.
[[maybe_unused]] int copiesInMemory(const QString& text)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0)
        return -1;
    const char first = text.at(0).toLatin1();
    const qsizetype needle = text.size();
    int found = 0;
    std::vector<char> chunk(std::size_t { 1 } << 20);
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || !fields[1].startsWith('r'))
            continue;
        const QByteArray path = fields.size() > 5 ? fields[5] : QByteArray();
        if (!path.isEmpty() && path != "[heap]" && path != "[stack]" && !path.startsWith("[anon"))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        const quint64 begin = range.value(0).toULongLong(nullptr, 16);
        const quint64 end = range.value(1).toULongLong(nullptr, 16);
        for (quint64 at = begin; at < end;) {
            const std::size_t want
                = static_cast<std::size_t>(std::min<quint64>(chunk.size(), end - at));
            const ssize_t got = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
            if (got <= 0)
                break;
            // The chunk buffer itself is anonymous memory: skip it, it holds only what was
            // just read.
            if (at <= quint64(reinterpret_cast<quintptr>(chunk.data()))
                && quint64(reinterpret_cast<quintptr>(chunk.data())) < at + quint64(got)) {
                at += static_cast<quint64>(got);
                continue;
            }
            for (ssize_t i = 0; i + needle <= got; ++i) {
                if (chunk[std::size_t(i)] != first)
                    continue;
                bool same = true;
                for (qsizetype k = 1; same && k < needle; ++k)
                    same = chunk[std::size_t(i + k)] == text[k].toLatin1();
                found += same ? 1 : 0;
            }
            at += static_cast<quint64>(got) > static_cast<quint64>(needle)
                ? static_cast<quint64>(got - needle)
                : static_cast<quint64>(got);
        }
    }
    ::close(mem);
    return found;
}

// An instrument in a child process (so its copy of the request is not in ours) that answers
// one request with `answer`. Returns its port, 0 when it could not start.
[[maybe_unused]] quint16 forkInstrument(const char* answer, pid_t* child)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return 0;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        return 0;
    }
    *child = ::fork();
    if (*child == 0) {
        pollfd waiting { listener, POLLIN, 0 };
        if (::poll(&waiting, 1, 10000) != 1)
            ::_exit(1);
        const int fd = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        pollfd reading { fd, POLLIN, 0 };
        if (fd < 0 || ::poll(&reading, 1, 10000) != 1 || ::recv(fd, buffer, sizeof buffer, 0) <= 0)
            ::_exit(2);
        [[maybe_unused]] const ssize_t sent
            = ::send(fd, answer, std::char_traits<char>::length(answer), MSG_NOSIGNAL);
        ::close(fd);
        ::_exit(0);
    }
    ::close(listener);
    return *child > 0 ? ntohs(address.sin_port) : 0;
}

struct MemoryCase
{
    const char* name;
    int repeat; // of the 8-character stem
    const char* answer;
};

void PrintTo(const MemoryCase& c, std::ostream* out) { *out << c.name; }

class LoginMemory : public ::testing::TestWithParam<MemoryCase>
{
};

TEST_P(LoginMemory, NoCopyOfThePasswordIsLeftOnceTheLoginReturns)
{
#if OSTREL_TEST_ASAN || OSTREL_TEST_TSAN
    GTEST_SKIP() << "the sanitizers keep freed memory their own way";
#else
    const MemoryCase& c = GetParam();
    // Letters and digits only: the password goes out as it is, so the request holds it too.
    const QString password = QStringLiteral("Pw%1q")
                                 .arg(QCoreApplication::applicationPid() % 1000, 3, 10, QChar('0'))
                                 .repeated(c.repeat);
    pid_t child = -1;
    InstrumentLink link;
    link.Socket.Address = "127.0.0.1";
    link.Socket.Port = forkInstrument(c.answer, &child);
    ASSERT_NE(link.Socket.Port, 0);
    logIn(link, QStringLiteral("User"), password);
    const int copies = copiesInMemory(password);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the instrument saw no request";
    EXPECT_EQ(copies, 0);
#endif
}

INSTANTIATE_TEST_SUITE_P(ShortAndLongPasswords, LoginMemory,
    ::testing::Values(MemoryCase { "ShortRefused", 1, "HTTP/1.0 200 OK\r\n\r\nno_authentication" },
        MemoryCase { "ShortAccepted", 1, "HTTP/1.0 200 OK\r\n\r\nLogin OK" },
        MemoryCase { "LongRefused", 40, "HTTP/1.0 200 OK\r\n\r\nno_authentication" },
        MemoryCase { "LongAccepted", 40, "HTTP/1.0 200 OK\r\n\r\nLogin OK" }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
