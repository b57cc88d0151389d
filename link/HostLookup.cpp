#include "link/HostLookup.h"

#include "link/LinkFailure.h"

#include <QRegularExpression>

#include <arpa/inet.h>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <system_error>
#include <thread>

namespace {

// The slices a wait with a check between them is cut into, as the socket's are.
constexpr int LookupSliceMs = 50;

bool isNumericIPv6(const QByteArray& text)
{
    // Asked with AI_NUMERICHOST, the resolver reads the text only (a zone, "%eth0", included)
    // and never asks anyone.
    addrinfo hints {};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* found = nullptr;
    const bool numeric = ::getaddrinfo(text.constData(), nullptr, &hints, &found) == 0;
    if (found)
        ::freeaddrinfo(found);
    return numeric;
}

// Letters, digits, hyphens and underscores in dot-separated labels of 1 to 63, at most 253
// in all; one dot may end it.
bool isHostName(const QString& text)
{
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9_-]{1,63}$"));
    QString name = text;
    if (name.endsWith(QLatin1Char('.')))
        name.chop(1);
    if (name.isEmpty() || name.size() > 253)
        return false;
    for (const QString& part : name.split(QLatin1Char('.')))
        if (!label.match(part).hasMatch())
            return false;
    return true;
}

std::optional<HostText> refuse(QString* why, const QString& reason)
{
    if (why)
        *why = reason;
    return std::nullopt;
}

} // namespace

std::optional<HostText> readHost(const QString& typed, QString* why)
{
    static const QRegularExpression withPort(QStringLiteral("^(\\[.*\\]|[^:\\[\\]]+):[0-9]*$"));
    static const QRegularExpression dottedNumbers(QStringLiteral("^[0-9.]+$"));
    const QString notAnAddress = QStringLiteral(
        "not a host name, a numeric IPv4 address (such as 192.168.0.10) or a numeric IPv6 "
        "address (such as fe80::1)");
    if (typed.isEmpty() || typed.contains(QChar(0)))
        return refuse(why, notAnAddress);
    if (withPort.match(typed).hasMatch())
        return refuse(why, QStringLiteral("an address with a port; give the port on its own"));
    const QByteArray bytes = typed.toUtf8();
    if (typed.startsWith(QLatin1Char('['))) {
        const QByteArray inner = bytes.mid(1, bytes.size() - 2);
        if (!typed.endsWith(QLatin1Char(']')) || !isNumericIPv6(inner))
            return refuse(
                why, QStringLiteral("not a numeric IPv6 address in brackets (such as [fe80::1])"));
        return HostText { HostForm::IPv6, inner };
    }
    if (typed.contains(QLatin1Char(':'))) {
        if (!isNumericIPv6(bytes))
            return refuse(why, QStringLiteral("not a numeric IPv6 address (such as fe80::1)"));
        return HostText { HostForm::IPv6, bytes };
    }
    if (dottedNumbers.match(typed).hasMatch()) {
        // Numbers and points only are meant as an IPv4 address, never looked up as a name.
        in_addr parsed {};
        if (::inet_pton(AF_INET, bytes.constData(), &parsed) != 1)
            return refuse(why, QStringLiteral("not a numeric IPv4 address (such as 192.168.0.10)"));
        return HostText { HostForm::IPv4, bytes };
    }
    if (!isHostName(typed))
        return refuse(why, notAnAddress);
    return HostText { HostForm::Name, bytes };
}

