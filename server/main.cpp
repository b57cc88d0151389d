#include "core/NoCoreDump.h"
#include "core/WriteSignals.h"
#include "server/Ostreld.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    // A closed log pipe is a failed write, not a silent end.
    ignoreWriteSignals();
    // Before anything can hold a password.
    if (!forbidCoreDumps())
        std::fputs("ostreld: could not turn off core dumps of this process\n", stderr);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostreld"));
    return Ostreld::run(QCoreApplication::arguments().mid(1));
}
