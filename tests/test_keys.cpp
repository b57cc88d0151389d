// Key commands, the knob and the value command against a fake instrument.
#include "app/OstrelMain.h"
#include "app/PanelKeys.h"
#include "app/Program.h"
#include "gui/Action.h"
#include "gui/EntryBox.h"
#include "link/BusyPolls.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/HeldBusy.h"
#include "support/ModalAnswer.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"

#include <QApplication>
#include <QClipboard>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>

#include <atomic>
#include <memory>

namespace {
// Common start of the requests these tests expect. A key's code goes straight after the question
// mark, so key B asks for "/cgi-bin/remote.cgi?B"; the same target with nothing behind it is the
// poll that asks whether the instrument is ready.
const QByteArray Remote = "/cgi-bin/remote.cgi?";
const QByteArray Ready = httpOk("ready");
const QByteArray BusyAnswer = httpOk("busy");
}

// Starts the program afresh for each test, with the main window, the link and the fake instrument
// in place. Starting makes no request to the instrument, so a test can compare the whole list of
// targets, or a connection count of 0, from its first line on.
class KeysTest : public AppTest
{
protected:
    // The base class sets up first: the program is started on top of what it provides, and the
    // tests use MainForm and Program at once.
    void SetUp() override
    {
        AppTest::SetUp();
        startProgram();
    }
    // The targets received since the start of the test, in order of arrival. The list keeps
    // growing, so tests with several steps look at it by index or from a remembered length.
    QList<QByteArray> targets() const { return fake.targets(); }
    // Codes clicked while an earlier key was still running.
    static void queueKeys(const QByteArray& codes)
    {
        // While this object lives the link counts as busy, so SendKey puts the codes aside and
        // sends nothing. It goes out of scope when the function returns, and the codes stay
        // pending until the next SendKey takes them along.
        const HeldBusy held(Program->link());
        for (const char code : codes)
            Program->link().SendKey(code);
    }
};

TEST_F(KeysTest, PlainKeyPressSendsTheCodeThenPollsUntilReady)
{
    // One entry answers both kinds of request, the key with its code and the bare poll, and the
    // ready answer ends the polling after one poll.
    answerByTarget({ { Remote, Ready } });
    QTest::mouseClick(control<QToolButton>(MainForm, "UpSpeedButton"), Qt::LeftButton);
    EXPECT_EQ(targets(), (QList<QByteArray> { Remote + "B", Remote }));
    // The test clock records the sleeps asked for, in milliseconds. One poll goes with one sleep
    // of 100.
    EXPECT_EQ(clock.sleeps, std::vector<quint32> { 100 });
    EXPECT_FALSE(Program->link().busy());
}

TEST_F(KeysTest, EveryControlSendsItsCode)
{
    answerByTarget({ { Remote, Ready } });
    // The knob stands here with '+', the direction it has when the program starts; the other codes
    // are fixed to their buttons.
    const std::pair<QToolButton*, char> keys[] = {
        { control<QToolButton>(MainForm, "OstrelSpeedButton"), '8' },
        { control<QToolButton>(MainForm, "SpectraSpeedButton"), 'C' },
        { control<QToolButton>(MainForm, "ScopeSpeedButton"), '4' },
        { control<QToolButton>(MainForm, "MeasureSpeedButton"), 'F' },
        { control<QToolButton>(MainForm, "SetupSpeedButton"), '0' },
        { control<QToolButton>(MainForm, "SpeedButton1"), '9' },
        { control<QToolButton>(MainForm, "SpeedButton2"), 'D' },
        { control<QToolButton>(MainForm, "SpeedButton3"), '5' },
        { control<QToolButton>(MainForm, "SpeedButton4"), '1' },
        { control<QToolButton>(MainForm, "SpeedButton5"), 'A' },
        { control<QToolButton>(MainForm, "BackSpeedButton"), '7' },
        { control<QToolButton>(MainForm, "UpSpeedButton"), 'B' },
        { control<QToolButton>(MainForm, "LeftSpeedButton"), '6' },
        { control<QToolButton>(MainForm, "RightSpeedButton"), '2' },
        { control<QToolButton>(MainForm, "DownSpeedButton"), 'E' },
        { control<QToolButton>(MainForm, "KnobSpeedButton"), '+' },
    };
    QList<QByteArray> expected;
    for (const auto& [button, code] : keys) {
        // Without a focus policy a button stays out of the tab order, and a click on it leaves the
        // keyboard focus where it was, for example in the value box.
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        // The code is a char, so it is appended as one character. A click yields two requests, the
        // key and its poll: the 16 keys give 32 targets, compared in one go after the loop so that
        // a surplus or misplaced request shows too.
        expected << Remote + code << Remote;
    }
    EXPECT_EQ(targets(), expected);
}

