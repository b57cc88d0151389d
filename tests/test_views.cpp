// The screen mirror, the channel readout and auto refresh, against a fake instrument.
#include "app/OstrelMain.h"
#include "app/Program.h"
#include "core/IniFile.h"
#include "gui/EntryBox.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/ModalAnswer.h"
#include "support/TestJpeg.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"
#include "views/AutoRefresh.h"
#include "views/JpegPicture.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace {

// Target of the key requests. A key's letter follows the question mark, as in Remote + "S"; sent
// bare, the same target is the poll that asks whether the instrument is ready.
const QByteArray Remote = "/cgi-bin/remote.cgi?";

// No Content-Length is sent, so under HTTP/1.0 the end of the connection ends the body. The type
// can be replaced to test how the header is matched.
QByteArray jpegResponse(const QByteArray& body, const QByteArray& type = "image/jpeg")
{
    return "HTTP/1.0 200 OK\r\nContent-Type: " + type + "\r\n\r\n" + body;
}

// The main window as it would appear on screen.
QImage grabClientArea() { return control<QWidget>(MainForm, "centralWidget")->grab().toImage(); }

// JPEG is lossy, so a drawn colour is seldom the exact one. Each channel may differ by at most 39:
// against pure red, a red of 216 passes and 215 fails.
bool near(QColor a, QColor b)
{
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40
        && std::abs(a.blue() - b.blue()) < 40;
}

// Four name and value rows, with traps for the parser: a heading outside the table that is no
// channel, and h1 tags with a quoted attribute, an unquoted one or none.
const QByteArray ChannelPage = "HTTP/1.0 200 OK\r\n\r\n<html><h1>Title</h1><table><tbody>"
                               "<tr><td><h1 class=\"n\">X</h1></td><td><h1>1.25mV</h1></td></tr>"
                               "<tr><td><h1>Y</h1></td><td><h1 id=v>-0.031mV</h1></td></tr>"
                               "<tr><td><h1>R</h1></td><td><h1>123.4567uV</h1></td></tr>"
                               "<tr><td><h1>Phi</h1></td><td><h1>45.2deg</h1></td></tr>"
                               "</tbody></table></html>";

} // namespace

// Starts the whole program before each test body, so the windows and Program exist from the first
// line. A test that needs a settings file in place before start-up cannot use this fixture.
class ViewsTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        startProgram();
    }
    // Answers every request of a screen refresh and of a channel refresh, so a test can go from
    // one view to the other without a new script. Only the picture response varies.
    void answerScreen(const QByteArray& screenResponse)
    {
        answerByTarget({ { Remote, httpOk("ready") }, { "/screen.jpg", screenResponse },
            { "/cgi-bin/refresh.cgi", ChannelPage } });
    }
};

TEST_F(ViewsTest, ScreenRefreshDrawsThePictureAtHalfSizeIntoTheScreenArea)
{
    answerScreen(jpegResponse(makeTestJpeg(640, 468, 90)));
    // There is nothing to save until a picture has arrived, so the command starts disabled.
    EXPECT_FALSE(control<QAction>(MainForm, "Screeenjpg1")->isEnabled());
    // The start value is 16 below 2^32, so the poll's 100 ms pause carries the counter over to 84.
    // The unsigned difference 84 - 0xFFFFFFF0 is still 100, the value the label must show.
    clock.now = 0xFFFFFFF0u; // the elapsed time stays right across the counter's wrap
    control<QAction>(MainForm, "RefreshScreen")->trigger();
    // The order matters: the S key first, then a poll answered "ready", and only then the picture
    // is fetched.
    EXPECT_EQ(fake.targets(), (QList<QByteArray> { Remote + "S", Remote, "/screen.jpg" }));
    EXPECT_TRUE(control<QAction>(MainForm, "Screeenjpg1")->isEnabled());
    EXPECT_EQ(control<QLabel>(MainForm, "RefreshTimeLabel")->text(), "100 ms");
    EXPECT_EQ(WindowProbe::screenContent(*MainForm), ScreenState::Content::Picture);
    EXPECT_EQ(WindowProbe::shownPicture(*MainForm).size(), QSize(320, 234))
        << "decoded at half size";
    EXPECT_TRUE(Program->link().lastResponse().startsWith("HTTP/1.0 200 OK"));

    const QImage shot = grabClientArea();
    const QRect area = ScreenState::Area;
    // Quadrants of the test pattern: red, green / blue, white.
    EXPECT_TRUE(near(shot.pixelColor(area.left() + 40, area.top() + 40), Qt::red));
    // The sample points lie 40 pixels inside the corners, well away from the borders between
    // quadrants, where JPEG blurs the colours.
    EXPECT_TRUE(near(shot.pixelColor(area.right() - 40, area.top() + 40), Qt::green));
    EXPECT_TRUE(near(shot.pixelColor(area.left() + 40, area.bottom() - 40), Qt::blue));
    EXPECT_TRUE(near(shot.pixelColor(area.right() - 40, area.bottom() - 40), Qt::white));
    EXPECT_FALSE(control<QLabel>(MainForm, "ChannelLabel1")->isVisible());
}

