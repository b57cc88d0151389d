#pragma once

#include "link/HostLookup.h"

#include <QByteArray>
#include <QByteArrayView>
#include <chrono>
#include <functional>
#include <optional>
#include <vector>

// The instrument's web server port.
inline constexpr quint16 InstrumentPort = 80;

// Whether `text` is a numeric IPv4 address in dotted form, the only kind the socket takes.
bool isNumericAddress(const QByteArray& text);

// A blocking TCP client socket to the instrument. Numeric IPv4 addresses only, unless
// ResolveNames is set. Every failure throws LinkFailure of its kind. The socket is closed on every
// path out of exchange(), and by the destructor.
class TClientSocket
{
public:
    // Numeric IPv4 address in dotted form, such as "127.0.0.1"; with ResolveNames, also a
    // numeric IPv6 address ("::1", "[::1]") or a host name.
    QByteArray Address;
    quint16 Port = InstrumentPort;
    // When set, Address is read as readHost reads it: a name is looked up within
    // NameLookupWait and every address it has is tried in turn, each connect bounded by
    // ConnectWait, and all of them within the exchange's time limit (at least one connect's
    // wait). Unset, only the numeric IPv4 form connects and nothing is looked up.
    bool ResolveNames = false;
    // How long a connection request may stay unanswered. Linux itself gives up only after
    // about two minutes, with the window frozen all that time; an instrument that answers at
    // all does so within milliseconds.
    static constexpr std::chrono::milliseconds DefaultConnectWait { 5000 };
    std::chrono::milliseconds ConnectWait = DefaultConnectWait;
    // How long a host name's lookup may take.
    std::chrono::milliseconds NameLookupWait = LookupWait;
    // No port at all (the settings name none that is valid): Open fails at once, sending nothing.
    static constexpr quint16 NoPort = 0;
    // When set, runs inside exchange() after each read with the number of bytes received so
    // far, so a long download can show its progress.
    std::function<void(qsizetype received)> OnReceived;
    // When set, runs at the start of exchange(), between the slices (at most WaitSliceMs) that
    // its waits (the connection's, each read's) are then cut into, and every WaitSliceMs while
    // an answer streams in. It may throw to end the exchange at once: the socket is closed and
    // the exception goes on to the caller. The waits, the 1000 ms silence and the deadline keep
    // their lengths. Unset, each wait is one poll.
    std::function<void()> WhileWaiting;
    static constexpr int WaitSliceMs = 50;

    TClientSocket() = default;
    ~TClientSocket();
    TClientSocket(const TClientSocket&) = delete;
    TClientSocket& operator=(const TClientSocket&) = delete;

    // Creates the socket and connects, giving up after ConnectWait without an answer
    // (LinkKind::Connect on any failure).
    void Open() { open(std::nullopt); }
    // Sends all bytes, looping over short writes (LinkKind::Send).
    void SendBuf(QByteArrayView bytes);
    // Closes the connection if one is open (LinkKind::General if the close fails).
    void Close();
    bool isOpen() const { return m_fd >= 0; }

    // What exchange() keeps when its caller sets no cap.
    static constexpr qsizetype NoCap = -1;

    // How long one exchange may take in all, from the connection request to its last byte:
    // a peer that sends a byte now and then never falls silent for long enough to end it.
    static constexpr std::chrono::milliseconds DefaultTimeLimit { 10000 };
    std::chrono::milliseconds TimeLimit = DefaultTimeLimit;
    struct Deadline
    {
        std::chrono::milliseconds limit;
        // For an answer that may be long: the time a link this slow (bytes per second) needs
        // for what has arrived so far comes on top of the limit; 0 for none.
        qint64 slowLinkBytesPerSecond = 0;
    };

    // One whole exchange: Open, send `request`, then read until the peer closes or stays
    // silent for 1000 ms, in reads of at most 4096 bytes, then Close. Returns every byte
    // received. An answer longer than `cap` bytes (when set) ends the exchange as soon as it
    // is seen, and so does the deadline (TimeLimit when not given) once it has passed, both
    // with LinkKind::Receive. On failure drops what was received.
    QByteArray exchange(QByteArrayView request, qsizetype cap = NoCap)
    {
        return exchange(request, cap, Deadline { TimeLimit });
    }
    QByteArray exchange(QByteArrayView request, qsizetype cap, Deadline deadline);

private:
    // Open, the addresses of a name together ending by `until` when given.
    void open(std::optional<std::chrono::steady_clock::time_point> until);
    void openByName(std::optional<std::chrono::steady_clock::time_point> until);

    int m_fd = -1;
    HostLookup m_lookup;
};

// Connects to the first of `peers` that takes a TCP connection, trying each in turn, each
// within `eachWait` and all of them by `until` when given (`between` as WhileWaiting). Returns the
// connected descriptor, blocking; throws LinkFailure (LinkKind::Connect) with the reason the
// last one failed.
int connectInTurn(const std::vector<PeerAddress>& peers,
    std::optional<std::chrono::steady_clock::time_point> until,
    const std::function<void()>& between,
    std::chrono::milliseconds eachWait = TClientSocket::DefaultConnectWait);

// The request for a target: "GET " target " HTTP/1.0" CR LF CR LF, no header lines.
QByteArray buildRequest(QByteArrayView target);
