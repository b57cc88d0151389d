#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <vector>

// One address to connect to, as the system's resolver gives it.
struct PeerAddress
{
    sockaddr_storage address {};
    socklen_t length = 0;

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
    int family() const { return address.ss_family; }
};

// What an instrument's address typed by a user is: a numeric IPv4 address, a numeric IPv6
// address (bare, "::1", or in brackets, "[::1]"), or a host name ("lockin.lab").
enum class HostForm { IPv4, IPv6, Name };
struct HostText
{
    HostForm form = HostForm::Name;
    // What the resolver is asked: the text without the brackets of an IPv6 address.
    QByteArray host;
};
// The form of `typed`, else nullopt with `why` (when given) set to the reason in a user's
// words: an address that is none of the three, or one that carries a port.
std::optional<HostText> readHost(const QString& typed, QString* why = nullptr);

// How long a name's lookup may take before the exchange gives up on it, unless its socket
// is told otherwise.
inline constexpr std::chrono::milliseconds LookupWait { 5000 };

// Resolves host names for one socket. The system's lookup cannot be bounded, so it runs in a
// thread of its own that the wait leaves behind when the time is up; that thread ends when the
// lookup does. A lookup left behind is waited for again by the next resolve of the same name,
// so a resolver that hangs costs one thread, not one per exchange. Nothing is shared between
// two resolvers.
class HostLookup
{
public:
    HostLookup() = default;
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

    // Every address of `host` (numeric or a name) for TCP to `port`, in the resolver's order.
    // Throws LinkFailure (LinkKind::Connect): the name has no address (NoSuchName), the lookup
    // failed (NameLookup, with the resolver's code) or took longer than `wait`
    // (LookupTimeLimit, with `wait` in milliseconds). With `between` set, the wait is cut into
    // slices and it runs between them; it may throw to end the wait at once.
    std::vector<PeerAddress> resolve(const QByteArray& host, quint16 port,
        std::chrono::milliseconds wait, const std::function<void()>& between);

    struct Pending;

private:
    std::shared_ptr<Pending> m_pending;
};

// The resolver's text for one of its failure codes (getaddrinfo's), starting in lower case.
QString lookupFailureText(int code);
