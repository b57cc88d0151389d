#pragma once

#include <QByteArray>
#include <QString>

// The whole file, or `whenMissing` when it cannot be opened: by default a text no file of a
// test holds, so a file that is not there never passes for one that is.
QByteArray readFile(const QString& path, const QByteArray& whenMissing = "<missing>");

// Writes the file whole, readable by its owner only, as ostreld wants its configuration and
// secrets; fails the test when it cannot.
void writePrivateFile(const QString& path, const QByteArray& bytes);
