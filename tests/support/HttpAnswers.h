#pragma once

#include <QByteArray>

// A whole HTTP/1.0 response with this body.
QByteArray httpOk(const QByteArray& body, const QByteArray& contentType = "text/html");
