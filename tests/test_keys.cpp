// Key commands, the knob and the value command against a fake instrument.
#include "app/Action.h"
#include "app/EntryBox.h"
#include "app/GlobalVar.h"
#include "app/Globals.h"
#include "app/OstrelMain.h"
#include "link/BusyPolls.h"
#include "support/AppFixture.h"
#include "support/ModalAnswer.h"

#include "ui_OstrelMain.h"

#include <QMenu>
#include <QTest>
#include <QTimer>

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
};

TEST_F(KeysTest, PlainKeyPressSendsTheCodeThenPollsUntilReady)
{
    answerByTarget({ { Remote, Ready } });
    QTest::mouseClick(MainForm->ui->UpSpeedButton, Qt::LeftButton);
    EXPECT_EQ(targets(), (QList<QByteArray> { Remote + "B", Remote }));
    EXPECT_EQ(clock.sleeps, std::vector<quint32> { 100 });
    EXPECT_FALSE(MainForm->Busy);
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
    fake.setDefaultAnswer({ FakeInstrument::respond([polls](const QByteArray& request) {
        if (FakeInstrument::targetOf(request) != Remote)
            return Ready;
        return ++*polls <= 400 ? BusyAnswer : Ready;
    }) });
    TGlobalVar::PendingKeys = "E";
    ModalAnswer answer({}, 50);
    // A key clicked while the message is open is queued, and dropped with the rest.
    QTimer::singleShot(10, MainForm, [] { MainForm->SendKey('D'); });
    EXPECT_FALSE(MainForm->SendKey('B'));
    EXPECT_EQ(answer.texts(), QStringList { "The instrument stayed busy for 30 s." });
    EXPECT_EQ(polls->load(), 300) << "one poll every 100 ms for 30 s";
    EXPECT_EQ(clock.sleeps, std::vector<quint32>(300, 100));
    EXPECT_FALSE(MainForm->Busy);
    EXPECT_TRUE(TGlobalVar::PendingKeys.isEmpty());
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
    MainForm->Busy = true;
    EXPECT_FALSE(MainForm->SendKey('B'));
    EXPECT_FALSE(MainForm->SendKey('S'));
    EXPECT_FALSE(MainForm->SendKey('E'));
    EXPECT_EQ(TGlobalVar::PendingKeys, QByteArray("BE"));
    EXPECT_EQ(fake.connectionCount(), 0);
    MainForm->Busy = false;
    EXPECT_TRUE(MainForm->SendKey('2'));
    EXPECT_EQ(targets().first(), Remote + "BE2");
    EXPECT_TRUE(TGlobalVar::PendingKeys.isEmpty());

    TGlobalVar::PendingKeys = "7";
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
    EXPECT_FALSE(MainForm->Busy);
}

TEST_F(KeysTest, LinkFailureInAPollClearsBusyAndLosesTheSentCodes)
{
    fake.script({ FakeInstrument::send(Ready) });
    fake.script({ FakeInstrument::send("HTTP/1.0 200 OK\r\n\r\n"), FakeInstrument::pause(50),
        FakeInstrument::reset() });
    TGlobalVar::PendingKeys = "E";
    ModalAnswer answer;
    runAction([] { MainForm->SendKey('B'); });
    EXPECT_EQ(answer.texts(), QStringList { "Socket raised Receive-Exception!" });
    EXPECT_FALSE(MainForm->Busy);
    EXPECT_TRUE(TGlobalVar::PendingKeys.isEmpty());
    EXPECT_EQ(targets().first(), Remote + "EB");
}

TEST_F(KeysTest, KnobDirectionMenuChangesCodeAndPicture)
{
    answerByTarget({ { Remote, Ready } });
    const QImage plusPicture = MainForm->ui->KnobSpeedButton->icon().pixmap(108, 108).toImage();
    MainForm->N2->trigger(); // "Minus"
    EXPECT_TRUE(MainForm->N2->isChecked());
    EXPECT_FALSE(MainForm->N1->isChecked());
    const QImage minusPicture = MainForm->ui->KnobSpeedButton->icon().pixmap(108, 108).toImage();
    EXPECT_NE(minusPicture, plusPicture);
    QTest::mouseClick(MainForm->ui->KnobSpeedButton, Qt::LeftButton);
    EXPECT_EQ(targets().first(), Remote + "-");

    // Choosing the marked item clears its mark and changes nothing else.
    MainForm->N2->trigger();
    EXPECT_FALSE(MainForm->N1->isChecked());
    EXPECT_FALSE(MainForm->N2->isChecked());
    EXPECT_EQ(MainForm->knobCode(), '-');

    MainForm->N1->trigger();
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
