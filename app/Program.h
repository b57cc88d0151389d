#pragma once

#include "link/ClientSocket.h"

#include <memory>

class AutoRefreshControl;
class InstrumentLink;
class TAboutBox;
class TAuthForm;
class TAutoRefreshForm;
class TIniFile;
class TLogForm;
class TMainForm;
struct SaveDialogAnswerer;

// What whoever builds the program decides for it.
struct ProgramSetup
{
    // The port the link starts on; a port saved in the settings file takes its place.
    quint16 instrumentPort = InstrumentPort;
    // Answers the save dialogs of every window in place of their windows (not owned, outlives
    // the program); nullptr: the windows open.
    const SaveDialogAnswerer* saveDialogs = nullptr;
};

// Owns everything of one run: the settings file, the link, auto refresh and the five windows.
// Members are declared in creation order, so they go in reverse: newest window first, the
// main window last, then auto refresh, the link and the settings file. Each window is given
// what it uses; what one window asks of another (open the logging window, say) is wired here.
class OstrelProgram
{
public:
    // Creates everything in order, shows the main and login windows, handles the waiting
    // window messages once, then fills the login window's password from the keyring.
    explicit OstrelProgram(const ProgramSetup& setup);
    // Stops the refresh and logging timers for good, then lets the members go.
    ~OstrelProgram();
    OstrelProgram(const OstrelProgram&) = delete;
    OstrelProgram& operator=(const OstrelProgram&) = delete;

    TIniFile& settings() const { return *m_settings; }
    InstrumentLink& link() const { return *m_link; }
    AutoRefreshControl& autoRefresh() const { return *m_autoRefresh; }
    TMainForm& mainForm() const { return *m_mainForm; }
    TAutoRefreshForm& autoRefreshForm() const { return *m_autoRefreshForm; }
    TLogForm& logForm() const { return *m_logForm; }
    TAboutBox& aboutBox() const { return *m_aboutBox; }
    TAuthForm& authForm() const { return *m_authForm; }

private:
    std::unique_ptr<TIniFile> m_settings;
    std::unique_ptr<InstrumentLink> m_link;
    std::unique_ptr<AutoRefreshControl> m_autoRefresh;
    std::unique_ptr<TMainForm> m_mainForm;
    std::unique_ptr<TAutoRefreshForm> m_autoRefreshForm;
    std::unique_ptr<TLogForm> m_logForm;
    std::unique_ptr<TAboutBox> m_aboutBox;
    std::unique_ptr<TAuthForm> m_authForm;
};
