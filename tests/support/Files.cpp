/*
 * Reads and writes whole files for tests.
 */
#include "support/Files.h"

#include <QFile>

#include <gtest/gtest.h>

QByteArray readFile(const QString& path, const QByteArray& whenMissing)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : whenMissing;
}

void writePrivateFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    // Narrowed while the file is still empty, before its content goes in; a failed ASSERT returns
    // at once, leaving nothing written.
    ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    ASSERT_EQ(file.write(bytes), bytes.size()) << path.toStdString();
}
