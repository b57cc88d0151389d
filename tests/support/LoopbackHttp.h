#pragma once

#include <QByteArray>
#include <QtGlobal>

// One HTTP/1.0 exchange with a port on 127.0.0.1, as a client of the real programs makes it:
// the request "GET <target> HTTP/1.0" with a Host header and `headers` (each ending in CRLF),
// then everything that comes until the peer closes; empty when nothing came within 5 s.
QByteArray httpGet(quint16 port, const QByteArray& target, const QByteArray& headers = {});
// As httpGet, with another method and a body (its Content-Length given), as a browser's form
// or script sends it.
QByteArray httpRequest(quint16 port, const QByteArray& method, const QByteArray& target,
    const QByteArray& headers = {}, const QByteArray& body = {});
// For an answer that streams: "GET <target>", then what comes until it holds `until` or
// `forMs` have passed; then the connection is closed.
QByteArray httpReadUntil(quint16 port, const QByteArray& target, const QByteArray& headers,
    const QByteArray& until, int forMs);
