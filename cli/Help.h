#pragma once

#include <QString>

// What ostrel --help, --help-all and COMMAND --help print; help2man makes the manual page
// from --help-all.
const char* programHelp();
// The help of one command; empty for a name that is no command.
QString commandHelp(const QString& name);
// The program's help, then each command's under a heading of its own.
QString allHelp();
