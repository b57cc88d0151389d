#pragma once

#include <QByteArray>
#include <QString>

// Writes `bytes` unchanged to `path`, replacing any file of that name only once every byte
// is on disk: a failed save leaves the earlier file whole and no partial file behind.
// Throws FileError("Could not save <what> to "<path>": <reason>").
void saveWholeFile(const QString& path, const QByteArray& bytes, const QString& what);
