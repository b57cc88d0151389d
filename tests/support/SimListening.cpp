/*
 * Finds the simulator's port in its growing standard output.
 */
#include "support/SimListening.h"

#include <QRegularExpression>
#include <QString>

quint16 listeningPort(const QByteArray& said)
{
    // The newline is required so that a port cut off mid-number, say 41 of 41873, does not match.
    static const QRegularExpression listening(
        QStringLiteral("^listening on 127\\.0\\.0\\.1:(\\d+)\n"));
    const QRegularExpressionMatch match = listening.match(QString::fromLatin1(said));
    return match.hasMatch() ? static_cast<quint16>(match.captured(1).toUInt()) : 0;
}

quint16 waitForListening(QProcess& sim, QByteArray& said, int guardMs)
{
    quint16 port = 0;
    // Text already in `said` is checked first, so no wait happens if the line is there.
    while ((port = listeningPort(said)) == 0 && sim.waitForReadyRead(guardMs))
        said += sim.readAllStandardOutput();
    return port;
}
