#pragma once

#include "link/ClientSocket.h"

#include <QByteArray>

// What the holder of a link shows for the outcomes that are not link failures. Each call is
// made while the link still holds Busy (for a key), so keys clicked meanwhile queue.
class LinkReporter
{
public:
    virtual ~LinkReporter() = default;
    // The instrument answered a key or a value with "no_authentication".
    virtual void notLoggedIn() = 0;
    // The instrument answered "busy" to every poll for 30 s after a key.
    virtual void stayedBusy() = 0;
};

// The link to the instrument, with no window: one socket (address and port), the request
// being sent, and the key protocol. Every exchange leaves its whole answer in
// TGlobalVar::Response; a failed one throws LinkFailure. Keys clicked while a key exchange
// runs wait in TGlobalVar::PendingKeys and go out in front of the next key.
class InstrumentLink
{
public:
    InstrumentLink();
    InstrumentLink(const InstrumentLink&) = delete;
    InstrumentLink& operator=(const InstrumentLink&) = delete;

    // Set while a key exchange and its busy polls run; cleared on every way out.
    bool Busy = false;
    TClientSocket Socket;
    // The target of the exchange under way (or the last one).
    QByteArray RequestPath;

    // Not owned; nullptr shows nothing.
    void setReporter(LinkReporter* reporter) { m_reporter = reporter; }

    // One exchange for `target`, its answer capped by what the target may send, within the
    // socket's TimeLimit (a picture or a data file gets more as it arrives).
    void HandleConnection(const QByteArray& target);
    // Sends the request for RequestPath on the connection just made; a login request is
    // wiped from memory once sent.
    void ClientSocketConnect();
    // Forgets the request of the last exchange: after a login it held the password.
    void forgetRequest() { RequestPath.clear(); }

    // Sends one key code. While busy the code is queued ("S", a screen request, is dropped:
    // the running refresh asks for a screen already) and false comes back. Otherwise the
    // queued codes and this one go out in one request, then the instrument is polled every
    // 100 ms until it is no longer busy: true. False when it answers "not logged in" or stays
    // busy for 30 s, the polls' own time included (both reported; the queue is dropped after
    // the second).
    bool SendKey(char code);
    // Sends a value typed into the value box; reports "not logged in". False then.
    bool SendValue(const QByteArray& text);

private:
    // One exchange for `target` that may take `limit` (and a long answer more, by its size).
    void exchangeWithin(const QByteArray& target, std::chrono::milliseconds limit);

    LinkReporter* m_reporter = nullptr;
};
