#pragma once

// The program's main sequence, in pieces that tests can run one by one.

class OstrelProgram;
struct ProgramSetup;

// Sets the title and creates the program object (OstrelProgram): the settings file, the link
// and the five windows in order: main window, auto refresh window, logging window, about box,
// login window (shown at once); then handles every waiting window message once, and then
// fills the login window's password from the keyring (the one wait left after the windows show).
// Returns the program object, which lives until DestroyWindows.
OstrelProgram& CreateWindows(const ProgramSetup& setup);
// The program object CreateWindows made, until DestroyWindows; nullptr outside.
OstrelProgram* RunningProgram();
// Runs the login's Connect action once when GUI/AutoLogin reads true.
void StartupLogin();
// Destroys the program object: stops the refresh and logging timers for good, then destroys
// the five windows newest first, the main window last, then the link and the settings object.
void DestroyWindows();
// The whole sequence: create, start-up login, event loop, destroy. Returns the exit code.
int RunProgram(const ProgramSetup& setup);
