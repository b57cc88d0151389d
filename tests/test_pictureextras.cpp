// The picture in one key (copy, quick save) and the full-size mirror.
#include "app/About.h"
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/QuickSave.h"
#include "core/Errors.h"
#include "gui/SaveDialog.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/Files.h"
#include "support/ModalAnswer.h"
#include "support/TestJpeg.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"
#include "views/FullScreenView.h"
#include "views/JpegPicture.h"

#include "data/Log.h"
#include "data/LogPlot.h"
#include "views/AutoRefresh.h"

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QRegularExpression>
#include <QTest>

#include <cstring>

namespace {

// Checks three things done with the instrument's picture: copying it to the clipboard, saving it
// without a dialog, and mirroring it at full size. The QuickSave tests call the file functions
// directly with a fixed time. The PictureExtrasTest tests run the program against canned replies
// and use its actions and shortcuts. The FullScreenView tests use the widget alone and compare its
// pixels with a reference drawn in the test. In the program tests a refresh must come before a
// copy or save, because those actions are disabled until a picture has arrived.
const QByteArray Remote = "/cgi-bin/remote.cgi?";
// Month, day, minute and second have one digit each, so a name built without zero padding would
// show: 7 March 2024, 12:05:09 must become 20240307-120509.
const QDateTime NoonSharp(QDate(2024, 3, 7), QTime(12, 5, 9));

// The assertions leave only this helper, so the calling test goes on after a failure here. The
// file is closed on return, which puts the bytes where the caller can read them back.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

TEST(QuickSave, NamesCarryTheDateAndTimeAndANumberFromTheSecondSaveOfASecond)
{
    // Number 1 adds nothing to the name; from 2 on the number follows a dash, without padding.
    EXPECT_EQ(quickSaveFileName(NoonSharp, 1), "ostrel-20240307-120509.jpg");
    EXPECT_EQ(quickSaveFileName(NoonSharp, 2), "ostrel-20240307-120509-2.jpg");
    EXPECT_EQ(quickSaveFileName(NoonSharp, 13), "ostrel-20240307-120509-13.jpg");
}

TEST(QuickSave, TwoSavesInOneSecondGetTwoFilesAndNeitherReplacesAnything)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Two pictures of different size, so that the comparisons at the end can tell which save went
    // into which file.
    const QByteArray first = makeTestJpeg(64, 48, 80);
    const QByteArray second = makeTestJpeg(32, 24, 80);
    EXPECT_EQ(
        quickSavePicture(dir.path(), NoonSharp, first), dir.filePath("ostrel-20240307-120509.jpg"));
    EXPECT_EQ(quickSavePicture(dir.path(), NoonSharp, second),
        dir.filePath("ostrel-20240307-120509-2.jpg"));
    // A file of someone else's under the third name stays as it is.
    writeFile(dir.filePath("ostrel-20240307-120509-3.jpg"), "not ours");
    // Numbers 1 and 2 are taken by the saves above and 3 by the foreign file, so this save has to
    // land on 4. It repeats the first picture: equal content must still get a file of its own.
    EXPECT_EQ(quickSavePicture(dir.path(), NoonSharp, first),
        dir.filePath("ostrel-20240307-120509-4.jpg"));

    EXPECT_EQ(readFile(dir.filePath("ostrel-20240307-120509.jpg")), first);
    EXPECT_EQ(readFile(dir.filePath("ostrel-20240307-120509-2.jpg")), second);
    EXPECT_EQ(readFile(dir.filePath("ostrel-20240307-120509-3.jpg")), "not ours");
    EXPECT_EQ(readFile(dir.filePath("ostrel-20240307-120509-4.jpg")), first);
    // Three saves and the foreign file make 4. Hidden files are counted too, so a temporary file
    // with a leading dot would be noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 4)
        << "nothing else left behind";
}

