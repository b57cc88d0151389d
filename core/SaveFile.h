#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

// Writes `bytes` unchanged to `path`, replacing any file of that name only once every byte
// is on disk: a failed save leaves the earlier file whole and no partial file behind.
// A symbolic link stays in place and the file it names is replaced. A device, a named pipe
// or a socket is never replaced: the bytes are written into it.
// Throws FileError("Could not save <what> to "<path>": <reason>").
void saveWholeFile(const QString& path, const QByteArray& bytes, const QString& what);

// Writes `bytes` unchanged as a new file in `folder`, under the first of the names
// nameFor(1), nameFor(2), ... that no file holds, and returns its path. It never replaces a
// file, not even one that appears while the bytes are being written: the whole file is
// written under a private name first and then moved to its name only if that name is free,
// in one step of the file system. Throws FileError as saveWholeFile does.
QString saveNewFile(const QString& folder, const std::function<QString(int)>& nameFor,
    const QByteArray& bytes, const QString& what);

// Opens `path` for writing with `flags` (O_WRONLY and O_CLOEXEC are added) without waiting for
// a reader: a named pipe that no program reads is refused at once ("no program is reading the
// pipe."), where a plain open would wait for one, perhaps for ever. The descriptor returned
// blocks as usual, so a slow reader is waited for as a slow disk is. Returns -1 and sets
// `reason` when the open fails.
int openForWriting(const QByteArray& path, int flags, QString& reason);

// Writes every byte to the descriptor, over short writes and interruptions. Returns 0, or
// the errno of the failure (EIO for a write that took nothing).
int writeAll(int fd, QByteArrayView bytes);