TEST_F(KeysTest, BusyInstrumentIsPolledUntilAnAnswerLacksBusy)
{
    fake.script({ FakeInstrument::send(httpOk("busy")) }); // the key's own answer does not count
    fake.script({ FakeInstrument::send(BusyAnswer) });
    fake.script({ FakeInstrument::send(BusyAnswer) });
    fake.script({ FakeInstrument::send(Ready) });
    EXPECT_TRUE(Program->link().SendKey('B'));
    // Four scripted answers, four requests: the key, two polls answered busy and the poll answered
    // ready that ends the action. Three polls go with three sleeps.
    EXPECT_EQ(targets(), (QList<QByteArray> { Remote + "B", Remote, Remote, Remote }));
    EXPECT_EQ(clock.sleeps, (std::vector<quint32> { 100, 100, 100 }));
}

TEST_F(KeysTest, InstrumentBusyForThirtySecondsEndsTheKeyActionWithAMessage)
{
    // Busy for well beyond 30 s of polls, then ready: a program without the bound would
    // end up returning true here instead of hanging the test.
    auto polls = std::make_shared<std::atomic<int>>(0);
    // The counter is shared with the fake instrument, which counts the polls in it. The test reads
    // it for the number of polls made and later writes it to move the instrument on to its ready
    // answer.
    fake.setDefaultAnswer({ FakeInstrument::busyForPolls(Remote, 400, BusyAnswer, Ready, polls) });
    // Leaves E pending, so that the request under test carries "EB" and there is something more to
    // lose when the wait ends.
    queueKeys("E");
    ModalAnswer answer({}, 50);
    // A key clicked while the message is open is queued, and dropped with the rest.
    QTimer::singleShot(10, MainForm, [] { Program->link().SendKey('D'); });
    // The call does not return before the message is answered, which is why the answer and the
    // timed key are prepared above it.
    EXPECT_FALSE(Program->link().SendKey('B'));
    EXPECT_EQ(answer.texts(), QStringList { "The instrument stayed busy for 30 s." });
    EXPECT_EQ(polls->load(), 300) << "one poll every 100 ms for 30 s";
    // The round brackets matter: they make 300 elements of value 100, while braces would make a
    // list of the two numbers 300 and 100.
    EXPECT_EQ(clock.sleeps, std::vector<quint32>(300, 100));
    EXPECT_FALSE(Program->link().busy());
    // Neither the queued E nor the D clicked during the message may survive, or it would ride
    // along with the next key the user presses.
    EXPECT_TRUE(Program->link().pendingKeys().isEmpty());
    EXPECT_EQ(targets().first(), Remote + "EB");

    // The next key goes out on its own and is polled as usual.
    *polls = 1000;
    EXPECT_TRUE(Program->link().SendKey('2'));
    // The first action took one key request and 300 polls, places 0 to 300 of the list, so the
    // second begins at 301. A plain "2" there also shows that D was dropped and not merely
    // delayed.
    EXPECT_EQ(targets().mid(301), (QList<QByteArray> { Remote + "2", Remote }));
}

