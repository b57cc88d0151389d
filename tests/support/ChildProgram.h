#pragma once

#include <QByteArray>
#include <QProcess>

// One of this project's programs run by a test as a child process.

// What it wrote and how it ended: exitCode is -1 when it did not exit by itself.
struct ProgramOutcome
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// However the test ends, the child ends with it (SIGKILL when the test process goes).
void endWithTest(QProcess& process);

// Waits up to a minute for the child to end; one that does not is killed and fails the test.
ProgramOutcome finishProgram(QProcess& process);
