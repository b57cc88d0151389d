#include "support/ChildProgram.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/prctl.h>

void endWithTest(QProcess& process, std::optional<rlim_t> fileSizeLimit)
{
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
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return run;
}