// Checks the limit on bare tick counts, without a program or an instrument. The first argument is
// the start of the wait, the second the present tick.
TEST(BusyPollLimit, CountsThirtySecondsAcrossTheTickCountWrap)
{
    // 30999 - 1000 is 29999 ms, one short of the limit; one tick later the difference is 30000 and
    // the limit counts as reached.
    EXPECT_FALSE(BusyPolls::limitReached(1000, 30999));
    EXPECT_TRUE(BusyPolls::limitReached(1000, 31000));
    // The start lies 4096 ticks before the 32-bit count returns to 0, so 30000 ticks later the
    // count reads 25904, less than the start. Unsigned subtraction still gives 30000; a plain
    // comparison of the two counts would not.
    EXPECT_FALSE(BusyPolls::limitReached(0xFFFFF000u, 0xFFFFF000u + 29999u));
    EXPECT_TRUE(BusyPolls::limitReached(0xFFFFF000u, 0xFFFFF000u + 30000u));
}

TEST_F(KeysTest, CodesQueuedWhileBusyRideAlongInOrderAndScreenRequestsAreDropped)
{
    answerByTarget({ { Remote, Ready } });
    {
        const HeldBusy held(Program->link());
        // False here means that the code was not sent now. B and E wait in the queue; the screen
        // request S is not kept at all.
        EXPECT_FALSE(Program->link().SendKey('B'));
        EXPECT_FALSE(Program->link().SendKey('S'));
        EXPECT_FALSE(Program->link().SendKey('E'));
        EXPECT_EQ(Program->link().pendingKeys(), QByteArray("BE"));
        EXPECT_EQ(fake.connectionCount(), 0);
    }
    // The link is free again, so this call sends the waiting codes and its own in one request,
    // oldest first.
    EXPECT_TRUE(Program->link().SendKey('2'));
    EXPECT_EQ(targets().first(), Remote + "BE2");
    EXPECT_TRUE(Program->link().pendingKeys().isEmpty());

    queueKeys("7");
    EXPECT_TRUE(Program->link().SendKey('S'));
    // Place 0 is "BE2" and place 1 its poll, so the second key action starts at place 2.
    EXPECT_EQ(targets()[2], Remote + "7S") << "queued codes go ahead of the screen request";
}

TEST_F(KeysTest, NotLoggedInShowsOneMessageAndMakesNoPoll)
{
    answerByTarget({ { Remote, httpOk("no_authentication") } });
    ModalAnswer answer;
    EXPECT_FALSE(Program->link().SendKey('B'));
    EXPECT_EQ(answer.texts(), QStringList { "Not logged in!" });
    // The refusal comes as the answer to the key itself and ends the action there: one connection,
    // hence no poll that would bring up the same message again.
    EXPECT_EQ(fake.connectionCount(), 1);
    EXPECT_FALSE(Program->link().busy());
}

TEST_F(KeysTest, LinkFailureInAPollClearsBusyAndLosesTheSentCodes)
{
    // The key request succeeds; the connection that breaks is that of the poll after it, reset
    // once the headers have gone out.
    fake.script({ FakeInstrument::send(Ready) });
    fake.script({ FakeInstrument::send("HTTP/1.0 200 OK\r\n\r\n"), FakeInstrument::pause(50),
        FakeInstrument::reset() });
    queueKeys("E");
    ModalAnswer answer;
    runAction([] { Program->link().SendKey('B'); });
    EXPECT_EQ(answer.texts(), QStringList { "Socket raised Receive-Exception!" });
    // A link left busy after the failure would queue later keys instead of sending them.
    EXPECT_FALSE(Program->link().busy());
    // E and B went out in the request that was answered, before the poll failed. Keeping them in
    // the queue would press them a second time with the next key.
    EXPECT_TRUE(Program->link().pendingKeys().isEmpty());
    EXPECT_EQ(targets().first(), Remote + "EB");
}

