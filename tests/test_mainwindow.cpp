// The main window: its menus reach their commands, its size is fixed, the about box.
#include "app/About.h"
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "data/Log.h"
#include "data/SpeedTest.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/ModalAnswer.h"
#include "support/TestJpeg.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"
#include "views/AutoRefresh.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMenuBar>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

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
        saveDialogs.answer = nullptr;
        AppTest::TearDown();
    }
};

TEST_F(MainWindowTest, EveryMenuItemReachesItsCommand)
{
    int dialogs = 0;
    saveDialogs.answer = [&](const TSaveDialog&) -> std::optional<QString> {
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
        { control<QAction>(MainForm, "Specrtaasdat1"),
            [&] { return lastTarget() == "/data/spectra.dat" && dialogs == 1; } },
        { control<QAction>(MainForm, "Oszasdat1"),
            [&] { return lastTarget() == "/data/spectra.dat"; } }, // Cancel: nothing sent
        { control<QAction>(MainForm, "Authenticate"), [] { return AuthForm->isVisible(); } },
        { control<QAction>(MainForm, "RefreshScreen"),
            [&] { return fake.targets().contains("/screen.jpg"); } },
        { control<QAction>(MainForm, "RefreshChannels"),
            [&] { return lastTarget() == "/cgi-bin/refresh.cgi"; } },
        { control<QAction>(MainForm, "AutoRefresh"), [] { return AutoRefreshForm->isVisible(); } },
        { control<QAction>(MainForm, "RefreshTime1"),
            [&] { return control<QLabel>(MainForm, "RefreshTimeLabel")->isVisible(); } },
        { control<QAction>(MainForm, "SendCommand1"),
            [&] {
                return control<QLineEdit>(MainForm, "ValueEdit")->isVisible()
                    && control<QPushButton>(MainForm, "SendButton")->isVisible();
            } },
        { control<QAction>(MainForm, "About1"), [] { return AboutBox->isVisible(); } },
        { control<QAction>(MainForm, "LogData1"),
            [] { return LogForm->isVisible() && !MainForm->isEnabled(); } },
        { control<QAction>(MainForm, "estSpeed1"),
            [] { return SpeedTestForm && SpeedTestForm->isVisible(); } },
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
    saveDialogs.answer = [&](const TSaveDialog&) -> std::optional<QString> {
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
    EXPECT_EQ(control<QWidget>(MainForm, "centralWidget")->size(), QSize(692, 374));
    const QSize before = MainForm->size();
    MainForm->resize(900, 700);
    EXPECT_EQ(MainForm->size(), before);
    MainForm->showMaximized();
    QTest::qWait(50);
    EXPECT_EQ(MainForm->size(), before);
    EXPECT_EQ(control<QWidget>(MainForm, "centralWidget")->size(), QSize(692, 374));
    MainForm->showNormal();
}

TEST_F(MainWindowTest, TheSmallWindowsKeepTheirSizeLetTheMainWindowBeUsedAndSitWhereTheyShould)
{
    control<QAction>(MainForm, "estSpeed1")->trigger();
    ASSERT_NE(SpeedTestForm.get(), nullptr);
    const struct
    {
        QWidget* window;
        QSize client;
        Qt::WindowType type;
        bool onTop;
    } windows[] = {
        { AuthForm, { 290, 133 }, Qt::Dialog, true },
        { AboutBox, { 341, 222 }, Qt::Dialog, false },
        { AutoRefreshForm, { 168, 256 }, Qt::Tool, true },
        { LogForm, { 583, 267 }, Qt::Tool, true },
        { SpeedTestForm, { 232, 100 }, Qt::Tool, true },
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.window->metaObject()->className());
        EXPECT_EQ(w.window->size(), w.client);
        EXPECT_EQ(w.window->minimumSize(), w.client);
        EXPECT_EQ(w.window->maximumSize(), w.client);
        w.window->resize(w.client + QSize(40, 30));
        EXPECT_EQ(w.window->size(), w.client);
        EXPECT_FALSE(static_cast<QDialog*>(w.window)->isModal());
        EXPECT_EQ(w.window->windowType(), w.type);
        EXPECT_EQ(w.window->windowFlags().testFlag(Qt::WindowStaysOnTopHint), w.onTop);
    }
    SpeedTestForm->close();
}

TEST_F(MainWindowTest, AboutTwiceGivesOneBoxThatReopensWhereItWasLeft)
{
    control<QAction>(MainForm, "About1")->trigger();
    control<QAction>(MainForm, "About1")->trigger();
    int shown = 0;
    for (QWidget* widget : QApplication::topLevelWidgets())
        shown += qobject_cast<TAboutBox*>(widget) && widget->isVisible();
    EXPECT_EQ(shown, 1);
    AboutBox->move(77, 88);
    QTest::mouseClick(AboutBox->findChild<QPushButton*>("OKButton"), Qt::LeftButton);
    EXPECT_FALSE(AboutBox->isVisible());
    control<QAction>(MainForm, "About1")->trigger();
    EXPECT_EQ(AboutBox->pos(), QPoint(77, 88));
    QTest::keyClick(AboutBox, Qt::Key_Escape);
    EXPECT_TRUE(AboutBox->isVisible()) << "Escape does nothing: there is no cancel button";
    AboutBox->hide();
    EXPECT_TRUE(MainForm->isEnabled()) << "the about box is not modal";
}

TEST_F(MainWindowTest, ClientAreaIs692By374BelowAMenuBarOfAnyHeight)
{
    QMenuBar* bar = MainForm->menuBar();
    MainForm->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(MainForm));
    // The style's own menu bar first, then one made much taller by its font.
    for (const int fontPixels : { 0, 40 }) {
        if (fontPixels > 0) {
            QFont font = bar->font();
            font.setPixelSize(fontPixels);
            bar->setFont(font);
        }
        QTest::qWait(20);
        const int barHeight = bar->geometry().bottom() + 1;
        EXPECT_EQ(control<QWidget>(MainForm, "centralWidget")->geometry(),
            QRect(QPoint(0, barHeight), WindowProbe::clientSize))
            << "font " << fontPixels;
        EXPECT_EQ(MainForm->size(), QSize(692, barHeight + 374)) << "font " << fontPixels;
    }
    bar->setFont(QFont());
}

