#include "link/InstrumentLink.h"

#include "core/Clock.h"
#include "core/GlobalVar.h"
#include "link/AnswerCap.h"
#include "link/BusyPolls.h"
#include "link/HttpText.h"
#include "link/PercentEncode.h"

#include <QScopeGuard>

namespace {
const QByteArray RemoteTarget = QByteArrayLiteral("/cgi-bin/remote.cgi?");
}

InstrumentLink::InstrumentLink()
{
    Socket.OnConnect = [this] { ClientSocketConnect(); };
}

void InstrumentLink::HandleConnection(const QByteArray& target)
{
    RequestPath = target;
    QByteArray response = Socket.exchange(AnswerCap::forTarget(target));
    TGlobalVar::Response = std::move(response);
}

void InstrumentLink::ClientSocketConnect()
{
    QByteArray request = buildRequest(RequestPath);
    // A login request holds the password: overwrite it once sent, whatever happens.
    const auto wipe = qScopeGuard([&request] { wipeBytes(request); });
    Socket.SendBuf(request);
}

bool InstrumentLink::SendKey(char code)
{
    if (Busy) {
        // A screen request while busy is dropped: the running refresh already asks for one.
        if (code != 'S')
            TGlobalVar::PendingKeys.append(code);
        return false;
    }
    Busy = true;
    // Busy is cleared on every way out, a link failure in any poll included.
    const auto clearBusy = qScopeGuard([this] { Busy = false; });

    const QByteArray target = RemoteTarget + TGlobalVar::PendingKeys + code;
    TGlobalVar::PendingKeys.clear();
    HandleConnection(target);
    if (TGlobalVar::Response.contains(Marker::NoAuthentication)) {
        if (m_reporter)
            m_reporter->notLoggedIn();
        return false;
    }
    const quint32 pollStart = Clock::current().tickCount();
    for (;;) {
        Clock::current().sleep(BusyPolls::PauseMs);
        HandleConnection(RemoteTarget);
        if (!TGlobalVar::Response.contains(Marker::Busy))
            return true;
        if (BusyPolls::limitReached(pollStart, Clock::current().tickCount()))
            break;
    }
    // Busy stays set while the report is shown, so a tick meanwhile cannot start another
    // wait; whatever was queued meanwhile is dropped with the key.
    if (m_reporter)
        m_reporter->stayedBusy();
    TGlobalVar::PendingKeys.clear();
    return false;
}

bool InstrumentLink::SendValue(const QByteArray& text)
{
    HandleConnection(RemoteTarget + text);
    if (!TGlobalVar::Response.contains(Marker::NoAuthentication))
        return true;
    if (m_reporter)
        m_reporter->notLoggedIn();
    return false;
}