TEST_F(KeysTest, KnobDirectionMenuChangesCodeAndPicture)
{
    answerByTarget({ { Remote, Ready } });
    // Taken before the direction changes and at the same size as the later picture, so that a
    // difference between the two comes from the direction.
    const QImage plusPicture
        = control<QToolButton>(MainForm, "KnobSpeedButton")->icon().pixmap(108, 108).toImage();
    control<QAction>(MainForm, "N2")->trigger(); // "Minus"
    EXPECT_TRUE(control<QAction>(MainForm, "N2")->isChecked());
    EXPECT_FALSE(control<QAction>(MainForm, "N1")->isChecked());
    const QImage minusPicture
        = control<QToolButton>(MainForm, "KnobSpeedButton")->icon().pixmap(108, 108).toImage();
    EXPECT_NE(minusPicture, plusPicture);
    QTest::mouseClick(control<QToolButton>(MainForm, "KnobSpeedButton"), Qt::LeftButton);
    EXPECT_EQ(targets().first(), Remote + "-");

    // Choosing the marked item clears its mark and changes nothing else.
    control<QAction>(MainForm, "N2")->trigger();
    EXPECT_FALSE(control<QAction>(MainForm, "N1")->isChecked());
    EXPECT_FALSE(control<QAction>(MainForm, "N2")->isChecked());
    // With neither item marked the knob still has a direction: the code stays at the last one
    // chosen, so a click keeps sending "-".
    EXPECT_EQ(WindowProbe::knobCode(*MainForm), '-');

    control<QAction>(MainForm, "N1")->trigger();
    EXPECT_EQ(WindowProbe::knobCode(*MainForm), '+');
}

TEST_F(KeysTest, ValueCommandFiltersWhatIsTypedAndEnterSendsOnce)
{
    // This command expects "ok" and is done with that one answer; unlike a panel key it is not
    // followed by polls.
    answerByTarget({ { Remote, httpOk("ok") } });
    // The menu item works as a switch: it shows the box and its button, and the same item hides
    // them at the end of the test.
    control<QAction>(MainForm, "SendCommand1")->trigger();
    ASSERT_TRUE(control<QLineEdit>(MainForm, "ValueEdit")->isVisible());
    ASSERT_TRUE(control<QPushButton>(MainForm, "SendButton")->isVisible());
    struct Case
    {
        const char* typed;
        const char* text;
    };
    // A comma becomes a point, and once there is a point a further one is dropped, whichever way
    // it is typed: in "12,,5" the first comma turns into the point and the second disappears.
    // Letters and the minus sign are dropped too, so "a-1b" leaves 1.
    const Case cases[] = {
        { "1,5", "1.5" },
        { "1.2.3", "1.23" },
        { "a-1b", "1" },
        { "12,,5", "12.5" },
        { "", "" },
    };
    for (const Case& c : cases) {
        control<QLineEdit>(MainForm, "ValueEdit")->clear();
        control<QLineEdit>(MainForm, "ValueEdit")->setFocus();
        // Types one character at a time, so the filter decides on each of them against the text
        // already in the box.
        QTest::keyClicks(control<QLineEdit>(MainForm, "ValueEdit"), c.typed);
        EXPECT_EQ(control<QLineEdit>(MainForm, "ValueEdit")->text(), c.text) << c.typed;
        // The empty case types nothing, so the colour that goes with typing is not looked at
        // there.
        if (*c.typed) {
            EXPECT_EQ(boxColour(*control<QLineEdit>(MainForm, "ValueEdit")),
                boxColourValue(BoxColour::Silver));
        }
    }
    // Pasted text cannot smuggle anything else into the request line.
    control<QLineEdit>(MainForm, "ValueEdit")->clear();
    // The text arrives in one piece and is refused as a whole. Were it filtered like typing, its
    // digits and points would remain in the box.
    control<QLineEdit>(MainForm, "ValueEdit")->insert("1 HTTP/1.0\r\nX: y");
    EXPECT_EQ(control<QLineEdit>(MainForm, "ValueEdit")->text(), "");

    control<QLineEdit>(MainForm, "ValueEdit")->setText("1.5");
    QTest::keyClick(control<QLineEdit>(MainForm, "ValueEdit"), Qt::Key_Return);
    EXPECT_EQ(targets(), QList<QByteArray> { Remote + "1.5" })
        << "Enter sends exactly once, with no poll";
    // The value stays in the box after sending and the colour turns from silver to white, which
    // tells a sent value from one still being edited.
    EXPECT_EQ(control<QLineEdit>(MainForm, "ValueEdit")->text(), "1.5");
    EXPECT_EQ(
        boxColour(*control<QLineEdit>(MainForm, "ValueEdit")), boxColourValue(BoxColour::White));

    control<QLineEdit>(MainForm, "ValueEdit")->clear();
    QTest::mouseClick(control<QPushButton>(MainForm, "SendButton"), Qt::LeftButton);
    // The one connection is that of the Enter above; the click on Send with the empty box added
    // none.
    EXPECT_EQ(fake.connectionCount(), 1) << "an empty box sends nothing";
    EXPECT_EQ(
        boxColour(*control<QLineEdit>(MainForm, "ValueEdit")), boxColourValue(BoxColour::Silver));

    control<QAction>(MainForm, "SendCommand1")->trigger();
    EXPECT_FALSE(control<QLineEdit>(MainForm, "ValueEdit")->isVisible());
    EXPECT_FALSE(control<QPushButton>(MainForm, "SendButton")->isVisible());
}

