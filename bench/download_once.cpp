// Downloads one large body from a loopback server and exits, so that /usr/bin/time -v can
// tell the peak memory that one download takes:
//
//   download_once ours|curl [MEGABYTES]     (default 128)
//
// "ours" runs the program's exchange and keeps the response where the program keeps it;
// "curl" fetches the same answer with libcurl into one growable buffer. The server sends the
// body from one 1 MB block, so the process's memory is the client's.
#include "CurlFetch.h"
#include "LoopbackServer.h"

#include "link/ClientSocket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

int main(int argc, char** argv)
{
    const bool ours = argc >= 2 && std::strcmp(argv[1], "ours") == 0;
    const bool curl = argc >= 2 && std::strcmp(argv[1], "curl") == 0;
    const long megabytes = argc >= 3 ? std::strtol(argv[2], nullptr, 10) : 128;
    if ((!ours && !curl) || megabytes <= 0 || argc > 3) {
        std::fprintf(stderr, "usage: %s ours|curl [MEGABYTES]\n", argv[0]);
        return 2;
    }
    try {
        const LoopbackServer server(static_cast<qint64>(megabytes) << 20);
        QByteArray answer;
        if (ours) {
            TClientSocket socket;
            socket.Address = "127.0.0.1";
            socket.Port = server.port();
            answer = socket.exchange(buildRequest("/screen.jpg"));
        } else {
            CurlFetch fetch(server.port());
            answer = fetch.fetch();
        }
        if (answer.size() != server.answerSize()) {
            std::fprintf(stderr, "download_once: got %lld of %lld bytes\n",
                static_cast<long long>(answer.size()), static_cast<long long>(server.answerSize()));
            return 1;
        }
        std::printf("%lld bytes\n", static_cast<long long>(answer.size()));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "download_once: %s\n", e.what());
        return 1;
    }
    return 0;
}
