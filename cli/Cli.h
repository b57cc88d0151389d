#pragma once

#include <QStringList>

// ostrel: the instrument from a script. Runs the command that the arguments (without the
// program name) give and returns the exit code (ExitCode). Data goes to standard output,
// messages and progress to standard error.
int runOstrel(const QStringList& arguments);
