#include "app/Program.h"
#include "app/Startup.h"
#include "core/NoCoreDump.h"
#include "core/WriteSignals.h"
#include "gui/Application.h"

#include <cstdio>

int main(int argc, char** argv)
{
    // Before any thread starts: a reader that quits or a full file stops the writing, not
    // the program.
    ignoreWriteSignals();
    // Before anything can hold the password.
    if (!forbidCoreDumps())
        std::fputs("OstrelRemote: could not turn off core dumps of this process\n", stderr);
    OstrelApplication app(argc, argv);
    // The main window ends the program when it closes, whatever else is open.
    OstrelApplication::setQuitOnLastWindowClosed(false);
    // The instrument's own port unless the settings name another; every save dialog opens.
    return RunProgram({ .instrumentPort = InstrumentPort, .saveDialogs = nullptr });
}
