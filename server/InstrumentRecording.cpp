/*
 * Writes recordings on a thread of its own, fed by a queue that start(), stop(), push() and
 * failLocked() fill under m_mutex. The callers change m_status at once, while the file work
 * follows later in run(), which takes the events in order. A recording begins with an Open event
 * carrying its Recorder and ends with a Close. The number in m_run ties an event to its recording,
 * so that leftovers of one that failed are not written into the next.
 */
#include "server/InstrumentRecording.h"

#include "record/Recorder.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unistd.h>

namespace {

// A monotonic clock, so that setting the system's time during a recording cannot move its events.
// The value has no meaning alone; push() uses its distance from m_startSteadyMs.
qint64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// One step for the writing thread. Open and Close carry no bytes and so add nothing to
// m_queuedBytes; `ms` counts from the recording's start and is set by push().
struct InstrumentRecording::Event
{
    Kind kind = Kind::Picture;
    quint64 run = 0;
    QByteArray bytes;
    qint64 ms = 0;
    std::unique_ptr<Recorder> recorder; // Open's
};

InstrumentRecording::InstrumentRecording(Settings settings)
    : m_settings(std::move(settings))
{
    m_thread = std::thread([this] { run(); });
}

InstrumentRecording::~InstrumentRecording()
{
    // The order matters: stop() queues the Close while the thread still runs, and run() returns
    // only once m_stopping is set and the queue is empty. The join therefore waits until the last
    // file is finished.
    stop(QStringLiteral("the server, stopping"));
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::optional<QString> InstrumentRecording::whyUnwritable(const QString& dir)
{
    const QFileInfo info(dir);
    if (!info.exists())
        return QStringLiteral("%1 does not exist").arg(dir);
    if (!info.isDir())
        return QStringLiteral("%1 is no folder").arg(dir);
    // Making a file in a folder takes both the right to write to it and the right to search it.
    if (::access(QFile::encodeName(dir).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("%1 cannot be written: %2")
            .arg(dir, QString::fromLocal8Bit(std::strerror(errno)));
    return std::nullopt;
}

void InstrumentRecording::setFailure(const QString& why)
{
    std::lock_guard lock(m_mutex);
    m_status.failure = why;
}

// Reads m_lastFile, so it is called with m_mutex held. With an instrument named "scope", the first
// recording of a second gets "scope-2030-01-02T03-04-05.mkv" and another in that second gets
// "scope-2030-01-02T03-04-05-2.mkv". The stamp is local time.
QString InstrumentRecording::freeName(qint64 wallMs) const
{
    const QString stamp
        = QDateTime::fromMSecsSinceEpoch(wallMs).toString(QStringLiteral("yyyy-MM-ddTHH-mm-ss"));
    const QDir dir(m_settings.dir);
    for (int n = 1;; ++n) {
        const QString name = m_settings.instrument + u'-' + stamp
            + (n == 1 ? QString() : u'-' + QString::number(n)) + QStringLiteral(".mkv");
        // The last one's file may not be made yet: it is made at its first event.
        if (name != m_lastFile && !QFileInfo::exists(dir.filePath(name)))
            return name;
    }
}

std::optional<QString> InstrumentRecording::start(const QString& by, QString* why)
{
    std::unique_lock lock(m_mutex);
    // Starting twice is no error: the second caller gets the running file's name, and `why` is
    // left as it was.
    if (m_status.recording)
        return m_status.file;
    const qint64 wallMs = QDateTime::currentMSecsSinceEpoch();
    const QString name = freeName(wallMs);
    RecordingInfo info;
    info.startWallMs = wallMs;
    info.address = m_settings.address;
    info.program = m_settings.program;
    std::unique_ptr<Recorder> recorder;
    try {
        if (const std::optional<QString> unwritable = whyUnwritable(m_settings.dir))
            throw RecordError(QStringLiteral("Cannot record: %1.").arg(*unwritable));
        // Checks the folder only: the file is made at the first event, on the recording's
        // thread.
        recorder = std::make_unique<Recorder>(QDir(m_settings.dir).filePath(name), info);
    } catch (const RecordError& error) {
        m_status.failure = error.text();
        // Unlocked before the log is called, so that a slow log holds up nobody and one that asks
        // for status() does not deadlock.
        lock.unlock();
        if (why)
            *why = error.text();
        if (m_settings.log)
            m_settings.log(QStringLiteral("recording of %1 not started (asked by %2): %3")
                               .arg(m_settings.instrument, by, error.text()));
        return std::nullopt;
    }
    // From here on, pushed events carry the new number. The previous recording's Close is already
    // in the queue ahead of this Open, so the old file is finished before the new one begins.
    ++m_run;
    m_lastFile = name;
    m_startSteadyMs = steadyMs();
    // Clears the last failure and the picture count, but carries picturesEver over: it is a
    // running total that must not fall when a recording starts.
    m_status = Status { true, name, wallMs, 0, {}, m_status.picturesEver };
    Event open;
    open.kind = Kind::Open;
    open.run = m_run;
    open.recorder = std::move(recorder);
    m_queue.push_back(std::move(open));
    lock.unlock();
    m_changed.notify_all();
    if (m_settings.log)
        m_settings.log(QStringLiteral("recording of %1 started by %2: %3")
                           .arg(m_settings.instrument, by, QDir(m_settings.dir).filePath(name)));
    return name;
}

bool InstrumentRecording::stop(const QString& by)
{
    QString file;
    {
        std::lock_guard lock(m_mutex);
        if (!m_status.recording)
            return false;
        // Events pushed after this are dropped, while those already queued stand before the Close
        // and still reach the file.
        m_status.recording = false;
        file = m_status.file;
        Event close;
        close.kind = Kind::Close;
        close.run = m_run;
        m_queue.push_back(std::move(close));
    }
    m_changed.notify_all();
    if (m_settings.log)
        m_settings.log(QStringLiteral("recording of %1 stopped by %2: %3")
                           .arg(m_settings.instrument, by, file));
    return true;
}

// Gives up the caller's lock before logging, so the caller must not touch guarded state
// afterwards. Called from push(), its Close finishes the file with what was queued; called from
// run(), the recorder is gone already and the Close is skipped.
void InstrumentRecording::failLocked(std::unique_lock<std::mutex>& lock, const QString& why)
{
    m_status.recording = false;
    m_status.failure = why;
    Event close;
    close.kind = Kind::Close;
    close.run = m_run;
    m_queue.push_back(std::move(close));
    lock.unlock();
    m_changed.notify_all();
    if (m_settings.log)
        m_settings.log(
            QStringLiteral("recording of %1 stopped: %2").arg(m_settings.instrument, why));
}

void InstrumentRecording::push(Kind kind, const QByteArray& bytes)
{
    std::unique_lock lock(m_mutex);
    if (!m_status.recording)
        return;
    // The limit is 64 * 1048576 = 67108864 bytes of waiting payload. With 67000000 waiting, a
    // picture of 100000 still fits, while one of 200000 ends the recording.
    if (m_queuedBytes + std::size_t(bytes.size()) > MostQueuedBytes) {
        failLocked(lock,
            QStringLiteral("The disk did not keep up with the recording %1: it ends here.")
                .arg(m_status.file));
        return;
    }
    Event event;
    event.kind = kind;
    event.run = m_run;
    event.bytes = bytes; // shared, not copied
    // Stamped under the lock, so the queue's order is the moments' order.
    event.ms = steadyMs() - m_startSteadyMs;
    // run() takes the same size off again when it removes the event; the two must stay in step, or
    // the limit would drift.
    m_queuedBytes += std::size_t(bytes.size());
    m_queue.push_back(std::move(event));
    lock.unlock();
    m_changed.notify_all();
}

void InstrumentRecording::picture(const QByteArray& jpeg) { push(Kind::Picture, jpeg); }

void InstrumentRecording::reading(const QByteArray& text) { push(Kind::Reading, text); }

// run() turns the bytes back with fromLatin1(), so characters outside Latin-1 do not survive the
// trip.
void InstrumentRecording::key(const QString& text) { push(Kind::Key, text.toLatin1()); }

InstrumentRecording::Status InstrumentRecording::status() const
{
    std::lock_guard lock(m_mutex);
    return m_status;
}

void InstrumentRecording::run()
{
    // Owned by this thread alone, which is why the recorder is used without the mutex.
    std::unique_ptr<Recorder> current;
    quint64 currentRun = 0;
    for (;;) {
        Event event;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            if (m_queue.empty())
                return; // stopping, and everything written
            event = std::move(m_queue.front());
            m_queue.pop_front();
            // Given back on taking the event, before it is written: the limit counts what waits,
            // not the event in hand.
            m_queuedBytes -= std::size_t(event.bytes.size());
        }
        if (event.kind == Kind::Open) {
            current = std::move(event.recorder);
            currentRun = event.run;
            continue;
        }
        if (!current || event.run != currentRun)
            continue; // a recording that failed already
        if (event.kind == Kind::Close) {
            // Moved out so that `current` is empty from here on, until the next Open.
            std::unique_ptr<Recorder> ending = std::move(current);
            QString failure;
            try {
                ending->close();
            } catch (const RecordError& error) {
                failure = error.text();
            }
            if (m_settings.log && failure.isEmpty() && ending->picturesStored() == 0
                && ending->eventsStored() == 0)
                m_settings.log(QStringLiteral("recording of %1 ended before anything came: "
                                              "no file was made for it")
                                   .arg(m_settings.instrument));
            else if (m_settings.log)
                m_settings.log(failure.isEmpty()
                        ? QStringLiteral("recording of %1 written: %2, %3 pictures, %4 events")
                              .arg(m_settings.instrument, ending->path())
                              .arg(ending->picturesStored())
                              .arg(ending->eventsStored())
                        : QStringLiteral("recording of %1 failed: %2")
                              .arg(m_settings.instrument, failure));
            if (!failure.isEmpty()) {
                std::lock_guard lock(m_mutex);
                // A new recording may have started while this file was being closed. Its status
                // must not show the old one's failure, which is in the log anyway.
                if (m_run == event.run)
                    m_status.failure = failure;
            }
            continue;
        }
        try {
            if (event.kind == Kind::Picture) {
                if (current->picture(event.bytes, event.ms)) {
                    std::lock_guard lock(m_mutex);
                    // Counts even after stop(), while the queue is still being written; the
                    // running count below changes only while this same recording is running.
                    ++m_status.picturesEver;
                    if (m_run == event.run && m_status.recording)
                        m_status.pictures = current->picturesStored();
                }
            } else if (event.kind == Kind::Reading) {
                current->reading(event.bytes, event.ms);
            } else {
                current->key(QString::fromLatin1(event.bytes), event.ms);
            }
        } catch (const RecordError& error) {
            // Done before taking the mutex, so that closing the file does not block the threads
            // that push.
            current.reset(); // closes what can be closed, quietly: the failure is reported here
            std::unique_lock lock(m_mutex);
            if (m_run == event.run && m_status.recording)
                failLocked(lock, error.text());
        }
    }
}
