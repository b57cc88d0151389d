#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>

// A session bus that leads nowhere: a program given it finds no keyring, so nothing of the
// user's is read or written, no password stored by another test slips in, and a password it
// is given stays in its memory.

// The address of a bus that is not there, a socket in `folder` that nobody made.
QByteArray noBusAddress(const QString& folder);

// For a child process.
void leaveKeyringOut(QProcessEnvironment& environment, const QString& folder);

// For this process from here on, with a folder that lasts as long as it.
void leaveKeyringOut();
