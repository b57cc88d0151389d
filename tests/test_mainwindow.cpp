// The main window: its menus reach their commands, its size is fixed, the about box.
#include "app/About.h"
#include "app/Globals.h"
#include "app/OstrelMain.h"
#include "data/Log.h"
#include "data/SpeedTest.h"
#include "link/Auth.h"
#include "support/AppFixture.h"
#include "support/ModalAnswer.h"
#include "views/AutoRefresh.h"

#include "ui_OstrelMain.h"

#include <QApplication>
#include <QTest>

class MainWindowTest : public AppTest
{
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        startProgram();
        AuthForm->hide();
        answerByTarget({ { "/cgi-bin/remote.cgi?", httpOk("ready") } });
    }
    void TearDown() override
    {
        TSaveDialog::answer = nullptr;
        AppTest::TearDown();
    }
};

TEST_F(MainWindowTest, EveryMenuItemReachesItsCommand)
{
    Ui::TMainForm& ui = *MainForm->ui;
    int dialogs = 0;
    TSaveDialog::answer = [&](const TSaveDialog&) -> std::optional<QString> {
        ++dialogs;
        return std::nullopt;
    };
    const auto lastTarget = [this] { return fake.targets().value(fake.targets().size() - 1); };
    struct Item
    {
        QAction* action;
        std::function<bool()> reached;
    };
    const Item items[] = {
        { ui.Specrtaasdat1, [&] { return lastTarget() == "/data/spectra.dat" && dialogs == 1; } },
        { ui.Oszasdat1,
            [&] { return lastTarget() == "/data/spectra.dat"; } }, // Cancel: nothing sent
        { ui.Authenticate, [] { return AuthForm->isVisible(); } },
        { ui.RefreshScreen, [&] { return fake.targets().contains("/screen.jpg"); } },
        { ui.RefreshChannels, [&] { return lastTarget() == "/cgi-bin/refresh.cgi"; } },
        { ui.AutoRefresh, [] { return AutoRefreshForm->isVisible(); } },
        { ui.RefreshTime1, [&] { return ui.RefreshTimeLabel->isVisible(); } },
        { ui.SendCommand1,
            [&] { return ui.ValueEdit->isVisible() && ui.SendButton->isVisible(); } },
        { ui.About1, [] { return AboutBox->isVisible(); } },
        { ui.LogData1, [] { return LogForm->isVisible() && !MainForm->isEnabled(); } },
        { ui.estSpeed1, [] { return SpeedTestForm && SpeedTestForm->isVisible(); } },
    };
    for (const Item& item : items) {
        ModalAnswer answer({ QMessageBox::Cancel });
        MainForm->setEnabled(true);
        item.action->trigger();
        EXPECT_TRUE(item.reached()) << item.action->objectName().toStdString();
    }
    SpeedTestForm->close();
    LogForm->close();
    AboutBox->hide();
    AutoRefreshForm->hide();
    AuthForm->hide();
}

TEST_F(MainWindowTest, DisabledScreenSaveKeepsItsShortcutFromDoingAnything)
{
    int dialogs = 0;
    TSaveDialog::answer = [&](const TSaveDialog&) -> std::optional<QString> {
        ++dialogs;
        return std::nullopt;
    };
    MainForm->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(MainForm));
    QTest::keyClick(MainForm, Qt::Key_J, Qt::ControlModifier);
    EXPECT_EQ(dialogs, 0);
    // The same road works for an enabled item.
    answerByTarget({ { "/data/spectra.dat", httpOk("data") } });
    QTest::keyClick(MainForm, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(dialogs, 1);
}

TEST_F(MainWindowTest, WindowSizeIsFixed)
{
    EXPECT_EQ(MainForm->ui->centralWidget->size(), QSize(692, 374));
    const QSize before = MainForm->size();
    MainForm->resize(900, 700);
    EXPECT_EQ(MainForm->size(), before);
    MainForm->showMaximized();
    QTest::qWait(50);
    EXPECT_EQ(MainForm->size(), before);
    EXPECT_EQ(MainForm->ui->centralWidget->size(), QSize(692, 374));
    MainForm->showNormal();
}

TEST_F(MainWindowTest, AboutTwiceGivesOneBoxThatReopensWhereItWasLeft)
{
    MainForm->ui->About1->trigger();
    MainForm->ui->About1->trigger();
    int shown = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        shown += qobject_cast<TAboutBox*>(widget) && widget->isVisible();
    EXPECT_EQ(shown, 1);
    AboutBox->move(77, 88);
    QTest::mouseClick(AboutBox->findChild<QPushButton*>("OKButton"), Qt::LeftButton);
    EXPECT_FALSE(AboutBox->isVisible());
    MainForm->ui->About1->trigger();
    EXPECT_EQ(AboutBox->pos(), QPoint(77, 88));
    QTest::keyClick(AboutBox, Qt::Key_Escape);
    EXPECT_TRUE(AboutBox->isVisible()) << "Escape does nothing: there is no cancel button";
    AboutBox->hide();
    EXPECT_TRUE(MainForm->isEnabled()) << "the about box is not modal";
}
