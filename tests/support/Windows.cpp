/*
 * Turns each window name into a search that runs anew at every use, so no pointer to a closed
 * window is kept here. Program asks RunningProgram instead, and the speed test window comes from
 * the main window's own list.
 */
#include "support/Windows.h"

#include "app/About.h"
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/Startup.h"
#include "data/Log.h"
#include "data/SpeedTest.h"
#include "support/WindowProbe.h"
#include "views/AutoRefresh.h"

#include <QApplication>

namespace {

template <typename T> T* findWindow()
{
    // The first widget that casts to T wins; the cast gives null for other classes.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (T* window = qobject_cast<T*>(widget))
            return window;
    return nullptr;
}

TSpeedTestForm* lastSpeedTestForm()
{
    // Without a main window the result is null too.
    TMainForm* main = findWindow<TMainForm>();
    return main ? WindowProbe::lastSpeedTestForm(*main) : nullptr;
}

} // namespace

const ProgramWindow<OstrelProgram> Program(&RunningProgram);
const ProgramWindow<TMainForm> MainForm(&findWindow<TMainForm>);
const ProgramWindow<TAutoRefreshForm> AutoRefreshForm(&findWindow<TAutoRefreshForm>);
const ProgramWindow<TLogForm> LogForm(&findWindow<TLogForm>);
const ProgramWindow<TAboutBox> AboutBox(&findWindow<TAboutBox>);
const ProgramWindow<TAuthForm> AuthForm(&findWindow<TAuthForm>);
const ProgramWindow<TSpeedTestForm> SpeedTestForm(&lastSpeedTestForm);