TEST(QuickSave, AFolderThatCannotBeWrittenFailsWithItsReasonAndLeavesNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file where the folder should be: refused even to root.
    writeFile(dir.filePath("pictures"), "a file");
    // A try block rather than EXPECT_THROW, because the text of the error is checked as well.
    // FAIL() returns from the test if nothing is thrown.
    try {
        quickSavePicture(dir.filePath("pictures"), NoonSharp, "bytes");
        FAIL() << "no error";
    } catch (const FileError& error) {
        // Only the start is compared, since the reason after the colon comes from the system. The
        // path named is the full one of the file that was to be written, not just the folder.
        EXPECT_TRUE(
            error.text().startsWith(QStringLiteral("Could not save the picture to \"%1\": ")
                                        .arg(dir.filePath("pictures/ostrel-20240307-120509.jpg"))))
            << error.text().toStdString();
    }
    // The one entry is the file "pictures" that blocks the way.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Starts the program for each test with the login window hidden and a reply ready for both kinds
// of request. A test that needs another picture calls answerByTarget again.
class PictureExtrasTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        startProgram();
        AuthForm->hide();
        answerByTarget(
            { { Remote, httpOk("ready") }, { "/screen.jpg", httpOk(body, "image/jpeg") } });
    }
    void TearDown() override
    {
        // The answers set by the tests use this fixture's folder, so they are dropped before the
        // fixture goes away.
        saveDialogs.answer = nullptr;
        // The view is null in a test that never opened the full-size window.
        if (MainForm && WindowProbe::fullScreenView(*MainForm))
            WindowProbe::fullScreenView(*MainForm)->close();
        AppTest::TearDown();
    }
    // Menu shortcuts reach the active window only.
    void activate()
    {
        MainForm->activateWindow();
        // Activation is granted by the window system some time after the request, so a key sent
        // without this wait could get lost. On failure only this helper returns, and the test
        // still sends its keys.
        ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    }

    // Served as /screen.jpg and later compared byte for byte with the clipboard and the saved
    // file.
    const QByteArray body = makeTestJpeg(640, 468, 90);
};

