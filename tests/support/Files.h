#pragma once

#include <QByteArray>
#include <QString>

// The whole file, or `whenMissing` when it cannot be opened: by default a text no file of a
// test holds, so a file that is not there never passes for one that is.
QByteArray readFile(const QString& path, const QByteArray& whenMissing = "<missing>");