// Fine detail at quality 95 makes a second scaling or an offset of one pixel visible, which the
// four plain quadrants of the test above would hide.
TEST_F(ViewsTest, MirrorAtOneScreenPixelPerPixelShowsTheHalfSizeDecodeUnchanged)
{
    const QByteArray jpeg = encodeTestJpeg(makeFineDetailImage(640, 468), 95);
    answerScreen(jpegResponse(jpeg));
    // The comparison needs equal sizes: at a ratio of 2 the grab of the 320 x 234 area would have
    // 640 x 468 pixels and could not equal the decode.
    ASSERT_EQ(MainForm->devicePixelRatio(), 1.0);
    control<QAction>(MainForm, "RefreshScreen")->trigger();
    JpegPicture half;
    half.LoadFromStream(jpeg);
    half.setScale(JpegPicture::Scale::Half);
    const QImage area
        = control<QWidget>(MainForm, "centralWidget")->grab(ScreenState::Area).toImage();
    // QImage's comparison also takes in the pixel format, so both sides are brought to the same
    // one first.
    EXPECT_EQ(area.convertToFormat(QImage::Format_RGB32),
        half.image().convertToFormat(QImage::Format_RGB32));
}

TEST_F(ViewsTest, ScreenAnswersThatAreNoPictureChangeNothingVisible)
{
    // A good picture, spoiled in a different way by most cases. The first case keeps it whole and
    // changes only the case of the media type, which is matched exactly, so that answer counts as
    // no picture either.
    const QByteArray jpeg = makeTestJpeg(640, 468, 90);
    const QByteArray cases[] = {
        jpegResponse(jpeg, "IMAGE/JPEG"),
        jpegResponse(QByteArray()),
        jpegResponse("this is not a picture"),
        jpegResponse(jpeg.left(jpeg.size() / 2)),
        "HTTP/1.0 200 OK image/jpeg without a header end",
    };
    for (const QByteArray& response : cases) {
        answerScreen(response);
        // The timer's handler is called directly, so each answer gets exactly one refresh. All
        // cases share one window: anything a case left behind would also fail the next one.
        MainForm->ScreenRefreshTimerEvent();
        EXPECT_EQ(WindowProbe::screenContent(*MainForm), ScreenState::Content::Frame)
            << response.left(60).toStdString();
        EXPECT_FALSE(control<QAction>(MainForm, "Screeenjpg1")->isEnabled());
        // The label still has its initial text: a refresh that brought no picture writes no time.
        EXPECT_EQ(control<QLabel>(MainForm, "RefreshTimeLabel")->text(), "RefreshTime");
    }
}

