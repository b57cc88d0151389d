// What the screen area shows and paints, without a window.
#include "views/ScreenState.h"

#include <QImage>
#include <QPainter>
#include <QRegion>

#include <gtest/gtest.h>

namespace {

const QColor Face(212, 208, 200);

// The area's paint on a client area of the window's size, filled with the face colour first
// as the window's background is.
QImage painted(ScreenState& state)
{
    QImage client(692, 374, QImage::Format_RGB32);
    client.fill(Face);
    QPainter painter(&client);
    state.paint(painter);
    return client;
}

} // namespace

TEST(ScreenState, FrameIsOutlinedOnTheAreasInnerEdgesAndWhiteInside)
{
    ScreenState state;
    const QImage client = painted(state);
    const QRect area = ScreenState::Area;
    EXPECT_EQ(client.pixelColor(50, 150), QColor(Qt::black));
    EXPECT_EQ(client.pixelColor(369, 150), QColor(Qt::black));
    EXPECT_EQ(client.pixelColor(200, 77), QColor(Qt::black));
    EXPECT_EQ(client.pixelColor(200, 310), QColor(Qt::black));
    EXPECT_EQ(client.pixelColor(51, 78), QColor(Qt::white));
    EXPECT_EQ(client.pixelColor(368, 309), QColor(Qt::white));
    // Right and bottom edges are outside the area: the panel beside it stays as it was.
    EXPECT_EQ(client.pixelColor(370, 150), Face);
    EXPECT_EQ(client.pixelColor(200, 311), Face);
    EXPECT_EQ(client.pixelColor(area.left() - 1, 150), Face);
    EXPECT_TRUE(state.labelsShown());
}

TEST(ScreenState, PictureFillsTheWholeAreaAndCoversTheLabels)
{
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::red);
    ScreenState state;
    state.showPicture(picture);
    const QImage client = painted(state);
    EXPECT_EQ(client.pixelColor(50, 77), QColor(Qt::red));
    EXPECT_EQ(client.pixelColor(369, 310), QColor(Qt::red));
    EXPECT_EQ(client.pixelColor(370, 310), Face);
    EXPECT_EQ(client.pixelColor(369, 311), Face);
    EXPECT_FALSE(state.labelsShown());
}

TEST(ScreenState, WhiteFillLastsUntilAPaintOfTheAreaAfterItsOwn)
{
    ScreenState state;
    state.showPicture(QImage(16, 16, QImage::Format_RGB32));
    state.fillWhite();
    EXPECT_TRUE(state.picture().isNull());
    EXPECT_FALSE(state.beforePaint(ScreenState::Area)) << "the fill's own paint";
    const QImage client = painted(state);
    EXPECT_EQ(client.pixelColor(50, 150), QColor(Qt::white)) << "no outline";
    EXPECT_EQ(client.pixelColor(370, 150), Face);
    EXPECT_FALSE(state.labelsShown());

    // The refresh time label's corner lies outside the area.
    EXPECT_FALSE(state.beforePaint(QRegion(10, 8, 30, 12)));
    EXPECT_EQ(state.content(), ScreenState::Content::WhiteFill);

    EXPECT_TRUE(state.beforePaint(QRegion(369, 310, 1, 1)));
    EXPECT_EQ(state.content(), ScreenState::Content::Frame);
    EXPECT_TRUE(state.labelsShown());
    EXPECT_EQ(painted(state).pixelColor(50, 150), QColor(Qt::black));
}
