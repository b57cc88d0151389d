#pragma once

#include <QByteArray>
#include <QSize>
#include <QString>
#include <optional>

// The text forms of a recording that its writer and reader share: the subtitle track's
// events and header, and a JPEG's size read from its frame header without decoding it.

enum class EventKind { Reading, Key };

struct RecordedEvent
{
    EventKind kind = EventKind::Reading;
    qint64 ms = 0; // since the recording's start
    QByteArray text; // a reading as the instrument gave it (Latin-1); a key's name
};

// The subtitle track's header (its styles: readings at the bottom, keys at the top).
QByteArray subtitleHeader();

// One event as the packet of Matroska's ASS track holds it:
// "ReadOrder,Layer,Style,Name,MarginL,MarginR,MarginV,Effect,Text". A line break becomes
// ASS's \N and a backslash or brace is escaped, so the player shows the text as it is and
// parseEvent gives it back (a line break as LF).
QByteArray eventPacket(qint64 readOrder, EventKind kind, const QByteArray& text);
// The event of a packet that eventPacket made; nullopt for anything else.
std::optional<RecordedEvent> parseEvent(const QByteArray& packet, qint64 ms);

// The width and height in a JPEG's frame header (SOFn); nullopt where none is found.
std::optional<QSize> jpegSize(const QByteArray& jpeg);
