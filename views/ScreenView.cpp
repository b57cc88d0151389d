/*
 * Runs the two refreshes against the instrument link and puts their results into the screen area
 * and its labels. A screen refresh sends a key, fetches the picture, decodes it and draws it; a
 * channel refresh fetches a page and fills the labels. Both end in a change of m_state, matching
 * label visibility and an immediate repaint, in that order. The surface's paint comes back through
 * beforePaint and then paint.
 */
#include "views/ScreenView.h"

#include "commands/ChannelParse.h"
#include "commands/Commands.h"
#include "commands/KeyCodes.h"
#include "core/Clock.h"
#include "core/Timer.h"
#include "gui/MessageBox.h"
#include "link/InstrumentLink.h"
#include "link/LinkFailure.h"
#include "views/JpegPicture.h"

#include <QLabel>
#include <QRegion>
#include <QWidget>

#include <utility>

ScreenView::ScreenView(InstrumentLink& link, Timer& refreshTimer, const Controls& controls,
    std::function<void()> pictureShown)
    : m_link(link)
    , m_refreshTimer(refreshTimer)
    , m_controls(controls)
    , m_pictureShown(std::move(pictureShown))
{ }

QString ScreenView::refreshTimeText(quint32 elapsed)
{
    return QString::number(elapsed) + QStringLiteral(" ms");
}

// A start of 4294967290 and a tick count of 10 now give 16 ms.
void ScreenView::showRefreshTime(quint32 start)
{
    // Unsigned 32-bit difference: right across the tick counter's wrap.
    const quint32 elapsed = Clock::current().tickCount() - start;
    m_controls.refreshTimeLabel->setText(refreshTimeText(elapsed));
    m_controls.refreshTimeLabel->adjustSize();
}

bool ScreenView::refreshScreen(JpegPicture& image, QByteArray& stream)
{
    const quint32 start = Clock::current().tickCount();
    if (!m_link.SendKey(KeyCode::Screen))
        return false;
    ScreenAnswer answer = fetchScreen(m_link);
    // Taken before the decode, so the recorded arrival time leaves out decoding and drawing.
    const quint32 arrived = Clock::current().tickCount();
    // The caller's stream is replaced even when the answer is not JPEG and the refresh returns
    // false.
    stream = std::move(answer.picture);
    if (!answer.isJpeg)
        return false;
    try {
        image.LoadFromStream(stream, 0);
        // Loading reads only the header, so setting the scale before image() means one decode, at
        // the scale wanted.
        image.setScale(pictureScale());
        showPicture(image.image());
        if (m_pictureShown)
            m_pictureShown();
        showRefreshTime(start);
    } catch (const JpegError&) {
        // A picture that does not decode leaves the screen as it was.
        return false;
    }
    // Only a picture that was shown: one that does not decode was never on the screen.
    if (m_arrivals.picture)
        m_arrivals.picture(stream, arrived);
    return true;
}

JpegPicture::Scale ScreenView::pictureScale(qreal devicePixelRatio)
{
    return devicePixelRatio >= 2 ? JpegPicture::Scale::Full : JpegPicture::Scale::Half;
}

JpegPicture::Scale ScreenView::pictureScale() const
{
    return pictureScale(m_controls.surface->devicePixelRatioF());
}

bool ScreenView::fitPictureToScreen(JpegPicture& image)
{
    const JpegPicture::Scale wanted = pictureScale();
    if (m_state.content() != ScreenState::Content::Picture || image.scale() == wanted)
        return false;
    // The scale first: a picture that fails here is not decoded again at every paint.
    image.setScale(wanted);
    try {
        // Goes to m_state directly, because this class's showPicture would call repaint() while a
        // paint is about to start.
        m_state.showPicture(image.image());
        return true;
    } catch (const JpegError&) {
        // The picture shown stays, drawn at the area's size.
        return false;
    }
}

void ScreenView::refreshChannels()
{
    const quint32 start = Clock::current().tickCount();
    const ChannelPage page = fetchChannelPage(m_link);
    const quint32 arrived = Clock::current().tickCount();
    showRefreshTime(start);
    if (page.notLoggedIn) {
        // Turned off before the message, so auto refresh does not ask again; the labels keep their
        // last texts.
        m_refreshTimer.setEnabled(false);
        ShowMessage(LinkText::notLoggedIn());
    } else {
        const std::array<QByteArray, 4> texts = page.labels();
        for (std::size_t i = 0; i < texts.size(); ++i) {
            QLabel* label = m_controls.channelLabels[i];
            label->setText(QString::fromLatin1(texts[i]));
            label->adjustSize();
        }
        if (m_arrivals.channels)
            m_arrivals.channels(texts, arrived);
    }
    // Reached in both cases, so a picture or white fill gives way to the frame even when not
    // logged in.
    repaintWholeWindow();
}

void ScreenView::showChannelLabels(bool shown)
{
    for (QLabel* label : m_controls.channelLabels)
        label->setVisible(shown);
}

void ScreenView::showPicture(const QImage& picture)
{
    // State and labels change before repaint(), which paints a visible widget before it returns.
    m_state.showPicture(picture);
    showChannelLabels(false);
    m_controls.surface->repaint(ScreenState::Area);
}

void ScreenView::fillWhite()
{
    m_state.fillWhite();
    showChannelLabels(false);
    m_controls.surface->repaint(ScreenState::Area);
}

void ScreenView::repaintWholeWindow()
{
    m_state.showFrame();
    showChannelLabels(true);
    m_controls.surface->window()->repaint();
}

void ScreenView::beforePaint(const QRegion& region)
{
    // When the white fill ends, the labels must come back too, since fillWhite hid them.
    if (m_state.beforePaint(region))
        showChannelLabels(true);
}
