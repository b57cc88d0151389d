// ostrel record run as a user runs it, against the scripted instrument and the simulator on
// loopback, its recordings read back by ffprobe and ffmpeg, which nobody here wrote.
#include "support/ChildProgram.h"
#include "support/FakeInstrument.h"
#include "support/FfProbe.h"
#include "support/HttpAnswers.h"
#include "support/NoKeyring.h"
#include "support/SimListening.h"
#include "support/TestJpeg.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <csignal>
#include <gtest/gtest.h>
#include <memory>
#include <sys/prctl.h>

namespace {

// The subtitle check looks for the first value of this text with its unit, so the two must change
// together.
const QByteArray LiaBody = "X 1.25mV\r\nY -0.50mV\r\nR 1.35mV\r\nPhi -21.8deg\r\n";

// The pictures the scripted instrument sends, one after the other: the second comes twice,
// as a display that did not change between two fetches.
const QList<QByteArray>& sentPictures()
{
    // Built once, on the first call, so the pictures sent and those the tests compare with are the
    // same bytes. The tests rely on the order: entries 1 and 2 are equal, and 3 differs from both.
    static const QList<QByteArray> pictures { makeTestJpeg(640, 468, 60),
        makeTestJpeg(640, 468, 80), makeTestJpeg(640, 468, 80), makeTestJpeg(640, 468, 95) };
    return pictures;
}

QList<QByteArray> csvLines(const QByteArray& csv)
{
    QList<QByteArray> lines = csv.split('\n');
    // Text that ends in a newline splits into one empty piece too many: "a\nb\n" gives three, of
    // which two are kept. Empty input gives an empty list.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The program under test runs as a process of its own and meets the tests only through its
// arguments, its standard streams and the files in the temporary folder. The scripted instrument
// answers it from within the test.
class OstrelRecord : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The skip leaves only this function. A fixture that builds on this one has to ask
        // IsSkipped() before it goes on.
        if (!haveFfmpegTools())
            GTEST_SKIP() << "ffprobe and ffmpeg are not installed (scripts/deps test)";
        ASSERT_TRUE(work.isValid());
        // The answer lives on in the instrument after SetUp returns, so the counter is shared with
        // it and not a local. It is atomic in case requests are answered on another thread.
        auto fetched = std::make_shared<std::atomic<int>>(0);
        fake.setDefaultAnswer({ FakeInstrument::respond([fetched](const QByteArray& request) {
            const QByteArray target = FakeInstrument::targetOf(request);
            if (target == "/screen.jpg") {
                const QList<QByteArray>& pictures = sentPictures();
                // Fetches 1 to 4 get pictures 0 to 3, and the fifth starts over. Each fixture
                // counts from zero, so a test's first recording begins with picture 0 and a second
                // one goes on from there.
                return httpOk(pictures[(*fetched)++ % pictures.size()], "image/jpeg");
            }
            if (target == "/data/lia.dat")
                return httpOk(LiaBody, "text/plain");
            return httpOk("OK");
        }) });
        environment = QProcessEnvironment::systemEnvironment();
        leaveKeyringOut(environment, work.path());
    }

    void start(QProcess& process, const QStringList& arguments, quint16 port = 0)
    {
        process.setProgram(QStringLiteral(OSTREL_CLI));
        // Port 0 stands for the scripted instrument; the simulator's tests pass their own. The
        // connection's options come before the command that the caller gives.
        process.setArguments(QStringList { "--address", "127.0.0.1", "--port",
                                 QString::number(port ? port : fake.port()), "--password-stdin" }
            + arguments);
        process.setWorkingDirectory(work.path());
        process.setProcessEnvironment(environment);
        // The password goes in on standard input, as --password-stdin asks.
        startProgram(process, QByteArray("secret\n"));
    }

    ProgramOutcome ostrel(const QStringList& arguments)
    {
        QProcess process;
        start(process, arguments);
        return finishProgram(process);
    }

    QString path(const char* name) const { return work.filePath(QLatin1String(name)); }

    // Declared first and so destroyed last: the folder is removed after the other members are
    // gone.
    QTemporaryDir work;
    FakeInstrument fake;
    QProcessEnvironment environment;
};

