#include "app/Startup.h"

#include "app/About.h"
#include "app/Action.h"
#include "app/Globals.h"
#include "app/IniFile.h"
#include "app/OstrelMain.h"
#include "data/Log.h"
#include "link/Auth.h"
#include "views/AutoRefresh.h"

#include <QApplication>

void CreateWindows()
{
    QApplication::setApplicationName(QStringLiteral("OstrelRemote"));
    QApplication::setApplicationDisplayName(QString());
    MainForm = new TMainForm();
    MainForm->show();
    AutoRefreshForm = new TAutoRefreshForm();
    LogForm = new TLogForm();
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
        autoLogin = IniFile->ReadBool(QStringLiteral("GUI"), QStringLiteral("AutoLogin"), false);
    });
    if (autoLogin)
        runAction([] { AuthForm->ConnectButtonClick(); });
}

void DestroyWindows()
{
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
