/*
 * Points the session bus address at a socket path inside a given folder; nothing here creates that
 * socket.
 */
#include "support/NoKeyring.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtGlobal>

QByteArray noBusAddress(const QString& folder)
{
    return "unix:path=" + QFile::encodeName(QDir(folder).filePath(QStringLiteral("no-bus")));
}

void leaveKeyringOut(QProcessEnvironment& environment, const QString& folder)
{
    environment.insert(
        QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLocal8Bit(noBusAddress(folder)));
}

void leaveKeyringOut()
{
    // Static, so the folder outlives this call; children started later inherit the address too.
    static QTemporaryDir folder;
    qputenv("DBUS_SESSION_BUS_ADDRESS", noBusAddress(folder.path()));
}
