#pragma once

// The simulated instrument as a child process for the benchmarks: ostrel-sim on 127.0.0.1
// at a free port, with a busy time of 0 and a password file.

#include "support/SimListening.h"

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QString>

#include <csignal>
#include <sys/prctl.h>

// Starts the simulator with the given password file; returns its port, or 0.
inline quint16 startSimulator(QProcess& sim, const QString& passwordFile)
{
    sim.setProgram(QStringLiteral(OSTREL_SIM_PATH));
    sim.setArguments({ QStringLiteral("--address"), QStringLiteral("127.0.0.1"),
        QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--busy-ms"),
        QStringLiteral("0"), QStringLiteral("--user"), QStringLiteral("User"),
        QStringLiteral("--password-file"), passwordFile, QStringLiteral("--quiet") });
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // However this program ends, the simulator ends with it.
    sim.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    sim.start();
    QByteArray said;
    return waitForListening(sim, said);
}

// Writes a new random password as the first line of a file in `folder` that only its owner
// can read; returns the file's path and the password, or an empty path when it cannot.
inline QString writeSimPassword(const QString& folder, QByteArray* password)
{
    *password = QByteArray::number(QRandomGenerator::system()->generate64(), 16);
    const QString path = folder + QStringLiteral("/sim-password");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner)
        || file.write(*password + '\n') != password->size() + 1)
        return QString();
    return path;
}
