#pragma once

#include <QStringList>

// ostreld's command line and its run (main.cpp only starts the process around it).
namespace Ostreld {

enum ExitStatus : int {
    Success = 0,
    // The configuration, the users file or a password is refused (every problem is named),
    // a user to remove is not there, or the users file could not be written.
    Refused = 1,
    // The command line itself is wrong.
    Usage = 2,
};

// `arguments` without the program's name.
int run(const QStringList& arguments);

// The text of --help.
QString helpText();

} // namespace Ostreld
