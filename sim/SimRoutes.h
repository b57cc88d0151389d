#pragma once

#include "sim/SimFault.h"
#include "sim/SimInstrument.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstdint>
#include <mutex>
#include <optional>

// One answer, ready to send, and how the connection is to deliver it.
struct SimAnswer
{
    enum class Delivery {
        Normal, // every byte, then the close
        ResetMidBody, // the headers and half the body, then a reset
        CloseUnanswered, // nothing; the connection is closed
        StayOpen, // every byte, then silence for `seconds` while the connection stays open
        Slow, // one byte at a time for `seconds`, then the rest
    };

    QByteArray bytes; // the whole response, status line to body
    int code = 0; // the HTTP status, 0 when the bytes are no HTTP
    Delivery delivery = Delivery::Normal;
    int seconds = 0;
    QByteArray fault; // the fault that shaped this answer, for the log; empty when none did
    bool reading = false; // the bytes hold a lock-in reading, untouched by a fault
};

// What the instrument answers to a request head, without any socket: the targets, the
// login, the control target with its token check (loopback peers only), and the fault of the
// moment, which may change the answer's bytes or how it is to be delivered. Holds the
// instrument's state behind one lock, so answers happen one at a time. Thread-safe.
class SimRoutes
{
public:
    // The control target is refused while controlToken is empty. The "drop" fault draws its
    // choices from dropSeed (or the seed the control target gives), afresh each time it is
    // chosen, so a run can be repeated.
    SimRoutes(SimInstrument::Config instrument, SimFault fault, QByteArray controlToken,
        std::uint64_t dropSeed = 1);

    // The answer to one complete request head.
    SimAnswer answer(QByteArrayView head, bool peerIsLoopback);
    // The answer to a head that grew past the size limit before it ended.
    static SimAnswer headTooLong();

    void setFault(SimFault fault);
    SimFault fault();
    // The milliseconds of a restart that choosing the "restart" fault asked for, once; the
    // server closes its listener for that long.
    std::optional<int> takeRestart();

    // Runs f(SimInstrument&) under the state lock.
    template <class F> auto withInstrument(F&& f)
    {
        std::lock_guard lock(m_mutex);
        return f(m_instrument);
    }

private:
    // What a target answers, before the faults and the framing.
    struct Reply
    {
        int code = 200;
        QByteArray type;
        QByteArray body;
    };

    // The rest run with the lock held.
    void applyFault(SimFault fault);
    Reply control(const QByteArray& query, bool loopback);
    Reply route(const QByteArray& path, const QByteArray& query, bool hasQuery);
    Reply login(const QByteArray& query);

    const QByteArray m_controlToken;
    std::mutex m_mutex;
    SimInstrument m_instrument;
    SimFault m_fault;
    std::uint64_t m_garbageSeed = 1;
    std::uint64_t m_dropSeed;
    std::uint64_t m_dropState = 0;
    std::optional<int> m_restartMs;
};
