// The main window and the about box on a screen with twice the pixels.
#include "app/About.h"
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "gui/SaveDialog.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/HttpAnswers.h"
#include "support/TestJpeg.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"
#include "views/JpegPicture.h"

#include <QAction>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolButton>

namespace {
// Before main() makes the application object: every window of this program at scale 2.
const bool scaled = qputenv("QT_SCALE_FACTOR", "2");
} // namespace

class HiDpiTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        startProgram();
        AuthForm->hide();
    }
};

TEST_F(HiDpiTest, PanelIsDrawnFromThePicturesAtTwiceTheSize)
{
    ASSERT_TRUE(scaled);
    ASSERT_EQ(MainForm->devicePixelRatio(), 2.0);
    EXPECT_EQ(WindowProbe::barBitmap(*MainForm).devicePixelRatio(), 2.0);
    EXPECT_EQ(WindowProbe::barBitmap(*MainForm).size(), QSize(506, 136));
    EXPECT_EQ(WindowProbe::backBitmap(*MainForm).size(), QSize(204, 98));

    // The window's own pixels where the bar lies are the sharp picture's, one for one.
    const QImage shot = control<QWidget>(MainForm, "centralWidget")->grab().toImage();
    EXPECT_EQ(shot.size(), QSize(692, 374) * 2);
    const QImage bar
        = QImage(QStringLiteral(":/resources/pictures/bar@2x.png")).convertToFormat(shot.format());
    const QRect place(WindowProbe::barPosition * 2, QSize(16, 16));
    int same = 0;
    for (int y = 0; y < place.height(); ++y)
        for (int x = 0; x < place.width(); ++x)
            same += shot.pixel(place.x() + x, place.y() + y) == bar.pixel(x, y);
    EXPECT_EQ(same, place.width() * place.height());

    // The keys' pictures too: at 35 x 35 the button draws 70 x 70 real pixels.
    QToolButton* key = control<QToolButton>(MainForm, "UpSpeedButton");
    const QPixmap glyph = key->icon().pixmap(key->iconSize(), 2.0);
    EXPECT_EQ(glyph.size(), QSize(70, 70));
    EXPECT_EQ(glyph.toImage().convertToFormat(QImage::Format_RGB32),
        QImage(QStringLiteral(":/resources/pictures/key_up@2x.png"))
            .convertToFormat(QImage::Format_RGB32));
}

TEST_F(HiDpiTest, AboutPictureIsDrawnFromItsSharpPictureOneForOne)
{
    ASSERT_EQ(AboutBox->devicePixelRatio(), 2.0);
    QLabel* image = control<QLabel>(AboutBox, "Image1");
    EXPECT_EQ(image->size(), QSize(329, 155));
    // The box stretches its picture to the label: at twice the pixels the sharp one fills it
    // exactly, so what is shown is that picture unchanged.
    const QImage sharp = QImage(QStringLiteral(":/resources/pictures/about@2x.png"));
    ASSERT_EQ(sharp.size(), QSize(658, 310));
    const QImage shot = image->grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), sharp.size());
    EXPECT_EQ(shot, sharp.convertToFormat(QImage::Format_RGB32));
}

TEST_F(HiDpiTest, MirrorShowsThePictureDecodedAtFullSizeOnePixelPerScreenPixel)
{
    const QByteArray jpeg = encodeTestJpeg(makeFineDetailImage(640, 468), 95);
    answerByTarget({ { "/cgi-bin/remote.cgi?", httpOk("ready") },
        { "/screen.jpg", httpOk(jpeg, "image/jpeg") } });
    JpegPicture full;
    full.LoadFromStream(jpeg);
    full.setScale(JpegPicture::Scale::Full);
    JpegPicture half;
    half.LoadFromStream(jpeg);
    half.setScale(JpegPicture::Scale::Half);
    const QImage enlarged
        = half.image().scaled(640, 468, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const auto area = [] {
        return control<QWidget>(MainForm, "centralWidget")->grab(ScreenState::Area).toImage();
    };

    control<QAction>(MainForm, "RefreshScreen")->trigger();
    ASSERT_EQ(WindowProbe::screenContent(*MainForm), ScreenState::Content::Picture);
    ASSERT_EQ(area().size(), QSize(640, 468));
    EXPECT_LE(meanDifference(area(), full.image()), 0.5);
    EXPECT_GT(meanDifference(area(), enlarged), 20.0) << "the blurred half-size picture";

    // The redraw after "  Screen" saved the picture is as sharp.
    saveDialogs.answer = [this](TSaveDialog&) { return std::optional(dir.filePath("shot.jpg")); };
    control<QAction>(MainForm, "Screeenjpg1")->trigger();
    saveDialogs.answer = nullptr;
    EXPECT_LE(meanDifference(area(), full.image()), 0.5);
}
