// Key commands, the knob and the value command against a fake instrument.
#include "app/OstrelMain.h"
#include "app/PanelKeys.h"
#include "gui/Action.h"
#include "gui/EntryBox.h"
#include "link/BusyPolls.h"
#include "support/AppFixture.h"
#include "support/HeldBusy.h"
#include "support/ModalAnswer.h"
#include "support/Windows.h"

#include "ui_OstrelMain.h"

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
const QByteArray Remote = "/cgi-bin/remote.cgi?";
const QByteArray Ready = httpOk("ready");
const QByteArray BusyAnswer = httpOk("busy");
}

class KeysTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        startProgram();
    }
    QList<QByteArray> targets() const { return fake.targets(); }
    // Codes clicked while an earlier key was still running.
    static void queueKeys(const QByteArray& codes)
    {
        const HeldBusy held(MainForm->link());
        for (const char code : codes)
            MainForm->SendKey(code);
    }
};

TEST_F(KeysTest, PlainKeyPressSendsTheCodeThenPollsUntilReady)
{
    answerByTarget({ { Remote, Ready } });
    QTest::mouseClick(MainForm->ui->UpSpeedButton, Qt::LeftButton);
    EXPECT_EQ(targets(), (QList<QByteArray> { Remote + "B", Remote }));
    EXPECT_EQ(clock.sleeps, std::vector<quint32> { 100 });
    EXPECT_FALSE(MainForm->link().busy());
}

