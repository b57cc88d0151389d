/*
 * Searches the process's own memory through the kernel's /proc files, and forks a one-shot TCP
 * server to talk to. The search takes address ranges from /proc/self/maps, reads them from
 * /proc/self/mem in chunks of at most 1 MiB and tests each offset with matchesAt. The server
 * listens before the fork, so the parent can connect as soon as it has the port, while the child
 * accepts, reads and answers under time limits.
 */
#include "support/MemoryScan.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The caller guarantees that prefix.size() + text.size() bytes are readable at `at`. A character
// outside Latin-1 converts to 0, so it matches a zero byte.
bool matchesAt(const char* at, const QByteArray& prefix, const QString& text)
{
    if (std::memcmp(at, prefix.constData(), static_cast<size_t>(prefix.size())) != 0)
        return false;
    for (qsizetype k = 0; k < text.size(); ++k)
        if (at[prefix.size() + k] != text[k].toLatin1())
            return false;
    return true;
}

} // namespace

int copiesInMemory(const QByteArray& prefix, const QString& text)
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = maps.readAll().split('\n');
    const int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0)
        return -1;
    const qsizetype needle = prefix.size() + text.size();
    int found = 0;
    std::vector<char> chunk(std::size_t { 1 } << 20);
    const auto chunkAt = static_cast<quint64>(reinterpret_cast<quintptr>(chunk.data()));
    for (const QByteArray& line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A maps line holds range, permissions, offset, device and inode, then a path if there is
        // one. The empty piece after the last newline has a single field and is dropped here.
        if (fields.size() < 5 || !fields[1].startsWith('r'))
            continue;
        const QByteArray path = fields.size() > 5 ? fields[5] : QByteArray();
        // Mappings of files and special ones such as [vdso] are passed over; a mapping without a
        // path is anonymous and is searched.
        if (!path.isEmpty() && path != "[heap]" && path != "[stack]" && !path.startsWith("[anon"))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        const quint64 begin = range.value(0).toULongLong(nullptr, 16);
        const quint64 end = range.value(1).toULongLong(nullptr, 16);
        for (quint64 at = begin; at < end;) {
            const std::size_t want
                = static_cast<std::size_t>(std::min<quint64>(chunk.size(), end - at));
            // Reading through the descriptor instead of a pointer makes a range that has gone
            // since the list was taken fail with an error, not crash the test. Such a failure ends
            // this range only.
            const ssize_t got = ::pread(mem, chunk.data(), want, static_cast<off_t>(at));
            if (got <= 0)
                break;
            // The search's own buffer holds only what it has just read.
            if (at <= chunkAt && chunkAt < at + static_cast<quint64>(got)) {
                at += static_cast<quint64>(got);
                continue;
            }
            for (ssize_t i = 0; i + needle <= got; ++i)
                found += matchesAt(chunk.data() + i, prefix, text) ? 1 : 0;
            // Overlap the chunks, so a copy across their border is found too.
            at += static_cast<quint64>(got) > static_cast<quint64>(needle)
                ? static_cast<quint64>(got - needle)
                : static_cast<quint64>(got);
        }
    }
    ::close(mem);
    return found;
}

quint16 forkInstrument(const char* answer, pid_t* child)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0)
        return 0;
    // The port stays 0, so the kernel picks a free one; getsockname then writes it into `address`,
    // where the return statement finds it.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::listen(listener, 1) != 0
        || ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(listener);
        // On this path and the one above `*child` is left unwritten, so there is nothing to wait
        // for.
        return 0;
    }
    *child = ::fork();
    if (*child == 0) {
        // Plain system calls only: the child of a threaded program.
        pollfd waiting { listener, POLLIN, 0 };
        // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
        // otherwise run or be flushed twice.
        if (::poll(&waiting, 1, 10000) != 1)
            ::_exit(1);
        const int fd = ::accept(listener, nullptr, nullptr);
        char buffer[4096];
        pollfd reading { fd, POLLIN, 0 };
        if (fd < 0 || ::poll(&reading, 1, 10000) != 1 || ::recv(fd, buffer, sizeof buffer, 0) <= 0)
            ::_exit(2);
        // MSG_NOSIGNAL turns a client that has already gone into an error return; SIGPIPE would
        // kill the child. strlen ends the answer at its first zero byte.
        [[maybe_unused]] const ssize_t sent = ::send(fd, answer, std::strlen(answer), MSG_NOSIGNAL);
        ::close(fd);
        ::_exit(0);
    }
    ::close(listener);
    // A failed fork leaves -1 in `*child` and gives port 0.
    return *child > 0 ? ntohs(address.sin_port) : 0;
}