TEST_F(PictureExtrasTest, CopyAndQuickSaveWaitForTheFirstPictureLikeTheScreenSave)
{
    ModalAnswer answer;
    activate();
    EXPECT_FALSE(control<QAction>(MainForm, "CopyScreen1")->isEnabled());
    EXPECT_FALSE(control<QAction>(MainForm, "QuickSaveScreen1")->isEnabled());
    // A marker: if the disabled copy action ran all the same, this text would be gone.
    QGuiApplication::clipboard()->setText("before");
    QTest::keyClick(MainForm, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    QTest::keyClick(MainForm, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "before");
    // Not even an error may show, since the save must not have been tried at all.
    EXPECT_FALSE(control<QLabel>(MainForm, "QuickSaveLabel")->isVisible());

    // The checks follow without a wait, so they rely on the picture having arrived by the time
    // trigger() returns.
    control<QAction>(MainForm, "RefreshScreen")->trigger();
    EXPECT_TRUE(control<QAction>(MainForm, "Screeenjpg1")->isEnabled());
    EXPECT_TRUE(control<QAction>(MainForm, "CopyScreen1")->isEnabled());
    EXPECT_TRUE(control<QAction>(MainForm, "QuickSaveScreen1")->isEnabled());
    EXPECT_EQ(answer.count(), 0);
}

TEST_F(PictureExtrasTest, CopyScreenPutsTheFullSizePictureAndItsBytesOnTheClipboard)
{
    control<QAction>(MainForm, "RefreshScreen")->trigger();
    activate();
    QTest::keyClick(MainForm, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    const QImage image = qvariant_cast<QImage>(data->imageData());
    // The full 640 x 468, although the main window keeps its own mirror at half that size.
    EXPECT_EQ(image.size(), QSize(640, 468));
    EXPECT_EQ(image.pixelColor(600, 440).lightness(), 255); // the white quadrant
    // The bytes as received. Encoding the image again would give a different JPEG.
    EXPECT_EQ(data->data("image/jpeg"), body);
}

TEST_F(PictureExtrasTest, QuickSaveWritesTheBytesUnchangedBesideTheLastSavedPictureAndSaysWhere)
{
    control<QAction>(MainForm, "RefreshScreen")->trigger();
    ASSERT_TRUE(QDir(dir.path()).mkdir("shots"));
    // Stands in for the user's choice in the save dialog. This ordinary save is what sets the
    // folder the quick save then uses.
    saveDialogs.answer = [&](const TSaveDialog&) -> std::optional<QString> {
        return dir.filePath("shots/first.jpg");
    };
    control<QAction>(MainForm, "Screeenjpg1")->trigger();
    // Created after the dialog save, so the count below covers the quick save alone.
    ModalAnswer answer;
    activate();
    QTest::keyClick(MainForm, Qt::Key_J, Qt::ControlModifier | Qt::ShiftModifier);
    // The name depends on the clock, so the file is found by pattern; first.jpg does not match it.
    const QStringList saved
        = QDir(dir.filePath("shots")).entryList({ "ostrel-*.jpg" }, QDir::Files);
    ASSERT_EQ(saved.size(), 1);
    // Stricter than the pattern above: the first save of its second must carry no number.
    EXPECT_TRUE(QRegularExpression("^ostrel-\\d{8}-\\d{6}\\.jpg$").match(saved[0]).hasMatch())
        << saved[0].toStdString();
    EXPECT_EQ(readFile(dir.filePath("shots/" + saved[0])), body);
    EXPECT_TRUE(control<QLabel>(MainForm, "QuickSaveLabel")->isVisible());
    EXPECT_TRUE(control<QLabel>(MainForm, "QuickSaveLabel")
                    ->text()
                    .contains(dir.filePath("shots/" + saved[0])))
        << control<QLabel>(MainForm, "QuickSaveLabel")->text().toStdString();
    EXPECT_EQ(answer.count(), 0) << "no box to click away";
    EXPECT_EQ(readFile(dir.filePath("shots/first.jpg")), body);
}

TEST_F(PictureExtrasTest, FailedQuickSaveShowsItsErrorInTheWindow)
{
    control<QAction>(MainForm, "RefreshScreen")->trigger();
    ASSERT_TRUE(QDir(dir.path()).mkdir("shots"));
    saveDialogs.answer = [&](const TSaveDialog&) -> std::optional<QString> {
        return dir.filePath("shots/first.jpg");
    };
    control<QAction>(MainForm, "Screeenjpg1")->trigger();
    // The folder went away and a file took its name.
    ASSERT_TRUE(QDir(dir.filePath("shots")).removeRecursively());
    // With a plain file under the folder's name, no picture can be created below it.
    writeFile(dir.filePath("shots"), "a file");
    ModalAnswer answer;

    // Triggered as an action, not by its shortcut, so the window need not be active.
    control<QAction>(MainForm, "QuickSaveScreen1")->trigger();
    EXPECT_TRUE(control<QLabel>(MainForm, "QuickSaveLabel")->isVisible());
    EXPECT_TRUE(control<QLabel>(MainForm, "QuickSaveLabel")
                    ->text()
                    .startsWith("Could not save the picture to"))
        << control<QLabel>(MainForm, "QuickSaveLabel")->text().toStdString();
    EXPECT_EQ(answer.count(), 0);
    EXPECT_EQ(readFile(dir.filePath("shots")), "a file");
}

TEST_F(PictureExtrasTest, FullSizeWindowShowsEachRefreshAtFullSizeAndDecodesNothingWhileClosed)
{
    control<QAction>(MainForm, "RefreshScreen")->trigger();
    // The view is created on first use, which is why a null pointer is the right result here.
    EXPECT_EQ(WindowProbe::fullScreenView(*MainForm), nullptr)
        << "no full-size decode before it is opened";

    control<QAction>(MainForm, "FullSizeScreen1")->trigger();
    // The pointer is used again after close() below, so closing must hide the window and not
    // delete it.
    FullScreenView* view = WindowProbe::fullScreenView(*MainForm);
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->picture().size(), QSize(640, 468)) << "the last picture at once";
    EXPECT_EQ(view->decodeCount(), 1);

    // Replaces the replies, so the next refresh brings a picture that can be told from the first.
    answerByTarget({ { Remote, httpOk("ready") },
        { "/screen.jpg",
            httpOk(makeTestJpeg(640, 468, 60, TestJpegColour::Gray), "image/jpeg") } });
    MainForm->ScreenRefreshTimerEvent(); // as an auto refresh tick does
    EXPECT_EQ(view->decodeCount(), 2);
    EXPECT_EQ(view->picture().size(), QSize(640, 468));
    EXPECT_EQ(view->picture().pixelColor(10, 10).red(), view->picture().pixelColor(10, 10).green())
        << "the new, gray picture";
    // The two mirrors decode separately: 640 x 468 halved is 320 x 234, whether the full-size
    // window is open or not.
    EXPECT_EQ(WindowProbe::screenImage(*MainForm)->scale(), JpegPicture::Scale::Half);
    EXPECT_EQ(WindowProbe::screenImage(*MainForm)->image().size(), QSize(320, 234))
        << "the main window's mirror stays at half size";

    view->close();
    // Both ways to refresh are tried, the timer's and the user's, and neither may raise the count
    // from 2.
    MainForm->ScreenRefreshTimerEvent();
    control<QAction>(MainForm, "RefreshScreen")->trigger();
    EXPECT_EQ(view->decodeCount(), 2) << "closed: nothing decoded at full size";
    EXPECT_EQ(WindowProbe::screenImage(*MainForm)->scale(), JpegPicture::Scale::Half);
}

TEST_F(PictureExtrasTest, EveryWindowIsAWindowToAssistiveToolsNamedByItsTitle)
{
    // The full-size and plot windows have to be opened before they can be listed; the plot is
    // reached through the log window.
    control<QAction>(MainForm, "FullSizeScreen1")->trigger();
    control<QAction>(MainForm, "LogData1")->trigger();
    QTest::mouseClick(control<QPushButton>(LogForm, "PlotButton"), Qt::LeftButton);
    const QList<QWidget*> windows = { MainForm, AuthForm, AutoRefreshForm, LogForm, AboutBox,
        WindowProbe::fullScreenView(*MainForm), LogForm->plotForm() };
    for (QWidget* window : windows) {
        ASSERT_NE(window, nullptr);
        const QAccessibleInterface* face = QAccessible::queryAccessibleInterface(window);
        ASSERT_NE(face, nullptr) << window->objectName().toStdString();
        EXPECT_TRUE(face->role() == QAccessible::Window || face->role() == QAccessible::Dialog)
            << window->objectName().toStdString() << ": role " << face->role();
        // A screen reader announces this name, so it has to follow the visible title.
        EXPECT_EQ(face->text(QAccessible::Name), window->windowTitle())
            << window->objectName().toStdString();
    }
    LogForm->plotForm()->close();
    LogForm->close();
}

// The window paints its picture in bands of rows: together they must give exactly one smooth
// scale of the whole picture, with no seam where two bands meet.
TEST(FullScreenView, PaintsExactlyOneSmoothScaleOfThePictureWithBlackMargins)
{
    // Every channel changes from pixel to pixel, so a band drawn a row off or scaled by itself
    // gives different bytes. Red runs from 0 at the left to 639 * 255 / 639 = 255 at the right.
    QImage detail(640, 468, QImage::Format_RGB888);
    for (int y = 0; y < detail.height(); ++y)
        for (int x = 0; x < detail.width(); ++x)
            detail.setPixelColor(x, y, QColor(x * 255 / 639, (x * y) & 0xFF, (x ^ y) & 0xFF));
    FullScreenView view;
    view.show();
    ASSERT_TRUE(view.showPicture(encodeTestJpeg(detail, 90)));
    // Nearly the picture's own shape, then wider with bars at the sides, then narrower with bars
    // above and below. The first two enlarge the picture, the last one shrinks it.
    for (const QSize& size : { QSize(1000, 732), QSize(1200, 700), QSize(500, 900) }) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(size.width()).arg(size.height()).toStdString());
        view.resize(size);
        const QImage shown = view.grab().toImage();
        ASSERT_EQ(shown.size(), size);
        // Takes the format of the grabbed image, because the rows are compared as raw bytes.
        QImage expected(size, shown.format());
        expected.fill(Qt::black);
        {
            // The reference is drawn in one call, without bands. The block ends the painter before
            // the pixels are read.
            QPainter painter(&expected);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(FullScreenView::pictureRect(view.picture().size(), expected.rect()),
                view.picture());
        }
        // Counted instead of checked row by row, so a failure gives one message per size that
        // tells how far the damage goes.
        int rowsDiffering = 0;
        for (int y = 0; y < size.height(); ++y)
            rowsDiffering += std::memcmp(shown.constScanLine(y), expected.constScanLine(y),
                                 static_cast<std::size_t>(shown.bytesPerLine()))
                != 0;
        EXPECT_EQ(rowsDiffering, 0);
    }
}

