#include "app/Startup.h"

#include "app/About.h"
#include "app/Auth.h"
#include "app/Globals.h"
#include "app/OstrelMain.h"
#include "core/IniFile.h"
#include "core/Settings.h"
#include "data/Log.h"
#include "gui/Action.h"
#include "link/InstrumentLink.h"
#include "views/AutoRefresh.h"

#include <QApplication>
#include <memory>

namespace {
// The link outlives the windows that use it.
std::unique_ptr<InstrumentLink> Link;
}

void CreateWindows()
{
    QApplication::setApplicationName(QStringLiteral("OstrelRemote"));
    QApplication::setApplicationDisplayName(QString());
    Link = std::make_unique<InstrumentLink>();
    MainForm = new TMainForm(*Link);
    MainForm->show();
    AutoRefreshForm = new TAutoRefreshForm(*IniFile, *MainForm->RefreshTimer,
        { [] { MainForm->ScreenRefreshTimerEvent(); }, [] { MainForm->ChannelRefreshTimerEvent(); },
            [] { MainForm->FillScreenArea(); } });
    LogForm = new TLogForm(
        *Link, *IniFile, [] { return MainForm && MainForm->reportingLinkFailure(); });
    // Closing the logging window gives the main window its input back.
    QObject::connect(LogForm, &TLogForm::closed, MainForm, [] { MainForm->setEnabled(true); });
    AboutBox = new TAboutBox();
    AuthForm = new TAuthForm();
    AuthForm->show();
    QCoreApplication::processEvents();
}

void StartupLogin()
{
    if (!IniFile)
        return;
    bool autoLogin = false;
    runAction([&] {
        autoLogin
            = IniFile->ReadBool(Settings::GUI, Settings::AutoLogin, Settings::DefaultAutoLogin);
    });
    if (autoLogin)
        runAction([] { AuthForm->ConnectButtonClick(); });
}

void DestroyWindows()
{
    // Shutdown has begun: no refresh or logging tick may run from here on. A refused position
    // write in a destroy handler opens a box, and ticks inside its event loop would meet
    // windows that are half taken down.
    if (MainForm)
        MainForm->RefreshTimer->stopForGood();
    if (LogForm)
        LogForm->Timer1->stopForGood();
    delete AuthForm;
    AuthForm = nullptr;
    delete AboutBox;
    AboutBox = nullptr;
    delete LogForm;
    LogForm = nullptr;
    delete AutoRefreshForm;
    AutoRefreshForm = nullptr;
    delete MainForm;
    MainForm = nullptr;
    SpeedTestForm = nullptr;
    Link.reset();
    delete IniFile;
    IniFile = nullptr;
}

int RunProgram()
{
    CreateWindows();
    StartupLogin();
    const int code = QApplication::exec();
    DestroyWindows();
    return code;
}
