#pragma once

#include "server/ExclusiveControl.h"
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
// takes a key at once and is busy meanwhile; and "/screen.jpg" from that address waits for
// that cycle's picture when it is not in yet, else gets the picture of the latest cycle, one
// answer for all. So a client's own pause before its poll runs while the cycle does, and a
// window refreshing back to back gets a picture a cycle. Other keys go to the owner one code
// after another, answered once the instrument took the last; the busy polls after them wait
// for the owner's word on the instrument's busy state.
//
// With exclusive control, one control user holds the panel (ExclusiveControl): another's
// keys and values are refused with the held answer and send nothing, and "/ostreld/release"
// lets the holder give it up.
//
// Used from the clients' thread (the one the owner posts to); answers may come later, on it.
// Answers that are still on their way when the protocol goes are still given.
class InstrumentProtocol
{
public:
    using Respond = std::function<void(SharedBytes whole)>;

    // One line of the server's log.
    using Log = std::function<void(const QString& line)>;
    // Who asks, for exclusive control and its log.
    struct Client
    {
        std::string user;
        std::string address;
    };

    // The owner outlives the protocol and every answer still on its way; so does `exclusive`
    // when given (none: every control user's keys go).
    explicit InstrumentProtocol(
        InstrumentOwner& owner, ExclusiveControl* exclusive = nullptr, Log log = {});

    // Whether a target is one of the instrument's that the protocol answers (the login is
    // the front's, and unknown targets are answered there without touching the instrument).
    static bool serves(QByteArrayView target);

    // Answers one request: the whole HTTP/1.0 answer goes to `respond` exactly once.
    void handle(QByteArrayView target, Role role, Respond respond, const Client& who = {});

    // Keys and values refused because another user held the panel, for the metrics. On the
    // thread that calls handle() only.
    quint64 heldRefusals() const { return m_heldRefusals; }

private:
    struct Shared;
    void keys(QByteArrayView codes, Role role, Respond respond, const Client& who);
    // Whether `who` may send a key or value now; answers the refusal itself when not.
    bool mayControl(const Client& who, Respond& respond);
    void release(const Client& who, Respond respond);
    void screen(Respond respond, const std::string& address);

    InstrumentOwner& m_owner;
    ExclusiveControl* m_exclusive;
    Log m_log;
    quint64 m_heldRefusals = 0;
    std::shared_ptr<Shared> m_shared;
};
