// Data file download, data logging and the speed test against a fake instrument.
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/Program.h"
#include "core/IniFile.h"
#include "core/TimeStamp.h"
#include "data/Log.h"
#include "data/LogPlot.h"
#include "data/SpeedTest.h"
#include "gui/Action.h"
#include "gui/EntryBox.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/Files.h"
#include "support/ModalAnswer.h"
#include "support/ThrowawayKeyring.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"
#include "views/AutoRefresh.h"

#include <QCategoryAxis>
#include <QChart>
#include <QFile>
#include <QImage>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QLocale>
#include <QRegularExpression>
#include <QTest>
#include <QToolButton>
#include <QValueAxis>

#include <optional>

namespace {

// Tests that check an exact request append a command to this, as in Remote + "646_1_3"; others
// hand it bare to answerByTarget as the key for the instrument's command requests.
const QByteArray Remote = "/cgi-bin/remote.cgi?";

// Sets the user's locale for the life of the object.
class LocaleScope
{
public:
    // The default locale belongs to the whole process, so it reaches default-built QLocale objects
    // in the program too, not just in the test.
    explicit LocaleScope(QLocale locale) { QLocale::setDefault(locale); }
    // This goes back to the C locale, not to whatever was set before, so an inner scope would not
    // restore an outer one.
    ~LocaleScope() { QLocale::setDefault(QLocale::c()); }
};

} // namespace

// Fixture that starts the program afresh for a test and stands in for its user and its
// surroundings. Clicks and key presses go to the real forms, the fake instrument answers the
// requests, and saveDialogs.answer replaces the save dialog. Time is the fake clock, so most
// logging tests move clock.now and then call Timer1Timer themselves instead of waiting for the
// timer.
class DataTest : public AppTest
{
protected:
    // The base fixture must be ready before the program starts; the tests then use MainForm,
    // LogForm and Program without creating them.
    void SetUp() override
    {
        AppTest::SetUp();
        startProgram();
    }
    // The installed answer holds a pointer to this fixture, so it is dropped before the base class
    // takes the rest down.
    void TearDown() override
    {
        saveDialogs.answer = nullptr;
        AppTest::TearDown();
    }
    // The save dialog answers with this file name (nullopt: Cancel) and counts its uses.
    void saveAs(std::optional<QString> name)
    {
        // The name is captured by value because the dialog is answered long after saveAs has
        // returned. FilterIndex is left alone, so the program's own choice of file type stands.
        saveDialogs.answer = [this, name](const TSaveDialog& dialog) {
            ++dialogs;
            lastFilter = dialog.Filter;
            return name;
        };
    }
    // The same, choosing the dialog's file type (1 for the first).
    void saveAs(std::optional<QString> name, int fileType)
    {
        // Takes the dialog by non-const reference, unlike the other overload, because the chosen
        // file type is handed back through FilterIndex.
        saveDialogs.answer = [this, name, fileType](TSaveDialog& dialog) {
            ++dialogs;
            lastFilter = dialog.Filter;
            dialog.FilterIndex = fileType;
            return name;
        };
    }
    // A logging run of three ticks 1.5 s apart: a reading, a refusal page, a reading.
    void logKnownRun()
    {
        // The scripts are used up one per connection in the order queued, so they must be in place
        // before the first tick asks for data.
        fake.script({ FakeInstrument::send(httpOk("X 1.5E-3\r\nPhi 12.5 deg\r\n")) });
        fake.script({ FakeInstrument::send(
            httpOk("<html>\r\n<body>no_authentication</body>\r\n</html>\r\n")) });
        fake.script({ FakeInstrument::send(httpOk("X 1.6E-3\r\nPhi 13 deg\r\n")) });
        // Button1 both starts and stops, so logKnownRun expects a LogForm that is not already
        // running; otherwise this click would end the run.
        QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
        for (int tick = 0; tick < 3; ++tick) {
            // The clock moves before the tick, which puts the points at 1.5, 3 and 4.5 s after
            // Start rather than at 0, 1.5 and 3.
            clock.now += 1500;
            WindowProbe::Timer1Timer(*LogForm);
        }
    }
    // What logKnownRun leaves in Memo1: point number, tab, seconds, tab, then the answer folded
    // onto one line. Each CR LF here has become a tab and a space, including the last one, hence
    // the trailing "\t ". The refusal page is logged like a reading and takes number 2.
    static inline const QStringList knownRunLines = {
        "1\t1.5\tX 1.5E-3\t Phi 12.5 deg\t ",
        "2\t3\t<html>\t <body>no_authentication</body>\t </html>\t ",
        "3\t4.5\tX 1.6E-3\t Phi 13 deg\t ",
    };
    // The points of each line of the chart, by series name.
    static QMap<QString, QList<QList<QPointF>>> plotted(const TLogPlotForm& plot)
    {
        // lines() holds one vector per series with one QLineSeries per unbroken run, so a series
        // with one gap gives two inner lists under its name. QMap sorts by name, so the order of
        // the series in the plot is lost here.
        QMap<QString, QList<QList<QPointF>>> points;
        for (const std::vector<QLineSeries*>& runs : plot.lines())
            for (QLineSeries* line : runs)
                points[line->name()] << line->points();
        return points;
    }
    // Counts over the whole test; calling saveAs again does not reset it.
    int dialogs = 0;
    QString lastFilter;
};

// The download must treat the body as raw bytes: mixed line ends, a NUL, bytes that are not valid
// UTF-8 and a missing final line end all have to reach the file unchanged.
TEST_F(DataTest, SpectraFileIsSavedByteForByte)
{
    static const char bytes[] = "line 1\r\nline 2\nNUL\0here \xE9\xFF\r\n\r\nend";
    // The length is given explicitly because the QByteArray constructor would otherwise stop at
    // the NUL in the middle; the 1 taken off is the literal's own terminator.
    const QByteArray body(bytes, sizeof bytes - 1);
    answerByTarget(
        { { "/data/spectra.dat", "HTTP/1.0 200 OK\r\nX: was not found\r\n\r\n" + body } });
    // The name has no extension; the file is then looked for as spectra.dat, so the program has to
    // add ".dat".
    saveAs(dir.filePath("spectra"));
    control<QAction>(MainForm, "Specrtaasdat1")->trigger();
    EXPECT_EQ(dialogs, 1) << "\"was not found\" in the headers alone does not count";
    EXPECT_EQ(lastFilter, "Data (*.dat)|*.dat");
    const QByteArray saved = readFile(dir.filePath("spectra.dat"));
    // Comparing the sizes first makes a body cut at the NUL or with translated line ends show up
    // as a plain difference in length.
    EXPECT_EQ(saved.size(), body.size());
    EXPECT_EQ(saved, body);
}

