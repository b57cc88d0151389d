// File > Record Screen...: the real main window against the scripted instrument, its
// recordings read back by ffprobe and ffmpeg (which nobody here wrote) and by the
// program's own reader.
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/ScreenRecording.h"
#include "record/RecordingReader.h"
#include "support/AppFixture.h"
#include "support/ChildProgram.h"
#include "support/Controls.h"
#include "support/FfProbe.h"
#include "support/FileSizeLimit.h"
#include "support/ModalAnswer.h"
#include "support/TestJpeg.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <memory>
#include <variant>

namespace {

const QByteArray Remote = "/cgi-bin/remote.cgi?";
// The page carries its own status line and blank line, so the handler in SetUp returns it bare,
// without httpOk. Its values differ in width on purpose of the padding check: "1.25mV" is shorter
// than the 9-character field, "123.4567uV" is longer.
const QByteArray ChannelPage = "HTTP/1.0 200 OK\r\n\r\n<html><table><tbody>"
                               "<tr><td><h1>X</h1></td><td><h1>1.25mV</h1></td></tr>"
                               "<tr><td><h1>Y</h1></td><td><h1>-0.031mV</h1></td></tr>"
                               "<tr><td><h1>R</h1></td><td><h1>123.4567uV</h1></td></tr>"
                               "<tr><td><h1>Phi</h1></td><td><h1>45.2deg</h1></td></tr>"
                               "</tbody></table></html>";

// What the scripted instrument shows, one picture a fetch: the first twice (a display that
// did not change between two refreshes), then another.
const QList<QByteArray>& shownPictures()
{
    // Static, so the bytes the tests compare against are the very bytes that were served. Entries
    // 0 and 1 are equal byte for byte; only entry 2 counts as a change.
    static const QList<QByteArray> pictures { makeTestJpeg(640, 468, 70),
        makeTestJpeg(640, 468, 70), makeTestJpeg(640, 468, 70, TestJpegColour::Gray) };
    return pictures;
}

std::vector<RecordedItem> readBack(const QString& path)
{
    // Collects items until next() returns nothing. An early end shows only as a shorter list, so
    // callers check the size or compare the whole list.
    RecordingReader reader(path);
    std::vector<RecordedItem> items;
    while (std::optional<RecordedItem> item = reader.next())
        items.push_back(*item);
    return items;
}

class WindowRecording : public AppTest
{
protected:
    void SetUp() override
    {
        // The check comes before anything is started. GTEST_SKIP returns from SetUp and the test
        // body does not run, but GoogleTest still calls TearDown.
        if (!haveFfmpegTools())
            GTEST_SKIP() << "ffprobe and ffmpeg are not installed (scripts/deps test)";
        AppTest::SetUp();
        // A fixed wall time in milliseconds, so the start time stored in a recording can be
        // checked exactly.
        clock.wall = 1'700'000'000'000;
        // Held by shared_ptr because the handler outlives SetUp, and copies of the lambda must go
        // on counting in the same number.
        auto fetched = std::make_shared<std::atomic<int>>(0);
        fake.setDefaultAnswer({ FakeInstrument::respond([fetched](const QByteArray& request) {
            const QByteArray target = FakeInstrument::targetOf(request);
            if (target == "/screen.jpg") {
                const QList<QByteArray>& pictures = shownPictures();
                // Fetches 0, 1 and 2 give pictures 0, 1 and 2; fetch 3 starts again at picture 0.
                return httpOk(pictures[(*fetched)++ % pictures.size()], "image/jpeg");
            }
            if (target == "/cgi-bin/refresh.cgi")
                return ChannelPage;
            // Every other request, such as a key, a poll or a typed value, is simply told "ready".
            return httpOk("ready");
        }) });
        startProgram();
        AuthForm->hide();
        // Stands in for the user at the save dialog: it notes the filter and returns whatever the
        // test has put in answer, read at the time of the call. A test must therefore set answer
        // before it triggers the menu item.
        saveDialogs.answer = [this](TSaveDialog& dialog) -> std::optional<QString> {
            asked << dialog.Filter;
            return answer;
        };
    }
    void TearDown() override
    {
        // The callback holds this fixture's address, so it is dropped before the rest is taken
        // down.
        saveDialogs.answer = nullptr;
        AppTest::TearDown();
    }

    QAction* recordItem() { return control<QAction>(MainForm, "RecordScreen1"); }
    QLabel* recordingLabel() { return control<QLabel>(MainForm, "RecordingLabel"); }

    // What the save dialog is answered, and the filters it was asked with.
    QString answer;
    QStringList asked;
};

} // namespace

