/*
 * Takes a child process from start to end with QProcess's blocking waits, each with a time limit.
 * startProgram installs the setup of endWithTest, starts the child and feeds it, finishProgram
 * collects its output and status, and runProgram joins the two. For a child that keeps running,
 * waitForError follows its messages and terminateProgram stops it.
 */
#include "support/ChildProgram.h"

#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

void endWithTest(QProcess& process, std::optional<rlim_t> fileSizeLimit)
{
    // Runs in the child between fork and exec, where only plain system calls are in order. Signal
    // defaults, signal mask and limits all carry over the exec.
    process.setChildProcessModifier([fileSizeLimit] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        sigset_t writeSignals;
        sigemptyset(&writeSignals);
        sigaddset(&writeSignals, SIGPIPE);
        sigaddset(&writeSignals, SIGXFSZ);
        ::sigprocmask(SIG_UNBLOCK, &writeSignals, nullptr);
        if (fileSizeLimit) {
            // The soft and the hard limit are equal, so an unprivileged child cannot raise its
            // own.
            const rlimit limit { *fileSizeLimit, *fileSizeLimit };
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
    });
}

void startProgram(
    QProcess& process, const std::optional<QByteArray>& input, std::optional<rlim_t> fileSizeLimit)
{
    endWithTest(process, fileSizeLimit);
    process.start();
    ASSERT_TRUE(process.waitForStarted(10000)) << "the program did not start";
    if (!input)
        return;
    process.write(*input);
    process.closeWriteChannel();
    // Nothing else runs this test's event loop before the program needs its input.
    if (!input->isEmpty() && !process.waitForBytesWritten(10000)) {
        // A failed write counts against the test only if the child is still running after another
        // 10 s.
        EXPECT_TRUE(process.state() == QProcess::NotRunning || process.waitForFinished(10000))
            << "its input was not written";
    }
}

ProgramOutcome finishProgram(QProcess& process)
{
    ProgramOutcome run;
    // Qt's wait says false for a program that has ended already.
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(60000)) {
        ADD_FAILURE() << "the program did not end";
        process.kill();
        process.waitForFinished(5000);
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    // A child ended by a signal, the kill above included, reports -1 in place of a meaningless
    // exit code.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}

ProgramOutcome runProgram(
    const QString& program, const QStringList& arguments, const QByteArray& input)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    startProgram(process, input);
    return finishProgram(process);
}

bool waitForError(QProcess& process, QByteArray& said, QByteArrayView text, int ms)
{
    const QDeadlineTimer deadline(ms);
    while (!said.contains(text) && !deadline.hasExpired() && process.state() == QProcess::Running) {
        // Waits in short slices, because output on standard error need not end a wait that watches
        // the standard output channel.
        process.waitForReadyRead(100);
        said += process.readAllStandardError();
    }
    return said.contains(text);
}

void terminateProgram(QProcess& process)
{
    if (process.state() != QProcess::Running)
        return;
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    if (!process.waitForFinished(5000)) {
        process.kill();
        process.waitForFinished(5000);
    }
}