// Both refusals arrive as ordinary successful HTTP answers, so the program has to recognise them
// by the text of the body. A connection closed without an answer gives the same message as a
// missing file.
TEST_F(DataTest, MissingOrRefusedFilesAreNotOfferedForSaving)
{
    struct Case
    {
        QByteArray response;
        QString message;
    };
    const Case cases[] = {
        { httpOk("The requested URL /data/spectra.dat was not found on this server."),
            "No spectra found on the Server!\r          Save aborded." },
        { httpOk("<html>no_authentication</html>"), "Not logged in!" },
        { QByteArray(), "No spectra found on the Server!\r          Save aborded." },
    };
    // An answer is installed although no dialog is expected: a dialog opened by mistake would be
    // counted and would create never.dat, and the last two checks would catch it.
    saveAs(dir.filePath("never"));
    for (const Case& c : cases) {
        // An empty response stands for an instrument that accepts the connection and closes it
        // without sending anything.
        if (c.response.isEmpty())
            fake.setDefaultAnswer({ FakeInstrument::close() });
        else
            answerByTarget({ { "/data/spectra.dat", c.response } });
        // Made anew for each case, so texts() holds the boxes of this case alone.
        ModalAnswer answer;
        control<QAction>(MainForm, "Specrtaasdat1")->trigger();
        EXPECT_EQ(answer.texts(), QStringList { c.message });
    }
    EXPECT_EQ(dialogs, 0);
    EXPECT_FALSE(QFile::exists(dir.filePath("never.dat")));
}

// The three answers to the question lead to three request sequences: Cancel sends nothing, No
// fetches the file at once, and Yes first sends a save command, pauses and then fetches.
TEST_F(DataTest, OscilloscopeQuestionDecidesWhatIsSent)
{
    answerByTarget({ { "/data/osc.dat", httpOk("t v\r\n0 1\r\n") } });
    // With the save dialog cancelled, the No case below can check the request without leaving an
    // osc.dat behind that the Yes case might mistake for its own.
    saveAs(std::nullopt);
    {
        ModalAnswer answer({ QMessageBox::Cancel });
        control<QAction>(MainForm, "Oszasdat1")->trigger();
        EXPECT_EQ(answer.texts(), QStringList { "Save data before retrieve?" });
        EXPECT_EQ(fake.connectionCount(), 0);
    }
    {
        ModalAnswer answer({ QMessageBox::No });
        control<QAction>(MainForm, "Oszasdat1")->trigger();
        EXPECT_EQ(fake.targets(), QList<QByteArray> { "/data/osc.dat" });
        // No save command was sent, so there is nothing to wait for. The fake clock records the
        // pauses that the program asks for.
        EXPECT_TRUE(clock.sleeps.empty());
    }
    {
        ModalAnswer answer({ QMessageBox::Yes });
        saveAs(dir.filePath("osc.dat"));
        control<QAction>(MainForm, "Oszasdat1")->trigger();
        // targets() keeps growing during the test; mid(1) skips the fetch made by the No case.
        EXPECT_EQ(
            fake.targets().mid(1), (QList<QByteArray> { Remote + "646_1_3", "/data/osc.dat" }));
        // One pause of 1000 ms for the whole test, so it belongs to the Yes case.
        EXPECT_EQ(clock.sleeps, std::vector<quint32> { 1000 });
        EXPECT_EQ(readFile(dir.filePath("osc.dat")), QByteArray("t v\r\n0 1\r\n"));
    }
}