TEST_F(KeysTest, ValueCommandReportsARefusal)
{
    answerByTarget({ { Remote, httpOk("no_authentication") } });
    control<QAction>(MainForm, "SendCommand1")->trigger();
    control<QLineEdit>(MainForm, "ValueEdit")->setText("3");
    // Has to exist before the click, because the message opens during the click and waits for an
    // answer.
    ModalAnswer answer;
    QTest::mouseClick(control<QPushButton>(MainForm, "SendButton"), Qt::LeftButton);
    EXPECT_EQ(answer.texts(), QStringList { "Not logged in!" });
}

// The filter of the value box must not get in the way of ordinary editing. Each case sets a text,
// plays its keys and compares what is left.
TEST_F(KeysTest, ValueBoxKeepsTheEditingKeysOfAnyEntryBox)
{
    using Key = std::pair<Qt::Key, Qt::KeyboardModifiers>;
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    const Qt::KeyboardModifiers ctrl = Qt::ControlModifier;
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    struct Case
    {
        const char* what;
        const char* start; // the cursor stands at its end
        std::vector<Key> keys;
        const char* text;
    };
    // In the arrows case two steps left from the end of "12.5" put the cursor between 2 and the
    // point, so Backspace removes the 2. With Shift the same steps select ".5". Pasting "12.5"
    // behind itself would give a second point, so the box keeps what it had.
    const Case cases[] = {
        { "Backspace", "12.5", { { Qt::Key_Backspace, none } }, "12." },
        { "Home, Delete", "12.5", { { Qt::Key_Home, none }, { Qt::Key_Delete, none } }, "2.5" },
        { "arrows", "12.5",
            { { Qt::Key_Left, none }, { Qt::Key_Left, none }, { Qt::Key_Backspace, none } },
            "1.5" },
        { "Home, End, typing", "12.5",
            { { Qt::Key_Home, none }, { Qt::Key_End, none }, { Qt::Key_7, none } }, "12.57" },
        { "select with Shift", "12.5",
            { { Qt::Key_Left, shift }, { Qt::Key_Left, shift }, { Qt::Key_Delete, none } }, "12" },
        { "select all, typing replaces", "12.5", { { Qt::Key_A, ctrl }, { Qt::Key_3, none } },
            "3" },
        { "cut", "12.5", { { Qt::Key_A, ctrl }, { Qt::Key_X, ctrl } }, "" },
        { "copy, paste", "7",
            { { Qt::Key_A, ctrl }, { Qt::Key_C, ctrl }, { Qt::Key_End, none },
                { Qt::Key_V, ctrl } },
            "77" },
        { "a paste that breaks the form", "12.5",
            { { Qt::Key_A, ctrl }, { Qt::Key_C, ctrl }, { Qt::Key_End, none },
                { Qt::Key_V, ctrl } },
            "12.5" },
    };
    control<QAction>(MainForm, "SendCommand1")->trigger();
    QLineEdit* box = control<QLineEdit>(MainForm, "ValueEdit");
    MainForm->activateWindow();
    // Keyboard focus belongs to the active window. Without this wait the focus checks below could
    // run before the window has it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    for (const Case& c : cases) {
        box->setText(c.start);
        box->setFocus();
        for (const auto& [key, modifiers] : c.keys)
            QTest::keyClick(box, key, modifiers);
        EXPECT_EQ(box->text().toStdString(), c.text) << c.what;
    }
    // Set only after the cases, since cut and copy put their own text on the clipboard.
    QGuiApplication::clipboard()->setText("1 HTTP/1.0");
    box->clear();
    QTest::keyClick(box, Qt::Key_V, ctrl);
    EXPECT_EQ(box->text(), "") << "pasted text keeps to digits and one point";

    // Tab and Shift+Tab move between the box (tab order 0) and Send (1).
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), control<QPushButton>(MainForm, "SendButton"));
    QTest::keyClick(control<QPushButton>(MainForm, "SendButton"), Qt::Key_Tab, shift);
    EXPECT_EQ(QApplication::focusWidget(), box);
    // Going back from the box leads to Send, just as going forward does: the two form a closed
    // ring, with no panel key in between.
    QTest::keyClick(box, Qt::Key_Tab, shift);
    EXPECT_EQ(QApplication::focusWidget(), control<QPushButton>(MainForm, "SendButton"));
    EXPECT_EQ(fake.connectionCount(), 0) << "no editing key sends anything";
}

