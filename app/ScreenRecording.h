#pragma once

#include "record/Recorder.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <chrono>

// File > Record Screen...: what the main window gets from the instrument, into one
// recording on the shared Recorder. Each picture the screen area shows, as its bytes came;
// each channel readout, its four lines as one reading; each key and value the window sends.
// Times are the window's tick counts, so a recording follows the clock the link uses.
//
// The window's one thread makes every call. A call writes one event and returns without
// waiting for the disk; only close() does (fsync): call it under the wait cursor. A failure
// throws RecordError; after one, the recording takes nothing more and close() reports it.
class ScreenRecording
{
public:
    // Starts a recording into `path`, made at its first event. A file there is replaced (the
    // save dialog asked first); a FIFO or device is written into. `address` is the
    // instrument's, without user or password; `refreshInterval` how long a reading is shown.
    // Throws RecordError.
    ScreenRecording(
        const QString& path, const QString& address, std::chrono::milliseconds refreshInterval);

    // A picture the screen area drew, its bytes as they came, arrived at `tick`.
    void picture(const QByteArray& jpeg, quint32 tick);
    // A channel readout: the four label texts as the window shows them.
    void channels(const std::array<QByteArray, 4>& labels, quint32 tick);
    // A key or value the window sends, in the words a user reads ("Up (B)").
    void key(const QString& text, quint32 tick);
    // Writes the index and waits for the disk; throws RecordError for any failure, now or
    // earlier. A second call does nothing.
    void close();

    const QString& path() const { return m_recorder.path(); }
    // The pictures in the file (one that equals the last is not stored again).
    qint64 pictures() const { return m_recorder.picturesStored(); }
    qint64 readings() const { return m_readings; }
    // Pictures, readings and keys in the file: none, and there is no file.
    qint64 events() const { return m_recorder.picturesStored() + m_recorder.eventsStored(); }

    // The reading a channel readout goes in as: the label texts, one line each. Each line
    // ends in a TAB, as the log's folded reading separates its fields, so the recording's
    // CSV export gives each channel a column of its own.
    static QByteArray readingText(const std::array<QByteArray, 4>& labels);

private:
    // Milliseconds since the start at `tick`: the unsigned difference, right across the
    // tick count's wrap; a tick from before the last one counts as that one.
    qint64 elapsedAt(quint32 tick);

    Recorder m_recorder;
    quint32 m_lastTick;
    qint64 m_elapsedMs = 0;
    qint64 m_readings = 0;
};
