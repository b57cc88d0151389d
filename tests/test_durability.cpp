// Files that survive: a settings writer killed at any moment, a full disk, a folder that
// cannot be written.
#include "app/OstrelMain.h"
#include "core/Errors.h"
#include "core/IniFile.h"
#include "core/LineWriter.h"
#include "core/SaveFile.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/FileSizeLimit.h"
#include "support/Files.h"
#include "support/ModalAnswer.h"
#include "support/TestJpeg.h"
#include "support/Windows.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

// A failed ASSERT here returns from this helper alone; the calling test carries on with its
// failure recorded.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Keys beside the one the writer rewrites; each must come through every kill unchanged.
const std::pair<const char*, const char*> OtherKeys[][2] = {
    { { "MainForm", "FormTop" }, { "MainForm", "FormLeft" } },
    { { "GUI", "RefreshRate" }, { "GUI", "AutoRefresh" } },
    { { "Ostrel", "User" }, { "Ostrel", "IP" } },
};

} // namespace

TEST(SettingsFile, WriterKilledAtAnyMomentLeavesTheOldOrTheNewWholeValue)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("Ostrel.ini");
    // The starting "0|" does not match the pattern below, so the first round passes only if the
    // writer has completed a write before it is killed.
    writeFile(path,
        "; kept as it "
        "is\r\n[MainForm]\r\nFormTop=120\r\nFormLeft=-50\r\n[GUI]\r\nRefreshRate=500\r\n"
        "Counter=0|\r\nAutoRefresh=Screen\r\n[Ostrel]\r\nUser=lab user\r\nIP=127.0.0.1\r\n");
    // The same reader object is used in every round, so the checks need ReadString to show what
    // another process has written since the last call.
    TIniFile ini(path);
    QMap<QString, QString> expected;
    for (const auto& pair : OtherKeys)
        for (const auto& [section, key] : pair)
            expected[QString("%1/%2").arg(section, key)]
                = ini.ReadString(section, key, "<missing>");

    // The number stands at both ends so that a torn value shows. A value cut short misses the
    // pattern, while a new head on an old tail, such as 17 before the x's and 16 after them,
    // matches it but fails the comparison of the two captures.
    const QRegularExpression whole(QStringLiteral("^(\\d+)\\|x{1500}\\|(\\d+)$"));
    // The fixed seed repeats the same series of delays on each run, though scheduling still moves
    // the exact point of the kill.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> delayUs(0, 4000);
    qint64 last = 0;
    int advanced = 0;
    for (int round = 0; round < 200; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(OSTREL_SETTINGS_WRITER), { path });
        ASSERT_TRUE(writer.waitForStarted());
        // Wait until it is in its loop, then kill it somewhere inside a write.
        while (!writer.canReadLine())
            ASSERT_TRUE(writer.waitForReadyRead(-1)) << "the writer stopped by itself";
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
        // Waiting without a time limit makes sure the writer is gone before the file is read, so
        // no write can run alongside the checks.
        ASSERT_TRUE(writer.waitForFinished(-1));

        const QString value = ini.ReadString("GUI", "Counter", "<missing>");
        const QRegularExpressionMatch match = whole.match(value);
        ASSERT_TRUE(match.hasMatch()) << "round " << round << ": " << value.left(80).toStdString();
        ASSERT_EQ(match.captured(1), match.captured(2)) << "round " << round;
        const qint64 n = match.captured(1).toLongLong();
        // An equal number is allowed, since a kill before the new value is in place rightly leaves
        // the old one. A smaller number means a finished write was undone.
        ASSERT_GE(n, last) << "round " << round << ": an older value came back";
        // The comparison adds 1 for a round that moved the counter on and 0 for one that did not.
        advanced += n > last;
        last = n;
        for (const auto& pair : OtherKeys)
            for (const auto& [section, key] : pair)
                ASSERT_EQ(ini.ReadString(section, key, "<missing>"),
                    expected[QString("%1/%2").arg(section, key)])
                    << "round " << round;
    }
    // Without this count the test would also pass with a counter that stuck after the first round.
    // At most 10 of the 200 rounds may end with no newer value.
    EXPECT_GE(advanced, 190) << "each writer got at least its first value in";
    EXPECT_TRUE(readFile(path).startsWith("; kept as it is\r\n[MainForm]\r\n"));
}