// Runs one recording through three refreshes and a key, then checks the same file three ways:
// ffprobe for times and tags, ffmpeg for the contents, RecordingReader for the items.
TEST_F(WindowRecording, KeepsEachPictureAsItCameOnceWhileUnchangedWithTheKeyAtItsMoment)
{
    answer = dir.filePath("night"); // typed without its extension
    recordItem()->trigger();
    EXPECT_EQ(asked, QStringList({ "Recording (*.mkv)|*.MKV" }));
    EXPECT_EQ(recordItem()->text(), "Stop Recording");
    EXPECT_TRUE(recordingLabel()->isVisible());
    EXPECT_EQ(
        recordingLabel()->text(), QString::fromUtf8("Recording to night.mkv \u2014 0 pictures"));

    MainForm->ScreenRefreshTimerEvent(); // an auto refresh tick
    EXPECT_EQ(
        recordingLabel()->text(), QString::fromUtf8("Recording to night.mkv \u2014 1 picture"));
    // Fetch 1 returns the same bytes as fetch 0, so nothing is added. The count therefore reads 2,
    // not 3, after the third refresh.
    control<QAction>(MainForm, "RefreshScreen")->trigger(); // the same picture again
    QTest::mouseClick(control<QToolButton>(MainForm, "UpSpeedButton"), Qt::LeftButton);
    MainForm->ScreenRefreshTimerEvent();
    EXPECT_EQ(
        recordingLabel()->text(), QString::fromUtf8("Recording to night.mkv \u2014 2 pictures"));
    EXPECT_EQ(recordingLabel()->accessibleName(), recordingLabel()->text());

    recordItem()->trigger();
    EXPECT_EQ(recordItem()->text(), "Record Screen...");
    EXPECT_FALSE(recordingLabel()->isVisible());
    EXPECT_EQ(asked.size(), 1) << "stopping asks nothing";
    EXPECT_EQ(control<QLabel>(MainForm, "QuickSaveLabel")->text(),
        "Recorded 2 pictures to " + dir.filePath("night.mkv"));

    // The test clock moves only in the key protocol's 100 ms pauses: each refresh's poll
    // and the key's.
    const QString path = dir.filePath("night.mkv");
    const Probed p = probe(path);
    ASSERT_EQ(p.video.size(), 2);
    // Traced from 0: the first refresh's poll ends at 100 and its picture is kept; the second ends
    // at 200 and is dropped as unchanged; the key is noted at 200 and its poll ends at 300; the
    // third refresh ends at 400.
    EXPECT_EQ(msOf(p.video[0]), 100);
    EXPECT_EQ(msOf(p.video[1]), 400);
    // Comparing with the served JPEG bytes proves that pictures are stored as they came, not
    // encoded again.
    EXPECT_EQ(ffmpegFrames(path, dir.filePath("frames")),
        QList<QByteArray>({ shownPictures()[0], shownPictures()[2] }));
    ASSERT_EQ(p.subtitles.size(), 1);
    EXPECT_EQ(msOf(p.subtitles[0]), 200);
    // The fields of an ASS subtitle line: style "Key", no name, three zero margins, no effect,
    // then the text. The word "Key" before "Up (B)" belongs to the subtitle only; the reader below
    // returns the text without it.
    EXPECT_TRUE(ffmpegSubtitles(path).contains(",Key,,0,0,0,,Key Up (B)"));
    const QJsonObject tags = p.format[QStringLiteral("tags")].toObject();
    EXPECT_EQ(tags[QStringLiteral("INSTRUMENT")].toString(), "127.0.0.1");
    EXPECT_TRUE(tags[QStringLiteral("RECORDER")].toString().startsWith("OstrelRemote "));

    const std::vector<RecordedItem> items = readBack(path);
    // Pictures and events come back in one list in time order: picture at 100, key at 200, picture
    // at 400.
    ASSERT_EQ(items.size(), 3u);
    ASSERT_TRUE(std::holds_alternative<RecordedEvent>(items[1]));
    EXPECT_EQ(std::get<RecordedEvent>(items[1]).kind, EventKind::Key);
    EXPECT_EQ(std::get<RecordedEvent>(items[1]).text, "Up (B)");
    EXPECT_EQ(std::get<RecordedPicture>(items[2]).jpeg, shownPictures()[2]);
    EXPECT_EQ(RecordingReader(path).startWallMs(), 1'700'000'000'000);
}

