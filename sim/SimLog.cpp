/*
 * Builds one line per request with its secrets masked by SimHttp::logTarget and passes it to the
 * sink, or does nothing without one.
 */
#include "sim/SimLog.h"

#include "sim/SimHttp.h"

#include <QDateTime>
#include <utility>

SimLog::SimLog(std::function<void(const QByteArray&)> sink, QByteArray password, QByteArray token)
    : m_sink(std::move(sink))
    , m_password(std::move(password))
    , m_token(std::move(token))
{ }

void SimLog::write(const QByteArray& peer, const QByteArray& target, int status,
    const QByteArray& outcome, const QByteArray& fault)
{
    if (!m_sink)
        return;
    const QByteArray time = QDateTime::currentDateTime().toString(Qt::ISODateWithMs).toLatin1();
    QByteArray line = time + ' ' + peer + ' ' + SimHttp::logTarget(target, m_password, m_token)
        + ' ' + (status > 0 ? QByteArray::number(status) : QByteArray("-")) + ' ' + outcome;
    if (!fault.isEmpty())
        line += " fault=" + fault;
    // Held only for the sink, so calls to it never overlap, though lines may arrive slightly out
    // of time order.
    std::lock_guard lock(m_mutex);
    m_sink(line);
}
