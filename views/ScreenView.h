#pragma once

#include "views/JpegPicture.h"
#include "views/ScreenState.h"

#include <QString>
#include <QtGlobal>
#include <array>
#include <functional>
#include <utility>

class InstrumentLink;
class QByteArray;
class QLabel;
class QPainter;
class QRegion;
class QWidget;
class Timer;

// The screen area the main window hosts: the screen mirror and the channel readout, that is
// the two refreshes auto refresh runs, what the area shows and its paint. It drives the
// window's controls it is given; the window keeps them (its form places them) and paints the
// panel around the area.
class ScreenView
{
public:
    // The main window's controls the area drives: the widget it is painted on, the four
    // channel labels that lie over it and the refresh time label.
    struct Controls
    {
        QWidget* surface = nullptr;
        std::array<QLabel*, 4> channelLabels {};
        QLabel* refreshTimeLabel = nullptr;
    };

    // The link, the timer and the controls outlive the view. `pictureShown` runs once a
    // refresh has drawn a new picture, before the refresh time is shown.
    ScreenView(InstrumentLink& link, Timer& refreshTimer, const Controls& controls,
        std::function<void()> pictureShown);

    // One screen refresh: the screen key, the download into `stream` and the decode of
    // `image` at the area's scale drawn into the area. True when a new picture was drawn.
    bool refreshScreen(JpegPicture& image, QByteArray& stream);

    // The scale the display picture is decoded at for a device pixel ratio: from 2 on the
    // instrument's 640 x 468 picture is the area's size in physical pixels and is drawn one
    // for one; below that, half size, the area's own size.
    static JpegPicture::Scale pictureScale(qreal devicePixelRatio);
    // The scale for the screen the surface is on now.
    JpegPicture::Scale pictureScale() const;
    // Before a paint, and when the surface went to another screen: a picture shown from
    // `image` at a scale its screen no longer wants is decoded again at the one it wants,
    // without a paint of its own. True when the picture shown changed. A picture that no
    // longer decodes keeps the one shown, and is not tried again at this scale.
    bool fitPictureToScreen(JpegPicture& image);
    // One channel refresh: the readouts into the labels, then the whole window repainted.
    void refreshChannels();

    // Draws `picture` into the area now, over the labels.
    void showPicture(const QImage& picture);
    // Fills the area white now (channel mode), hiding the labels until its next paint.
    void fillWhite();
    // The empty frame with the labels over it; the whole window is painted again now.
    void repaintWholeWindow();

    // The surface's paint: first beforePaint with the region to be painted, then paint with
    // the painter that paints it.
    void beforePaint(const QRegion& region);
    void paint(QPainter& painter) { m_state.paint(painter); }

    const ScreenState& state() const { return m_state; }

    // What the area got, for a recording of it: each picture that was drawn, as its bytes
    // came, and each channel readout's four label texts, with the tick count at which the
    // answer arrived. Called inside the refresh; neither may throw. Unset: nothing is told.
    struct Arrivals
    {
        std::function<void(const QByteArray& jpeg, quint32 arrivedTick)> picture;
        std::function<void(const std::array<QByteArray, 4>& labels, quint32 arrivedTick)> channels;
    };
    void setArrivals(Arrivals arrivals) { m_arrivals = std::move(arrivals); }

    // The refresh time label's text for `elapsed` milliseconds.
    static QString refreshTimeText(quint32 elapsed);

private:
    void showRefreshTime(quint32 start);
    void showChannelLabels(bool shown);

    InstrumentLink& m_link;
    Timer& m_refreshTimer;
    Controls m_controls;
    std::function<void()> m_pictureShown;
    Arrivals m_arrivals;
    ScreenState m_state;
};
