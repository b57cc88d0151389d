#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

// File name of the n-th quick save of a picture within the second `time` (n from 1):
// "ostrel-YYYYMMDD-HHMMSS.jpg", then "ostrel-YYYYMMDD-HHMMSS-2.jpg" and so on.
QString quickSaveFileName(const QDateTime& time, int n);

// Where a quick save goes: the folder of the last picture saved through the dialog when
// there was one, else the user's pictures folder (made if missing), else the home folder.
QString quickSaveFolder(const QString& lastPictureFolder);

// Saves `bytes` unchanged as a new file in `folder`, named for `time` by quickSaveFileName:
// the first of those names that no file holds. Never replaces a file. Returns the path.
// Throws FileError.
QString quickSavePicture(const QString& folder, const QDateTime& time, const QByteArray& bytes);