TEST_F(KeysTest, EveryControlSendsItsCode)
{
    answerByTarget({ { Remote, Ready } });
    Ui::TMainForm& ui = *MainForm->ui;
    const std::pair<QToolButton*, char> keys[] = {
        { ui.OstrelSpeedButton, '8' },
        { ui.SpectraSpeedButton, 'C' },
        { ui.ScopeSpeedButton, '4' },
        { ui.MeasureSpeedButton, 'F' },
        { ui.SetupSpeedButton, '0' },
        { ui.SpeedButton1, '9' },
        { ui.SpeedButton2, 'D' },
        { ui.SpeedButton3, '5' },
        { ui.SpeedButton4, '1' },
        { ui.SpeedButton5, 'A' },
        { ui.BackSpeedButton, '7' },
        { ui.UpSpeedButton, 'B' },
        { ui.LeftSpeedButton, '6' },
        { ui.RightSpeedButton, '2' },
        { ui.DownSpeedButton, 'E' },
        { ui.KnobSpeedButton, '+' },
    };
    QList<QByteArray> expected;
    for (const auto& [button, code] : keys) {
        EXPECT_EQ(button->focusPolicy(), Qt::NoFocus) << button->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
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
    EXPECT_TRUE(MainForm->SendKey('B'));
    EXPECT_EQ(targets(), (QList<QByteArray> { Remote + "B", Remote, Remote, Remote }));
    EXPECT_EQ(clock.sleeps, (std::vector<quint32> { 100, 100, 100 }));
}

TEST_F(KeysTest, InstrumentBusyForThirtySecondsEndsTheKeyActionWithAMessage)
{
    // Busy for well beyond 30 s of polls, then ready: a program without the bound would
    // end up returning true here instead of hanging the test.
    auto polls = std::make_shared<std::atomic<int>>(0);
    fake.setDefaultAnswer({ FakeInstrument::busyForPolls(Remote, 400, BusyAnswer, Ready, polls) });
    queueKeys("E");
    ModalAnswer answer({}, 50);
    // A key clicked while the message is open is queued, and dropped with the rest.
    QTimer::singleShot(10, MainForm, [] { MainForm->SendKey('D'); });
    EXPECT_FALSE(MainForm->SendKey('B'));
    EXPECT_EQ(answer.texts(), QStringList { "The instrument stayed busy for 30 s." });
    EXPECT_EQ(polls->load(), 300) << "one poll every 100 ms for 30 s";
    EXPECT_EQ(clock.sleeps, std::vector<quint32>(300, 100));
    EXPECT_FALSE(MainForm->link().busy());
    EXPECT_TRUE(MainForm->link().pendingKeys().isEmpty());
    EXPECT_EQ(targets().first(), Remote + "EB");

    // The next key goes out on its own and is polled as usual.
    *polls = 1000;
    EXPECT_TRUE(MainForm->SendKey('2'));
    EXPECT_EQ(targets().mid(301), (QList<QByteArray> { Remote + "2", Remote }));
}

TEST(BusyPollLimit, CountsThirtySecondsAcrossTheTickCountWrap)
{
    EXPECT_FALSE(BusyPolls::limitReached(1000, 30999));
    EXPECT_TRUE(BusyPolls::limitReached(1000, 31000));
    EXPECT_FALSE(BusyPolls::limitReached(0xFFFFF000u, 0xFFFFF000u + 29999u));
    EXPECT_TRUE(BusyPolls::limitReached(0xFFFFF000u, 0xFFFFF000u + 30000u));
}

TEST_F(KeysTest, CodesQueuedWhileBusyRideAlongInOrderAndScreenRequestsAreDropped)
{
    answerByTarget({ { Remote, Ready } });
    {
        const HeldBusy held(MainForm->link());
        EXPECT_FALSE(MainForm->SendKey('B'));
        EXPECT_FALSE(MainForm->SendKey('S'));
        EXPECT_FALSE(MainForm->SendKey('E'));
        EXPECT_EQ(MainForm->link().pendingKeys(), QByteArray("BE"));
        EXPECT_EQ(fake.connectionCount(), 0);
    }
    EXPECT_TRUE(MainForm->SendKey('2'));
    EXPECT_EQ(targets().first(), Remote + "BE2");
    EXPECT_TRUE(MainForm->link().pendingKeys().isEmpty());

    queueKeys("7");
    EXPECT_TRUE(MainForm->SendKey('S'));
    EXPECT_EQ(targets()[2], Remote + "7S") << "queued codes go ahead of the screen request";
}

TEST_F(KeysTest, NotLoggedInShowsOneMessageAndMakesNoPoll)
{
    answerByTarget({ { Remote, httpOk("no_authentication") } });
    ModalAnswer answer;
    EXPECT_FALSE(MainForm->SendKey('B'));
    EXPECT_EQ(answer.texts(), QStringList { "Not logged in!" });
    EXPECT_EQ(fake.connectionCount(), 1);
    EXPECT_FALSE(MainForm->link().busy());
}

TEST_F(KeysTest, LinkFailureInAPollClearsBusyAndLosesTheSentCodes)
{
    fake.script({ FakeInstrument::send(Ready) });
    fake.script({ FakeInstrument::send("HTTP/1.0 200 OK\r\n\r\n"), FakeInstrument::pause(50),
        FakeInstrument::reset() });
    queueKeys("E");
    ModalAnswer answer;
    runAction([] { MainForm->SendKey('B'); });
    EXPECT_EQ(answer.texts(), QStringList { "Socket raised Receive-Exception!" });
    EXPECT_FALSE(MainForm->link().busy());
    EXPECT_TRUE(MainForm->link().pendingKeys().isEmpty());
    EXPECT_EQ(targets().first(), Remote + "EB");
}

TEST_F(KeysTest, KnobDirectionMenuChangesCodeAndPicture)
{
    answerByTarget({ { Remote, Ready } });
    const QImage plusPicture = MainForm->ui->KnobSpeedButton->icon().pixmap(108, 108).toImage();
    MainForm->knobMinusItem()->trigger(); // "Minus"
    EXPECT_TRUE(MainForm->knobMinusItem()->isChecked());
    EXPECT_FALSE(MainForm->knobPlusItem()->isChecked());
    const QImage minusPicture = MainForm->ui->KnobSpeedButton->icon().pixmap(108, 108).toImage();
    EXPECT_NE(minusPicture, plusPicture);
    QTest::mouseClick(MainForm->ui->KnobSpeedButton, Qt::LeftButton);
    EXPECT_EQ(targets().first(), Remote + "-");

    // Choosing the marked item clears its mark and changes nothing else.
    MainForm->knobMinusItem()->trigger();
    EXPECT_FALSE(MainForm->knobPlusItem()->isChecked());
    EXPECT_FALSE(MainForm->knobMinusItem()->isChecked());
    EXPECT_EQ(MainForm->knobCode(), '-');

    MainForm->knobPlusItem()->trigger();
    EXPECT_EQ(MainForm->knobCode(), '+');
}

TEST_F(KeysTest, ValueCommandFiltersWhatIsTypedAndEnterSendsOnce)
{
    answerByTarget({ { Remote, httpOk("ok") } });
    MainForm->ui->SendCommand1->trigger();
    ASSERT_TRUE(MainForm->ui->ValueEdit->isVisible());
    ASSERT_TRUE(MainForm->ui->SendButton->isVisible());
    struct Case
    {
        const char* typed;
        const char* text;
    };
    const Case cases[] = {
        { "1,5", "1.5" },
        { "1.2.3", "1.23" },
        { "a-1b", "1" },
        { "12,,5", "12.5" },
        { "", "" },
    };
    for (const Case& c : cases) {
        MainForm->ui->ValueEdit->clear();
        MainForm->ui->ValueEdit->setFocus();
        QTest::keyClicks(MainForm->ui->ValueEdit, c.typed);
        EXPECT_EQ(MainForm->ui->ValueEdit->text(), c.text) << c.typed;
        if (*c.typed) {
            EXPECT_EQ(boxColour(*MainForm->ui->ValueEdit), boxColourValue(BoxColour::Silver));
        }
    }
    // Pasted text cannot smuggle anything else into the request line.
    MainForm->ui->ValueEdit->clear();
    MainForm->ui->ValueEdit->insert("1 HTTP/1.0\r\nX: y");
    EXPECT_EQ(MainForm->ui->ValueEdit->text(), "");

    MainForm->ui->ValueEdit->setText("1.5");
    QTest::keyClick(MainForm->ui->ValueEdit, Qt::Key_Return);
    EXPECT_EQ(targets(), QList<QByteArray> { Remote + "1.5" })
        << "Enter sends exactly once, with no poll";
    EXPECT_EQ(MainForm->ui->ValueEdit->text(), "1.5");
    EXPECT_EQ(boxColour(*MainForm->ui->ValueEdit), boxColourValue(BoxColour::White));

    MainForm->ui->ValueEdit->clear();
    QTest::mouseClick(MainForm->ui->SendButton, Qt::LeftButton);
    EXPECT_EQ(fake.connectionCount(), 1) << "an empty box sends nothing";
    EXPECT_EQ(boxColour(*MainForm->ui->ValueEdit), boxColourValue(BoxColour::Silver));

    MainForm->ui->SendCommand1->trigger();
    EXPECT_FALSE(MainForm->ui->ValueEdit->isVisible());
    EXPECT_FALSE(MainForm->ui->SendButton->isVisible());
}

TEST_F(KeysTest, ValueCommandReportsARefusal)
{
    answerByTarget({ { Remote, httpOk("no_authentication") } });
    MainForm->ui->SendCommand1->trigger();
    MainForm->ui->ValueEdit->setText("3");
    ModalAnswer answer;
    QTest::mouseClick(MainForm->ui->SendButton, Qt::LeftButton);
    EXPECT_EQ(answer.texts(), QStringList { "Not logged in!" });
}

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
    MainForm->ui->SendCommand1->trigger();
    QLineEdit* box = MainForm->ui->ValueEdit;
    MainForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    for (const Case& c : cases) {
        box->setText(c.start);
        box->setFocus();
        for (const auto& [key, modifiers] : c.keys)
            QTest::keyClick(box, key, modifiers);
        EXPECT_EQ(box->text().toStdString(), c.text) << c.what;
    }
    QGuiApplication::clipboard()->setText("1 HTTP/1.0");
    box->clear();
    QTest::keyClick(box, Qt::Key_V, ctrl);
    EXPECT_EQ(box->text(), "") << "pasted text keeps to digits and one point";

    // Tab and Shift+Tab move between the box (tab order 0) and Send (1).
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), MainForm->ui->SendButton);
    QTest::keyClick(MainForm->ui->SendButton, Qt::Key_Tab, shift);
    EXPECT_EQ(QApplication::focusWidget(), box);
    QTest::keyClick(box, Qt::Key_Tab, shift);
    EXPECT_EQ(QApplication::focusWidget(), MainForm->ui->SendButton);
    EXPECT_EQ(fake.connectionCount(), 0) << "no editing key sends anything";
}

