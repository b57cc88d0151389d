/*
 * Sends no Content-Length, so closing the connection ends the body.
 */
#include "support/HttpAnswers.h"

QByteArray httpOk(const QByteArray& body, const QByteArray& contentType)
{
    return QByteArrayLiteral("HTTP/1.0 200 OK\r\nContent-Type: ") + contentType
        + QByteArrayLiteral("\r\n\r\n") + body;
}
