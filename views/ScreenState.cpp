/*
 * Keeps what the screen area shows and paints it on request. The setters only record the change,
 * so the host must repaint. It calls beforePaint ahead of paint: paint marks the white fill as
 * shown, and a later beforePaint ends it.
 */
#include "views/ScreenState.h"

#include <QPainter>
#include <QRegion>

void ScreenState::showPicture(const QImage& picture)
{
    m_picture = picture;
    m_content = Content::Picture;
}

void ScreenState::fillWhite()
{
    m_picture = QImage();
    m_content = Content::WhiteFill;
    // Without this reset, a second fill would end in the beforePaint of its own paint, undrawn.
    m_whiteFillShown = false;
}

void ScreenState::showFrame()
{
    m_picture = QImage();
    m_content = Content::Frame;
}

bool ScreenState::beforePaint(const QRegion& region)
{
    if (m_content != Content::WhiteFill || !m_whiteFillShown || !region.intersects(Area))
        return false;
    m_content = Content::Frame;
    return true;
}

void ScreenState::paint(QPainter& painter)
{
    switch (m_content) {
    case Content::Frame:
        // Outline on x = 50 and 369, y = 77 and 310 with the canvas's own pen (black, one
        // pixel); white inside.
        painter.fillRect(Area, Qt::white);
        painter.setPen(QPen(Qt::black, 1));
        // drawRect's outline covers one pixel more than the size given, hence 319 by 233.
        painter.drawRect(Area.adjusted(0, 0, -1, -1));
        break;
    case Content::WhiteFill:
        painter.fillRect(Area, Qt::white);
        m_whiteFillShown = true;
        break;
    case Content::Picture:
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(Area, m_picture);
        break;
    }
}
