#pragma once

// A loopback HTTP/1.0 server for the benchmarks: on 127.0.0.1 at a port the system chooses,
// on a thread of its own, it answers every request with one fixed response and closes the
// connection, as the instrument does. Connections are served one after another, which is all
// a client that runs one exchange at a time needs.
//
// Answers up to BlockSize go out in one send, as a small server builds them. A larger body is
// one block sent again and again, so a 128 MB answer needs no 128 MB of memory here and the
// memory of the process is the client's.

#include <QByteArray>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

class LoopbackServer
{
public:
    static constexpr qsizetype BlockSize = 1 << 20;

    // Answers "HTTP/1.0 200 OK" with a JPEG content type, a Content-Length and bodySize bytes.
    explicit LoopbackServer(qint64 bodySize)
        : m_bodySize(bodySize)
    {
        m_head = QByteArray("HTTP/1.0 200 OK\r\nServer: loopback\r\nContent-Type: image/jpeg\r\n"
                            "Content-Length: ")
            + QByteArray::number(bodySize) + "\r\n\r\n";
        // Bytes of every value, like compressed picture data.
        m_block.resize(static_cast<qsizetype>(std::min<qint64>(bodySize, BlockSize)));
        quint32 x = 2463534242u;
        for (char& c : m_block) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            c = static_cast<char>(x);
        }
        if (bodySize <= BlockSize) {
            m_head += m_block;
            m_block.clear();
        }

        m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_listen < 0
            || ::bind(m_listen, reinterpret_cast<const sockaddr*>(&address), length) != 0
            || ::listen(m_listen, 64) != 0
            || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            if (m_listen >= 0)
                ::close(m_listen);
            throw std::runtime_error("cannot listen on 127.0.0.1");
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { run(); });
    }

    ~LoopbackServer()
    {
        m_stopping = true;
        ::shutdown(m_listen, SHUT_RDWR); // ends the accept that waits
        m_thread.join();
        ::close(m_listen);
    }

    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    quint16 port() const { return m_port; }
    // Bytes of the whole answer: status line, headers, blank line and body.
    qint64 answerSize() const
    {
        return m_bodySize <= BlockSize ? m_head.size()
                                       : m_head.size() + static_cast<qint64>(m_bodySize);
    }

private:
    // A stalled client must not hang a benchmark run for ever.
    static constexpr int GuardMs = 10000;

    bool sendAll(int fd, const char* next, qint64 left)
    {
        while (left > 0) {
            const ssize_t sent = ::send(fd, next, static_cast<size_t>(left), MSG_NOSIGNAL);
            if (sent < 0 && errno == EINTR)
                continue;
            if (sent <= 0)
                return false;
            next += sent;
            left -= sent;
        }
        return true;
    }

    bool readRequest(int fd)
    {
        QByteArray request;
        char chunk[1024];
        while (!request.contains("\r\n\r\n")) {
            pollfd pfd { fd, POLLIN, 0 };
            if (::poll(&pfd, 1, GuardMs) != 1)
                return false;
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            request.append(chunk, got);
        }
        return true;
    }

    void serve(int fd)
    {
        if (!readRequest(fd) || !sendAll(fd, m_head.constData(), m_head.size()))
            return;
        if (m_bodySize <= BlockSize)
            return;
        for (qint64 left = m_bodySize; left > 0;) {
            const qint64 piece = std::min<qint64>(left, m_block.size());
            if (!sendAll(fd, m_block.constData(), piece))
                return;
            left -= piece;
        }
    }

    void run()
    {
        while (!m_stopping) {
            const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return; // the listening socket was shut down
            }
            serve(fd);
            ::close(fd); // the whole request was read: an orderly close, never a reset
        }
    }

    qint64 m_bodySize;
    QByteArray m_head;
    QByteArray m_block;
    int m_listen = -1;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::thread m_thread;
};
