#include "app/Startup.h"

#include "app/Auth.h"
#include "app/Globals.h"
#include "app/Program.h"
#include "core/IniFile.h"
#include "core/Settings.h"
#include "gui/Action.h"

#include <QApplication>
#include <memory>

namespace {
std::unique_ptr<OstrelProgram> Program;
}

void CreateWindows()
{
    QApplication::setApplicationName(QStringLiteral("OstrelRemote"));
    QApplication::setApplicationDisplayName(QString());
    Program = std::make_unique<OstrelProgram>();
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

void DestroyWindows() { Program.reset(); }

int RunProgram()
{
    CreateWindows();
    StartupLogin();
    const int code = QApplication::exec();
    DestroyWindows();
    return code;
}
