#pragma once

#include "link/ClientSocket.h"

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>
#include <functional>
#include <utility>

// What the holder of a link shows for the outcomes that are not link failures. Each call is
// made while the link is still busy (for a key), so keys clicked meanwhile queue.
class LinkReporter
{
public:
    virtual ~LinkReporter() = default;
    // The instrument answered a key or a value with "no_authentication".
    virtual void notLoggedIn() = 0;
    // The instrument answered "busy" to every poll for 30 s after a key.
    virtual void stayedBusy() = 0;
};

// The link to one instrument, with no window: one socket (address and port), the last answer
// and the key protocol with its queue. Everything about the instrument lives here, so two
// links in one process (two threads, two instruments) never meet. A link is used from one
// thread at a time.
class InstrumentLink
{
public:
    InstrumentLink() = default;
    InstrumentLink(const InstrumentLink&) = delete;
    InstrumentLink& operator=(const InstrumentLink&) = delete;

    // Where every exchange goes: a numeric IPv4 address ("127.0.0.1"), or with resolveNames
    // also an IPv6 address or a host name, and a port (TClientSocket::NoPort: none, so every
    // exchange fails before anything is sent).
    void setTarget(const QByteArray& address, quint16 port)
    {
        m_socket.Address = address;
        m_socket.Port = port;
    }
    const QByteArray& address() const { return m_socket.Address; }
    quint16 port() const { return m_socket.Port; }

    // Whether a key exchange and its busy polls run; cleared on every way out.
    bool busy() const { return m_busy; }

    // The socket's own settings and hooks (see TClientSocket): the time one exchange may
    // take, the check between the slices of its waits, the count of bytes received so far.
    void setTimeLimit(std::chrono::milliseconds limit) { m_socket.TimeLimit = limit; }
    // How long a connection request may stay unanswered and a host name's lookup take
    // (TClientSocket::ConnectWait, NameLookupWait): a caller with a shorter time limit than
    // the default shortens them to it.
    void setConnectWait(std::chrono::milliseconds wait) { m_socket.ConnectWait = wait; }
    void setLookupWait(std::chrono::milliseconds wait) { m_socket.NameLookupWait = wait; }
    // Whether the address may be a host name or IPv6 (TClientSocket::ResolveNames); the
    // windows keep the numeric IPv4 form and leave it off.
    void setResolveNames(bool on) { m_socket.ResolveNames = on; }
    void setWhileWaiting(std::function<void()> check) { m_socket.WhileWaiting = std::move(check); }
    void setOnReceived(std::function<void(qsizetype received)> progress)
    {
        m_socket.OnReceived = std::move(progress);
    }
    // Whether a connection is open: only ever during an exchange.
    bool connectionOpen() const { return m_socket.isOpen(); }

    // When set, runs before each busy poll after a key; it may throw to end the wait (the link
    // is no longer busy and the key counts as not done), so a script's interrupt need not
    // wait 30 s.
    std::function<void()> BetweenPolls;
    // When set, runs once the instrument took a key (its answer came without "not logged
    // in"), before the busy polls: for a server that answers its client's key then.
    std::function<void()> KeyTaken;
    // When set, it is the pause before each busy poll instead of the sleep, given its length.
    // It may send a key of its own meanwhile (a server pressing a client's key while its own
    // screen request waits); it then returns true and has served a whole pause after that key,
    // and the 30 s bound counts from its return, as for a key sent then.
    std::function<bool(std::chrono::milliseconds pause)> PauseBeforePoll;

    // Not owned; nullptr shows nothing.
    void setReporter(LinkReporter* reporter) { m_reporter = reporter; }
    // When set, hears the whole answer of every exchange that completed (key polls and
    // logins included) before anyone else does; it may throw to refuse the answer, which
    // then is not kept as lastResponse().
    std::function<void(const QByteArray& answer)> OnAnswer;

    // One exchange for `target`, its answer capped by what the target may send, within the
    // socket's TimeLimit (a picture or a data file gets more as it arrives). Returns the
    // whole answer (status line, headers, blank line, body), which also stays readable as
    // lastResponse(). A failed exchange throws LinkFailure and leaves lastResponse() as it
    // was. The request, which for a login holds the password, is wiped once sent.
    QByteArray HandleConnection(QByteArrayView target);
    // The answer of the last exchange that completed.
    const QByteArray& lastResponse() const { return m_lastResponse; }
    // Hands the last answer over and keeps none: a caller that takes a long answer (a data
    // file) for itself then holds its only copy.
    QByteArray takeLastResponse() { return std::exchange(m_lastResponse, {}); }

    // Sends one key code. While busy the code is queued ("S", a screen request, is dropped:
    // the running refresh asks for a screen already) and false comes back. Otherwise the
    // queued codes and this one go out in one request, then the instrument is polled every
    // 100 ms until it is no longer busy: true. False when it answers "not logged in" or stays
    // busy for 30 s, the polls' own time included (both reported; the queue is dropped after
    // the second).
    bool SendKey(char code);
    // Key codes clicked while a key exchange was running, oldest first (PendingKeys).
    const QByteArray& pendingKeys() const { return m_pendingKeys; }
    // Sends a value typed into the value box; reports "not logged in". False then.
    bool SendValue(const QByteArray& text);

private:
    // A test holds the link busy as a running key exchange does, to click keys meanwhile.
    friend class HeldBusy;

    // One exchange for `target` that may take `limit` (and a long answer more, by its size).
    QByteArray exchangeWithin(QByteArrayView target, std::chrono::milliseconds limit);

    TClientSocket m_socket;
    bool m_busy = false;
    LinkReporter* m_reporter = nullptr;
    QByteArray m_lastResponse;
    QByteArray m_pendingKeys;
};
