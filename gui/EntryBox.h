#pragma once

#include <QColor>
#include <QLineEdit>
#include <QPalette>

// The colour convention of numeric entry boxes: silver while typing, white when Enter
// accepted the text, red when it failed to convert.
enum class BoxColour { Silver, White, Red };

inline QColor boxColourValue(BoxColour colour)
{
    switch (colour) {
    case BoxColour::Silver:
        return QColor(192, 192, 192);
    case BoxColour::Red:
        return QColor(255, 0, 0);
    case BoxColour::White:
        break;
    }
    return QColor(255, 255, 255);
}

inline void setBoxColour(QLineEdit& box, BoxColour colour)
{
    QPalette palette = box.palette();
    palette.setColor(QPalette::Base, boxColourValue(colour));
    box.setPalette(palette);
}

inline QColor boxColour(const QLineEdit& box) { return box.palette().color(QPalette::Base); }

inline bool isEnterKey(int key) { return key == Qt::Key_Return || key == Qt::Key_Enter; }