TEST_F(WindowRecording, KeysKnobStepsAndValuesAreNamedAsThePanelNamesThem)
{
    answer = dir.filePath("keys.mkv");
    recordItem()->trigger();
    QTest::mouseClick(control<QToolButton>(MainForm, "SpeedButton3"), Qt::LeftButton);
    QTest::keyClick(MainForm, Qt::Key_Minus); // one knob step back
    QTest::keyClick(MainForm, Qt::Key_1, Qt::ControlModifier);
    control<QAction>(MainForm, "SendCommand1")->trigger();
    control<QLineEdit>(MainForm, "ValueEdit")->setText("1.5");
    QTest::mouseClick(control<QPushButton>(MainForm, "SendButton"), Qt::LeftButton);
    recordItem()->trigger();

    QList<QByteArray> keys;
    // No screen refresh happens in this test, so every item should be an event. A picture among
    // them would make std::get throw and fail the test.
    for (const RecordedItem& item : readBack(answer))
        keys << std::get<RecordedEvent>(item).text;
    EXPECT_EQ(keys, QList<QByteArray>({ "Soft key 3 (5)", "Knob (-)", "LIA (8)", "Value 1.5" }));
    const QList<QByteArray> sent = fake.requests();
    // Counted since the program started: 3 x 2 + 1 = 7. Starting and stopping a recording must
    // therefore send nothing to the instrument.
    EXPECT_EQ(sent.size(), 7) << "three keys with a poll each, and the value";
}

TEST_F(WindowRecording, ChannelReadoutsGoInAsReadingsOneColumnEachInTheCsvExport)
{
    answer = dir.filePath("channels.mkv");
    recordItem()->trigger();
    control<QAction>(MainForm, "RefreshChannels")->trigger();
    // The clock is moved by hand to put exactly 1000 ms between the two readings.
    clock.now += 1000;
    MainForm->ChannelRefreshTimerEvent();
    // Both fetches return the same page, yet two readings are counted: unlike pictures, unchanged
    // readouts are recorded again.
    EXPECT_EQ(
        recordingLabel()->text(), QString::fromUtf8("Recording to channels.mkv \u2014 2 readings"));
    recordItem()->trigger();

    const std::vector<RecordedItem> items = readBack(answer);
    ASSERT_EQ(items.size(), 2u);
    const auto& first = std::get<RecordedEvent>(items[0]);
    EXPECT_EQ(first.kind, EventKind::Reading);
    // Each value is right-aligned in 9 characters after "name: ". "1.25mV" has 6 and gets 3
    // spaces, while "123.4567uV" has 10 and stays whole. A tab and a newline end each readout.
    EXPECT_EQ(first.text, "X:    1.25mV\t\nY:  -0.031mV\t\nR: 123.4567uV\t\nPhi:   45.2deg\t\n");
    EXPECT_EQ(std::get<RecordedEvent>(items[1]).ms - first.ms, 1000);

    // The export runs the command line program as a separate process on the finished file, so it
    // depends on nothing held in this one.
    QProcess ostrel;
    ostrel.setProgram(QStringLiteral(OSTREL_CLI));
    ostrel.setArguments({ "record", "--export", "csv", "--time", "elapsed", answer });
    ::startProgram(ostrel, QByteArray());
    const ProgramOutcome csv = finishProgram(ostrel);
    ASSERT_EQ(csv.exitCode, 0) << csv.err.constData();
    const QList<QByteArray> lines = csv.out.split('\n');
    ASSERT_GE(lines.size(), 3);
    // The unit moves from the values into the column heading, leaving plain numbers in the rows.
    // The split at '\n' leaves the '\r' of each CRLF line end in place.
    EXPECT_EQ(lines[0], "Point,Seconds,X (mV),Y (mV),R (uV),Phi (deg)\r");
    EXPECT_EQ(lines[1], "1,0.000,1.25,-0.031,123.4567,45.2\r");
    EXPECT_EQ(lines[2], "2,1.000,1.25,-0.031,123.4567,45.2\r");
}

TEST_F(WindowRecording, APlaceThatCannotBeWrittenIsRefusedAndNothingRecords)
{
    QFile file(dir.filePath("taken"));
    // No path can be made below a regular file, whatever rights the user running the test has.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)); // a file where the folder should be
    file.close();
    answer = dir.filePath("taken/night.mkv");
    // Must exist before the trigger: the refusal opens a modal box, which would otherwise wait for
    // a user.
    ModalAnswer boxes;
    recordItem()->trigger();
    ASSERT_EQ(boxes.count(), 1);
    EXPECT_TRUE(boxes.texts()[0].startsWith("Cannot make the recording " + answer))
        << boxes.texts()[0].toStdString();
    EXPECT_EQ(recordItem()->text(), "Record Screen...");
    EXPECT_FALSE(recordingLabel()->isVisible());
    // A tick after the refusal must not try to write or complain again, so the box count stays at
    // 1.
    MainForm->ScreenRefreshTimerEvent();
    EXPECT_EQ(boxes.count(), 1);
}

