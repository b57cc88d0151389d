#pragma once

#include "views/JpegPicture.h"

#include <QByteArray>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QWidget>

// A resizable window showing the instrument's display picture decoded at full size, scaled
// smoothly to the window with its aspect ratio kept. Whoever fetches pictures hands each one
// over; the window decodes it only while it is open, so a closed window costs nothing.
class FullScreenView : public QWidget
{
    Q_OBJECT
public:
    explicit FullScreenView(QWidget* parent = nullptr);

    // Decodes `jpeg` at full size and shows it, if the window is open; a closed window
    // ignores it. Returns whether it shows the picture now. A picture that does not decode
    // leaves the last one shown.
    bool showPicture(const QByteArray& jpeg);
    // The picture shown, at full size; null before the first one.
    const QImage& picture() const { return m_image; }
    // How many pictures this window has decoded.
    int decodeCount() const { return m_decodes; }

    // Where a picture of `picture`'s size lands in `area`: as large as fits with its aspect
    // ratio kept, centred.
    static QRect pictureRect(const QSize& picture, const QRect& area);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    JpegPicture m_jpeg;
    QImage m_image;
    // The picture shown before m_image: the next one is decoded into its pixels.
    QImage m_spare;
    int m_decodes = 0;
};
