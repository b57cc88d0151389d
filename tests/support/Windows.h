#pragma once

// The windows of the program that runs in this process (made by CreateWindows or RunProgram),
// for tests and benchmarks to reach under the names the program gives them, and the program
// object itself (what it owns: the link, auto refresh, the settings). Each name finds its
// window anew among the application's windows, so it is null before the program is made and
// after it is gone; the program itself keeps no such names.
class OstrelProgram;
class TAboutBox;
class TAuthForm;
class TAutoRefreshForm;
class TLogForm;
class TMainForm;
class TSpeedTestForm;

template <typename T> class ProgramWindow
{
public:
    using Find = T* (*)();
    constexpr explicit ProgramWindow(Find find)
        : m_find(find)
    { }
    T* get() const { return m_find(); }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    operator T*() const { return get(); }

private:
    Find m_find;
};

extern const ProgramWindow<OstrelProgram> Program;
extern const ProgramWindow<TMainForm> MainForm;
extern const ProgramWindow<TAutoRefreshForm> AutoRefreshForm;
extern const ProgramWindow<TLogForm> LogForm;
extern const ProgramWindow<TAboutBox> AboutBox;
extern const ProgramWindow<TAuthForm> AuthForm;
// The speed test window made last.
extern const ProgramWindow<TSpeedTestForm> SpeedTestForm;
