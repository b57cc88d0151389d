#include "app/Startup.h"

#include "app/Auth.h"
#include "app/Program.h"
#include "core/IniFile.h"
#include "core/Settings.h"
#include "gui/Action.h"

#include <QApplication>
#include <memory>

namespace {
std::unique_ptr<OstrelProgram> Program;
}

OstrelProgram& CreateWindows(const ProgramSetup& setup)
{
    QApplication::setApplicationName(QStringLiteral("OstrelRemote"));
    QApplication::setApplicationDisplayName(QString());
    Program = std::make_unique<OstrelProgram>(setup);
    return *Program;
}

void StartupLogin()
{
    // Before CreateWindows or after DestroyWindows there is nothing to log in with.
    if (!Program)
        return;
    TIniFile& settings = Program->settings();
    bool autoLogin = false;
    runAction([&] {
        autoLogin
            = settings.ReadBool(Settings::GUI, Settings::AutoLogin, Settings::DefaultAutoLogin);
    });
    if (autoLogin)
        runAction([] { Program->authForm().ConnectButtonClick(); });
}

OstrelProgram* RunningProgram() { return Program.get(); }

void DestroyWindows() { Program.reset(); }

int RunProgram(const ProgramSetup& setup)
{
    CreateWindows(setup);
    StartupLogin();
    const int code = QApplication::exec();
    DestroyWindows();
    return code;
}
