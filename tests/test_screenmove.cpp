// The main window moved between a screen of one pixel per pixel and one with twice the pixels.
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/HttpAnswers.h"
#include "support/TestJpeg.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"
#include "views/JpegPicture.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWindow>

namespace {

// Before main() makes the application object: two screens side by side, the second with
// twice the pixels. The file goes when the test program ends.
class TwoScreens
{
public:
    TwoScreens()
        : m_path(QDir::temp().filePath(
            QStringLiteral("ostrel-two-screens-%1.json").arg(QCoreApplication::applicationPid())))
    {
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly))
            return;
        file.write(R"({ "synchronousWindowSystemEvents": true, "windowFrameMargins": false,
  "screens": [
    { "name": "one", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96,
      "logicalBaseDpi": 96, "dpr": 1 },
    { "name": "two", "x": 1920, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96,
      "logicalBaseDpi": 96, "dpr": 2 } ] })");
        file.close();
        m_set = qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(m_path));
    }
    ~TwoScreens() { QFile::remove(m_path); }
    TwoScreens(const TwoScreens&) = delete;
    TwoScreens& operator=(const TwoScreens&) = delete;
    bool set() const { return m_set; }

private:
    QString m_path;
    bool m_set = false;
};
const TwoScreens screens;

QImage screenArea()
{
    return control<QWidget>(MainForm, "centralWidget")->grab(ScreenState::Area).toImage();
}

} // namespace

class ScreenMoveTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        startProgram();
        AuthForm->hide();
        MainForm->show();
    }

    // The main window on the screen of that name, as a window system moves it there.
    static void moveTo(int screen)
    {
        QScreen* target = QGuiApplication::screens().value(screen);
        ASSERT_NE(target, nullptr);
        MainForm->windowHandle()->setScreen(target);
        MainForm->move(target->geometry().topLeft() + QPoint(20, 20));
        QCoreApplication::processEvents();
        ASSERT_EQ(MainForm->screen(), target);
    }
};

TEST_F(ScreenMoveTest, MirrorIsDecodedAgainForTheScreenTheWindowMovesTo)
{
    ASSERT_TRUE(screens.set());
    const QByteArray jpeg = encodeTestJpeg(makeFineDetailImage(640, 468), 95);
    answerByTarget({ { "/cgi-bin/remote.cgi?", httpOk("ready") },
        { "/screen.jpg", httpOk(jpeg, "image/jpeg") } });
    JpegPicture full;
    full.LoadFromStream(jpeg);
    full.setScale(JpegPicture::Scale::Full);
    JpegPicture half;
    half.LoadFromStream(jpeg);
    half.setScale(JpegPicture::Scale::Half);

    moveTo(0);
    ASSERT_EQ(MainForm->devicePixelRatioF(), 1.0);
    control<QAction>(MainForm, "RefreshScreen")->trigger();
    ASSERT_EQ(WindowProbe::screenContent(*MainForm), ScreenState::Content::Picture);
    EXPECT_EQ(meanDifference(screenArea(), half.image()), 0.0);

    moveTo(1);
    ASSERT_EQ(MainForm->devicePixelRatioF(), 2.0);
    EXPECT_EQ(WindowProbe::shownPicture(*MainForm).size(), QSize(640, 468));
    EXPECT_LE(meanDifference(screenArea(), full.image()), 0.5);

    moveTo(0);
    EXPECT_EQ(WindowProbe::shownPicture(*MainForm).size(), QSize(320, 234));
    EXPECT_EQ(meanDifference(screenArea(), half.image()), 0.0) << "the same pixels as before";

    // The channel readout on the way leaves no picture to decode again.
    answerByTarget({ { "/cgi-bin/refresh.cgi", httpOk("<html></html>") } });
    control<QAction>(MainForm, "RefreshChannels")->trigger();
    moveTo(1);
    EXPECT_EQ(WindowProbe::screenContent(*MainForm), ScreenState::Content::Frame);
}
