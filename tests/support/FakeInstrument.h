#pragma once

#include <QByteArray>
#include <QList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A scripted instrument for tests: a real TCP server on 127.0.0.1 at a port the system
// chooses, serving one connection after another on a thread of its own. For each connection
// it reads the request, then plays the next scripted answer, or the default answer when the
// script has run out. Every wait it makes is bounded, and the destructor stops it.
class FakeInstrument
{
public:
    // Builds an answer from the request's raw bytes. Runs on the server's thread.
    using Responder = std::function<QByteArray(const QByteArray& request)>;

    struct Step
    {
        enum class Kind { Send, Pause, Close, Reset, Silent, Respond };
        Kind kind = Kind::Close;
        QByteArray bytes;
        int ms = 0;
        Responder respond;
    };
    // An answer that ends without Close, Reset or Silent is ended by Close.
    using Answer = std::vector<Step>;

    // Sends these bytes.
    static Step send(QByteArray bytes);
    // Waits this long before the next step.
    static Step pause(int ms);
    // Half-closes, waits (a few seconds at most) for the client to close its side, then closes.
    static Step close();
    // Aborts the connection: the client gets a reset (RST), not an orderly close.
    static Step reset();
    // Sends nothing for up to ms, or until the client closes its side, then closes.
    static Step silent(int ms);
    // Sends what the responder makes of the request, such as an answer chosen by target.
    static Step respond(Responder responder);
    // An instrument that stays busy: answers the first busyPolls requests for pollTarget with
    // `busy`, every later one and every other request with `ready`, and counts the requests
    // for pollTarget in *polls.
    static Step busyForPolls(QByteArray pollTarget, int busyPolls, QByteArray busy,
        QByteArray ready, std::shared_ptr<std::atomic<int>> polls);

    // Starts listening on 127.0.0.1 at a free port; throws std::runtime_error when it cannot.
    FakeInstrument();
    // Starts listening on another loopback address (such as "127.0.0.2", or "::1" for IPv6)
    // at the given port, 0 for a free one; throws std::runtime_error when it cannot.
    FakeInstrument(const char* address, quint16 port);
    ~FakeInstrument();
    FakeInstrument(const FakeInstrument&) = delete;
    FakeInstrument& operator=(const FakeInstrument&) = delete;

    quint16 port() const { return m_port; }

    // Queues the answer for a coming connection; answers are used in order.
    void script(Answer answer);
    // The answer used when the script is empty; at first "HTTP/1.0 200 OK" and a blank line.
    void setDefaultAnswer(Answer answer);
    // Chooses the answer by the request (such as by its target) when the script is empty,
    // in place of the default answer; nullptr removes it. Runs on the server's thread.
    using Chooser = std::function<Answer(const QByteArray& request)>;
    void setChooser(Chooser chooser);
    // Runs on the server's thread for every request once it is read, before it is answered,
    // so a test clock can move by what an exchange costs; nullptr removes it.
    void setOnRequest(std::function<void()> hook);

    // One entry per connection so far, in the order they were accepted (connection 1 first).
    int connectionCount() const;
    // The raw bytes of each request, read until the blank line, the client's close, or a
    // short time-out.
    QList<QByteArray> requests() const;
    // The target of each request line ("/screen.jpg" of "GET /screen.jpg HTTP/1.0").
    QList<QByteArray> targets() const;
    // Whether the client closed its side of each connection while the server still listened
    // for it; known once that connection has been served.
    QList<bool> clientClosed() const;

    // Waits until at least n requests have been read; false when timeoutMs ran out first.
    bool waitForRequests(int n, int timeoutMs = 5000) const;
    // Waits until at least n connections have been served to their end.
    bool waitForServed(int n, int timeoutMs = 5000) const;

    // The target of a raw request's request line.
    static QByteArray targetOf(const QByteArray& request);

private:
    struct Connection
    {
        QByteArray request;
        bool requestRead = false;
        bool clientClosed = false;
        bool served = false;
    };

    void run();
    void serve(int fd);
    QByteArray readRequest(int fd);
    // Plays one step; false once the connection is over (ended by the step, or lost).
    bool play(int fd, const Step& step, const QByteArray& request, bool* clientClosed);
    bool waitForClientClose(int fd, int ms);
    bool sendAll(int fd, const QByteArray& bytes);
    bool sleepUnlessStopped(int ms);

    int m_listen = -1;
    int m_wake = -1; // eventfd: readable once the server is asked to stop
    quint16 m_port = 0;
    std::atomic<bool> m_stopping { false };

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::deque<Answer> m_script;
    Answer m_defaultAnswer;
    Chooser m_chooser;
    std::function<void()> m_onRequest;
    std::vector<Connection> m_connections;

    std::thread m_thread;
};

// A loopback port with nothing listening on it: bound once to port 0, then released.
quint16 unusedLoopbackPort();