QString lookupFailureText(int code)
{
    QString text = QString::fromLocal8Bit(::gai_strerror(code));
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// One lookup's outcome, shared by the thread that runs it and whoever waits for it.
struct HostLookup::Pending
{
    QByteArray host;
    quint16 port = 0;
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    int status = 0; // getaddrinfo's
    int systemError = 0; // errno, for EAI_SYSTEM
    std::vector<PeerAddress> addresses;
};

namespace {

void addPeers(const addrinfo* found, std::vector<PeerAddress>* peers);

void runLookup(const std::shared_ptr<HostLookup::Pending>& pending)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(pending->port);
    const int status = ::getaddrinfo(pending->host.constData(), service.c_str(), &hints, &found);
    const int systemError = errno;
    std::vector<PeerAddress> addresses;
    addPeers(found, &addresses);
    if (found)
        ::freeaddrinfo(found);
    {
        const std::lock_guard lock(pending->mutex);
        pending->status = status;
        pending->systemError = systemError;
        pending->addresses = std::move(addresses);
        pending->finished = true;
    }
    pending->done.notify_all();
}

void addPeers(const addrinfo* found, std::vector<PeerAddress>* peers)
{
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_addrlen > sizeof(sockaddr_storage))
            continue;
        PeerAddress peer;
        std::memcpy(&peer.address, entry->ai_addr, entry->ai_addrlen);
        peer.length = entry->ai_addrlen;
        peers->push_back(peer);
    }
}

std::optional<PeerAddress> numericPeer(const QByteArray& host, quint16 port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    std::vector<PeerAddress> peers;
    if (::getaddrinfo(host.constData(), service.c_str(), &hints, &found) == 0)
        addPeers(found, &peers);
    if (found)
        ::freeaddrinfo(found);
    if (peers.empty())
        return std::nullopt;
    return peers.front();
}

bool isReservedInvalid(const QByteArray& host)
{
    // Names under "invalid" never resolve, and resolvers are asked to say so at once rather
    // than ask a name server that may be slow or away.
    QByteArray name = host.toLower();
    if (name.endsWith('.'))
        name.chop(1);
    return name == "invalid" || name.endsWith(".invalid");
}

} // namespace

std::vector<PeerAddress> HostLookup::resolve(const QByteArray& host, quint16 port,
    std::chrono::milliseconds wait, const std::function<void()>& between)
{
    if (host.isEmpty() || host.contains('\0') || isReservedInvalid(host))
        throw LinkFailure(LinkKind::Connect, LinkCause::NoSuchName);
    // A numeric address needs no lookup and no thread: the resolver only reads it.
    if (std::optional<PeerAddress> numeric = numericPeer(host, port))
        return { *numeric };
    // A lookup left behind by an earlier wait is this one's if it asked the same; else a new
    // one starts and the old one ends on its own.
    if (!m_pending || m_pending->host != host || m_pending->port != port) {
        auto pending = std::make_shared<Pending>();
        pending->host = host;
        pending->port = port;
        try {
            std::thread(runLookup, pending).detach();
        } catch (const std::system_error& e) {
            throw LinkFailure(LinkKind::Connect, LinkCause::System, e.code().value());
        }
        m_pending = std::move(pending);
    }
    const std::shared_ptr<Pending> pending = m_pending;

    using namespace std::chrono;
    const auto end = steady_clock::now() + wait;
    std::unique_lock lock(pending->mutex);
    while (!pending->finished) {
        const auto now = steady_clock::now();
        if (now >= end)
            throw LinkFailure(
                LinkKind::Connect, LinkCause::LookupTimeLimit, static_cast<int>(wait.count()));
        const auto until = between ? std::min(end, now + milliseconds(LookupSliceMs)) : end;
        pending->done.wait_until(lock, until);
        if (!pending->finished && between) {
            lock.unlock();
            between();
            lock.lock();
        }
    }
    // Done with: the next exchange asks afresh, so a changed address is found.
    m_pending.reset();
    const int status = pending->status;
    if (status == 0 && !pending->addresses.empty())
        return pending->addresses;
    switch (status) {
    case 0:
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
        throw LinkFailure(LinkKind::Connect, LinkCause::NoSuchName);
    case EAI_SYSTEM:
        throw LinkFailure(LinkKind::Connect, LinkCause::System, pending->systemError);
    default:
        throw LinkFailure(LinkKind::Connect, LinkCause::NameLookup, status);
    }
}
