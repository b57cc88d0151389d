#pragma once

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class Recorder;

// The server's recordings of one instrument, one at a time, each a new file in the
// instrument's record-dir named by the instrument and its start time. What goes in: the
// pictures and readings its owner fetched and the keys and values sent, with who sent them.
//
// The recorder runs on a thread of its own, fed by a bounded queue: the owner's thread (the
// pictures, readings and channel pages) and the clients' loop (the keys, as the audit hears
// them) only put an event in and go on, so neither ever waits for the disk, not even for the
// fsync that ends a recording. A picture is shared into the queue, never copied. Should the
// disk fall so far behind that the queue holds MostQueuedBytes, the recording stops there
// (its file stays whole up to what was written), as it does on a failed write: both are
// logged and shown in status() until the next recording starts.
//
// Every call may come from any thread.
class InstrumentRecording
{
public:
    static constexpr std::size_t MostQueuedBytes = 64u << 20;

    struct Settings
    {
        QString dir; // where the recordings go
        QString instrument; // its name, the files' first word
        QString address; // the instrument's address, for the file's tags
        QString program; // "ostreld 1.0"
        std::function<void(const QString& line)> log;
    };

    struct Status
    {
        bool recording = false;
        QString file; // the running recording's name in dir
        qint64 sinceWallMs = 0;
        qint64 pictures = 0; // stored so far
        QString failure; // why the last recording stopped by itself, or why none can start
        quint64 picturesEver = 0; // stored by every recording since the server started
    };

    explicit InstrumentRecording(Settings settings);
    // Ends a running recording and waits for its file to be on the disk.
    ~InstrumentRecording();
    InstrumentRecording(const InstrumentRecording&) = delete;
    InstrumentRecording& operator=(const InstrumentRecording&) = delete;

    // Starts a new recording; `by` says who for the log. Returns the new file's name, or why
    // none could start (also logged and kept in the status). A running one is kept: its name.
    std::optional<QString> start(const QString& by, QString* why);
    // Ends the running recording, if any, at once; its file is finished on the recording's
    // thread. False when none ran.
    bool stop(const QString& by);

    void picture(const QByteArray& jpeg);
    void reading(const QByteArray& text);
    // A key or value sent, in the audit's words ("user alice from 127.0.0.1 sent ...").
    void key(const QString& text);

    Status status() const;
    const QString& dir() const { return m_settings.dir; }

    // Why recordings cannot be made in `dir` (it is missing, no folder, or not writable by
    // this process); nullopt when they can.
    static std::optional<QString> whyUnwritable(const QString& dir);
    // The failure status() shows until a recording starts (the record-dir's, found at start).
    void setFailure(const QString& why);

private:
    enum class Kind { Open, Picture, Reading, Key, Close };
    struct Event;

    void push(Kind kind, const QByteArray& bytes);
    void run();
    // Under the lock: the running recording stops by itself, for `why`.
    void failLocked(std::unique_lock<std::mutex>& lock, const QString& why);
    QString freeName(qint64 wallMs) const;

    Settings m_settings;
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Event> m_queue;
    std::size_t m_queuedBytes = 0;
    Status m_status;
    qint64 m_startSteadyMs = 0;
    quint64 m_run = 0; // the running recording's number; events carry it
    QString m_lastFile;
    bool m_stopping = false;
    std::thread m_thread; // last: starts once everything above is there
};
