#pragma once

#include <QString>

// The instrument a session talks to and the user it logs in as.
struct Target
{
    QString address; // numeric IPv4, as given
    quint16 port = 0;
    QString user;

    // "address:port", as messages name the instrument.
    QString where() const { return QStringLiteral("%1:%2").arg(address).arg(port); }
};
