#include "link/PercentEncode.h"

#include <QUrl>

QByteArray percentEncode(const QString& text)
{
    return QUrl::toPercentEncoding(text);
}
