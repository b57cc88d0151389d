#include "app/Application.h"
#include "app/Startup.h"

int main(int argc, char** argv)
{
    OstrelApplication app(argc, argv);
    // The main window ends the program when it closes, whatever else is open.
    OstrelApplication::setQuitOnLastWindowClosed(false);
    return RunProgram();
}