namespace {

enum class Saved { Picture, DataFile, Settings };
// A path below a regular file cannot be opened even by root, whom a folder's permission bits would
// not stop.
enum class Obstacle { FullDisk, FolderIsAFile };

struct SaveCase
{
    Saved what;
    Obstacle obstacle;
    const char* name;
};

class FailedSave : public AppTest, public ::testing::WithParamInterface<SaveCase>
{
protected:
    void TearDown() override
    {
        saveDialogs.answer = nullptr;
        AppTest::TearDown();
    }
};

} // namespace

TEST_P(FailedSave, ShowsItsErrorAndLeavesTheEarlierFileWhole)
{
    const SaveCase& c = GetParam();
    const QByteArray picture = makeTestJpeg(640, 468, 90);
    ASSERT_GT(picture.size(), 4096);
    answerByTarget({ { "/cgi-bin/remote.cgi?", httpOk("ready") },
        { "/screen.jpg", httpOk(picture, "image/jpeg") },
        { "/data/spectra.dat", httpOk(QByteArray(8192, 's')) } });
    const QByteArray earlier = "earlier bytes that must survive\r\n";
    // Full disk: a file of the name exists and the new one would not fit. Folder that is a
    // file: the "folder" is the earlier file, and it must stay as it is.
    const QString earlierPath = c.obstacle == Obstacle::FullDisk
        ? dir.filePath(c.what == Saved::Settings ? "Ostrel.ini" : "target.out")
        : dir.filePath("not-a-folder");
    writeFile(earlierPath,
        c.what == Saved::Settings && c.obstacle == Obstacle::FullDisk
            ? "[GUI]\r\nAutoRefresh=Off\r\n"
            : earlier);
    const QByteArray before = readFile(earlierPath);
    const QString target
        = c.obstacle == Obstacle::FullDisk ? earlierPath : dir.filePath("not-a-folder/target.out");

    QStringList texts;
    if (c.what == Saved::Settings) {
        TIniFile ini(target);
        try {
            FileSizeLimit limit(c.obstacle == Obstacle::FullDisk ? 64 : RLIM_INFINITY);
            ini.WriteString("GUI", "RefreshRate", QString(200, QLatin1Char('7')));
            ADD_FAILURE() << "the write did not fail";
        } catch (const SettingsWriteError& error) {
            texts << error.text();
        }
        ASSERT_EQ(texts.size(), 1);
        EXPECT_EQ(texts[0], "Unable to write to " + target);
    } else {
        startProgram();
        if (c.what == Saved::Picture)
            MainForm->ScreenRefreshTimerEvent();
        saveDialogs.answer
            = [target](const TSaveDialog&) { return std::optional<QString>(target); };
        ModalAnswer boxes;
        {
            FileSizeLimit limit(c.obstacle == Obstacle::FullDisk ? 1024 : RLIM_INFINITY);
            if (c.what == Saved::Picture)
                control<QAction>(MainForm, "Screeenjpg1")->trigger();
            else
                control<QAction>(MainForm, "Specrtaasdat1")->trigger();
        }
        texts = boxes.texts();
        ASSERT_EQ(texts.size(), 1);
        EXPECT_TRUE(texts[0].contains(target)) << texts[0].toStdString();
    }
    EXPECT_EQ(readFile(earlierPath), before);
    // No half-written file or left-over temporary file beside it.
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    if (c.what != Saved::Settings)
        left.removeAll("Ostrel.ini"); // the running program's own settings
    EXPECT_EQ(left, QStringList { QFileInfo(earlierPath).fileName() });
}

// All six pairings of what is saved and what stands in the way. The names become part of the test
// names, so they may hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(PictureDataAndSettings, FailedSave,
    ::testing::Values(SaveCase { Saved::Picture, Obstacle::FullDisk, "PictureOnFullDisk" },
        SaveCase { Saved::Picture, Obstacle::FolderIsAFile, "PictureIntoUnwritableFolder" },
        SaveCase { Saved::DataFile, Obstacle::FullDisk, "DataFileOnFullDisk" },
        SaveCase { Saved::DataFile, Obstacle::FolderIsAFile, "DataFileIntoUnwritableFolder" },
        SaveCase { Saved::Settings, Obstacle::FullDisk, "SettingsOnFullDisk" },
        SaveCase { Saved::Settings, Obstacle::FolderIsAFile, "SettingsInUnwritableFolder" }),
    [](const ::testing::TestParamInfo<SaveCase>& info) { return std::string(info.param.name); });

