#include "app/ScreenRecording.h"

#include "core/Clock.h"

#include <limits>

#ifndef OSTREL_VERSION
#define OSTREL_VERSION "0"
#endif

namespace {

RecordingInfo windowInfo(const QString& address, std::chrono::milliseconds refreshInterval)
{
    RecordingInfo info;
    info.startWallMs = Clock::current().wallMs();
    info.address = address;
    info.program = QStringLiteral("OstrelRemote " OSTREL_VERSION);
    info.readingShownFor = refreshInterval;
    return info;
}

} // namespace

ScreenRecording::ScreenRecording(
    const QString& path, const QString& address, std::chrono::milliseconds refreshInterval)
    : m_recorder(path, windowInfo(address, refreshInterval), Recorder::Existing::Replace)
    , m_lastTick(Clock::current().tickCount())
{ }

qint64 ScreenRecording::elapsedAt(quint32 tick)
{
    const quint32 step = tick - m_lastTick;
    if (step <= static_cast<quint32>(std::numeric_limits<qint32>::max())) {
        m_elapsedMs += step;
        m_lastTick = tick;
    }
    return m_elapsedMs;
}

void ScreenRecording::picture(const QByteArray& jpeg, quint32 tick)
{
    m_recorder.picture(jpeg, elapsedAt(tick));
}

QByteArray ScreenRecording::readingText(const std::array<QByteArray, 4>& labels)
{
    QByteArray text;
    for (const QByteArray& label : labels)
        text += label + "\t\n";
    return text;
}

void ScreenRecording::channels(const std::array<QByteArray, 4>& labels, quint32 tick)
{
    m_recorder.reading(readingText(labels), elapsedAt(tick));
    ++m_readings;
}

void ScreenRecording::key(const QString& text, quint32 tick)
{
    m_recorder.key(text, elapsedAt(tick));
}

void ScreenRecording::close() { m_recorder.close(); }
