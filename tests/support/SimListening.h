#pragma once

#include <QByteArray>
#include <QProcess>
#include <QtGlobal>

// The port ostrel-sim announces on its first line, "listening on 127.0.0.1:PORT", or 0 when
// `said` holds no such line yet.
quint16 listeningPort(const QByteArray& said);

// Reads the simulator's standard output into `said` until it announces its port, for up to
// `guardMs` a read; returns the port, or 0 when it ends or falls silent first.
quint16 waitForListening(QProcess& sim, QByteArray& said, int guardMs = 10000);
