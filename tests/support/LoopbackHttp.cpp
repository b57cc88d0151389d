/*
 * Makes HTTP requests over a plain blocking socket, so that tests control the exact bytes sent.
 * The public functions only build the request text; exchange() connects, sends, collects the
 * answer and closes. Headers and body come back together, unparsed.
 */
#include "support/LoopbackHttp.h"

#include <QDeadlineTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// An empty `until` reads to the peer's close. A failed connection or incomplete send gives an
// empty result, while a timeout keeps what had come.
QByteArray exchange(quint16 port, const QByteArray& request, const QByteArray& until, int forMs)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in server {};
    server.sin_family = AF_INET;
    server.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &server.sin_addr);
    QByteArray out;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&server), sizeof server) == 0) {
        if (::send(fd, request.constData(), std::size_t(request.size()), MSG_NOSIGNAL)
            == request.size()) {
            // One deadline spans the whole answer, so each wait gets only the time that remains.
            QDeadlineTimer deadline(forMs);
            // Searching everything received so far also finds an `until` split between two reads.
            while (until.isEmpty() || !out.contains(until)) {
                pollfd p { fd, POLLIN, 0 };
                if (::poll(&p, 1, int(deadline.remainingTime())) <= 0)
                    break;
                char chunk[65536];
                const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                out.append(chunk, n);
            }
        }
    }
    ::close(fd);
    return out;
}

} // namespace

QByteArray httpGet(quint16 port, const QByteArray& target, const QByteArray& headers)
{
    return httpRequest(port, "GET", target, headers);
}

QByteArray httpRequest(quint16 port, const QByteArray& method, const QByteArray& target,
    const QByteArray& headers, const QByteArray& body)
{
    QByteArray request = method + ' ' + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers;
    // A body "a=1" adds "Content-Length: 3"; without a body the header is left out.
    if (!body.isEmpty())
        request += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    return exchange(port, request + "\r\n" + body, {}, 5000);
}

QByteArray httpReadUntil(quint16 port, const QByteArray& target, const QByteArray& headers,
    const QByteArray& until, int forMs)
{
    return exchange(port, "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + headers + "\r\n",
        until, forMs);
}
