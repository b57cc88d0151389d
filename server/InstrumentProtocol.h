#pragma once

#include "server/InstrumentAnswers.h"
#include "server/InstrumentOwner.h"
#include "server/Role.h"

#include <QByteArrayView>
#include <functional>
#include <memory>
#include <string>

// Answers the instrument's own targets from a logged-in client through the instrument's
// owner, in the instrument's answer forms, so that every client written for the instrument
// works through the server unchanged.
//
// The screen cycle is shared: the "S" of a key query joins the owner's picture cycle, which
// many clients share, and is answered at once while the instrument is up, as the instrument
// takes a key at once and is busy meanwhile; the busy polls are answered "ready" at once; and
// "/screen.jpg" from that address waits for that cycle's picture when it is not in yet, else
// gets the picture of the latest cycle, one answer for all. So a client's own pause before
// its poll runs while the cycle does, and a window refreshing back to back gets a picture a
// cycle. Other keys go to the owner one code after another, answered once all are done.
//
// Used from the clients' thread (the one the owner posts to); answers may come later, on it.
// Answers that are still on their way when the protocol goes are still given.
class InstrumentProtocol
{
public:
    using Respond = std::function<void(SharedBytes whole)>;

    // The owner outlives the protocol and every answer still on its way.
    explicit InstrumentProtocol(InstrumentOwner& owner);

    // Whether a target is one of the instrument's that the protocol answers (the login is
    // the front's, and unknown targets are answered there without touching the instrument).
    static bool serves(QByteArrayView target);

    // Answers one request from a client's address: the whole HTTP/1.0 answer goes to
    // `respond` exactly once.
    void handle(QByteArrayView target, Role role, Respond respond, const std::string& address = {});

private:
    struct Shared;
    void keys(QByteArrayView codes, Role role, Respond respond, const std::string& address);
    void screen(Respond respond, const std::string& address);

    InstrumentOwner& m_owner;
    std::shared_ptr<Shared> m_shared;
};