// Compares the shortcut with a click on the same button instead of with a second table of codes,
// so the codes themselves stay the business of EveryControlSendsItsCode.
TEST_F(KeysTest, EveryKeyboardShortcutSendsWhatAClickOnItsKeySends)
{
    answerByTarget({ { Remote, Ready } });
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QToolButton* button;
    } shortcuts[] = {
        { Qt::Key_1, Qt::ControlModifier, control<QToolButton>(MainForm, "OstrelSpeedButton") },
        { Qt::Key_2, Qt::ControlModifier, control<QToolButton>(MainForm, "SpectraSpeedButton") },
        { Qt::Key_3, Qt::ControlModifier, control<QToolButton>(MainForm, "ScopeSpeedButton") },
        { Qt::Key_4, Qt::ControlModifier, control<QToolButton>(MainForm, "MeasureSpeedButton") },
        { Qt::Key_5, Qt::ControlModifier, control<QToolButton>(MainForm, "SetupSpeedButton") },
        { Qt::Key_F1, Qt::NoModifier, control<QToolButton>(MainForm, "SpeedButton1") },
        { Qt::Key_F2, Qt::NoModifier, control<QToolButton>(MainForm, "SpeedButton2") },
        { Qt::Key_F3, Qt::NoModifier, control<QToolButton>(MainForm, "SpeedButton3") },
        { Qt::Key_F4, Qt::NoModifier, control<QToolButton>(MainForm, "SpeedButton4") },
        { Qt::Key_F5, Qt::NoModifier, control<QToolButton>(MainForm, "SpeedButton5") },
        { Qt::Key_Backspace, Qt::NoModifier, control<QToolButton>(MainForm, "BackSpeedButton") },
        { Qt::Key_Up, Qt::NoModifier, control<QToolButton>(MainForm, "UpSpeedButton") },
        { Qt::Key_Left, Qt::NoModifier, control<QToolButton>(MainForm, "LeftSpeedButton") },
        { Qt::Key_Right, Qt::NoModifier, control<QToolButton>(MainForm, "RightSpeedButton") },
        { Qt::Key_Down, Qt::NoModifier, control<QToolButton>(MainForm, "DownSpeedButton") },
        { Qt::Key_Plus, Qt::NoModifier,
            control<QToolButton>(MainForm, "KnobSpeedButton") }, // the knob points to plus
    };
    for (const auto& s : shortcuts) {
        SCOPED_TRACE(s.button->objectName().toStdString());
        // The list of targets is never emptied, so its length before each step marks where the
        // requests of that step begin.
        qsizetype sent = targets().size();
        QTest::mouseClick(s.button, Qt::LeftButton);
        const QList<QByteArray> byClick = targets().mid(sent);
        sent = targets().size();
        QTest::keyClick(MainForm, s.key, s.modifiers);
        EXPECT_EQ(targets().mid(sent), byClick);
        // Without this check a click and a shortcut that both send nothing would count as equal.
        ASSERT_EQ(byClick.size(), 2) << "the key and one poll";
    }
}

