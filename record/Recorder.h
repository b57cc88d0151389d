#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <memory>

#include "core/Errors.h"

// A recording of what the instrument showed: its pictures, readings and key presses in one
// Matroska file that plays as a video, written as they come.
//
// - The video track holds each JPEG picture exactly as it came (MJPEG, never decoded or
//   encoded again), stamped with its moment; a picture whose bytes equal the last one stored
//   is not stored again, so a still display costs nothing.
// - The subtitle track (ASS) holds the readings (at the bottom) and the key presses (at the
//   top), each shown from its moment for a while (see RecordingInfo).
// - The tags give the start (ISO 8601 with its offset), the instrument's address and the
//   program that recorded.
// - Every event ends its own cluster, which goes to the file before the call returns: a file
//   cut anywhere (a kill, a power cut) plays up to the last event written before the cut.
//
// The recorder gets bytes only, never a URL: libav's own log and protocols never see an
// address with credentials, and a file name is never taken for one.
//
// Who calls it: one thread at a time, the one that owns it. A call writes one event into
// the kernel's page cache (no fsync) and returns; only close() waits for the disk (fsync).
// - The window calls picture(), reading() and key() from its own handlers as the events
//   come, and close() when the user ends the recording or the window closes (under the wait
//   cursor: the fsync may take a moment).
// - The server's owner thread of an instrument owns that instrument's recorder and makes
//   every call on it.
// A failure (disk full, file gone unwritable) throws RecordError; after one, every later call
// throws again and close() reports it, so a recording that lost events is never taken for
// a whole one.

class RecordError : public AppError
{
public:
    using AppError::AppError;
};

// The file to record into exists already, and was not to be replaced.
class RecordExistsError : public RecordError
{
public:
    using RecordError::RecordError;
};

struct RecordingInfo
{
    qint64 startWallMs = 0; // the moment an event's elapsedMs 0 stands for (ms since 1970 UTC)
    QString address; // the instrument's address as the user gave it (no user, no password)
    QString program; // the program and its version, "ostrel 1.0"
    // How long a reading is shown: until the next one is due (a run's interval); at most
    // MostShownFor, at least MinShownFor.
    std::chrono::milliseconds readingShownFor = std::chrono::seconds(1);
};

class Recorder
{
public:
    static constexpr std::chrono::milliseconds MinShownFor { 100 };
    static constexpr std::chrono::milliseconds MostShownFor { 10000 };
    static constexpr std::chrono::milliseconds KeyShownFor { 2000 };

    enum class Existing { Refuse, Replace };

    // Checks at once that the recording can be made at `path` (its folder exists and may be
    // written; an existing file is refused unless `existing` is Replace); throws RecordError.
    // The file is made at the first event, so a run that fails before any leaves an earlier
    // file as it was. A FIFO or device is written into, never replaced.
    Recorder(QString path, RecordingInfo info, Existing existing = Existing::Refuse);
    // Closes the file if close() was not called (without reporting: call close()).
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // A picture as it came, at `elapsedMs` since the start. Returns false when it equals the
    // last one stored, which is then not stored again.
    bool picture(const QByteArray& jpeg, qint64 elapsedMs);
    // A reading as the instrument gave it (Latin-1, lines folded or not).
    void reading(const QByteArray& text, qint64 elapsedMs);
    // A key pressed, by its name ("ENTER").
    void key(const QString& name, qint64 elapsedMs);
    // Writes the file's index and sizes, flushes it to the disk and closes it. Throws
    // RecordError on any failure (now or earlier); a second call does nothing.
    void close();

    qint64 picturesStored() const { return m_pictures; }
    qint64 pictureBytesStored() const { return m_pictureBytes; }
    qint64 eventsStored() const { return m_events; }
    const QString& path() const { return m_path; }

private:
    struct Muxer;
    void start(const QByteArray* firstPicture);
    void write(int stream, const QByteArray& data, qint64 ms, qint64 durationMs, bool key);
    qint64 monotonic(qint64 ms);
    [[noreturn]] void fail(const QString& why);
    void checkUsable() const;

    QString m_path;
    RecordingInfo m_info;
    Existing m_existing;
    std::unique_ptr<Muxer> m_muxer;
    QByteArray m_last;
    qint64 m_lastMs = 0;
    qint64 m_pictures = 0;
    qint64 m_pictureBytes = 0;
    qint64 m_events = 0;
    qint64 m_readOrder = 0;
    QString m_failure;
    bool m_closed = false;
};