// The window reuses the memory of pictures it showed before: each new picture must still be
// shown exactly, whatever its size, and one that does not decode leaves the last one shown.
TEST(FullScreenView, ShowsEveryNewPictureExactlyWhateverCameBefore)
{
    QImage detail(640, 468, QImage::Format_RGB888);
    for (int y = 0; y < detail.height(); ++y)
        for (int x = 0; x < detail.width(); ++x)
            detail.setPixelColor(x, y, QColor((x * y) & 0xFF, x * 255 / 639, (x ^ y) & 0xFF));
    const QByteArray colour = makeTestJpeg(640, 468, 85);
    // The order matters: three of equal size with different content, then a smaller one, then
    // larger ones again, so that leftovers of an earlier picture would show.
    const QByteArray pictures[]
        = { colour, makeTestJpeg(640, 468, 60, TestJpegColour::Gray), encodeTestJpeg(detail, 90),
              makeTestJpeg(320, 240, 85), colour, encodeTestJpeg(detail, 90) };
    FullScreenView view;
    view.resize(640, 468);
    view.show();
    int shown = 0;
    for (const QByteArray& jpeg : pictures) {
        SCOPED_TRACE(shown++);
        // A new object for each picture is the reference, as it has no earlier memory to reuse. It
        // is set to Rgb32 because images of different formats do not compare equal.
        JpegPicture own;
        own.LoadFromStream(jpeg);
        own.setPixels(JpegPicture::Pixels::Rgb32);
        const QImage expected = own.image();
        ASSERT_TRUE(view.showPicture(jpeg));
        EXPECT_EQ(view.picture(), expected);
        if (expected.size() == view.size()) { // drawn unscaled: the window shows its pixels
            EXPECT_EQ(view.grab().toImage().convertToFormat(QImage::Format_RGB32), expected);
        }
    }
    QByteArray broken = colour;
    broken.truncate(broken.size() / 2);
    // A deep copy. A plain QImage would share its pixels with the view, and the comparison below
    // could pass even if they had been overwritten.
    const QImage last = view.picture().copy();
    EXPECT_FALSE(view.showPicture(broken));
    EXPECT_EQ(view.picture(), last);
}

TEST(FullScreenView, PictureFillsTheWindowWithItsAspectRatioKept)
{
    // At 1280 x 468 the height limits the scale, so the picture stays 640 wide and starts at (1280
    // - 640) / 2 = 320. At 320 x 600 the width does: half size, 234 high, starting at (600 - 234)
    // / 2 = 183. An empty area gives an empty rectangle.
    const struct
    {
        QRect area;
        QRect expected;
    } cases[] = {
        { { 0, 0, 640, 468 }, { 0, 0, 640, 468 } },
        { { 0, 0, 1280, 468 }, { 320, 0, 640, 468 } }, // wide: bars left and right
        { { 0, 0, 320, 600 }, { 0, 183, 320, 234 } }, // tall: bars above and below
        { { 0, 0, 0, 0 }, {} },
    };
    for (const auto& c : cases)
        EXPECT_EQ(FullScreenView::pictureRect(QSize(640, 468), c.area), c.expected);
}