TEST_F(ViewsTest, SavedPictureIsTheBodyByteForByteEvenWhenItNoLongerDecodes)
{
    const QByteArray jpeg = makeTestJpeg(640, 468, 80);
    answerScreen(jpegResponse(jpeg));
    MainForm->ScreenRefreshTimerEvent();
    const QString shot = dir.filePath("shot");
    // Stands in for the save dialog and returns a name without an extension. The file is then
    // looked for under shot + ".jpg", so the program must add the extension itself.
    saveDialogs.answer = [&](const TSaveDialog& dialog) -> std::optional<QString> {
        EXPECT_EQ(dialog.Filter, "Picture (*.jpg)|*.JPG");
        return shot;
    };
    control<QAction>(MainForm, "Screeenjpg1")->trigger();
    QFile saved(shot + ".jpg");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), jpeg);
    saved.close();

    // An undecodable body is kept for the save, and the redraw reports the failure.
    const QByteArray broken = "\xFF\xD8 not really a picture";
    answerScreen(jpegResponse(broken));
    // The earlier good picture is replaced by this body although it cannot be decoded; the save
    // below must write these bytes and not the former ones.
    MainForm->ScreenRefreshTimerEvent();
    EXPECT_TRUE(control<QAction>(MainForm, "Screeenjpg1")->isEnabled());
    // Must exist before the command is triggered, because the box opens within that call and has
    // to be answered there.
    ModalAnswer answer;
    control<QAction>(MainForm, "Screeenjpg1")->trigger();
    EXPECT_EQ(answer.count(), 1);
    // The save went to the same name again, so the file must now hold the new body alone, complete
    // in spite of the reported failure.
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), broken);
    // The answer captures the local name by reference, so it is removed before that name goes out
    // of scope.
    saveDialogs.answer = nullptr;
}

TEST_F(ViewsTest, CancelledSaveWritesNothing)
{
    answerScreen(jpegResponse(makeTestJpeg(64, 48, 80)));
    MainForm->ScreenRefreshTimerEvent();
    // An empty optional is the cancelled dialog.
    saveDialogs.answer = [](const TSaveDialog&) -> std::optional<QString> { return std::nullopt; };
    control<QAction>(MainForm, "Screeenjpg1")->trigger();
    saveDialogs.answer = nullptr;
    // A cancelled dialog yields no name to check, so the whole folder is searched for pictures.
    EXPECT_EQ(QDir(dir.path()).entryList({ "*.jpg", "*.JPG" }, QDir::Files), QStringList());
}

TEST_F(ViewsTest, ChannelRefreshShowsAlignedValuesOverAnEmptyFrame)
{
    // A picture is drawn first, so that the channel refresh has something to clear away.
    answerScreen(jpegResponse(makeTestJpeg(640, 468, 90)));
    MainForm->ScreenRefreshTimerEvent();
    control<QAction>(MainForm, "RefreshChannels")->trigger();
    // Padding in front of the value lines the values up: 1.25mV has six characters and gets four
    // spaces, -0.031mV has eight and gets two. The ten characters of 123.4567uV still get one
    // space and are not cut.
    EXPECT_EQ(control<QLabel>(MainForm, "ChannelLabel1")->text(), "X:    1.25mV");
    EXPECT_EQ(control<QLabel>(MainForm, "ChannelLabel2")->text(), "Y:  -0.031mV");
    EXPECT_EQ(control<QLabel>(MainForm, "ChannelLabel3")->text(), "R: 123.4567uV");
    EXPECT_EQ(control<QLabel>(MainForm, "ChannelLabel4")->text(), "Phi:   45.2deg");
    EXPECT_TRUE(Program->link().lastResponse().contains("<tbody>")) << "the response stays whole";
    EXPECT_EQ(WindowProbe::screenContent(*MainForm), ScreenState::Content::Frame);

    const QImage shot = grabClientArea();
    const QRect area = ScreenState::Area;
    // QRect's right() and bottom() are the last pixels inside the area, so these checks hit the
    // black frame line itself; five pixels further in, the area must be white.
    EXPECT_EQ(shot.pixelColor(area.left(), area.top() + 100), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(area.right(), area.top() + 100), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(area.left() + 100, area.bottom()), QColor(Qt::black));
    EXPECT_EQ(shot.pixelColor(area.right() - 5, area.bottom() - 5), QColor(Qt::white));
    EXPECT_TRUE(control<QLabel>(MainForm, "ChannelLabel1")->isVisible());
}

