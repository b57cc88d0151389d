#include "app/Program.h"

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

#include <QCoreApplication>
#include <QDir>

OstrelProgram::OstrelProgram()
    : m_settings(IniFile)
    , m_link(m_linkPointer)
    , m_mainForm(MainForm)
    , m_autoRefreshForm(AutoRefreshForm)
    , m_logForm(LogForm)
    , m_aboutBox(AboutBox)
    , m_authForm(AuthForm)
{
    TIniFile& settings = m_settings.reset(
        std::make_unique<TIniFile>(QDir::current().absoluteFilePath(Settings::FileName)));
    InstrumentLink& link = m_link.reset(std::make_unique<InstrumentLink>());
    TMainForm& mainForm = m_mainForm.reset(std::make_unique<TMainForm>(link));
    mainForm.show();
    m_autoRefreshForm.reset(std::make_unique<TAutoRefreshForm>(settings, *mainForm.RefreshTimer,
        RefreshHandlers { [] { MainForm->ScreenRefreshTimerEvent(); },
            [] { MainForm->ChannelRefreshTimerEvent(); }, [] { MainForm->FillScreenArea(); } }));
    TLogForm& logForm = m_logForm.reset(std::make_unique<TLogForm>(
        link, settings, [] { return MainForm && MainForm->reportingLinkFailure(); }));
    // Closing the logging window gives the main window its input back.
    QObject::connect(
        &logForm, &TLogForm::closed, &mainForm, [&mainForm] { mainForm.setEnabled(true); });
    m_aboutBox.reset(std::make_unique<TAboutBox>());
    TAuthForm& authForm = m_authForm.reset(std::make_unique<TAuthForm>(link, settings, mainForm));
    QObject::connect(&authForm, &TAuthForm::loggedIn, &mainForm,
        [&mainForm] { mainForm.RefreshTimer->setEnabled(true); });
    QObject::connect(&authForm, &TAuthForm::captionChanged, &mainForm, &QWidget::setWindowTitle);
    authForm.show();
    QCoreApplication::processEvents();
    // The windows are up; now the keyring, which may keep us waiting. The start-up login comes
    // only after this, so it sends the stored password as before.
    runAction([&authForm] { authForm.FillStoredPassword(); });
}

OstrelProgram::~OstrelProgram()
{
    // Shutdown has begun: no refresh or logging tick may run from here on. A refused position
    // write in a destroy handler opens a box, and ticks inside its event loop would meet
    // windows that are half taken down.
    if (MainForm)
        MainForm->RefreshTimer->stopForGood();
    if (LogForm)
        LogForm->Timer1->stopForGood();
}