// Modifiers have to match exactly: F1 is a panel key but Shift+F1 and Ctrl+F1 are not, and 1
// counts with Ctrl but neither alone nor with Ctrl+Shift.
TEST_F(KeysTest, KeysNextToTheShortcutsPressNoPanelKey)
{
    answerByTarget({ { Remote, Ready } });
    const std::pair<Qt::Key, Qt::KeyboardModifiers> nearMisses[] = {
        { Qt::Key_F6, Qt::NoModifier },
        { Qt::Key_6, Qt::ControlModifier },
        { Qt::Key_0, Qt::ControlModifier },
        { Qt::Key_1, Qt::NoModifier },
        { Qt::Key_F1, Qt::ShiftModifier },
        { Qt::Key_F1, Qt::ControlModifier },
        { Qt::Key_Up, Qt::AltModifier },
        { Qt::Key_Down, Qt::ControlModifier },
        { Qt::Key_1, Qt::ControlModifier | Qt::ShiftModifier },
        { Qt::Key_Backspace, Qt::ControlModifier },
    };
    for (const auto& [key, modifiers] : nearMisses) {
        QTest::keyClick(MainForm, key, modifiers);
        // Checked after every key so that the message names the combination. The count adds up, so
        // after one failure the following keys fail as well and the first one reported is the
        // culprit.
        EXPECT_EQ(fake.connectionCount(), 0)
            << QKeySequence(int(key) | int(modifiers)).toString().toStdString();
    }
}

TEST_F(KeysTest, PlusAndMinusTurnTheKnobOneStepAndKeepItsChosenDirection)
{
    answerByTarget({ { Remote, Ready } });
    // Minus is chosen so that the plus keys below go against the knob's direction. They must send
    // "+" all the same, where a click on the knob would send "-".
    control<QAction>(MainForm, "N2")->trigger(); // the knob now points to minus
    QTest::keyClick(MainForm, Qt::Key_Plus);
    QTest::keyClick(MainForm, Qt::Key_Plus, Qt::ShiftModifier); // how many layouts type "+"
    QTest::keyClick(MainForm, Qt::Key_Minus, Qt::KeypadModifier);
    // Sends a turn straight to the knob. The amount is in Qt's units of an eighth of a degree,
    // where 120 is one notch of a common mouse wheel.
    const auto wheel = [](int deltaY) {
        QWheelEvent turn(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, deltaY),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(control<QToolButton>(MainForm, "KnobSpeedButton"), &turn);
    };
    wheel(120);
    wheel(-60); // half a notch: nothing yet
    // The two halves add up to -120, one full notch, and send a single "-". The part left over
    // from a small turn therefore has to be kept until the next one.
    wheel(-60);
    // Five turns, each with its poll: two plus keys and one minus key, then one wheel notch up and
    // one down.
    EXPECT_EQ(targets(),
        (QList<QByteArray> { Remote + "+", Remote, Remote + "+", Remote, Remote + "-",
            Remote, // keys
            Remote + "+", Remote, Remote + "-", Remote })); // wheel
    // Turning by key or wheel is a single step and must not alter what the next click on the knob
    // sends.
    EXPECT_TRUE(control<QAction>(MainForm, "N2")->isChecked());
    EXPECT_FALSE(control<QAction>(MainForm, "N1")->isChecked());
    EXPECT_EQ(WindowProbe::knobCode(*MainForm), '-');
    const QImage minusPicture
        = control<QToolButton>(MainForm, "KnobSpeedButton")->icon().pixmap(108, 108).toImage();
    // The first trigger clears the mark and the second chooses minus again, which sets the picture
    // anew. That it equals the one taken after the turns shows that they had left the minus
    // picture in place.
    control<QAction>(MainForm, "N2")->trigger();
    control<QAction>(MainForm, "N2")->trigger();
    EXPECT_EQ(control<QToolButton>(MainForm, "KnobSpeedButton")->icon().pixmap(108, 108).toImage(),
        minusPicture);
}

