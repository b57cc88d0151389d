// A logging run written to a file with "Write to file...", killed with SIGKILL at a random
// moment while the instrument keeps restarting: what the file holds must be whole lines.
#include "support/NoKeyring.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include <signal.h>

namespace {

// The moment of the kill comes from this seed; OSTREL_KILL_SEED repeats a run.
unsigned killSeed()
{
    if (qEnvironmentVariableIsSet("OSTREL_KILL_SEED"))
        return static_cast<unsigned>(qEnvironmentVariableIntValue("OSTREL_KILL_SEED"));
    return std::random_device {}();
}

struct FileCheck
{
    int readings = 0;
    int gaps = 0;
    QStringList faults;
};

// Every line ends in a line break and is a reading as the list shows it or a gap line; the
// point numbers go on one by one from 1, a gap's points included.
FileCheck checkLines(const QByteArray& bytes)
{
    static const QRegularExpression reading(
        QStringLiteral("^(\\d+)\\t\\d+(?:[.,]\\d+)?\\tX \\S+\\t Y \\S+\\t R \\S+\\t Phi \\S+  $"));
    static const QRegularExpression gap(
        QStringLiteral("^# gap\\tpoints (\\d+)(?:-(\\d+))?\\tfrom \\d+(?:[.,]\\d+)? s\\t[^\\t]+$"));
    FileCheck check;
    if (!bytes.isEmpty() && !bytes.endsWith('\n'))
        check.faults << QStringLiteral("the last line has no line break: ")
                + QString::fromLatin1(bytes.mid(bytes.lastIndexOf('\n') + 1));
    QList<QByteArray> lines = bytes.split('\n');
    lines.removeLast(); // after the last line break, or a cut line reported above
    int next = 1;
    for (const QByteArray& bytesOfLine : lines) {
        const QString line = QString::fromLatin1(bytesOfLine);
        int first = 0;
        int last = 0;
        if (const auto m = reading.match(line); m.hasMatch()) {
            first = last = m.captured(1).toInt();
            ++check.readings;
        } else if (const auto g = gap.match(line); g.hasMatch()) {
            first = g.captured(1).toInt();
            last = g.captured(2).isEmpty() ? first : g.captured(2).toInt();
            ++check.gaps;
        } else {
            check.faults << QStringLiteral("neither a reading nor a gap: ") + line;
            continue;
        }
        if (first != next || last < first)
            check.faults << QStringLiteral("point %1 where %2 was due: ").arg(first).arg(next)
                    + line;
        next = last + 1;
    }
    return check;
}

TEST(LogFileKilled, HoldsOnlyWholeLinesWithPointsCountingOnward)
{
    const unsigned seed = killSeed();
    std::mt19937 random(seed);
    // From 0.9 s on: the first reading may wait for one restart and its back-off.
    std::uniform_int_distribution<int> killAfterMs(900, 1800);
    std::printf("kill seed %u (OSTREL_KILL_SEED repeats it)\n", seed);
    RecordProperty("kill_seed", static_cast<int>(seed & 0x7fffffff));

    int readings = 0;
    int gaps = 0;
    for (int round = 0; round < 2; ++round) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("run.txt"));
        QProcess program;
        program.setWorkingDirectory(dir.path());
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No keyring: the password stays in the child's memory, where its logging window
        // finds it again after each restart.
        leaveKeyringOut(environment, dir.path());
        program.setProcessEnvironment(environment);
        program.start(QStringLiteral(OSTREL_LOGGING_PROGRAM), { file });
        ASSERT_TRUE(program.waitForStarted());
        QByteArray output;
        while (!output.contains("logging\n") && program.state() == QProcess::Running
            && program.waitForReadyRead(20000))
            output += program.readAllStandardOutput();
        ASSERT_TRUE(output.contains("logging\n"))
            << "the run did not start: " << program.readAllStandardError().toStdString();

        const int delay = killAfterMs(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        ASSERT_EQ(program.state(), QProcess::Running)
            << program.readAllStandardError().toStdString();
        ::kill(static_cast<pid_t>(program.processId()), SIGKILL);
        ASSERT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::CrashExit);

        QFile written(file);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly)) << "no file after " << delay << " ms";
        const FileCheck check = checkLines(written.readAll());
        EXPECT_TRUE(check.faults.isEmpty())
            << "killed after " << delay << " ms (seed " << seed << "):\n"
            << check.faults.join(u'\n').toStdString();
        EXPECT_GT(check.readings, 0) << "killed after " << delay << " ms";
        readings += check.readings;
        gaps += check.gaps;
    }
    std::printf("readings %d, gap lines %d\n", readings, gaps);
}

} // namespace