// A save that cannot be written has to end in one message box and leave what is already on the
// disk as it was.
TEST_F(DataTest, FailedSaveLeavesTheEarlierFileWhole)
{
    answerByTarget({ { "/data/spectra.dat", httpOk("new data") } });
    const QString path = dir.filePath("blocked.dat");
    // A folder that cannot be written, even by root: its own path is a file.
    QFile blocker(dir.filePath("file-not-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("old");
    blocker.close();
    // The fetch itself succeeds here; the failure comes when the file is opened, because a regular
    // file stands where the path needs a folder.
    saveAs(dir.filePath("file-not-folder/x.dat"));
    ModalAnswer answer;
    control<QAction>(MainForm, "Specrtaasdat1")->trigger();
    EXPECT_EQ(answer.count(), 1);
    EXPECT_EQ(readFile(dir.filePath("file-not-folder")), QByteArray("old"));
    Q_UNUSED(path);
}

// Covers a run from opening the log window to its end at the point limit. With a limit of 3, ticks
// 1 to 3 each fetch and add a line, and tick 4 finds the limit reached and stops the timer.
TEST_F(DataTest, LoggingAppendsOneFoldedLinePerTickUpToTheLimit)
{
    answerByTarget({ { "/data/lia.dat", httpOk("A\r\nB\r\nC\r\nD\r\n") } });
    control<QAction>(MainForm, "LogData1")->trigger();
    // The main window stays disabled while the log window is open and comes back when that closes,
    // as the last check shows.
    EXPECT_FALSE(MainForm->isEnabled());
    // RadioButton3 is the Off setting, so auto refresh sends no requests of its own between those
    // of the log.
    EXPECT_TRUE(control<QRadioButton>(AutoRefreshForm, "RadioButton3")->isChecked());
    control<QLineEdit>(LogForm, "Edit2")->setText("3");
    // Return is what commits the box: the limit takes effect and is written to the ini file
    // without waiting for the run or for the end of the program.
    QTest::keyClick(control<QLineEdit>(LogForm, "Edit2"), Qt::Key_Return);
    EXPECT_EQ(LogForm->pointLimit(), 3);
    EXPECT_EQ(TIniFile(iniPath()).ReadString("LogForm", "Datapoints", ""), "3");

    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    EXPECT_EQ(control<QPushButton>(LogForm, "Button1")->text(), "Stop");
    // One tick more than the limit, because the run ends on the tick after the last point and not
    // on the last point itself.
    for (int tick = 1; tick <= 4; ++tick) {
        clock.now += 4016;
        WindowProbe::Timer1Timer(*LogForm);
    }
    const QStringList lines = control<QPlainTextEdit>(LogForm, "Memo1")->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 3);
    // The first three CR LF pairs turn into a tab and a space, the fourth into two spaces. An
    // answer therefore adds at most three tabs, however many lines it has.
    EXPECT_EQ(lines[0], "1\t4.016\tA\t B\t C\t D  ");
    // Times are counted from Start, not from the previous point: 3 x 4016 ms is 12.048 s.
    EXPECT_EQ(lines[2], "3\t12.048\tA\t B\t C\t D  ");
    EXPECT_EQ(fake.connectionCount(), 3) << "tick N + 1 ends the run without a request";
    EXPECT_EQ(control<QPushButton>(LogForm, "Button1")->text(), "Start");
    EXPECT_FALSE(LogForm->tickTimer().enabled());

    LogForm->close();
    EXPECT_TRUE(MainForm->isEnabled());
}

// Goes through the ways a run is disturbed or ended other than by reaching its limit: a failed
// request, the Stop button and a limit of 0.
TEST_F(DataTest, LoggingStopFailureAndLimitZero)
{
    answerByTarget({ { "/data/lia.dat", httpOk("v\r\n") } });
    control<QAction>(MainForm, "LogData1")->trigger();
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    WindowProbe::Timer1Timer(*LogForm);

    // A failed tick uses up its point number.
    Program->link().setTarget(Program->link().address(), unusedLoopbackPort());
    {
        ModalAnswer answer;
        runAction([] { WindowProbe::Timer1Timer(*LogForm); });
        EXPECT_EQ(answer.count(), 1);
    }
    // Back to the fake instrument; the run is expected to recover on the next tick without a new
    // Start.
    Program->link().setTarget(Program->link().address(), fake.port());
    WindowProbe::Timer1Timer(*LogForm);
    QStringList lines = control<QPlainTextEdit>(LogForm, "Memo1")->toPlainText().split('\n');
    // Three ticks but two lines: point 2 was lost to the failure, and the line after it is
    // numbered 3.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].startsWith("3\t"));

    // Stop: the caption changes at once, the next tick ends the run without a request.
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    EXPECT_EQ(control<QPushButton>(LogForm, "Button1")->text(), "Start");
    // Taken after the click, so an unchanged count shows that the tick after Stop sent nothing.
    const int before = fake.connectionCount();
    WindowProbe::Timer1Timer(*LogForm);
    EXPECT_EQ(fake.connectionCount(), before);
    EXPECT_FALSE(LogForm->tickTimer().enabled());

    control<QLineEdit>(LogForm, "Edit2")->setText("0");
    // A limit of 0 means no points, not an endless run: the first tick already ends it.
    QTest::keyClick(control<QLineEdit>(LogForm, "Edit2"), Qt::Key_Return);
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    WindowProbe::Timer1Timer(*LogForm);
    // The list is empty because Start cleared the two earlier lines and the tick added none.
    EXPECT_TRUE(control<QPlainTextEdit>(LogForm, "Memo1")->toPlainText().isEmpty());
    EXPECT_EQ(control<QPushButton>(LogForm, "Button1")->text(), "Start");
    LogForm->close();
}

// The interval is typed in seconds and kept in whole milliseconds. 0,0625 s is 62.5 ms and goes
// down to 62, while 0,1875 s is 187.5 ms and goes up to 188; both are ties that end on the even
// neighbour.
TEST_F(DataTest, LoggingIntervalUsesTheUsersDecimalSeparatorAndRoundsHalfToEven)
{
    // Must live until the end of the test, since the logged line at the bottom is also written
    // with the comma.
    LocaleScope comma(QLocale(QLocale::German, QLocale::Germany));
    struct Case
    {
        const char* text;
        quint32 ms;
        bool accepted;
    };
    // "0.5" is refused because the point is not the German decimal separator; taking it as a half
    // or as 5 would both be wrong.
    const Case cases[] = {
        { "0,5", 500, true },
        { "0,0625", 62, true },
        { "0,1875", 188, true },
        { "2", 2000, true },
        { "0.5", 0, false },
        { "abc", 0, false },
    };
    for (const Case& c : cases) {
        // A value that none of the cases produces, so a refused text can be told by the interval
        // still being 1.
        LogForm->tickTimer().setInterval(1);
        control<QLineEdit>(LogForm, "Edit1")->setText(c.text);
        QTest::keyClick(control<QLineEdit>(LogForm, "Edit1"), Qt::Key_Return);
        if (c.accepted) {
            EXPECT_EQ(LogForm->tickTimer().interval(), c.ms) << c.text;
            // The ini file keeps the text as typed, comma included, rather than the milliseconds.
            EXPECT_EQ(TIniFile(iniPath()).ReadString("LogForm", "Intervall", ""), c.text);
        } else {
            EXPECT_EQ(
                boxColour(*control<QLineEdit>(LogForm, "Edit1")), boxColourValue(BoxColour::Red))
                << c.text;
            EXPECT_EQ(LogForm->tickTimer().interval(), 1u);
        }
    }
    answerByTarget({ { "/data/lia.dat", httpOk("x") } });
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    clock.now += 4016;
    WindowProbe::Timer1Timer(*LogForm);
    // The answer has no line end, so nothing follows the "x". The seconds column uses the user's
    // separator, as the interval box does.
    EXPECT_EQ(control<QPlainTextEdit>(LogForm, "Memo1")->toPlainText(), "1\t4,016\tx");
    LogForm->close();
}

// Qt dialogs close on Escape by default, which here would end a measurement by accident. The key
// is sent to the window, a text box and a button because each may handle it differently before the
// window sees it.
TEST_F(DataTest, EscapeNeitherStopsALogNorClosesItsWindows)
{
    answerByTarget({ { "/data/lia.dat", httpOk("v\r\n") } });
    control<QAction>(MainForm, "LogData1")->trigger();
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    ASSERT_EQ(control<QPushButton>(LogForm, "Button1")->text(), "Stop");
    for (QWidget* target : { static_cast<QWidget*>(LogForm),
             static_cast<QWidget*>(control<QLineEdit>(LogForm, "Edit1")),
             static_cast<QWidget*>(control<QPushButton>(LogForm, "Button1")) }) {
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_TRUE(LogForm->isVisible()) << target->objectName().toStdString();
        // Checked besides visibility, since Escape could also stop the run and leave the window
        // open.
        EXPECT_EQ(control<QPushButton>(LogForm, "Button1")->text(), "Stop")
            << target->objectName().toStdString();
        EXPECT_FALSE(MainForm->isEnabled()) << target->objectName().toStdString();
    }
    // The caption alone does not prove that the run is alive; a tick that still adds a line does.
    WindowProbe::Timer1Timer(*LogForm);
    EXPECT_EQ(control<QPlainTextEdit>(LogForm, "Memo1")->toPlainText().split('\n').size(), 1)
        << "the run goes on";
    LogForm->close();

    control<QAction>(MainForm, "estSpeed1")->trigger();
    TSpeedTestForm* form = SpeedTestForm;
    // The form's pointer is checked before its controls are looked up, so a form that did not open
    // fails the test instead of crashing it.
    ASSERT_NE(form, nullptr);
    for (QWidget* target :
        { static_cast<QWidget*>(form), static_cast<QWidget*>(control<QLineEdit>(form, "NumEdit")),
            static_cast<QWidget*>(control<QPushButton>(form, "TestButton")) }) {
        QTest::keyClick(target, Qt::Key_Escape);
        EXPECT_TRUE(form->isVisible()) << target->objectName().toStdString();
        EXPECT_FALSE(MainForm->isEnabled()) << target->objectName().toStdString();
    }
    form->close();
    EXPECT_TRUE(MainForm->isEnabled());
}

TEST_F(DataTest, SpeedTestFiguresMatchTheWorkedExample)
{
    // The arguments are bytes, milliseconds, pictures and decimal separator. 250 ms over 2
    // pictures is 0.125 s each; 960 bytes in 250 ms is 3.84 bytes per millisecond, which is 3.84
    // kB/s with 1 kB as 1000 bytes.
    const SpeedFigures point = speedFigures(960, 250, 2, '.');
    EXPECT_EQ(point.size, "Size: 960");
    EXPECT_EQ(point.elapsed, "Time/Picture: 0.125 s");
    EXPECT_EQ(point.speed, "Speed: 3.84 kB/s");
    const SpeedFigures comma = speedFigures(960, 250, 2, ',');
    EXPECT_EQ(comma.elapsed, "Time/Picture: 0,125 s");
    EXPECT_EQ(comma.speed, "Speed: 3,84 kB/s");
    // With no pictures and no time there is nothing to divide by: the time shows 0 and the speed
    // stays empty.
    const SpeedFigures none = speedFigures(0, 0, 0, '.');
    EXPECT_EQ(none.elapsed, "Time/Picture: 0 s");
    EXPECT_TRUE(none.speed.isEmpty());
}

// Opening the speed test switches the auto refresh timer off, so that refreshes do not mix with
// the pictures being timed, and closing it switches the timer on again.
TEST_F(DataTest, SpeedTestFetchesTheTypedCountAndRestoresAutoRefresh)
{
    // The complete HTTP response, headers included. The size shown is compared with its length, so
    // the headers count as received bytes and not just the 100 of the body.
    const QByteArray picture = httpOk(QByteArray(100, 'j'), "image/jpeg");
    answerByTarget({ { Remote, httpOk("ready") }, { "/screen.jpg", picture } });
    // A long refresh time keeps the timer from falling due during the test and adding a
    // /screen.jpg request to the 50 counted below.
    control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")->setText("100000");
    control<QRadioButton>(AutoRefreshForm, "RadioButton1")->setChecked(true);
    control<QAction>(MainForm, "estSpeed1")->trigger();
    TSpeedTestForm* form = SpeedTestForm;
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(MainForm->isEnabled());
    EXPECT_FALSE(Program->autoRefresh().RefreshTimer.enabled());
    // A typed count may go beyond 30; that bound applies to the arrow buttons.
    control<QLineEdit>(form, "NumEdit")->setText("50");
    QTest::mouseClick(control<QPushButton>(form, "TestButton"), Qt::LeftButton);
    EXPECT_EQ(fake.targets().count("/screen.jpg"), 50);
    EXPECT_EQ(control<QLabel>(form, "SizeLabel")->text(),
        "Size: " + QString::number(50 * picture.size()));
    EXPECT_TRUE(form->isEnabled());
    EXPECT_TRUE(control<QPushButton>(form, "TestButton")->isEnabled());
    // Qt keeps override cursors on a stack, so null means that a cursor set during the test has
    // been taken off again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    form->close();
    EXPECT_TRUE(MainForm->isEnabled());
    EXPECT_TRUE(Program->autoRefresh().RefreshTimer.enabled());
}

// The arrows move the count by one and hold the result between 1 and 30. Text that is not a number
// counts as 10, so "many" gives 11 going up and 9 going down.
TEST_F(DataTest, SpeedTestArrowsStepFromOneToThirtyWithoutWrapping)
{
    control<QAction>(MainForm, "estSpeed1")->trigger();
    TSpeedTestForm* form = SpeedTestForm;
    ASSERT_NE(form, nullptr);
    auto* count = control<QLineEdit>(form, "NumEdit");
    auto* up = control<QToolButton>(form, "UpButton");
    auto* down = control<QToolButton>(form, "DownButton");
    // 99 down gives 98, which is then pulled to 30, so a typed value beyond the range comes back
    // into it with one click.
    const struct
    {
        const char* typed;
        QToolButton* arrow;
        const char* shown;
    } steps[] = {
        { "10", up, "11" },
        { "29", up, "30" },
        { "30", up, "30" },
        { "2", down, "1" },
        { "1", down, "1" },
        { "99", down, "30" },
        { "0", up, "1" },
        { "many", up, "11" },
        { "many", down, "9" },
    };
    for (const auto& s : steps) {
        // Names the step in the failure message, as the same text is used with both arrows.
        SCOPED_TRACE(std::string(s.typed) + (s.arrow == up ? " up" : " down"));
        count->setText(s.typed);
        QTest::mouseClick(s.arrow, Qt::LeftButton);
        EXPECT_EQ(count->text(), s.shown);
    }
    form->close();
}

// A test that loses its login after two of five pictures stops at the refusal, says so once and
// still shows figures for the two that arrived.
TEST_F(DataTest, SpeedTestLoginLostMidTestCountsTheEarlierPictures)
{
    const QByteArray picture = httpOk("0123456789", "image/jpeg");
    // Two command requests come before the first picture, so the order of the scripts is ready,
    // ready, picture, picture, and then the refusal as the default answer.
    fake.script({ FakeInstrument::send(httpOk("ready")) });
    fake.script({ FakeInstrument::send(httpOk("ready")) });
    fake.script({ FakeInstrument::send(picture) });
    fake.script({ FakeInstrument::send(picture) });
    fake.setDefaultAnswer({ FakeInstrument::send(httpOk("no_authentication")) });
    control<QAction>(MainForm, "estSpeed1")->trigger();
    TSpeedTestForm* form = SpeedTestForm;
    control<QLineEdit>(form, "NumEdit")->setText("5");
    ModalAnswer answer;
    QTest::mouseClick(control<QPushButton>(form, "TestButton"), Qt::LeftButton);
    EXPECT_EQ(answer.texts(), QStringList { "Not logged in!" });
    EXPECT_EQ(
        control<QLabel>(form, "SizeLabel")->text(), "Size: " + QString::number(2 * picture.size()));
    // Two commands, two pictures and the refused third one; the remaining two pictures are not
    // asked for.
    EXPECT_EQ(fake.connectionCount(), 5);
    form->close();
}

// Both kinds of refusal must come before the labels are touched, so a new form still shows them
// empty afterwards.
TEST_F(DataTest, SpeedTestLoggedOutOrBadCountLeavesTheLabels)
{
    answerByTarget({ { Remote, httpOk("no_authentication") } });
    control<QAction>(MainForm, "estSpeed1")->trigger();
    TSpeedTestForm* form = SpeedTestForm;
    {
        ModalAnswer answer;
        QTest::mouseClick(control<QPushButton>(form, "TestButton"), Qt::LeftButton);
        EXPECT_EQ(answer.texts(), QStringList { "Not logged in!" });
    }
    control<QLineEdit>(form, "NumEdit")->setText("ten");
    {
        ModalAnswer answer;
        QTest::mouseClick(control<QPushButton>(form, "TestButton"), Qt::LeftButton);
        EXPECT_EQ(answer.texts(), QStringList { "'ten' is not a valid integer value" });
    }
    // The one connection belongs to the refused login. The bad count is reported without asking
    // the instrument at all.
    EXPECT_EQ(fake.connectionCount(), 1);
    EXPECT_TRUE(control<QLabel>(form, "SizeLabel")->text().isEmpty());
    // The form must be usable again after both errors, or the user could not correct the count and
    // retry.
    EXPECT_TRUE(form->isEnabled());
    form->close();
}

// Two windows are opened and closed at different places. With the newest stored first, the oldest
// is written last and its position, 111 and 222, is the one that remains.
TEST_F(DataTest, SpeedTestWindowsStoreTheirPositionsNewestFirst)
{
    control<QAction>(MainForm, "estSpeed1")->trigger();
    SpeedTestForm->move(111, 222);
    SpeedTestForm->close();
    control<QAction>(MainForm, "estSpeed1")->trigger();
    SpeedTestForm->move(333, 444);
    SpeedTestForm->close();
    // The ini file is read after the program has ended, when the positions have been stored. The
    // default of 0 below would show up a missing entry.
    endProgram();
    TIniFile ini(iniPath());
    EXPECT_EQ(ini.ReadInteger("GUI", "SpeedTestLeft", 0), 111);
    EXPECT_EQ(ini.ReadInteger("GUI", "SpeedTestTop", 0), 222);
}

// Here the real timer runs, because the danger lies in ticks that arrive from the event loop while
// a message box is open.
TEST_F(DataTest, LoggingTicksDoNotStackFailureBoxes)
{
    Program->link().setTarget(Program->link().address(), unusedLoopbackPort());
    LogForm->tickTimer().setInterval(5);
    // 250 ms at one tick per 5 ms is about 50 ticks, so a limit of 1000 cannot end the run during
    // the wait.
    control<QLineEdit>(LogForm, "Edit2")->setText("1000");
    QTest::keyClick(control<QLineEdit>(LogForm, "Edit2"), Qt::Key_Return);
    control<QAction>(MainForm, "LogData1")->trigger();
    ModalAnswer answer({}, 300);
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    // qWait keeps the event loop running, which lets both the timer and the message box work; a
    // plain sleep would hold up both.
    QTest::qWait(250);
    // Ticks fall due every 5 ms while the first box is open; none may open another.
    EXPECT_LE(answer.count(), 2);
    // Without a lower bound the test would also pass if no tick had come at all.
    EXPECT_GE(answer.count(), 1);
    LogForm->close();
}

TEST_F(DataTest, LoggedSecondsCountUntilTheAnswerHasArrived)
{
    answerByTarget({ { "/data/lia.dat", httpOk("v") } });
    // Each exchange with the instrument moves the fake clock on by 250 ms. The tick comes at 1000
    // ms and the line says 1.25, so the time is read after the answer and not before the request.
    clock.exchangeMs = 250;
    control<QAction>(MainForm, "LogData1")->trigger();
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    clock.now += 1000;
    WindowProbe::Timer1Timer(*LogForm);
    EXPECT_EQ(control<QPlainTextEdit>(LogForm, "Memo1")->toPlainText().toStdString(), "1\t1.25\tv");
    LogForm->close();
}

// Closing the speed test normally brings the refresh timer back, but not when a link failure
// during the test has switched auto refresh off. The timer can have been started by Screen mode or
// by a login, so both are tried with and without a failure.
TEST_F(DataTest, SpeedTestLeavesAutoRefreshOffAfterALinkFailureSwitchedItOff)
{
    // The logins below store the password: the keyring that other tests share is held.
    std::optional<ThrowawayKeyring> keyring;
    // The guard is made only when there is a keyring home to protect, and as an optional at
    // function level it stays in force until the test ends.
    if (!ThrowawayKeyring::home().isEmpty())
        keyring.emplace();
    answerByTarget({ { Remote, httpOk("ready") }, { "/cgi-bin/login.cgi", httpOk("Login OK") },
        { "/screen.jpg", httpOk("0123456789", "image/jpeg") } });
    struct Case
    {
        const char* what;
        bool screenMode; // auto refresh in Screen mode, else Off
        bool loggedIn; // a login enabled RefreshTimer
        bool linkFails; // during the test
        bool timerAfterClose;
    };
    // The timer comes back exactly in the two rows without a link failure, whichever way it was
    // started.
    const Case cases[] = {
        { "Off, timer on by a login, link failure", false, true, true, false },
        { "Screen, link failure", true, false, true, false },
        { "Off, timer on by a login, no failure", false, true, false, true },
        { "Screen, no failure", true, false, false, true },
    };
    for (const Case& c : cases) {
        control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")->setText("100000");
        (c.screenMode ? control<QRadioButton>(AutoRefreshForm, "RadioButton1")
                      : control<QRadioButton>(AutoRefreshForm, "RadioButton3"))
            ->setChecked(true);
        if (c.loggedIn) {
            // A caption other than "Connect" means a login from an earlier case still stands. That
            // click logs out, so that the next one is a real login which enables the timer again.
            if (control<QPushButton>(AuthForm, "ConnectButton")->text() != "Connect")
                QTest::mouseClick(control<QPushButton>(AuthForm, "ConnectButton"), Qt::LeftButton);
            QTest::mouseClick(control<QPushButton>(AuthForm, "ConnectButton"), Qt::LeftButton);
            ASSERT_TRUE(Program->autoRefresh().RefreshTimer.enabled()) << c.what;
        }
        control<QAction>(MainForm, "estSpeed1")->trigger();
        TSpeedTestForm* form = SpeedTestForm;
        EXPECT_FALSE(Program->autoRefresh().RefreshTimer.enabled()) << c.what;
        // The port is changed after the form has opened, so the failure falls within the speed
        // test and not in the opening.
        if (c.linkFails)
            Program->link().setTarget(Program->link().address(), unusedLoopbackPort());
        {
            ModalAnswer answer;
            QTest::mouseClick(control<QPushButton>(form, "TestButton"), Qt::LeftButton);
            EXPECT_EQ(answer.count(), c.linkFails ? 1 : 0) << c.what;
        }
        // The link is repaired before the form closes. The timer must therefore stay off because
        // of the failure that happened, not because the link is still down; the next case also
        // needs the link.
        Program->link().setTarget(Program->link().address(), fake.port());
        form->close();
        EXPECT_EQ(Program->autoRefresh().RefreshTimer.enabled(), c.timerAfterClose) << c.what;
        EXPECT_TRUE(MainForm->isEnabled());
        // Starts the next case with the timer off, so that a timer found running there was enabled
        // by that case.
        Program->autoRefresh().selectOff();
    }
    AuthForm->hide();
}

// The same run is saved twice, as the plain list and as CSV, and the two files are compared in
// full with what is on screen.
TEST_F(DataTest, LoggedRunSavesAsShownOrAsCsv)
{
    control<QAction>(MainForm, "LogData1")->trigger();
    // The run starts at this wall-clock moment; the CSV's time column counts from it.
    const qint64 start = 1797426187250;
    // Set before the run because the wall-clock times are counted from the moment of Start.
    clock.wall = start;
    logKnownRun();
    ASSERT_EQ(control<QPlainTextEdit>(LogForm, "Memo1")->toPlainText().split('\n'), knownRunLines);

    saveAs(dir.filePath("run"), 1);
    QTest::mouseClick(control<QPushButton>(LogForm, "SaveButton"), Qt::LeftButton);
    EXPECT_EQ(TSaveDialog::qtFilter(lastFilter), "Text (*.txt *.TXT);;CSV (*.csv *.CSV)");
    // The text file is the list exactly as shown, with its tabs and trailing spaces, LF between
    // the lines and one more LF at the end.
    EXPECT_EQ(readFile(dir.filePath("run.txt")), knownRunLines.join('\n').toUtf8() + '\n');

    saveAs(dir.filePath("run"), 2);
    QTest::mouseClick(control<QPushButton>(LogForm, "SaveButton"), Qt::LeftButton);
    const auto at = [start](qint64 ms) { return localTimeText(start + ms); };
    // The CSV splits a field such as "Phi 12.5 deg" into name, value and unit: name and unit go to
    // the heading, the number to the row. The third column has no name to take and becomes "Field
    // 3"; rows without that field end in an empty cell. The refusal page stays as text, and lines
    // end in CR LF.
    EXPECT_EQ(readFile(dir.filePath("run.csv")),
        "Point,Seconds,Time,X,Phi (deg),Field 3\r\n"
        "1,1.5,"
            + at(1500) + ",1.5E-3,12.5,\r\n2,3," + at(3000)
            + ",<html>,<body>no_authentication</body>,</html>\r\n3,4.5," + at(4500)
            + ",1.6E-3,13,\r\n");
    // localTimeText supplies both the expected and, it seems from the match, the written times, so
    // its format is checked on its own here. Hour, minute and day are left open because they
    // depend on the time zone of the machine.
    EXPECT_TRUE(QString::fromLatin1(at(0)).contains(
        QRegularExpression("^2026-12-1\\dT\\d\\d:\\d\\d:07\\.250[+-]\\d\\d:\\d\\d$")))
        << at(0).toStdString();
    EXPECT_EQ(dialogs, 2);
    EXPECT_EQ(fake.connectionCount(), 3) << "saving asks nothing of the instrument";
    LogForm->close();
}

// Neither cancelling nor a failed write may create a file or disturb the list, which is still
// needed for another attempt.
TEST_F(DataTest, FailedOrCancelledLogSaveLeavesNoFile)
{
    control<QAction>(MainForm, "LogData1")->trigger();
    logKnownRun();
    saveAs(std::nullopt, 1);
    QTest::mouseClick(control<QPushButton>(LogForm, "SaveButton"), Qt::LeftButton);
    // The patterns leave out the other files that the fixture may keep in this folder.
    EXPECT_EQ(QDir(dir.path()).entryList({ "*.txt", "*.csv" }), QStringList());

    QFile blocker(dir.filePath("file-not-folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.write("old");
    blocker.close();
    saveAs(dir.filePath("file-not-folder/run.csv"), 2);
    ModalAnswer answer;
    QTest::mouseClick(control<QPushButton>(LogForm, "SaveButton"), Qt::LeftButton);
    ASSERT_EQ(answer.count(), 1);
    EXPECT_TRUE(answer.texts()[0].startsWith("Could not save the log to "))
        << answer.texts()[0].toStdString();
    EXPECT_EQ(readFile(dir.filePath("file-not-folder")), QByteArray("old"));
    // The run is still complete on screen after the failure.
    EXPECT_EQ(control<QPlainTextEdit>(LogForm, "Memo1")->toPlainText().split('\n'), knownRunLines);
    LogForm->close();
}

// The plot is opened in mid-run, cleared by a new Start and then fed a run with a refusal page in
// it. A page without numbers must break the line, because joining the points on either side would
// suggest readings that were not taken.
TEST_F(DataTest, PlotFollowsTheRunWithAGapAtARefusalPage)
{
    control<QAction>(MainForm, "LogData1")->trigger();
    fake.script({ FakeInstrument::send(httpOk("X 1.4E-3\r\nPhi 12 deg\r\n")) });
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    clock.now += 500;
    WindowProbe::Timer1Timer(*LogForm);
    // Opened during a run, the plot shows what is there and then follows every line.
    QTest::mouseClick(control<QPushButton>(LogForm, "PlotButton"), Qt::LeftButton);
    TLogPlotForm* plot = LogForm->plotForm();
    ASSERT_NE(plot, nullptr);
    EXPECT_TRUE(plot->isVisible());
    EXPECT_EQ(plot->windowTitle(), "Log Plot");
    using Runs = QList<QList<QPointF>>;
    // A single run with a single point, at 0.5 s after Start.
    EXPECT_EQ(plotted(*plot)["X"], (Runs { { { 0.5, 1.4e-3 } } }));

    // A fresh Start clears the plot with the list.
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    EXPECT_TRUE(plot->chart()->series().isEmpty());
    EXPECT_TRUE(control<QPlainTextEdit>(LogForm, "Memo1")->toPlainText().isEmpty());

    fake.script({ FakeInstrument::send(httpOk("X 1.5E-3\r\nPhi 12.5 deg\r\n")) });
    fake.script({ FakeInstrument::send(
        httpOk("<html>\r\n<body>no_authentication</body>\r\n</html>\r\n")) });
    fake.script({ FakeInstrument::send(httpOk("X 1.6E-3\r\nPhi 13 deg\r\n")) });
    fake.script({ FakeInstrument::send(httpOk("X 1.7E-3\r\nPhi 14 deg\r\n")) });
    for (int tick = 0; tick < 4; ++tick) {
        clock.now += 1500;
        WindowProbe::Timer1Timer(*LogForm);
    }
    QMap<QString, Runs> points = plotted(*plot);
    // Sorted by name through QMap. The refusal page adds no series of its own.
    EXPECT_EQ(points.keys(), QStringList({ "Phi (deg)", "X" }));
    // The page at 3 s separates the point at 1.5 s from those at 4.5 and 6 s, which form one run
    // together. Times count from the second Start.
    EXPECT_EQ(points["X"], (Runs { { { 1.5, 1.5e-3 } }, { { 4.5, 1.6e-3 }, { 6, 1.7e-3 } } }));
    EXPECT_EQ(points["Phi (deg)"], (Runs { { { 1.5, 12.5 } }, { { 4.5, 13 }, { 6, 14 } } }));
    // Inequalities, because an axis may reach beyond the data to round limits but must not cut a
    // point off.
    EXPECT_LE(plot->axisX()->min(), 1.5);
    EXPECT_GE(plot->axisX()->max(), 6);
    EXPECT_LE(plot->axisY(0)->min(), 1.5e-3);
    EXPECT_GE(plot->axisY(0)->max(), 1.7e-3);
    EXPECT_LE(plot->axisY(1)->min(), 12.5);
    EXPECT_GE(plot->axisY(1)->max(), 14);
    LogForm->close();
    // The plot is a window of its own and is closed separately from the log window.
    plot->close();
}

// A series with a gap consists of several QLineSeries, but to the user it is one line: one legend
// entry, and one click that hides or shows all its runs.
TEST_F(DataTest, PlotLegendShowsAndHidesASeriesWithAllItsRuns)
{
    control<QAction>(MainForm, "LogData1")->trigger();
    logKnownRun();
    QTest::mouseClick(control<QPushButton>(LogForm, "PlotButton"), Qt::LeftButton);
    TLogPlotForm* plot = LogForm->plotForm();
    QLegend* legend = plot->chart()->legend();
    // QLegend makes a marker for each QLineSeries, so the surplus ones are hidden; counting the
    // markers without this check would give one per run.
    const auto shownEntries = [&] {
        QStringList names;
        for (QLegendMarker* marker : legend->markers())
            if (marker->isVisible())
                names << marker->label();
        return names;
    };
    EXPECT_TRUE(legend->isVisible());
    // One entry per series, however many runs its gaps made.
    EXPECT_EQ(shownEntries(), QStringList({ "X", "Phi (deg)" }));

    // Series come in the order of the fields in the reading, so 0 is X and 1 is Phi. X has two
    // runs because of the refusal page between its points.
    const std::vector<QLineSeries*>& x = plot->lines()[0];
    ASSERT_EQ(x.size(), 2u);
    // The signal is emitted directly, as a real click would need the marker's place in the drawn
    // chart.
    Q_EMIT legend->markers(x[0]).constFirst()->clicked();
    EXPECT_FALSE(x[0]->isVisible());
    EXPECT_FALSE(x[1]->isVisible());
    EXPECT_EQ(shownEntries(), QStringList({ "X", "Phi (deg)" })) << "a hidden series can return";
    EXPECT_FALSE(plot->axisY(0)->isVisible()) << "the axes fit the shown series";
    // Phi lies between 12.5 and 13. A lower limit near 0 would mean that the axis is still
    // stretched to take in X.
    EXPECT_GE(plot->axisY(1)->min(), 1);

    Q_EMIT legend->markers(x[0]).constFirst()->clicked();
    EXPECT_TRUE(x[0]->isVisible());
    EXPECT_TRUE(x[1]->isVisible());
    EXPECT_EQ(shownEntries(), QStringList({ "X", "Phi (deg)" }));
    LogForm->close();
    plot->close();
}

// Fields with the same base unit share an axis, whatever their prefix; another unit gets its own.
// On one common scale up to 50 the millivolt readings would lie flat on the bottom line.
TEST_F(DataTest, PlotGivesVoltsAndDegreesAxesOfTheirOwnFittedToTheirSeries)
{
    control<QAction>(MainForm, "LogData1")->trigger();
    // X, Y and R around a millivolt (in two prefixes) beside Phi from 10 to 50 degrees.
    const char* readings[] = {
        "X 0.98 mV\r\nY 402 uV\r\nR 1.06 mV\r\nPhi 10 deg\r\n",
        "X 1.02 mV\r\nY 430 uV\r\nR 1.11 mV\r\nPhi 30 deg\r\n",
        "X 1.01 mV\r\nY 410 uV\r\nR 1.09 mV\r\nPhi 50 deg\r\n",
    };
    for (const char* reading : readings)
        fake.script({ FakeInstrument::send(httpOk(reading)) });
    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    for (int tick = 0; tick < 3; ++tick) {
        clock.now += 1000;
        WindowProbe::Timer1Timer(*LogForm);
    }
    QTest::mouseClick(control<QPushButton>(LogForm, "PlotButton"), Qt::LeftButton);
    TLogPlotForm* plot = LogForm->plotForm();
    const std::vector<std::vector<QLineSeries*>>& lines = plot->lines();
    ASSERT_EQ(lines.size(), 4u);
    // Looks for the axis that the line is really attached to, rather than trusting axisY(), since
    // it is the attached axis that decides how the points are drawn.
    const auto valueAxis = [&](std::size_t series) -> QValueAxis* {
        for (QAbstractAxis* axis : lines[series].front()->attachedAxes())
            if (axis->orientation() == Qt::Vertical)
                return qobject_cast<QValueAxis*>(axis);
        return nullptr;
    };
    QValueAxis* volts = valueAxis(0);
    QValueAxis* degrees = valueAxis(3);
    ASSERT_NE(volts, nullptr);
    ASSERT_NE(degrees, nullptr);
    EXPECT_NE(volts, degrees);
    EXPECT_EQ(valueAxis(1), volts);
    EXPECT_EQ(valueAxis(2), volts);
    EXPECT_EQ(volts->alignment(), Qt::AlignLeft);
    EXPECT_EQ(degrees->alignment(), Qt::AlignRight);
    // Each axis holds its series and is no more than about twice as tall: nothing drawn flat.
    const auto fits = [](QValueAxis* axis, double low, double high) {
        EXPECT_LE(axis->min(), low);
        EXPECT_GE(axis->max(), high);
        EXPECT_LE(axis->max() - axis->min(), 2 * (high - low)) << axis->min() << " " << axis->max();
    };
    // The lowest value is Y's 402 uV and the highest R's 1.11 mV, a span of 0.708 mV, so the axis
    // may cover at most 1.416 mV.
    fits(volts, 402e-6, 1.11e-3);
    fits(degrees, 10, 50);
    // The prefix is applied to the value: 402 uV is plotted as 0.000402 and so fits beside X and R
    // on the axis in volts.
    EXPECT_DOUBLE_EQ(lines[1].front()->at(0).y(), 402e-6) << "microvolts drawn as volts";

    // With the volts hidden, their axis goes and the degrees keep theirs.
    for (std::size_t series = 0; series < 3; ++series)
        plot->toggleSeries(series);
    EXPECT_FALSE(volts->isVisible());
    EXPECT_TRUE(degrees->isVisible());
    // Hiding the other axis must not rescale this one.
    fits(degrees, 10, 50);
    LogForm->close();
    plot->close();
}

// The image is taken from the chart view as it stands on screen, so its size is that of the view.
TEST_F(DataTest, PlotSavesAsAPngImage)
{
    control<QAction>(MainForm, "LogData1")->trigger();
    logKnownRun();
    QTest::mouseClick(control<QPushButton>(LogForm, "PlotButton"), Qt::LeftButton);
    TLogPlotForm* plot = LogForm->plotForm();
    saveAs(dir.filePath("plot"));
    QTest::mouseClick(control<QPushButton>(plot, "SaveImageButton"), Qt::LeftButton);
    EXPECT_EQ(TSaveDialog::qtFilter(lastFilter), "PNG image (*.png *.PNG)");
    QImage image;
    // Decoding with the format fixed to PNG shows that the content matches the extension that was
    // added to "plot".
    ASSERT_TRUE(image.loadFromData(readFile(dir.filePath("plot.png")), "PNG"));
    EXPECT_EQ(image.size(), control<QChartView>(plot, "ChartView")->size());
    LogForm->close();
    plot->close();
}

TEST_F(DataTest, LoggingBesideTheAdditionsStillRunsAsBefore)
{
    // The plot open and the list saved mid-run change neither the lines, the requests nor
    // the run's end; Enter in the boxes presses no new button.
    answerByTarget({ { "/data/lia.dat", httpOk("A\r\nB\r\nC\r\nD\r\n") } });
    control<QAction>(MainForm, "LogData1")->trigger();
    QTest::mouseClick(control<QPushButton>(LogForm, "PlotButton"), Qt::LeftButton);
    // Installed before Return is pressed in the boxes, so a save set off by that key would be
    // counted; the check for 0 dialogs below relies on it.
    saveAs(dir.filePath("mid-run"), 2);
    control<QLineEdit>(LogForm, "Edit1")->setText("2");
    QTest::keyClick(control<QLineEdit>(LogForm, "Edit1"), Qt::Key_Return);
    control<QLineEdit>(LogForm, "Edit2")->setText("3");
    QTest::keyClick(control<QLineEdit>(LogForm, "Edit2"), Qt::Key_Return);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(LogForm->tickTimer().interval(), 2000u);
    EXPECT_EQ(LogForm->pointLimit(), 3);

    QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton);
    for (int tick = 1; tick <= 4; ++tick) {
        clock.now += 4016;
        WindowProbe::Timer1Timer(*LogForm);
        // The save falls between points 2 and 3, where a save that stopped or delayed the run
        // would show in the lines that follow.
        if (tick == 2)
            QTest::mouseClick(control<QPushButton>(LogForm, "SaveButton"), Qt::LeftButton);
    }
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(control<QPlainTextEdit>(LogForm, "Memo1")->toPlainText().split('\n'),
        QStringList({ "1\t4.016\tA\t B\t C\t D  ", "2\t8.032\tA\t B\t C\t D  ",
            "3\t12.048\tA\t B\t C\t D  " }));
    // Three points, three requests: neither the plot nor the save fetches data again, and tick 4
    // ends the run without asking.
    EXPECT_EQ(fake.targets(), QList<QByteArray>(3, "/data/lia.dat"));
    EXPECT_EQ(control<QPushButton>(LogForm, "Button1")->text(), "Start");
    EXPECT_FALSE(LogForm->tickTimer().enabled());
    // Readings without numbers make no series.
    EXPECT_TRUE(LogForm->plotForm()->chart()->series().isEmpty());
    LogForm->close();
    EXPECT_TRUE(MainForm->isEnabled());
    LogForm->plotForm()->close();
}
