#include "views/FullScreenView.h"

#include "gui/AccessibleWindow.h"

#include <QPainter>
#include <QRegion>

#include <exception>

FullScreenView::FullScreenView(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setWindowTitle(QStringLiteral("Full Size Screen"));
    setObjectName(QStringLiteral("FullScreenView"));
    // The instrument's display is 640 x 468.
    resize(640, 468);
    setMinimumSize(160, 117);
    setAttribute(Qt::WA_OpaquePaintEvent);
    announceAsWindow(staticMetaObject);
}

bool FullScreenView::showPicture(const QByteArray& jpeg)
{
    if (!isVisible())
        return false;
    try {
        m_jpeg.LoadFromStream(jpeg);
        m_jpeg.setScale(JpegPicture::Scale::Full);
        // Painted scaled at every repaint: in the painter's own pixel format its smooth
        // scaling takes the fast path, where RGB888 would be converted per span.
        m_jpeg.setPixels(JpegPicture::Pixels::Rgb32);
        ++m_decodes;
        // Into the pixels of the picture shown before this one: a refresh takes no new
        // memory (a fresh 1.2 MB a picture cost page faults and cold cache lines), and the
        // picture shown stays whole if this one fails.
        m_jpeg.decodeInto(m_spare);
        m_image.swap(m_spare);
    } catch (const JpegError&) {
        // As in the main window's mirror: a picture that does not decode is not shown.
        return false;
    }
    // At once, as the main window's mirror does: the GUI thread may block in the next
    // exchange before an update would come round.
    repaint();
    return true;
}

QRect FullScreenView::pictureRect(const QSize& picture, const QRect& area)
{
    if (picture.isEmpty() || area.isEmpty())
        return QRect();
    const QSize size = picture.scaled(area.size(), Qt::KeepAspectRatio);
    return QRect(area.topLeft()
            + QPoint((area.width() - size.width()) / 2, (area.height() - size.height()) / 2),
        size);
}

void FullScreenView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect target = pictureRect(m_image.size(), rect());
    // Black only around the picture: filling under it too would cost a second pass.
    for (const QRect& margin : QRegion(rect()).subtracted(QRegion(target)))
        painter.fillRect(margin, Qt::black);
    if (target.isEmpty())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // One scaled drawing, clipped to bands of rows. Qt hands a fill of more rows than
    // about a hundred to its thread pool in pieces and waits for them; on a busy machine
    // waking those threads costs more than the scale itself and makes every refresh wait
    // for a free core. A band at a time the GUI thread does it alone, pixel for pixel the same.
    constexpr int bandRows = 64;
    for (int top = target.top(); top <= target.bottom(); top += bandRows) {
        painter.setClipRect(QRect(target.left(), top, target.width(), bandRows));
        painter.drawImage(target, m_image);
    }
}
