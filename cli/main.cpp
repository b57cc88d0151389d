#include "cli/Cli.h"
#include "core/NoCoreDump.h"
#include "core/WriteSignals.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>

int main(int argc, char** argv)
{
    // A reader that quits (`| head -1`) or a full file ends the run with its summary and
    // status 4, not with a signal.
    ignoreWriteSignals();
    // Before anything can hold the password.
    if (!forbidCoreDumps())
        std::fputs("ostrel: could not turn off core dumps of this process\n", stderr);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ostrel"));
    // Where no keyring answers, ostrel says what that means for the command in its own words.
    QLoggingCategory::setFilterRules(QStringLiteral("ostrel.keyring.warning=false"));
    return runOstrel(QCoreApplication::arguments().mid(1));
}
