#include "app/SaveFile.h"

#include "app/Errors.h"

#include <QDir>
#include <QSaveFile>

void saveWholeFile(const QString& path, const QByteArray& bytes, const QString& what)
{
    const auto failure = [&](const QString& reason) {
        return FileError(QStringLiteral("Could not save %1 to \"%2\": %3")
                             .arg(what, QDir::toNativeSeparators(path), reason));
    };
    QSaveFile file(path);
    // Unbuffered: a buffered write that fails only when commit() flushes it is not seen
    // by QSaveFile, which would then replace the old file with a cut-off one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw failure(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw failure(reason);
    }
    if (!file.commit())
        throw failure(file.errorString());
}