// The order is what counts here: with the timer still running while the box is open, further ticks
// would meet the same refusal behind it.
TEST_F(ViewsTest, ChannelRefreshRefusedStopsTheTimerFirstAndKeepsTheLabels)
{
    // One good reading fills the labels, so that it shows whether the refused one leaves them
    // alone.
    answerByTarget({ { "/cgi-bin/refresh.cgi", ChannelPage } });
    MainForm->ChannelRefreshTimerEvent();
    answerByTarget({ { "/cgi-bin/refresh.cgi", httpOk("no_authentication") } });
    Program->autoRefresh().RefreshTimer.setEnabled(true);
    // Separates the two refreshes by 5 ms. The label must still read 0 ms at the end, because the
    // time counts from the start of its own refresh and not from the one before.
    clock.now += 5;
    bool timerWasOffInBox = false;
    // Runs when an event loop next turns, which here is the loop of the message box, and so
    // records the timer's state while the box is open.
    QTimer::singleShot(
        0, [&] { timerWasOffInBox = !Program->autoRefresh().RefreshTimer.enabled(); });
    ModalAnswer answer;
    MainForm->ChannelRefreshTimerEvent();
    EXPECT_EQ(answer.texts(), QStringList { "Not logged in!" });
    EXPECT_TRUE(timerWasOffInBox);
    EXPECT_EQ(control<QLabel>(MainForm, "ChannelLabel1")->text(), "X:    1.25mV");
    EXPECT_EQ(control<QLabel>(MainForm, "RefreshTimeLabel")->text(), "0 ms");
}

