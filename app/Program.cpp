#include "app/Program.h"

#include "app/About.h"
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "core/AutoRefreshControl.h"
#include "core/IniFile.h"
#include "core/Settings.h"
#include "data/Log.h"
#include "gui/Action.h"
#include "link/InstrumentLink.h"
#include "views/AutoRefresh.h"

#include <QCoreApplication>
#include <QDir>

namespace {
// Shows a window that lives for the run, in front of the others.
void bringUp(QWidget& window)
{
    window.show();
    window.raise();
    window.activateWindow();
}
} // namespace

OstrelProgram::OstrelProgram(const ProgramSetup& setup)
{
    m_settings = std::make_unique<TIniFile>(QDir::current().absoluteFilePath(Settings::FileName));
    TIniFile& settings = *m_settings;
    m_link = std::make_unique<InstrumentLink>();
    InstrumentLink& link = *m_link;
    link.setTarget(link.address(), setup.instrumentPort);
    m_autoRefresh = std::make_unique<AutoRefreshControl>();
    AutoRefreshControl& autoRefresh = *m_autoRefresh;

    m_mainForm = std::make_unique<TMainForm>(link, settings, autoRefresh, setup.saveDialogs);
    TMainForm& mainForm = *m_mainForm;
    autoRefresh.setRefreshes([&mainForm] { mainForm.ScreenRefreshTimerEvent(); },
        [&mainForm] { mainForm.ChannelRefreshTimerEvent(); });
    mainForm.show();

    m_autoRefreshForm = std::make_unique<TAutoRefreshForm>(
        settings, autoRefresh, [&mainForm] { mainForm.FillScreenArea(); });
    TAutoRefreshForm& autoRefreshForm = *m_autoRefreshForm;
    QObject::connect(&mainForm, &TMainForm::autoRefreshWindowWanted, &autoRefreshForm,
        [&autoRefreshForm] { bringUp(autoRefreshForm); });

    m_logForm = std::make_unique<TLogForm>(
        link, settings, [&mainForm] { return mainForm.reportingLinkFailure(); }, setup.saveDialogs);
    TLogForm& logForm = *m_logForm;
    QObject::connect(&mainForm, &TMainForm::loggingWindowWanted, &logForm, [&logForm] {
        logForm.show();
        logForm.raise();
    });
    // Closing the logging window gives the main window its input back.
    QObject::connect(
        &logForm, &TLogForm::closed, &mainForm, [&mainForm] { mainForm.setEnabled(true); });

    m_aboutBox = std::make_unique<TAboutBox>();
    TAboutBox& aboutBox = *m_aboutBox;
    QObject::connect(
        &mainForm, &TMainForm::aboutBoxWanted, &aboutBox, [&aboutBox] { aboutBox.ShowBox(); });

    m_authForm = std::make_unique<TAuthForm>(link, settings, mainForm);
    TAuthForm& authForm = *m_authForm;
    QObject::connect(
        &mainForm, &TMainForm::loginWindowWanted, &authForm, [&authForm] { bringUp(authForm); });
    QObject::connect(&authForm, &TAuthForm::loggedIn, &mainForm,
        [&autoRefresh] { autoRefresh.RefreshTimer.setEnabled(true); });
    QObject::connect(&authForm, &TAuthForm::captionChanged, &mainForm, &QWidget::setWindowTitle);
    authForm.show();
    QCoreApplication::processEvents();
    // The windows are up; now the keyring, which may keep us waiting. The start-up login comes
    // only after this, so it sends the password the keyring holds, not an empty box.
    runAction([&authForm] { authForm.FillStoredPassword(); });
}

OstrelProgram::~OstrelProgram()
{
    // Shutdown has begun: no refresh or logging tick may run from here on. A refused position
    // write in a destroy handler opens a box, and ticks inside its event loop would meet
    // windows that are half taken down.
    m_autoRefresh->RefreshTimer.stopForGood();
    m_logForm->tickTimer().stopForGood();
    // Newest first, as declared in reverse; the members would go in this order anyway, but
    // each window must be gone before what it was given.
    m_authForm.reset();
    m_aboutBox.reset();
    m_logForm.reset();
    m_autoRefreshForm.reset();
    m_mainForm.reset();
}
