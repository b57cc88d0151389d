#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <optional>
#include <sys/resource.h>

// One of this project's programs run by a test as a child process.

// What it wrote and how it ended: exitCode is -1 when it did not exit by itself.
struct ProgramOutcome
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// However the test ends, the child ends with it (SIGKILL when the test process goes). It
// starts with SIGPIPE and SIGXFSZ at their defaults, as a shell starts it: an ignored signal
// stays ignored across exec, a blocked one blocked, and the test runner may do either.
// `fileSizeLimit` is the child's largest file in bytes when given (a shell's `ulimit -f`).
void endWithTest(QProcess& process, std::optional<rlim_t> fileSizeLimit = std::nullopt);

// Starts the program (as endWithTest sets it up) and, unless `input` is nullopt (the caller has
// set its standard input), writes `input` to its standard input and closes it. A program that
// ends without reading its input (a usage error) may close the pipe first; one that neither
// takes its input nor ends fails the test.
void startProgram(QProcess& process, const std::optional<QByteArray>& input,
    std::optional<rlim_t> fileSizeLimit = std::nullopt);

// Waits up to a minute for the child to end; one that does not is killed and fails the test.
ProgramOutcome finishProgram(QProcess& process);

// The program run to its end with these arguments and this standard input (startProgram's).
ProgramOutcome runProgram(
    const QString& program, const QStringList& arguments, const QByteArray& input = {});

// Reads the running child's standard error onto `said` until it holds `text`: false when it
// does not within `ms`, or the child ends first.
bool waitForError(QProcess& process, QByteArray& said, QByteArrayView text, int ms = 10'000);

// Ends a running child as a service manager stops a daemon: SIGTERM, then up to 5 s for it to
// go, and SIGKILL if it has not. Nothing for a child that is not running.
void terminateProgram(QProcess& process);
