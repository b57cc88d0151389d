#include "core/NoCoreDump.h"
#include "core/WriteSignals.h"
#include "server/Ostreld.h"

#include <QString>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv)
{
    // A closed log pipe is a failed write, not a silent end.
    ignoreWriteSignals();
    // Before anything can hold a password.
    if (!forbidCoreDumps())
        std::fputs("ostreld: could not turn off core dumps of this process\n", stderr);
    // No application object yet: the run blocks its ending signals before any thread starts,
    // so each one waits for the run's own wait instead of ending the process on some thread.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(QString::fromLocal8Bit(argv[i]));
    return Ostreld::run(arguments);
}
