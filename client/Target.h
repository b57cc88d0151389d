#pragma once

#include <QString>

// The instrument a session talks to and the user it logs in as.
struct Target
{
    QString address; // as given: a host name, a numeric IPv4 or IPv6 address
    quint16 port = 0;
    QString user;

    // "address:port", as messages name the instrument; an IPv6 address in brackets
    // ("[::1]:80"), so the port stands apart.
    QString where() const
    {
        const bool bare6
            = address.contains(QLatin1Char(':')) && !address.startsWith(QLatin1Char('['));
        return (bare6 ? QStringLiteral("[%1]:%2") : QStringLiteral("%1:%2")).arg(address).arg(port);
    }
};