TEST_F(WindowRecording, AFailedWriteStopsTheRecordingAndSaysWhyWhileTheScreenGoesOn)
{
    answer = dir.filePath("full.mkv");
    recordItem()->trigger();
    ModalAnswer boxes;
    {
        // Set only after the recording has started, so the start succeeds and the first picture is
        // what fails. The inner block lifts the limit again, which the second recording below
        // needs.
        const FileSizeLimit fullDisk(2000); // less than one picture
        MainForm->ScreenRefreshTimerEvent();
    }
    EXPECT_EQ(WindowProbe::screenContent(*MainForm), ScreenState::Content::Picture)
        << "the picture is shown all the same";
    EXPECT_EQ(recordItem()->text(), "Record Screen...");
    // After a failure the label stays up to tell the user, whereas an ordinary stop hides it.
    EXPECT_TRUE(recordingLabel()->isVisible());
    EXPECT_EQ(recordingLabel()->text(), "Recording stopped: full.mkv");
    const QString why = control<QLabel>(MainForm, "QuickSaveLabel")->text();
    EXPECT_TRUE(control<QLabel>(MainForm, "QuickSaveLabel")->isVisible());
    // Only the beginning and the end are compared, because the reason between them is not fixed by
    // this test.
    EXPECT_TRUE(why.startsWith("Could not write the recording " + answer + ": "))
        << why.toStdString();
    EXPECT_TRUE(why.endsWith(" Recording stopped.")) << why.toStdString();
    EXPECT_EQ(recordingLabel()->accessibleName(), why);
    EXPECT_EQ(boxes.count(), 0) << "a refresh tick opens no box";

    // The next recording starts afresh.
    answer = dir.filePath("again.mkv");
    recordItem()->trigger();
    EXPECT_EQ(
        recordingLabel()->text(), QString::fromUtf8("Recording to again.mkv \u2014 0 pictures"));
    EXPECT_FALSE(control<QLabel>(MainForm, "QuickSaveLabel")->isVisible());
    recordItem()->trigger();
    // A recording stopped with no content leaves no file behind, and the message says so instead
    // of giving a count.
    EXPECT_EQ(control<QLabel>(MainForm, "QuickSaveLabel")->text(),
        "Nothing was recorded into " + answer + ".");
    EXPECT_FALSE(QFile::exists(answer));
}

TEST_F(WindowRecording, ClosingTheWindowFinishesTheRecording)
{
    answer = dir.filePath("closed.mkv");
    recordItem()->trigger();
    MainForm->ScreenRefreshTimerEvent();
    MainForm->close();
    // Starts at a failing value, so the check passes only if runTool really reports an exit status
    // of 0.
    int status = -1;
    runTool(QStringLiteral("ffprobe"), { "-v", "error", answer }, &status);
    EXPECT_EQ(status, 0);
    // mkvinfo is not among the tools SetUp requires, so the index is checked only where it is
    // installed.
    if (!QStandardPaths::findExecutable(QStringLiteral("mkvinfo")).isEmpty()) {
        EXPECT_TRUE(runTool(QStringLiteral("mkvinfo"), { "-v", answer }).contains("+ Cues"))
            << "the index is written";
    }
    EXPECT_EQ(probe(answer).video.size(), 1);
}

TEST_F(WindowRecording, StatusLineLiesInTheFreeRoomAboveTheScreenArea)
{
    answer = dir.filePath("a-rather-long-name-for-a-nights-recording-of-the-lock-in.mkv");
    recordItem()->trigger();
    const QRect label = recordingLabel()->geometry();
    // QRect::bottom() is the last row inside the rectangle, so the label may end on the row just
    // above the screen area.
    EXPECT_LE(label.bottom(), ScreenState::Area.top() - 1);
    EXPECT_GE(label.left(), 0);
    EXPECT_LT(label.right(), control<QToolButton>(MainForm, "SpeedButton1")->x());
    EXPECT_FALSE(label.intersects(control<QLabel>(MainForm, "QuickSaveLabel")->geometry()));
    // The refresh time at its widest leaves room.
    const QFontMetrics metrics = control<QLabel>(MainForm, "RefreshTimeLabel")->fontMetrics();
    // 4294967295 is the largest 32-bit unsigned number, so no longer time can appear.
    EXPECT_LT(10 + metrics.horizontalAdvance("4294967295 ms"), label.left());
    // A long name gives way; the count stays whole.
    const QString shown = recordingLabel()->text();
    EXPECT_TRUE(shown.endsWith(QString::fromUtf8("\u2014 0 pictures"))) << shown.toStdString();
    EXPECT_LE(recordingLabel()->fontMetrics().horizontalAdvance(shown), label.width());
    // The full path stays available in the tool tip when the label has to shorten the name.
    EXPECT_TRUE(recordingLabel()->toolTip().contains(answer));
    recordItem()->trigger();
}
