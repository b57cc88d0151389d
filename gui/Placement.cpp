/*
 * Carries a window's position from one run to the next through the settings. Restoring reads top
 * and left, pulls back a value that lies beyond the desktop and moves the window; storing writes
 * the current values under the same keys. The StoredPlace overloads only unpack the names.
 */
#include "gui/Placement.h"

#include "core/IniFile.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <limits>

QPoint placedPosition(qint32 storedTop, qint32 storedLeft, QSize virtualDesktop)
{
    // On a desktop 1080 high, a stored 1500 becomes 1060, while 1080 and -50 stay as they are.
    const qint32 top
        = storedTop > virtualDesktop.height() ? virtualDesktop.height() - 20 : storedTop;
    const qint32 left
        = storedLeft > virtualDesktop.width() ? virtualDesktop.width() - 20 : storedLeft;
    return QPoint(left, top);
}

QSize virtualDesktopSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        // No screen to keep the window on: leave every stored position as it is.
        constexpr int unbounded = std::numeric_limits<int>::max();
        // No qint32 is greater than this, so neither comparison in placedPosition can hold.
        return QSize(unbounded, unbounded);
    }
    return screen->virtualSize();
}

void restorePlacement(QWidget& window, const TIniFile& ini, const QString& section,
    const QString& topKey, const QString& leftKey)
{
    const qint32 top = ini.ReadInteger(section, topKey, 20);
    const qint32 left = ini.ReadInteger(section, leftKey, 20);
    const QPoint position = placedPosition(top, left, virtualDesktopSize());
    // move() places the outer frame of a top-level window.
    window.move(position.x(), position.y());
}

void storePlacement(const QWidget& window, TIniFile& ini, const QString& section,
    const QString& topKey, const QString& leftKey)
{
    // For a window, y() and x() include the frame, as move() expects, so repeated storing and
    // restoring does not shift it.
    ini.WriteInteger(section, topKey, window.y());
    ini.WriteInteger(section, leftKey, window.x());
}

void restorePlacement(QWidget& window, const TIniFile& ini, const StoredPlace& place)
{
    restorePlacement(window, ini, place.section, place.topKey, place.leftKey);
}

void storePlacement(const QWidget& window, TIniFile& ini, const StoredPlace& place)
{
    storePlacement(window, ini, place.section, place.topKey, place.leftKey);
}
