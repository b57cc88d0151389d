#include "support/Files.h"

#include <QFile>

QByteArray readFile(const QString& path, const QByteArray& whenMissing)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : whenMissing;
}
