#include "app/Pictures.h"

#include <QGuiApplication>
#include <QString>

QPixmap sharpPicture(const char* name)
{
    if (qApp->devicePixelRatio() > 1.0) {
        QPixmap sharp(QStringLiteral(":/resources/pictures/%1@2x.png").arg(QLatin1String(name)));
        if (!sharp.isNull()) {
            sharp.setDevicePixelRatio(2.0);
            return sharp;
        }
    }
    return QPixmap(QStringLiteral(":/resources/pictures/%1.png").arg(QLatin1String(name)));
}