// What a save may find under its name besides a regular file. Device nodes are made in the
// test's own folder, with the numbers of the system's null and full devices.
enum class Target { Pipe, NullDevice, FullDevice, LinkToFile, LinkToPipe };

struct SpecialCase
{
    Target target;
    const char* name;
};

class SaveOntoSpecialFile : public ::testing::TestWithParam<SpecialCase>
{
};

TEST_P(SaveOntoSpecialFile, WritesIntoWhatIsThereAndNeverReplacesIt)
{
    const Target target = GetParam().target;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("target");
    // The system calls below take bytes, so the Qt paths are converted to the file system's
    // encoding first.
    const QByteArray native = QFile::encodeName(path);
    const QByteArray pipePath = QFile::encodeName(dir.filePath("pipe"));
    const QByteArray filePath = QFile::encodeName(dir.filePath("file"));
    switch (target) {
    case Target::Pipe:
        ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
        break;
    case Target::NullDevice:
    case Target::FullDevice:
        // Making a device node usually needs root; without that right the case is skipped instead
        // of failing.
        if (::mknod(native.constData(), S_IFCHR | 0600,
                ::makedev(1, target == Target::NullDevice ? 3 : 7))
            != 0)
            GTEST_SKIP() << "no permission to make a device node";
        break;
    case Target::LinkToFile:
        writeFile(QFile::decodeName(filePath), "earlier");
        // The link's text is relative, so it resolves from the folder the link is in, not from the
        // working directory.
        ASSERT_EQ(::symlink("file", native.constData()), 0);
        break;
    case Target::LinkToPipe:
        ASSERT_EQ(::mkfifo(pipePath.constData(), 0600), 0);
        ASSERT_EQ(::symlink("pipe", native.constData()), 0);
        break;
    }
    struct stat before = {};
    // lstat describes the link itself. With stat, a link replaced by a regular file could go
    // unnoticed.
    ASSERT_EQ(::lstat(native.constData(), &before), 0);

    // A reader on the pipe, as `cat` on the other end would be. Its end is open before the
    // save, so the save's open does not wait; it reads until the writer closes, or gives up
    // when nothing comes.
    const bool viaPipe = target == Target::Pipe || target == Target::LinkToPipe;
    // Only the reader thread touches this until it is joined, so it needs no lock.
    QByteArray piped;
    std::thread reader;
    if (viaPipe) {
        // O_NONBLOCK lets the read end open with no writer there yet, and keeps a later read from
        // hanging when nothing comes.
        const int fd = ::open(target == Target::Pipe ? native.constData() : pipePath.constData(),
            O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        reader = std::thread([fd, &piped] {
            char buffer[4096];
            // 200 idle turns of 10 ms give up after about two seconds without data; each piece
            // that arrives starts the count again.
            for (int idle = 0; idle < 200;) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got > 0) {
                    piped.append(buffer, got);
                    idle = 0;
                } else if (got == 0 && !piped.isEmpty()) {
                    break; // the writer closed
                } else {
                    // Reached when the pipe is empty, and also on a zero read before the first
                    // byte, which means no writer has opened the pipe yet, not that one has closed
                    // it.
                    ++idle;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
            }
            ::close(fd);
        });
    }
    // Larger than the reader's 4096-byte buffer, so the piped bytes have to be put together from
    // several reads.
    const QByteArray bytes(20000, 'p');
    QString failure;
    try {
        saveWholeFile(path, bytes, QStringLiteral("the data file"));
    } catch (const FileError& error) {
        failure = error.text();
    }
    // Joined before any check looks at the piped bytes; the cases without a pipe never started a
    // thread.
    if (reader.joinable())
        reader.join();

    // The full device accepts the open and refuses the write, so its error comes from writing. The
    // other targets must take all the bytes, leaving the failure text empty.
    const QString expected = target == Target::FullDevice
        ? QStringLiteral("Could not save the data file to \"%1\": No space left on device")
              .arg(path)
        : QString();
    EXPECT_EQ(failure, expected);
    if (viaPipe) {
        EXPECT_EQ(piped, bytes);
    }
    if (target == Target::LinkToFile) {
        EXPECT_EQ(readFile(QFile::decodeName(filePath)), bytes) << "the file the link names";
    }
    struct stat after = {};
    ASSERT_EQ(::lstat(native.constData(), &after), 0);
    // The mode holds the file type as well as the permission bits, so one comparison covers both.
    EXPECT_EQ(after.st_mode, before.st_mode) << "still the same kind, with the same mode";
    EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
    // QDir::System is needed for pipes and devices to be listed at all. A link case has two
    // entries, the link and what it names; the others have one.
    EXPECT_EQ(QDir(dir.path())
                  .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)
                  .size(),
        target == Target::LinkToFile || target == Target::LinkToPipe ? 2 : 1)
        << "no file left beside it";
}