TEST_F(MainWindowTest, DisabledMainWindowIgnoresTheCloseRequest)
{
    struct Case
    {
        const char* opened; // the window open while the main window is asked to close
        QAction* opener;
        bool ends;
    };
    const Case cases[] = {
        { "logging window", control<QAction>(MainForm, "LogData1"), false },
        { "speed test window", control<QAction>(MainForm, "estSpeed1"), false },
        { "none", nullptr, true },
    };
    for (const Case& c : cases) {
        if (c.opener)
            c.opener->trigger();
        // As the window manager asks: a close event to the main window's native window.
        QTimer::singleShot(0, [] {
            QCloseEvent request;
            QCoreApplication::sendEvent(MainForm->windowHandle(), &request);
        });
        bool loopEnded = true;
        QTimer fallback;
        fallback.setSingleShot(true);
        // exit(), not quit(): quit() asks every window to close, and the main window refuses.
        QObject::connect(&fallback, &QTimer::timeout, [&] {
            loopEnded = false;
            QApplication::exit(0);
        });
        fallback.start(300);
        QApplication::exec();
        EXPECT_EQ(loopEnded, c.ends) << c.opened;
        EXPECT_EQ(MainForm->isVisible(), !c.ends) << c.opened;
        if (c.opener == control<QAction>(MainForm, "LogData1"))
            LogForm->close();
        if (c.opener == control<QAction>(MainForm, "estSpeed1"))
            SpeedTestForm->close();
        EXPECT_TRUE(MainForm->isEnabled());
    }
}

TEST_F(MainWindowTest, SaveDialogsShowEachPatternOnceAndMatchBothCases)
{
    answerByTarget({ { "/cgi-bin/remote.cgi?", httpOk("ready") },
        { "/screen.jpg", httpOk(makeTestJpeg(64, 48, 80), "image/jpeg") },
        { "/data/spectra.dat", httpOk("data") } });
    control<QAction>(MainForm, "RefreshScreen")->trigger();
    ASSERT_TRUE(control<QAction>(MainForm, "Screeenjpg1")->isEnabled());
    struct Case
    {
        QAction* command;
        QString filter;
        QString lower, upper; // file names each filter must show
    };
    const Case cases[] = {
        { control<QAction>(MainForm, "Screeenjpg1"), "Picture (*.jpg *.JPG)", "shot.jpg",
            "SHOT.JPG" },
        { control<QAction>(MainForm, "Specrtaasdat1"), "Data (*.dat *.DAT)", "run.dat", "RUN.DAT" },
    };
    for (const Case& c : cases) {
        // The real dialog, cancelled.
        ModalAnswer answer;
        answer.expectDialogs();
        c.command->trigger();
        ASSERT_EQ(answer.meetings().size(), 1u) << c.filter.toStdString();
        EXPECT_EQ(answer.meetings()[0].kind, "QFileDialog");
        EXPECT_EQ(
            answer.meetings()[0].nameFilters.join(";;").toStdString(), c.filter.toStdString());
        // A native dialog matches the patterns as written, case and all.
        const QString inBrackets = c.filter.section('(', 1).chopped(1);
        for (const QString& name : { c.lower, c.upper }) {
            bool shown = false;
            for (const QString& pattern : inBrackets.split(' '))
                shown = shown
                    || QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern))
                           .match(name)
                           .hasMatch();
            EXPECT_TRUE(shown) << name.toStdString();
        }
    }
}