TEST_F(ViewsTest, AutoRefreshModesDriveTheTimer)
{
    TIniFile ini(iniPath());
    control<QRadioButton>(AutoRefreshForm, "RadioButton1")->setChecked(true);
    EXPECT_STREQ(Program->autoRefresh().RefreshTimer.handlerName(), "ScreenRefreshTimerEvent");
    // With no stored rates the defaults apply: 750 ms for the screen and 200 ms for the channels.
    EXPECT_EQ(Program->autoRefresh().RefreshTimer.interval(), 750u);
    EXPECT_TRUE(Program->autoRefresh().RefreshTimer.enabled());
    EXPECT_EQ(ini.ReadString("GUI", "AutoRefresh", ""), "Screen");

    control<QRadioButton>(AutoRefreshForm, "RadioButton2")->setChecked(true);
    EXPECT_STREQ(Program->autoRefresh().RefreshTimer.handlerName(), "ChannelRefreshTimerEvent");
    EXPECT_EQ(Program->autoRefresh().RefreshTimer.interval(), 200u);
    // Choosing Channels clears the picture area at once, before the first reading arrives.
    EXPECT_EQ(WindowProbe::screenContent(*MainForm), ScreenState::Content::WhiteFill);
    EXPECT_EQ(ini.ReadString("GUI", "AutoRefresh", ""), "Channels");

    // Typed into the screen box while in Channels: stored as typed, the timer untouched.
    control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")->setText("0x1F4");
    QTest::keyClick(control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit"), Qt::Key_Return);
    EXPECT_EQ(boxColour(*control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")),
        boxColourValue(BoxColour::White));
    EXPECT_EQ(ini.ReadString("GUI", "RefreshRate", ""), "0x1F4");
    // The settings file reads hexadecimal numbers: 0x1F4 is 500.
    EXPECT_EQ(ini.ReadInteger("GUI", "RefreshRate", 0), 500);
    EXPECT_EQ(Program->autoRefresh().RefreshTimer.interval(), 200u);
    EXPECT_EQ(control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")->text(), "0x1F4")
        << "Enter is swallowed, not typed";

    control<QLineEdit>(AutoRefreshForm, "ChannelTimeEdit")->setText("abc");
    // A key other than Enter turns the box silver: edited, but not yet accepted. Enter then
    // decides between white, accepted and stored, and red, refused.
    QTest::keyClick(control<QLineEdit>(AutoRefreshForm, "ChannelTimeEdit"), Qt::Key_A);
    EXPECT_EQ(boxColour(*control<QLineEdit>(AutoRefreshForm, "ChannelTimeEdit")),
        boxColourValue(BoxColour::Silver));
    QTest::keyClick(control<QLineEdit>(AutoRefreshForm, "ChannelTimeEdit"), Qt::Key_Return);
    EXPECT_EQ(boxColour(*control<QLineEdit>(AutoRefreshForm, "ChannelTimeEdit")),
        boxColourValue(BoxColour::Red));
    // A refused text is never written, so the key is still missing and the fallback comes back.
    EXPECT_EQ(ini.ReadString("GUI", "RefreshRateChannel", "none"), "none");

    control<QRadioButton>(AutoRefreshForm, "RadioButton1")->setChecked(true);
    // The 500 ms entered while Channels was active take effect only now, when Screen is chosen.
    EXPECT_EQ(Program->autoRefresh().RefreshTimer.interval(), 500u);
    EXPECT_EQ(boxColour(*control<QLineEdit>(AutoRefreshForm, "ChannelTimeEdit")),
        boxColourValue(BoxColour::Red))
        << "stays red";

    control<QRadioButton>(AutoRefreshForm, "RadioButton3")->setChecked(true);
    EXPECT_FALSE(Program->autoRefresh().RefreshTimer.enabled());
    EXPECT_EQ(ini.ReadString("GUI", "AutoRefresh", ""), "Off");
}

TEST_F(ViewsTest, ChannelsWhiteFillLastsUntilTheNextPaintWhateverFollows)
{
    answerByTarget({ { "/cgi-bin/refresh.cgi", ChannelPage } });
    // Fills the labels once; each case below must show this text again after the white fill is
    // gone.
    MainForm->ChannelRefreshTimerEvent();
    const QString label = control<QLabel>(MainForm, "ChannelLabel1")->text();
    MainForm->show();
    struct Case
    {
        const char* name;
        std::function<void()> afterChoosingChannels;
        const char* interval;
    };
    // Each case ends the wait for a reading differently: the 5 ms tick fails, the mode goes off
    // long before the 100 s tick, or the interval is 0. In none of them does a new reading arrive
    // to redraw the area.
    const Case cases[] = {
        { "first tick meets a link failure",
            [&] {
                Program->link().setTarget(Program->link().address(), unusedLoopbackPort());
                ModalAnswer answer;
                ASSERT_TRUE(QTest::qWaitFor([&] { return answer.count() == 1; }, 5000));
                // Points the link back at the fake instrument, as the following cases use the same
                // program.
                Program->link().setTarget(Program->link().address(), fake.port());
            },
            "5" },
        { "Off before the first tick",
            [&] { control<QRadioButton>(AutoRefreshForm, "RadioButton3")->setChecked(true); },
            "100000" },
        { "interval 0", [] {}, "0" },
    };
    for (const Case& c : cases) {
        // Goes to Off first, because checking a radio button that is already checked signals
        // nothing. The interval is set before Channels is chosen, since the choice takes it from
        // the box.
        control<QRadioButton>(AutoRefreshForm, "RadioButton3")->setChecked(true);
        control<QLineEdit>(AutoRefreshForm, "ChannelTimeEdit")->setText(c.interval);
        control<QRadioButton>(AutoRefreshForm, "RadioButton2")->setChecked(true);
        // Checked before any event is processed, so no paint can have replaced the fill yet.
        EXPECT_EQ(WindowProbe::screenContent(*MainForm), ScreenState::Content::WhiteFill) << c.name;
        c.afterChoosingChannels();
        control<QWidget>(MainForm, "centralWidget")->repaint();
        QCoreApplication::processEvents();

        const QImage shot = grabClientArea();
        const QRect area = ScreenState::Area;
        EXPECT_EQ(WindowProbe::screenContent(*MainForm), ScreenState::Content::Frame) << c.name;
        EXPECT_EQ(shot.pixelColor(area.left(), area.top() + 100), QColor(Qt::black)) << c.name;
        EXPECT_EQ(shot.pixelColor(area.left() + 100, area.bottom()), QColor(Qt::black)) << c.name;
        EXPECT_TRUE(control<QLabel>(MainForm, "ChannelLabel1")->isVisible()) << c.name;
        EXPECT_EQ(control<QLabel>(MainForm, "ChannelLabel1")->text(), label) << c.name;
    }
    control<QRadioButton>(AutoRefreshForm, "RadioButton3")->setChecked(true);
}

TEST_F(ViewsTest, SelectingOffWhileOffStopsARunningTimerAndWritesNothing)
{
    // Switches the timer on behind the mode's back: the mode is still Off, so selecting Off
    // changes no mode but must stop the timer all the same.
    Program->autoRefresh().RefreshTimer.setEnabled(true);
    // With the file removed, any write would create it again and so give itself away.
    QFile::remove(iniPath());
    Program->autoRefresh().selectOff();
    EXPECT_FALSE(Program->autoRefresh().RefreshTimer.enabled());
    EXPECT_FALSE(QFile::exists(iniPath()));
}

TEST_F(ViewsTest, LinkFailureDuringAutoRefreshTickSelectsOffOnce)
{
    control<QLineEdit>(AutoRefreshForm, "ChannelTimeEdit")->setText("5");
    control<QRadioButton>(AutoRefreshForm, "RadioButton2")->setChecked(true);
    Program->link().setTarget(Program->link().address(), unusedLoopbackPort());
    ModalAnswer answer;
    // Room for some forty ticks of 5 ms. A single message in that time shows that the first
    // failure stopped the timer.
    QTest::qWait(200);
    EXPECT_EQ(answer.texts(), QStringList { "Could not co1nnect to Ostrel!" });
    EXPECT_TRUE(control<QRadioButton>(AutoRefreshForm, "RadioButton3")->isChecked());
    EXPECT_EQ(TIniFile(iniPath()).ReadString("GUI", "AutoRefresh", ""), "Off");
}

TEST_F(ViewsTest, InstrumentThatStaysBusyUnderScreenAutoRefreshSwitchesItOffBeforeTheBox)
{
    // The count is shared with the fake's script, which goes on answering "busy" for far more
    // polls than the program makes before it gives up.
    auto polls = std::make_shared<std::atomic<int>>(0);
    fake.setDefaultAnswer({ FakeInstrument::busyForPolls(
        Remote, 1'000'000, httpOk("busy"), httpOk("ready"), polls) });
    control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")->setText("5");
    control<QRadioButton>(AutoRefreshForm, "RadioButton1")->setChecked(true);
    // Empty until a box has been seen, so only the first sighting is recorded, and a box never
    // seen differs from a timer found running.
    std::optional<bool> timerWasOffInBox;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (QApplication::activeModalWidget() && !timerWasOffInBox)
            timerWasOffInBox = !Program->autoRefresh().RefreshTimer.enabled();
    });
    watch.start(1);
    ModalAnswer answer({}, 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.count() >= 1; }, 10000));
    QTest::qWait(200);
    EXPECT_EQ(answer.texts(), QStringList { "The instrument stayed busy for 30 s." });
    EXPECT_EQ(timerWasOffInBox, std::optional<bool>(true));
    EXPECT_TRUE(control<QRadioButton>(AutoRefreshForm, "RadioButton3")->isChecked());
    EXPECT_FALSE(Program->autoRefresh().RefreshTimer.enabled());
    EXPECT_EQ(TIniFile(iniPath()).ReadString("GUI", "AutoRefresh", ""), "Off");
    // At 100 ms between polls, 300 polls make up the 30 s of the message. They pass on the test
    // clock, which is why the wait above can do with 10 s.
    EXPECT_EQ(polls->load(), 300) << "no second round of polls after the box";
}

