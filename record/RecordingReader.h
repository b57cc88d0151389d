#pragma once

#include "record/EventText.h"
#include "record/Recorder.h"

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <variant>

// A recording read back through libavformat's Matroska demuxer, packet by packet in the
// file's order, from bytes only (a descriptor or memory, never a URL). Bounded against a
// cut, corrupt or hostile file: a picture is at most MostPictureBytes, an event's text at
// most MostEventBytes, and a file cut anywhere gives what it holds up to the cut. A file
// that is no recording throws RecordError.

struct RecordedPicture
{
    qint64 ms = 0; // since the recording's start
    QByteArray jpeg;
};

using RecordedItem = std::variant<RecordedPicture, RecordedEvent>;

class RecordingReader
{
public:
    static constexpr qsizetype MostPictureBytes = 64 * 1024 * 1024;
    static constexpr qsizetype MostEventBytes = 1024 * 1024;

    // Opens the recording at `path`; throws RecordError.
    explicit RecordingReader(const QString& path);
    // Reads a recording held in memory (the fuzz target's).
    explicit RecordingReader(QByteArray bytes);
    ~RecordingReader();
    RecordingReader(const RecordingReader&) = delete;
    RecordingReader& operator=(const RecordingReader&) = delete;

    // The start as its tag gives it (ms since 1970 UTC); nullopt where it reads as none.
    std::optional<qint64> startWallMs() const { return m_startWallMs; }
    // The tags as recorded.
    const QString& startText() const { return m_startText; }
    const QString& address() const { return m_address; }
    const QString& program() const { return m_program; }

    // The next picture or event in the file; nullopt at its end (or where a cut or a broken
    // part ends it). Packets of other tracks and events it cannot read are passed over.
    std::optional<RecordedItem> next();

private:
    struct Demuxer;
    void open();

    std::unique_ptr<Demuxer> m_demuxer;
    std::optional<qint64> m_startWallMs;
    QString m_startText, m_address, m_program;
};
