#include "link/InstrumentLink.h"

#include "core/Clock.h"
#include "link/AnswerCap.h"
#include "link/BusyPolls.h"
#include "link/HttpText.h"
#include "link/PercentEncode.h"

#include <QScopeGuard>

namespace {
const QByteArray RemoteTarget = QByteArrayLiteral("/cgi-bin/remote.cgi?");
}

QByteArray InstrumentLink::HandleConnection(QByteArrayView target)
{
    QByteArray request = buildRequest(target);
    // A login request holds the password: overwrite it once sent, whatever happens.
    const auto wipe = qScopeGuard([&request] { wipeBytes(request); });
    m_lastResponse = Socket.exchange(request, AnswerCap::forTarget(target));
    return m_lastResponse;
}

bool InstrumentLink::SendKey(char code)
{
    if (Busy) {
        // A screen request while busy is dropped: the running refresh already asks for one.
        if (code != 'S')
            m_pendingKeys.append(code);
        return false;
    }
    Busy = true;
    // Busy is cleared on every way out, a link failure in any poll included.
    const auto clearBusy = qScopeGuard([this] { Busy = false; });

    const QByteArray target = RemoteTarget + m_pendingKeys + code;
    m_pendingKeys.clear();
    if (HandleConnection(target).contains(Marker::NoAuthentication)) {
        if (m_reporter)
            m_reporter->notLoggedIn();
        return false;
    }
    const quint32 pollStart = Clock::current().tickCount();
    for (;;) {
        Clock::current().sleep(BusyPolls::PauseMs);
        if (!HandleConnection(RemoteTarget).contains(Marker::Busy))
            return true;
        if (BusyPolls::limitReached(pollStart, Clock::current().tickCount()))
            break;
    }
    // Busy stays set while the report is shown, so a tick meanwhile cannot start another
    // wait; whatever was queued meanwhile is dropped with the key.
    if (m_reporter)
        m_reporter->stayedBusy();
    m_pendingKeys.clear();
    return false;
}

bool InstrumentLink::SendValue(const QByteArray& text)
{
    if (!HandleConnection(RemoteTarget + text).contains(Marker::NoAuthentication))
        return true;
    if (m_reporter)
        m_reporter->notLoggedIn();
    return false;
}