TEST_F(KeysTest, EveryKeyboardShortcutSendsWhatAClickOnItsKeySends)
{
    answerByTarget({ { Remote, Ready } });
    Ui::TMainForm& ui = *MainForm->ui;
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        QToolButton* button;
    } shortcuts[] = {
        { Qt::Key_1, Qt::ControlModifier, ui.OstrelSpeedButton },
        { Qt::Key_2, Qt::ControlModifier, ui.SpectraSpeedButton },
        { Qt::Key_3, Qt::ControlModifier, ui.ScopeSpeedButton },
        { Qt::Key_4, Qt::ControlModifier, ui.MeasureSpeedButton },
        { Qt::Key_5, Qt::ControlModifier, ui.SetupSpeedButton },
        { Qt::Key_F1, Qt::NoModifier, ui.SpeedButton1 },
        { Qt::Key_F2, Qt::NoModifier, ui.SpeedButton2 },
        { Qt::Key_F3, Qt::NoModifier, ui.SpeedButton3 },
        { Qt::Key_F4, Qt::NoModifier, ui.SpeedButton4 },
        { Qt::Key_F5, Qt::NoModifier, ui.SpeedButton5 },
        { Qt::Key_Backspace, Qt::NoModifier, ui.BackSpeedButton },
        { Qt::Key_Up, Qt::NoModifier, ui.UpSpeedButton },
        { Qt::Key_Left, Qt::NoModifier, ui.LeftSpeedButton },
        { Qt::Key_Right, Qt::NoModifier, ui.RightSpeedButton },
        { Qt::Key_Down, Qt::NoModifier, ui.DownSpeedButton },
        { Qt::Key_Plus, Qt::NoModifier, ui.KnobSpeedButton }, // the knob points to plus
    };
    for (const auto& s : shortcuts) {
        SCOPED_TRACE(s.button->objectName().toStdString());
        qsizetype sent = targets().size();
        QTest::mouseClick(s.button, Qt::LeftButton);
        const QList<QByteArray> byClick = targets().mid(sent);
        sent = targets().size();
        QTest::keyClick(MainForm, s.key, s.modifiers);
        EXPECT_EQ(targets().mid(sent), byClick);
        ASSERT_EQ(byClick.size(), 2) << "the key and one poll";
    }
}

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
        EXPECT_EQ(fake.connectionCount(), 0)
            << QKeySequence(int(key) | int(modifiers)).toString().toStdString();
    }
}

