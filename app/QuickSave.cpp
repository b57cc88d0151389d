/*
 * Makes a time-stamped name and picks a folder for saving a picture without a dialog;
 * quickSavePicture hands the naming to saveNewFile as a callback, which supplies n.
 */
#include "app/QuickSave.h"

#include "core/SaveFile.h"

#include <QDir>
#include <QStandardPaths>

QString quickSaveFileName(const QDateTime& time, int n)
{
    const QString stamp = time.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    return n <= 1 ? QStringLiteral("ostrel-%1.jpg").arg(stamp)
                  : QStringLiteral("ostrel-%1-%2.jpg").arg(stamp).arg(n);
}

QString quickSaveFolder(const QString& lastPictureFolder)
{
    if (!lastPictureFolder.isEmpty())
        return lastPictureFolder;
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // mkpath also succeeds when the folder already exists, so home is used only when no pictures
    // folder is known or it can't be made.
    if (!pictures.isEmpty() && QDir().mkpath(pictures))
        return pictures;
    return QDir::homePath();
}

QString quickSavePicture(const QString& folder, const QDateTime& time, const QByteArray& bytes)
{
    return saveNewFile(
        folder, [&time](int n) { return quickSaveFileName(time, n); }, bytes,
        QStringLiteral("the picture"));
}
