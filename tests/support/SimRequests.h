#pragma once

#include "sim/SimServer.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <mutex>

// The simulator's log lines, one a request, kept for a test: the simulator writes them from its
// own thread while the test reads them from the main one.
class SimRequests
{
public:
    // The simulator made with this configuration logs here.
    void attach(SimServerConfig& config)
    {
        config.log = [this](const QByteArray& line) {
            std::lock_guard lock(m_mutex);
            m_lines << line;
        };
    }

    QList<QByteArray> lines() const
    {
        std::lock_guard lock(m_mutex);
        return m_lines;
    }

    // How many lines hold this text.
    int count(QByteArrayView part) const
    {
        std::lock_guard lock(m_mutex);
        int n = 0;
        for (const QByteArray& line : m_lines)
            n += line.contains(part) ? 1 : 0;
        return n;
    }

private:
    mutable std::mutex m_mutex;
    QList<QByteArray> m_lines;
};