TEST_F(KeysTest, PlusAndMinusTurnTheKnobOneStepAndKeepItsChosenDirection)
{
    answerByTarget({ { Remote, Ready } });
    MainForm->knobMinusItem()->trigger(); // the knob now points to minus
    QTest::keyClick(MainForm, Qt::Key_Plus);
    QTest::keyClick(MainForm, Qt::Key_Plus, Qt::ShiftModifier); // how many layouts type "+"
    QTest::keyClick(MainForm, Qt::Key_Minus, Qt::KeypadModifier);
    const auto wheel = [](int deltaY) {
        QWheelEvent turn(QPointF(50, 50), QPointF(50, 50), QPoint(), QPoint(0, deltaY),
            Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(MainForm->ui->KnobSpeedButton, &turn);
    };
    wheel(120);
    wheel(-60); // half a notch: nothing yet
    wheel(-60);
    EXPECT_EQ(targets(),
        (QList<QByteArray> { Remote + "+", Remote, Remote + "+", Remote, Remote + "-",
            Remote, // keys
            Remote + "+", Remote, Remote + "-", Remote })); // wheel
    EXPECT_TRUE(MainForm->knobMinusItem()->isChecked());
    EXPECT_FALSE(MainForm->knobPlusItem()->isChecked());
    EXPECT_EQ(MainForm->knobCode(), '-');
    const QImage minusPicture = MainForm->ui->KnobSpeedButton->icon().pixmap(108, 108).toImage();
    MainForm->knobMinusItem()->trigger();
    MainForm->knobMinusItem()->trigger();
    EXPECT_EQ(MainForm->ui->KnobSpeedButton->icon().pixmap(108, 108).toImage(), minusPicture);
}

TEST_F(KeysTest, PanelShortcutsStayOffWhileTypingInTheValueBoxAndWhileAKeyIsHeld)
{
    answerByTarget({ { Remote, Ready } });
    MainForm->ui->SendCommand1->trigger();
    MainForm->ui->ValueEdit->setFocus();
    // Keys the box leaves unused still reach the window: they must not press panel keys.
    for (const Qt::Key key : { Qt::Key_Up, Qt::Key_Down, Qt::Key_F1, Qt::Key_Backspace })
        QTest::keyClick(MainForm->ui->ValueEdit, key);
    QTest::keyClick(MainForm->ui->ValueEdit, Qt::Key_1, Qt::ControlModifier);
    EXPECT_EQ(fake.connectionCount(), 0);
    MainForm->ui->SendCommand1->trigger();

    QTest::keyPress(MainForm, Qt::Key_Down);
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
    for (const auto& [control, name] : expected) {
        auto* button = MainForm->findChild<QToolButton*>(QLatin1String(control));
        ASSERT_NE(button, nullptr) << control;
        EXPECT_EQ(button->accessibleName(), QLatin1String(name)) << control;
        EXPECT_TRUE(button->toolTip().startsWith(QLatin1String(name))) << control;
    }
    EXPECT_EQ(MainForm->ui->OstrelSpeedButton->toolTip(), "LIA (Ctrl+1)");
    EXPECT_EQ(MainForm->ui->SpeedButton3->toolTip(), "Soft key 3 (F3)");
    EXPECT_EQ(MainForm->ui->BackSpeedButton->toolTip(), "Back (Backspace)");
}

TEST_F(KeysTest, NoMenuShortcutIsAPanelShortcut)
{
    int shortcuts = 0;
    for (const QAction* action : MainForm->findChildren<QAction*>()) {
        for (const QKeySequence& sequence : action->shortcuts()) {
            ++shortcuts;
            const QKeyCombination combination = sequence[0];
            EXPECT_EQ(panelKeyForKeyPress(combination.key(), combination.keyboardModifiers()),
                std::nullopt)
                << action->objectName().toStdString();
        }
    }
    EXPECT_GE(shortcuts, 4);
}
