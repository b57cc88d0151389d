#pragma once

#include <QByteArray>
#include <functional>
#include <mutex>

// The request log: one line per request, "TIME PEER TARGET STATUS OUTCOME [fault=F]",
// handed to the sink one at a time from any thread. The target is masked (see
// SimHttp::logTarget), so the password and the control token never reach the sink. Nothing
// is written when the sink is empty.
class SimLog
{
public:
    SimLog(std::function<void(const QByteArray&)> sink, QByteArray password, QByteArray token);

    // status 0 (no HTTP status was sent) shows as "-"; an empty fault is left out.
    void write(const QByteArray& peer, const QByteArray& target, int status,
        const QByteArray& outcome, const QByteArray& fault);

private:
    std::function<void(const QByteArray&)> m_sink;
    QByteArray m_password;
    QByteArray m_token;
    std::mutex m_mutex;
};