INSTANTIATE_TEST_SUITE_P(PipesDevicesAndLinks, SaveOntoSpecialFile,
    ::testing::Values(SpecialCase { Target::Pipe, "Pipe" },
        SpecialCase { Target::NullDevice, "NullDevice" },
        SpecialCase { Target::FullDevice, "FullDevice" },
        SpecialCase { Target::LinkToFile, "LinkToFile" },
        SpecialCase { Target::LinkToPipe, "LinkToPipe" }),
    [](const ::testing::TestParamInfo<SpecialCase>& info) { return std::string(info.param.name); });

// A log run into a pipe whose reader takes its time: every write waits for room, as a write to
// a slow disk does, so nothing is refused and every byte arrives in order.
TEST(LineWriterOnAPipe, WaitsForASlowReaderAndLosesNothing)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray pipe = QFile::encodeName(dir.filePath("pipe"));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    const int fd = ::open(pipe.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Several times what the pipe holds; the reader starts once the writer has filled it.
    const QByteArray bytes(1 << 20, 'p');
    QByteArray piped;
    std::thread reader([fd, &piped, size = bytes.size()] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        char buffer[4096];
        for (int idle = 0; piped.size() < size && idle < 2000;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                piped.append(buffer, got);
                idle = 0;
            } else {
                ++idle;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        ::close(fd);
    });
    LineWriter writer(QFile::decodeName(pipe));
    const auto failed = writer.write(bytes);
    EXPECT_FALSE(failed) << failed.value_or(QString()).toStdString();
    writer.close();
    reader.join();
    EXPECT_EQ(piped.size(), bytes.size());
    EXPECT_TRUE(piped == bytes) << "the bytes came in another order";
}

// A save onto a pipe that no program reads (the reader not started yet, or gone) is refused at
// once: the window would otherwise wait, frozen, until some program opens the other end.
TEST(SaveOntoAPipe, ThatNoProgramReadsIsRefusedAtOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("pipe");
    const QByteArray native = QFile::encodeName(path);
    ASSERT_EQ(::mkfifo(native.constData(), 0600), 0);
    // Should the save wait for a reader after all, this one comes after 10 s so that the test
    // fails instead of hanging.
    std::atomic<bool> saved { false };
    std::atomic<bool> rescued { false };
    std::thread watchdog([&] {
        for (int i = 0; i < 1000 && !saved; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (saved)
            return;
        rescued = true;
        const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
        char buffer[4096];
        while (fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0) { }
        if (fd >= 0)
            ::close(fd);
    });
    QString failure;
    try {
        saveWholeFile(path, "picture", QStringLiteral("the picture"));
    } catch (const FileError& error) {
        failure = error.text();
    }
    saved = true;
    watchdog.join();
    EXPECT_FALSE(rescued) << "the save waited for a program to read the pipe";
    EXPECT_EQ(failure,
        QStringLiteral("Could not save the picture to \"%1\": no program is reading the pipe.")
            .arg(path));
    struct stat after = {};
    ASSERT_EQ(::lstat(native.constData(), &after), 0);
    EXPECT_TRUE(S_ISFIFO(after.st_mode)) << "the pipe was replaced";
}