// A key pressed by hand that stays busy: only a screen refresh would poll the instrument again
// on its next tick, so only Screen goes off; channel monitoring runs on, also after a restart.
struct BusyKeyCase
{
    // Becomes the end of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    // Object name of the radio button checked before the key is pressed; shownAfter is the one
    // that must be checked afterwards.
    const char* chosen;
    const char* shownAfter;
    bool timerRunsAfter;
    // The mode left in the settings file, which is the one the next start takes up.
    const char* storedAfter;
};

// Built on ViewsTest, so each parameter set runs against a freshly started program.
class KeyThatStaysBusy : public ViewsTest, public ::testing::WithParamInterface<BusyKeyCase>
{
};

TEST_P(KeyThatStaysBusy, SwitchesOffOnlyTheAutoRefreshThatPollsTheInstrument)
{
    const BusyKeyCase& c = GetParam();
    auto polls = std::make_shared<std::atomic<int>>(0);
    fake.setDefaultAnswer({ FakeInstrument::busyForPolls(
        Remote, 1'000'000, httpOk("busy"), httpOk("ready"), polls) });
    // No tick falls due during the test: the key alone meets the busy instrument.
    control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")->setText("100000");
    control<QLineEdit>(AutoRefreshForm, "ChannelTimeEdit")->setText("100000");
    control<QRadioButton>(AutoRefreshForm, c.chosen)->setChecked(true);
    ASSERT_TRUE(Program->autoRefresh().RefreshTimer.enabled());
    ModalAnswer answer({}, 50);
    // The click returns only after all polls are made and the box is answered, so the results can
    // be checked without waiting.
    QTest::mouseClick(control<QToolButton>(MainForm, "UpSpeedButton"), Qt::LeftButton);
    EXPECT_EQ(answer.texts(), QStringList { "The instrument stayed busy for 30 s." });
    EXPECT_TRUE(control<QRadioButton>(AutoRefreshForm, c.shownAfter)->isChecked());
    EXPECT_EQ(Program->autoRefresh().RefreshTimer.enabled(), c.timerRunsAfter);
    EXPECT_EQ(TIniFile(iniPath()).ReadString("GUI", "AutoRefresh", ""), c.storedAfter);
    EXPECT_EQ(polls->load(), 300);
}

