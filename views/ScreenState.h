#pragma once

#include <QImage>
#include <QRect>

class QPainter;
class QRegion;

// What the main window's screen area shows between paints, and how it is painted: no widget.
// The empty frame after every ordinary paint, the last display picture drawn into it, or the
// white fill of the channel mode, which lasts until the area's next paint after its own.
class ScreenState
{
public:
    // The screen area in client coordinates: right and bottom edges exclusive.
    static constexpr QRect Area { 50, 77, 320, 234 };
    enum class Content { Frame, Picture, WhiteFill };

    Content content() const { return m_content; }
    // The picture the area shows while content() is Picture; null otherwise.
    const QImage& picture() const { return m_picture; }
    // The channel labels lie over the area: a picture or the white fill covers them.
    bool labelsShown() const { return m_content == Content::Frame; }

    void showPicture(const QImage& picture);
    // The white fill, not painted yet.
    void fillWhite();
    void showFrame();
    // Before each paint of the area's surface: a white fill that has been painted once ends
    // at the next paint that touches the area. True when it ended here (the frame is back).
    bool beforePaint(const QRegion& region);
    // Paints the area as it stands, in its surface's client coordinates.
    void paint(QPainter& painter);

private:
    Content m_content = Content::Frame;
    // Whether the white fill has been painted once: the next paint shows the frame again.
    bool m_whiteFillShown = false;
    QImage m_picture;
};
