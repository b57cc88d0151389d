#pragma once

#include <memory>

class InstrumentLink;
class TAboutBox;
class TAuthForm;
class TAutoRefreshForm;
class TIniFile;
class TLogForm;
class TMainForm;

// Owns the settings file, the link and the five windows for one run. Members are declared in
// creation order, so they go in reverse: newest window first, the main window last, then the
// link and the settings file. Each window's global pointer (Globals.h) is set while the
// window lives and cleared once it is gone.
class OstrelProgram
{
public:
    // Creates everything in order, shows the main and login windows, handles the waiting
    // window messages once, then fills the login window's password from the keyring.
    OstrelProgram();
    // Stops the refresh and logging timers for good, then lets the members go.
    ~OstrelProgram();
    OstrelProgram(const OstrelProgram&) = delete;
    OstrelProgram& operator=(const OstrelProgram&) = delete;

    // Owns one object and clears its global pointer right after destroying it.
    template <typename T> class Held
    {
    public:
        explicit Held(T*& global)
            : m_global(global)
        { }
        ~Held()
        {
            m_owned.reset();
            m_global = nullptr;
        }
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        T& reset(std::unique_ptr<T> object)
        {
            m_owned = std::move(object);
            m_global = m_owned.get();
            return *m_owned;
        }

    private:
        std::unique_ptr<T> m_owned;
        T*& m_global;
    };

private:
    InstrumentLink* m_linkPointer = nullptr;
    Held<TIniFile> m_settings;
    Held<InstrumentLink> m_link;
    Held<TMainForm> m_mainForm;
    Held<TAutoRefreshForm> m_autoRefreshForm;
    Held<TLogForm> m_logForm;
    Held<TAboutBox> m_aboutBox;
    Held<TAuthForm> m_authForm;
};
