#pragma once

#include <QPoint>
#include <QSize>
#include <QString>

class TIniFile;
class QWidget;

// The placement rule: a stored top greater than the desktop height becomes that height
// minus 20, and a left greater than the desktop width becomes that width minus 20. Equal
// or negative values are used unchanged. Returns (left, top).
QPoint placedPosition(qint32 storedTop, qint32 storedLeft, QSize virtualDesktop);

// The size of the rectangle that holds all monitors.
QSize virtualDesktopSize();

// Restores a window's frame position from `section`/`topKey` and `leftKey` (default 20 each).
void restorePlacement(QWidget& window, const TIniFile& ini, const QString& section,
    const QString& topKey, const QString& leftKey);
// Writes the window's frame top, then its left.
void storePlacement(const QWidget& window, TIniFile& ini, const QString& section,
    const QString& topKey, const QString& leftKey);

// Where one window's frame position is kept, named once for both directions.
struct StoredPlace
{
    const QString& section;
    const QString& topKey;
    const QString& leftKey;
};
void restorePlacement(QWidget& window, const TIniFile& ini, const StoredPlace& place);
void storePlacement(const QWidget& window, TIniFile& ini, const StoredPlace& place);
