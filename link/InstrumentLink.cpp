#include "link/InstrumentLink.h"

#include "core/Clock.h"
#include "link/AnswerCap.h"
#include "link/BusyPolls.h"
#include "link/HttpText.h"
#include "link/LinkFailure.h"
#include "link/PercentEncode.h"
#include "link/Targets.h"

#include <QScopeGuard>

#include <algorithm>

namespace { }

QByteArray InstrumentLink::HandleConnection(QByteArrayView target)
{
    return exchangeWithin(target, m_socket.TimeLimit);
}

QByteArray InstrumentLink::exchangeWithin(QByteArrayView target, std::chrono::milliseconds limit)
{
    // A picture or a data file may be long: the time a slow link (64 KiB/s) needs for what
    // has arrived comes on top, so a real large download is never cut.
    constexpr qint64 slowLinkBytesPerSecond = 64 * 1024;
    const qsizetype cap = AnswerCap::forTarget(target);
    QByteArray request = buildRequest(target);
    // A login request holds the password: overwrite it once sent, whatever happens.
    const auto wipe = qScopeGuard([&request] { wipeBytes(request); });
    QByteArray answer = m_socket.exchange(
        request, cap, { limit, cap > AnswerCap::Page ? slowLinkBytesPerSecond : 0 });
    if (OnAnswer)
        OnAnswer(answer);
    m_lastResponse = std::move(answer);
    return m_lastResponse;
}

bool InstrumentLink::SendKey(char code)
{
    if (m_busy) {
        // A screen request while busy is dropped: the running refresh already asks for one.
        if (code != 'S')
            m_pendingKeys.append(code);
        return false;
    }
    m_busy = true;
    // Cleared on every way out, a link failure in any poll included.
    const auto clearBusy = qScopeGuard([this] { m_busy = false; });

    const QByteArray target = Targets::Remote.toByteArray() + m_pendingKeys + code;
    m_pendingKeys.clear();
    if (HandleConnection(target).contains(Marker::NoAuthentication)) {
        if (m_reporter)
            m_reporter->notLoggedIn();
        return false;
    }
    if (KeyTaken)
        KeyTaken();
    quint32 pollStart = Clock::current().tickCount();
    for (;;) {
        if (!PauseBeforePoll)
            Clock::current().sleep(BusyPolls::PauseMs);
        else if (PauseBeforePoll(std::chrono::milliseconds(BusyPolls::PauseMs)))
            pollStart = Clock::current().tickCount();
        if (BetweenPolls)
            BetweenPolls();
        // The bound counts the polls' own time: a slow answer is cut where the bound ends. A
        // poll that begins as it ends still gets one pause's time for its answer.
        const quint32 left = BusyPolls::timeLeft(pollStart, Clock::current().tickCount());
        const std::chrono::milliseconds limit { std::max(left, BusyPolls::PauseMs) };
        QByteArray answer;
        try {
            answer = exchangeWithin(Targets::Remote, std::min(m_socket.TimeLimit, limit));
        } catch (const LinkFailure& failure) {
            if (failure.kind() != LinkKind::Receive
                || !BusyPolls::limitReached(pollStart, Clock::current().tickCount()))
                throw;
            break; // cut by the bound: still busy as far as anyone knows
        }
        if (!answer.contains(Marker::Busy))
            return true;
        if (BusyPolls::limitReached(pollStart, Clock::current().tickCount()))
            break;
    }
    // The link stays busy while the report is shown, so a tick meanwhile cannot start another
    // wait; whatever was queued meanwhile is dropped with the key.
    if (m_reporter)
        m_reporter->stayedBusy();
    m_pendingKeys.clear();
    return false;
}

bool InstrumentLink::SendValue(const QByteArray& text)
{
    if (!HandleConnection(Targets::Remote.toByteArray() + text).contains(Marker::NoAuthentication))
        return true;
    if (m_reporter)
        m_reporter->notLoggedIn();
    return false;
}