TEST_F(KeysTest, PanelShortcutsStayOffWhileTypingInTheValueBoxAndWhileAKeyIsHeld)
{
    answerByTarget({ { Remote, Ready } });
    control<QAction>(MainForm, "SendCommand1")->trigger();
    control<QLineEdit>(MainForm, "ValueEdit")->setFocus();
    // Keys the box leaves unused still reach the window: they must not press panel keys.
    for (const Qt::Key key : { Qt::Key_Up, Qt::Key_Down, Qt::Key_F1, Qt::Key_Backspace })
        QTest::keyClick(control<QLineEdit>(MainForm, "ValueEdit"), key);
    // Ctrl+1 is a panel shortcut although it types no text, so it has to be held back as well
    // while the box has the focus.
    QTest::keyClick(control<QLineEdit>(MainForm, "ValueEdit"), Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(fake.connectionCount(), 0);
    // Hides the box again, so that the second half runs without text entry.
    control<QAction>(MainForm, "SendCommand1")->trigger();

    QTest::keyPress(MainForm, Qt::Key_Down);
    // The last argument marks the press as an automatic repeat, as the system sends them while a
    // key is held down. Acting on them would queue up a row of steps that go on after the key is
    // released.
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier, QString(), true);
    QApplication::sendEvent(MainForm, &repeat);
    QTest::keyRelease(MainForm, Qt::Key_Down);
    EXPECT_EQ(targets(), (QList<QByteArray> { Remote + "E", Remote }))
        << "a held key sends one press";
}

TEST_F(KeysTest, PanelKeysHaveNamesAndToolTipsNamingTheirShortcut)
{
    const std::pair<const char*, const char*> expected[] = {
        { "OstrelSpeedButton", "LIA" },
        { "SpectraSpeedButton", "SPEC" },
        { "ScopeSpeedButton", "SCOPE" },
        { "MeasureSpeedButton", "MEAS" },
        { "SetupSpeedButton", "SETUP" },
        { "SpeedButton1", "Soft key 1" },
        { "SpeedButton2", "Soft key 2" },
        { "SpeedButton3", "Soft key 3" },
        { "SpeedButton4", "Soft key 4" },
        { "SpeedButton5", "Soft key 5" },
        { "BackSpeedButton", "Back" },
        { "UpSpeedButton", "Up" },
        { "DownSpeedButton", "Down" },
        { "LeftSpeedButton", "Left" },
        { "RightSpeedButton", "Right" },
        { "KnobSpeedButton", "Knob" },
    };
    // Inside this loop the name control means the object name from the table and hides the helper
    // control<>(), so the button is looked up with findChild. After the loop the helper is
    // available again.
    for (const auto& [control, name] : expected) {
        auto* button = MainForm->findChild<QToolButton*>(QLatin1String(control));
        ASSERT_NE(button, nullptr) << control;
        EXPECT_EQ(button->accessibleName(), QLatin1String(name)) << control;
        // Only the start is compared, because the shortcut follows the name in brackets, as the
        // three full examples below show.
        EXPECT_TRUE(button->toolTip().startsWith(QLatin1String(name))) << control;
    }
    EXPECT_EQ(control<QToolButton>(MainForm, "OstrelSpeedButton")->toolTip(), "LIA (Ctrl+1)");
    EXPECT_EQ(control<QToolButton>(MainForm, "SpeedButton3")->toolTip(), "Soft key 3 (F3)");
    EXPECT_EQ(control<QToolButton>(MainForm, "BackSpeedButton")->toolTip(), "Back (Backspace)");
}

// Qt hands a key press to a matching menu shortcut before the window sees it as a key, so a
// combination used by both would no longer press the panel key.
TEST_F(KeysTest, NoMenuShortcutIsAPanelShortcut)
{
    int shortcuts = 0;
    for (const QAction* action : MainForm->findChildren<QAction*>()) {
        for (const QKeySequence& sequence : action->shortcuts()) {
            ++shortcuts;
            // Looks at the first combination of the sequence, the one that would compete with a
            // panel key.
            const QKeyCombination combination = sequence[0];
            EXPECT_EQ(panelKeyForKeyPress(combination.key(), combination.keyboardModifiers()),
                std::nullopt)
                << action->objectName().toStdString();
        }
    }
    // Guards against an empty search: with no actions or shortcuts found, the loops above would
    // pass without checking anything.
    EXPECT_GE(shortcuts, 4);
}