TEST_F(OstrelRecord, EachChangedPictureIsStoredAsItCameAtItsMomentAndAStillOneOnce)
{
    const ProgramOutcome recorded
        = ostrel({ "record", "-o", path("run.mkv"), "--interval", "0.1", "--count", "4" });
    ASSERT_EQ(recorded.exitCode, 0) << recorded.err.constData();

    const Probed p = probe(path("run.mkv"));
    // Four pictures came; the third equals the second and is not stored again.
    ASSERT_EQ(p.video.size(), 3);
    const QList<QByteArray>& sent = sentPictures();
    const QList<QByteArray> stored { sent[0], sent[1], sent[3] };
    // Compared byte for byte, so the recording has to hold the JPEG data as sent. A picture
    // encoded again would differ.
    EXPECT_EQ(ffmpegFrames(path("run.mkv"), path("ffmpeg")), stored);
    EXPECT_EQ(
        ostrel({ "record", "--export", "frames", path("run.mkv"), "-o", path("frames") }).exitCode,
        0);
    for (qsizetype i = 0; i < stored.size(); ++i) {
        // The number is padded with zeros to six digits and counts from 1: the first is
        // frame-000001.jpg.
        QFile f(path("frames") + QStringLiteral("/frame-%1.jpg").arg(i + 1, 6, 10, QChar(u'0')));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << i;
        EXPECT_EQ(f.readAll(), stored[i]) << i;
    }
    // Each at the moment it came: the rounds' pace, picture 3 two rounds after picture 2.
    EXPECT_GE(msOf(p.video[1]) - msOf(p.video[0]), 90);
    // Two rounds of 100 ms lie between them, as the repeated picture took one; 10 ms are allowed
    // for the timer.
    EXPECT_GE(msOf(p.video[2]) - msOf(p.video[1]), 190);
    EXPECT_LT(msOf(p.video[2]) - msOf(p.video[0]), 3000);

    // One reading per round, each shown until the next is due.
    ASSERT_EQ(p.subtitles.size(), 4);
    // In milliseconds: the interval of 0.1 seconds.
    for (const QJsonObject& event : p.subtitles)
        EXPECT_EQ(event[QStringLiteral("duration")].toInteger(), 100);
    const QByteArray ass = ffmpegSubtitles(path("run.mkv"));
    EXPECT_EQ(ass.count("Dialogue: 0,"), 4) << ass.constData();
    EXPECT_EQ(ass.count(",Reading,,0,0,0,,X 1.25mV"), 4) << ass.constData();

    // The tags: the start with its offset, the address, the program.
    const QJsonObject tags = p.format[QStringLiteral("tags")].toObject();
    const QDateTime started = QDateTime::fromString(
        tags[QStringLiteral("DATE_RECORDED")].toString(), Qt::ISODateWithMs);
    ASSERT_TRUE(started.isValid())
        << tags[QStringLiteral("DATE_RECORDED")].toString().toStdString();
    EXPECT_LT(qAbs(started.msecsTo(QDateTime::currentDateTime())), 60000);
    EXPECT_EQ(tags[QStringLiteral("INSTRUMENT")].toString(), QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(tags[QStringLiteral("RECORDER")].toString().startsWith(QStringLiteral("ostrel ")));
}

TEST_F(OstrelRecord, TheCsvExportGivesTheReadingsAsLogDoesAtTheirRecordedTimes)
{
    ASSERT_EQ(
        ostrel({ "record", "-o", path("run.mkv"), "--interval", "0.05", "--count", "3" }).exitCode,
        0);
    // The instrument gives the same reading each time, so a separate log run is a fair model for
    // the export: only the times can differ.
    const ProgramOutcome log
        = ostrel({ "log", "--format", "csv", "--interval", "0.05", "--count", "3" });
    ASSERT_EQ(log.exitCode, 0) << log.err.constData();
    const ProgramOutcome elapsed
        = ostrel({ "record", "--export", "csv", "--time", "elapsed", path("run.mkv") });
    ASSERT_EQ(elapsed.exitCode, 0) << elapsed.err.constData();

    const Probed p = probe(path("run.mkv"));
    ASSERT_EQ(p.subtitles.size(), 3);
    const QList<QByteArray> exported = csvLines(elapsed.out), logged = csvLines(log.out);
    // A header and three readings.
    ASSERT_EQ(exported.size(), 4) << elapsed.out.constData();
    ASSERT_EQ(logged.size(), 4) << log.out.constData();
    EXPECT_EQ(exported[0], logged[0]);
    for (int i = 1; i < 4; ++i) {
        QList<QByteArray> e = exported[i].split(','), l = logged[i].split(',');
        ASSERT_EQ(e.size(), l.size()) << exported[i].constData();
        // The seconds are the recording's own: the subtitle's moment.
        EXPECT_EQ(qRound64(e[1].toDouble() * 1000), msOf(p.subtitles[i - 1])) << i;
        // The time column is taken out of both, because the two runs happened at different
        // moments. The rest must agree, the point's number included.
        e.removeAt(1);
        l.removeAt(1);
        EXPECT_EQ(e, l) << exported[i].constData() << " / " << logged[i].constData();
    }

    // With absolute times: the start's tag plus the moment.
    const ProgramOutcome unix = ostrel(
        { "record", "--export", "csv", "--time", "unix", path("run.mkv"), "-o", path("run.csv") });
    ASSERT_EQ(unix.exitCode, 0) << unix.err.constData();
    QFile csv(path("run.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    const QList<QByteArray> rows = csvLines(csv.readAll());
    ASSERT_EQ(rows.size(), 4);
    EXPECT_TRUE(rows[0].startsWith("Point,Unix time,"));
    const QDateTime started = QDateTime::fromString(
        p.format[QStringLiteral("tags")].toObject()[QStringLiteral("DATE_RECORDED")].toString(),
        Qt::ISODateWithMs);
    // The tag gives the start in milliseconds since 1970. A start at 5000 with a subtitle at 100
    // has to give 5.1 in the file.
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(qRound64(rows[i].split(',')[1].toDouble() * 1000),
            started.toMSecsSinceEpoch() + msOf(p.subtitles[i - 1]));
}

TEST_F(OstrelRecord, ASnapshotIsThePictureShownAtThatMoment)
{
    ASSERT_EQ(
        ostrel({ "record", "-o", path("run.mkv"), "--interval", "0.1", "--count", "4" }).exitCode,
        0);
    const Probed p = probe(path("run.mkv"));
    ASSERT_EQ(p.video.size(), 3);
    // Just before the third stored picture the second is still shown.
    const QString before = QString::number(double(msOf(p.video[2]) - 1) / 1000, 'f', 3);
    ASSERT_EQ(ostrel({ "record", "--snapshot", before, path("run.mkv"), "-o", path("shot.jpg") })
                  .exitCode,
        0);
    QFile shot(path("shot.jpg"));
    ASSERT_TRUE(shot.open(QIODevice::ReadOnly));
    EXPECT_EQ(shot.readAll(), sentPictures()[1]);
}

TEST_F(OstrelRecord, AnExistingFileIsKeptUnlessForcedAndAFullDiskIsAFailure)
{
    QFile earlier(path("run.mkv"));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();
    const ProgramOutcome refused = ostrel({ "record", "-o", path("run.mkv"), "--count", "1" });
    EXPECT_EQ(refused.exitCode, 4);
    EXPECT_TRUE(refused.err.contains("exists already")) << refused.err.constData();
    // Read back after the refusal, so an error that comes only once the file has been emptied
    // would show.
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), "earlier");
    earlier.close();
    const ProgramOutcome forced
        = ostrel({ "record", "-o", path("run.mkv"), "--count", "1", "--force" });
    EXPECT_EQ(forced.exitCode, 0) << forced.err.constData();
    EXPECT_EQ(probe(path("run.mkv")).video.size(), 1);

    // Linux fails every write to /dev/full for lack of space. The device exists already, yet the
    // run has to get as far as writing without --force.
    const ProgramOutcome full = ostrel({ "record", "-o", "/dev/full", "--count", "2" });
    EXPECT_EQ(full.exitCode, 4);
    EXPECT_TRUE(full.err.contains("No space left on device")) << full.err.constData();
}

// The simulator as the instrument, its display changing as its signal does.
class OstrelRecordsTheSimulator : public OstrelRecord
{
protected:
    void SetUp() override
    {
        OstrelRecord::SetUp();
        // A skip in the base class returns only from there; without this check the simulator would
        // be started for a test that does not run.
        if (IsSkipped())
            return;
        QFile password(work.filePath(QStringLiteral("pw")));
        ASSERT_TRUE(password.open(QIODevice::WriteOnly));
        // The file is limited to its owner before the password is written into it.
        password.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        password.write("secret\n");
        password.close();
        sim.setProgram(QStringLiteral(OSTREL_SIM));
        // With port 0 the system picks a free one, so test runs side by side do not collide. The
        // number is learnt from what the simulator prints.
        sim.setArguments(
            { "--port", "0", "--busy-ms", "0", "--quiet", "--password-file", password.fileName() });
        // Runs in the child before the simulator starts. The kernel then sends it SIGTERM when its
        // parent dies, so a crashed test leaves no simulator running.
        sim.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        sim.start();
        QByteArray said;
        port = waitForListening(sim, said);
        // Zero would make start() fall back to the scripted instrument, and the tests would run
        // against the wrong one.
        ASSERT_NE(port, 0) << said.constData();
    }
    void TearDown() override
    {
        // TearDown also runs after a skipped or failed SetUp, when there may be no process to end.
        if (sim.state() != QProcess::NotRunning) {
            sim.terminate();
            sim.waitForFinished(5000);
        }
    }

    QProcess sim;
    quint16 port = 0;
};

TEST_F(OstrelRecordsTheSimulator, ARecordingKilledAtARandomMomentPlaysUpToThere)
{
    QProcess recording;
    start(recording, { "record", "-o", path("run.mkv"), "--interval", "0.05", "-u", "User" }, port);
    // Between 400 and 1599 ms, as the upper bound is left out. SIGKILL cannot be caught, so the
    // recorder gets no chance to finish its file.
    QThread::msleep(400 + QRandomGenerator::global()->bounded(1200));
    ::kill(pid_t(recording.processId()), SIGKILL);
    ASSERT_TRUE(recording.waitForFinished(10000));

    int status = -1;
    runTool(QStringLiteral("ffprobe"), { "-v", "error", path("run.mkv") }, &status);
    EXPECT_EQ(status, 0);
    const Probed p = probe(path("run.mkv"));
    ASSERT_GE(p.video.size(), 1);
    // Every picture before the cut is whole: ffmpeg copies each, and each decodes.
    const QList<QByteArray> frames = ffmpegFrames(path("run.mkv"), path("ffmpeg"));
    ASSERT_EQ(frames.size(), p.video.size());
    for (qsizetype i = 0; i < frames.size(); ++i)
        EXPECT_FALSE(QImage::fromData(frames[i], "JPEG").isNull()) << i;
    // Strictly later each time: two pictures at one moment, or one out of order, would fail.
    for (qsizetype i = 1; i < p.video.size(); ++i)
        EXPECT_GT(msOf(p.video[i]), msOf(p.video[i - 1]));
}

TEST_F(OstrelRecordsTheSimulator, SigtermEndsTheRecordingWithItsFileClosedProperly)
{
    QProcess recording;
    start(recording, { "record", "-o", path("run.mkv"), "--interval", "0.05", "-u", "User" }, port);
    QThread::msleep(600);
    // On Unix this sends SIGTERM, which a program can catch, unlike the SIGKILL of the test above.
    // The exit code 0 shows that it ended by itself.
    recording.terminate();
    const ProgramOutcome ended = finishProgram(recording);
    EXPECT_EQ(ended.exitCode, 0) << ended.err.constData();
    const Probed p = probe(path("run.mkv"));
    ASSERT_GE(p.video.size(), 1);
    // Closed: the duration and the index (cues) are written.
    EXPECT_GT(p.format[QStringLiteral("duration")].toString().toDouble(), 0);
    // The index is checked only where mkvinfo is installed; without it the test passes on the
    // duration alone.
    if (!QStandardPaths::findExecutable(QStringLiteral("mkvinfo")).isEmpty()) {
        EXPECT_TRUE(
            runTool(QStringLiteral("mkvinfo"), { "-v", path("run.mkv") }).contains("+ Cues"));
    }
}

} // namespace