INSTANTIATE_TEST_SUITE_P(AutoRefresh, KeyThatStaysBusy,
    ::testing::Values(BusyKeyCase { "Screen", "RadioButton1", "RadioButton3", false, "Off" },
        BusyKeyCase { "Channels", "RadioButton2", "RadioButton2", true, "Channels" }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewsTest, AutoRefreshInScreenModeKeepsMirroring)
{
    answerScreen(jpegResponse(makeTestJpeg(640, 468, 90)));
    control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")->setText("10");
    control<QRadioButton>(AutoRefreshForm, "RadioButton1")->setChecked(true);
    // A refresh makes three requests, key, poll and picture, so nine connections stand for three
    // rounds: the timer goes on after the first tick.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.connectionCount() >= 9; }, 5000));
    Program->autoRefresh().selectOff();
    EXPECT_EQ(WindowProbe::screenContent(*MainForm), ScreenState::Content::Picture);
}

TEST_F(ViewsTest, RefreshTimeCountsUntilTheAnswerHasArrived)
{
    answerScreen(jpegResponse(makeTestJpeg(640, 468, 90)));
    // Each exchange with the instrument now takes 25 ms on the test clock. A screen refresh has
    // three, and with the pause that is 3 x 25 + 100 = 175 ms; a channel refresh has one. Stopping
    // the count before the last answer would give 150 and 0.
    clock.exchangeMs = 25;
    struct Case
    {
        const char* refresh;
        QAction* command;
        const char* label;
    };
    const Case cases[] = {
        // The key and its poll, the poll's 100 ms pause, then the picture.
        { "screen", control<QAction>(MainForm, "RefreshScreen"), "175 ms" },
        { "channels", control<QAction>(MainForm, "RefreshChannels"), "25 ms" },
    };
    for (const Case& c : cases) {
        c.command->trigger();
        EXPECT_EQ(control<QLabel>(MainForm, "RefreshTimeLabel")->text().toStdString(), c.label)
            << c.refresh;
    }
}

// A Qt dialog closes on Escape by default, and a key that a child widget does not use is passed on
// to its parent. So the key is sent to the window, to an entry box and to a button.
TEST_F(ViewsTest, EscapeLeavesTheAutoRefreshWindowOpen)
{
    control<QAction>(MainForm, "AutoRefresh")->trigger();
    ASSERT_TRUE(AutoRefreshForm->isVisible());
    for (QWidget* target : { static_cast<QWidget*>(AutoRefreshForm),
             static_cast<QWidget*>(control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")),
             static_cast<QWidget*>(control<QPushButton>(AutoRefreshForm, "Button1")) }) {
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_TRUE(AutoRefreshForm->isVisible()) << target->objectName().toStdString();
    }
    QTest::mouseClick(control<QPushButton>(AutoRefreshForm, "Button1"), Qt::LeftButton);
    EXPECT_FALSE(AutoRefreshForm->isVisible()) << "Close still closes it";
}
