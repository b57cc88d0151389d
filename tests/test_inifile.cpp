/*
 * Checks TIniFile against real files in a temporary folder, from reads that fall back to a
 * default, through writes and key removal, to writes that must be refused. A test puts exact
 * bytes, nothing, or something that is no regular file at path(), acts through a TIniFile, and
 * compares the values read, the bytes left behind or the file's inode. The tables feed
 * parameterised fixtures derived from SettingsFile, so a further case is usually one more row.
 * Refusals travel as strings, empty for a pass, because the permission tests may run their body in
 * a forked child, where a recorded test failure would be lost with the process.
 */
#include "core/Errors.h"
#include "core/IniFile.h"
#include "support/Files.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString gui = QStringLiteral("GUI");
const QString ostrel = QStringLiteral("Ostrel");

// Every test gets a fresh folder, so the settings file is missing until the test writes it, and
// nothing carries over from one test or table row to the next.
class SettingsFile : public ::testing::Test
{
protected:
    QString path() const { return dir.filePath(QStringLiteral("Ostrel.ini")); }

    // Replaces the whole content, since WriteOnly truncates. The file is closed when the function
    // returns, so a TIniFile used afterwards sees all the bytes. A failed ASSERT leaves this
    // helper but not the calling test.
    void writeFile(const QByteArray& bytes)
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }

    // The leading :: selects the shared helper; without it the name would resolve to this member,
    // which takes no argument.
    QByteArray readFile() const { return ::readFile(path()); }

    // Identifies the file behind path(): replacing a file by a new one changes the number,
    // rewriting it in place does not. Gives 0 when there is no file, so two missing files compare
    // equal.
    ino_t inode() const
    {
        // The word struct is needed because stat is also the name of the function called below.
        struct stat st
        {
        };
        return ::stat(QFile::encodeName(path()).constData(), &st) == 0 ? st.st_ino : 0;
    }

    QTemporaryDir dir;
};

// ---------------------------------------------------------------- reading

TEST_F(SettingsFile, MissingFileGivesEveryDefaultAndIsNotCreated)
{
    const TIniFile ini(path());
    EXPECT_EQ(ini.ReadInteger(QStringLiteral("MainForm"), QStringLiteral("FormTop"), 20), 20);
    EXPECT_EQ(ini.ReadInteger(gui, QStringLiteral("RefreshRate"), 750), 750);
    EXPECT_EQ(ini.ReadInteger(gui, QStringLiteral("RefreshRateChannel"), 200), 200);
    EXPECT_EQ(ini.ReadString(gui, QStringLiteral("AutoRefresh"), QStringLiteral("Off")),
        QStringLiteral("Off"));
    EXPECT_FALSE(ini.ReadBool(gui, QStringLiteral("AutoLogin"), false));
    EXPECT_EQ(ini.ReadString(ostrel, QStringLiteral("User"), QStringLiteral("User")),
        QStringLiteral("User"));
    EXPECT_EQ(ini.ReadString(ostrel, QStringLiteral("IP"), QStringLiteral("127.0.0.1")),
        QStringLiteral("127.0.0.1"));
    EXPECT_EQ(ini.ReadString(ostrel, QStringLiteral("Password"), QString()), QString());
    // Reading alone must leave the folder untouched; only a write may create the file.
    EXPECT_FALSE(QFile::exists(path()));
}

struct TextRead
{
    const char* name;
    // A QByteArray instead of a C string, so that a row can hold a zero byte.
    QByteArray file;
    QString expected; // reading Ostrel/User with default "User"
};

// GoogleTest finds this by the argument's type and names the row in a failure instead of dumping
// its bytes.
void PrintTo(const TextRead& r, std::ostream* os) { *os << r.name; }

class TextReads : public SettingsFile, public ::testing::WithParamInterface<TextRead>
{
};

// A row that expects "User" shows that the key was not found, while the empty-value row expects ""
// and so proves that a key present without text does not fall back to the default.
TEST_P(TextReads, FindTheValueOrGiveTheDefault)
{
    writeFile(GetParam().file);
    const TIniFile ini(path());
    EXPECT_EQ(ini.ReadString(ostrel, QStringLiteral("User"), QStringLiteral("User")),
        GetParam().expected);
}

// Quotes come off one pair at a time: ""bob"" reads as "bob", still quoted. In the invalid UTF-8
// row each of the two bad bytes becomes one U+FFFD. The zero-byte row passes its length, 10 bytes
// of header line, 5 of "User=", 3 of value and 2 of line end, making 20, because a plain C string
// would stop at the zero.
INSTANTIATE_TEST_SUITE_P(Table, TextReads,
    ::testing::Values(TextRead { "plain", "[Ostrel]\r\nUser=bob\r\n", "bob" },
        TextRead { "empty value reads empty", "[Ostrel]\r\nUser=\r\n", "" },
        TextRead { "missing key", "[Ostrel]\r\nIP=10.0.0.2\r\n", "User" },
        TextRead { "missing section", "[GUI]\r\nUser=bob\r\n", "User" },
        TextRead { "empty file", "", "User" },
        TextRead { "names in any case", "[oSTREL]\r\nuser=bob\r\n", "bob" },
        TextRead { "blanks around name and value", " [ Ostrel ] \r\n\t User  =  bob  lee \t\r\n",
            "bob  lee" },
        TextRead { "double quotes stripped", "[Ostrel]\r\nUser=\" bob \"\r\n", " bob " },
        TextRead { "single quotes stripped", "[Ostrel]\r\nUser='bob'\r\n", "bob" },
        TextRead { "only one pair stripped", "[Ostrel]\r\nUser=\"\"bob\"\"\r\n", "\"bob\"" },
        TextRead { "unmatched quotes kept", "[Ostrel]\r\nUser=\"bob'\r\n", "\"bob'" },
        TextRead { "equals sign in the value", "[Ostrel]\r\nUser=a=b\r\n", "a=b" },
        TextRead { "LF-only lines", "[GUI]\nUser=x\n[Ostrel]\nIP=1\nUser=bob\n", "bob" },
        TextRead { "no line end at the end", "[Ostrel]\r\nUser=bob", "bob" },
        TextRead { "byte order mark", "\xEF\xBB\xBF[Ostrel]\r\nUser=bob\r\n", "bob" },
        TextRead { "comment after the header", "[Ostrel] ; login\r\nUser=bob\r\n", "bob" },
        TextRead { "commented-out key", "[Ostrel]\r\n;User=eve\r\n#User=eve\r\n", "User" },
        TextRead { "key before any section", "User=eve\r\n[Ostrel]\r\n", "User" },
        TextRead { "same key in another section", "[Ostrel]\r\n[GUI]\r\nUser=eve\r\n", "User" },
        TextRead { "first of two keys", "[Ostrel]\r\nUser=bob\r\nUser=eve\r\n", "bob" },
        TextRead {
            "section repeated", "[Ostrel]\r\nIP=1\r\n[GUI]\r\n[Ostrel]\r\nUser=bob\r\n", "bob" },
        TextRead { "UTF-8 text", "[Ostrel]\r\nUser=J\xC3\xBCrgen\r\n", u"J\u00fcrgen"_qs },
        TextRead { "invalid UTF-8", "[Ostrel]\r\nUser=a\xFF\xC3\r\n", u"a\ufffd\ufffd"_qs },
        TextRead { "zero byte in the file", QByteArray("[Ostrel]\r\nUser=a\0b\r\n", 20),
            QStringView(u"a\0b", 3).toString() }));

struct NumberRead
{
    const char* value;
    qint32 expected; // GUI/RefreshRate, default 750
};

void PrintTo(const NumberRead& r, std::ostream* os) { *os << '"' << r.value << '"'; }

class NumberReads : public SettingsFile, public ::testing::WithParamInterface<NumberRead>
{
};

// The row's text goes into the file unchanged behind the equals sign, so blanks and quotes pass
// through the same trimming as any text value before the number is converted.
TEST_P(NumberReads, ConvertWholeNumbersAndElseGiveTheDefault)
{
    writeFile(QByteArray("[GUI]\r\nRefreshRate=") + GetParam().value + "\r\n");
    const TIniFile ini(path());
    EXPECT_EQ(ini.ReadInteger(gui, QStringLiteral("RefreshRate"), 750), GetParam().expected);
}

// Hexadecimal is accepted with 0x or $: 0x1F4 is 256 + 240 + 4 = 500, and $FFFFFFFF fills all 32
// bits and reads as -1. Decimal 2147483648 is one above the largest qint32 and gives the default
// instead of wrapping. Text after the digits, as in "100 ms", spoils the whole value; it is not
// read as 100.
INSTANTIATE_TEST_SUITE_P(Table, NumberReads,
    ::testing::Values(NumberRead { "500", 500 }, NumberRead { "0x1F4", 500 },
        NumberRead { "$FFFFFFFF", -1 }, NumberRead { "-50", -50 }, NumberRead { "  300  ", 300 },
        NumberRead { "\"300\"", 300 }, NumberRead { "fast", 750 }, NumberRead { "100 ms", 750 },
        NumberRead { "1e3", 750 }, NumberRead { "", 750 }, NumberRead { "2147483648", 750 }));

struct FlagRead
{
    const char* value;
    // Chosen per row so that a value really read can be told from the default: "0" with default
    // true must still give false.
    bool defaultValue;
    bool expected;
};

void PrintTo(const FlagRead& r, std::ostream* os)
{
    *os << '"' << r.value << "\" default " << r.defaultValue;
}

class FlagReads : public SettingsFile, public ::testing::WithParamInterface<FlagRead>
{
};

TEST_P(FlagReads, AreTrueForEveryNonZeroNumber)
{
    writeFile(QByteArray("[GUI]\r\nAutoLogin=") + GetParam().value + "\r\n");
    const TIniFile ini(path());
    EXPECT_EQ(ini.ReadBool(gui, QStringLiteral("AutoLogin"), GetParam().defaultValue),
        GetParam().expected);
}

// "yes" appears with both defaults and returns each of them, which shows that words are not
// converted at all. An empty value behaves the same way, while "0x0" counts as a number and is
// false.
INSTANTIATE_TEST_SUITE_P(Table, FlagReads,
    ::testing::Values(FlagRead { "1", false, true }, FlagRead { "2", false, true },
        FlagRead { "-1", false, true }, FlagRead { "0", true, false },
        FlagRead { "yes", false, false }, FlagRead { "yes", true, true },
        FlagRead { "", true, true }, FlagRead { "0x0", true, false }));

TEST_F(SettingsFile, LongValueReadsAsItsFirst2047Characters)
{
    const QByteArray longValue(3000, 'a');
    // 2046 characters, then one that takes two UTF-16 units: it is not cut in half.
    const QByteArray astral = QByteArray(2046, 'b') + "\xF0\x9F\x98\x80" + "tail";
    writeFile("[Ostrel]\r\nUser=" + longValue + "\r\nIP=" + astral + "\r\n");
    const TIniFile ini(path());
    EXPECT_EQ(ini.ReadString(ostrel, QStringLiteral("User"), QString()), QString(2047, u'a'));
    // The four-byte character would fill units 2047 and 2048. Cutting at 2047 would keep half of a
    // surrogate pair, so the value ends one unit earlier, at 2046.
    EXPECT_EQ(ini.ReadString(ostrel, QStringLiteral("IP"), QString()), QString(2046, u'b'));
}

TEST_F(SettingsFile, EveryReadSeesTheFileAsItIsNow)
{
    TIniFile ini(path());
    ini.WriteString(ostrel, QStringLiteral("IP"), QStringLiteral("10.0.0.1"));
    // Another copy of the program writes the same file.
    writeFile("[Ostrel]\r\nIP=10.0.0.2\r\nUser=eve\r\n");
    EXPECT_EQ(ini.ReadString(ostrel, QStringLiteral("IP"), QString()), QStringLiteral("10.0.0.2"));
    ini.WriteString(ostrel, QStringLiteral("IP"), QStringLiteral("10.0.0.3"));
    EXPECT_EQ(readFile(), QByteArray("[Ostrel]\r\nIP=10.0.0.3\r\nUser=eve\r\n"));
}

// The folder exists under the right name, so a mere existence check is not enough for the reader
// to fall back to the default.
TEST_F(SettingsFile, AFolderInPlaceOfTheFileReadsAsMissing)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Ostrel.ini")));
    const TIniFile ini(path());
    EXPECT_EQ(ini.ReadInteger(gui, QStringLiteral("RefreshRate"), 750), 750);
}

// ---------------------------------------------------------------- what is no settings file

enum class InPlace { NamedPipe, Device, Folder, LargerThanOneMiB, ExactlyOneMiB };

struct Unusable
{
    const char* name;
    InPlace thing;
    // The middle part of the refusal text, without the full stop, which the test adds when it
    // builds the expected message.
    const char* why; // empty: the file is used as any other
};

class UnusableFiles : public SettingsFile, public ::testing::WithParamInterface<Unusable>
{
};

// A settings file of `size` bytes whose first key is Ostrel/User=Sam.
QByteArray settingsOfSize(qsizetype size)
{
    // The start is 21 bytes and the closing line end 2, so size must be at least 23. The filler
    // belongs to a comment line that opens with the semicolon, which lets the size vary without
    // changing what the file says.
    const QByteArray start = "[Ostrel]\r\nUser=Sam\r\n;";
    return start + QByteArray(size - start.size() - 2, 'x') + "\r\n";
}

// Each row puts one thing at path() and records its state before TIniFile first sees it. The row
// with an empty reason goes through a normal read and write and returns early; the others must
// refuse, say why, and leave the thing as it was.
TEST_P(UnusableFiles, AreRefusedAsAWholeAndNeverRewritten)
{
    const Unusable& c = GetParam();
    const QByteArray name = QFile::encodeName(path());
    switch (c.thing) {
    case InPlace::NamedPipe:
        // A plain open for reading would wait here for a writer that never comes, so a program
        // that opened the pipe before looking at its type would hang the test.
        ASSERT_EQ(::mkfifo(name.constData(), 0600), 0);
        break;
    case InPlace::Device:
        // A device that never ends; only ever looked at, never opened by the test.
        ASSERT_EQ(::symlink("/dev/zero", name.constData()), 0);
        break;
    case InPlace::Folder:
        ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Ostrel.ini")));
        break;
    case InPlace::LargerThanOneMiB:
        // One byte over the limit, against exactly the limit in the next case: the pair pins down
        // that 1 MiB itself is still accepted.
        writeFile(settingsOfSize(1024 * 1024 + 1));
        break;
    case InPlace::ExactlyOneMiB:
        writeFile(settingsOfSize(1024 * 1024));
        break;
    }
    struct stat before
    {
    };
    // lstat looks at the link itself in the device row, not at /dev/zero behind it, so a link
    // swapped for a regular file shows up as another inode and mode.
    ASSERT_EQ(::lstat(name.constData(), &before), 0);
    // Content is fetched for regular files alone: reading the pipe would block and reading the
    // device would never end.
    const QByteArray bytesBefore = S_ISREG(before.st_mode) ? readFile() : QByteArray();

    TIniFile ini(path());
    const QString why = QString::fromUtf8(c.why);
    if (why.isEmpty()) {
        EXPECT_EQ(ini.refusal(), std::nullopt);
        EXPECT_EQ(ini.ReadString(ostrel, QStringLiteral("User"), QStringLiteral("?")), "Sam");
        ini.WriteString(ostrel, QStringLiteral("IP"), QStringLiteral("10.0.0.2"));
        // The new key lands straight after the section's last key and before the comment line,
        // whose first bytes ;x close the compared prefix.
        EXPECT_TRUE(readFile().startsWith("[Ostrel]\r\nUser=Sam\r\nIP=10.0.0.2\r\n;x"));
        return;
    }
    // value_or turns an absent refusal into an ordinary mismatch with a readable message instead
    // of an exception.
    EXPECT_EQ(ini.refusal().value_or(QString()),
        QStringLiteral("Unable to read %1: %2.").arg(path(), why));
    // The oversized file does contain User=Sam near its start, so "?" proves that it is not read
    // in part up to the limit.
    EXPECT_EQ(ini.ReadString(ostrel, QStringLiteral("User"), QStringLiteral("?")), "?");
    try {
        ini.WriteString(ostrel, QStringLiteral("IP"), QStringLiteral("10.0.0.2"));
        // Reached when WriteString returns normally; the failure is recorded and the checks below
        // still run.
        ADD_FAILURE() << "the write was not refused";
    } catch (const SettingsWriteError& error) {
        // A folder refuses every write by itself; the text is then the platform's.
        const QString reason
            = c.thing == InPlace::Folder ? QString() : QStringLiteral(": %1.").arg(why);
        // For the pipe the text ends in "Ostrel.ini: it is not a regular file." and for the folder
        // it stops right after the path.
        EXPECT_EQ(error.text(), QStringLiteral("Unable to write to ") + path() + reason);
    }
    // Outside the try block on purpose of the check: removing a key from an unusable file must
    // return quietly, since an exception here would fail the test.
    ini.DeleteKey(ostrel, QStringLiteral("User"));
    struct stat after
    {
    };
    ASSERT_EQ(::lstat(name.constData(), &after), 0);
    // The inode catches a replacement but not a rewrite in place, which is why the bytes of a
    // regular file are compared as well below.
    EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
    if (S_ISREG(before.st_mode)) {
        EXPECT_EQ(readFile(), bytesBefore);
    }
}

// The last argument makes the row's name part of the test's name, where GoogleTest takes only
// letters, digits and underscores. The names here therefore have no blanks, unlike those of the
// tables that are printed through PrintTo.
INSTANTIATE_TEST_SUITE_P(InPlaceOfTheFile, UnusableFiles,
    ::testing::Values(Unusable { "NamedPipe", InPlace::NamedPipe, "it is not a regular file" },
        Unusable { "Device", InPlace::Device, "it is not a regular file" },
        Unusable { "Folder", InPlace::Folder, "it is a folder" },
        Unusable { "LargerThanOneMiB", InPlace::LargerThanOneMiB, "it is larger than 1 MiB" },
        Unusable { "ExactlyOneMiB", InPlace::ExactlyOneMiB, "" }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- writing

TEST_F(SettingsFile, FirstWritesCreateTheFileAndItsSections)
{
    TIniFile ini(path());
    ini.WriteString(gui, QStringLiteral("AutoRefresh"), QStringLiteral("Off"));
    ini.WriteString(QStringLiteral("LogForm"), QStringLiteral("Intervall"), QStringLiteral("1"));
    ini.WriteString(QStringLiteral("LogForm"), QStringLiteral("Datapoints"), QStringLiteral("64"));
    ini.WriteInteger(QStringLiteral("MainForm"), QStringLiteral("FormTop"), -5);
    ini.WriteBool(gui, QStringLiteral("AutoLogin"), true);
    ini.WriteBool(gui, QStringLiteral("Other"), false);
    // Sections stand in the order of their first write, with a blank line before each one but the
    // first. AutoLogin and Other were written last, yet they join the existing [GUI] section
    // instead of opening another at the end. Flags are stored as 1 and 0.
    EXPECT_EQ(readFile(),
        QByteArray("[GUI]\r\nAutoRefresh=Off\r\nAutoLogin=1\r\nOther=0\r\n"
                   "\r\n[LogForm]\r\nIntervall=1\r\nDatapoints=64\r\n"
                   "\r\n[MainForm]\r\nFormTop=-5\r\n"));
}

TEST_F(SettingsFile, WritesKeepEveryOtherLineByteForByte)
{
    // Hand-edited: comments, an unknown section, LF-only lines, odd blanks, blank lines,
    // a line without "=", a key in another case, and no line end at the very end.
    writeFile("; Ostrel settings\r\n"
              "[Extra]\n"
              "  Colour = \"blue\"  \n"
              "no equals sign here\n"
              "\r\n"
              "[gui]\r\n"
              "REFRESHRATE=0x1F4\r\n"
              "AutoRefresh=Screen\n"
              "\r\n"
              "; the instrument\r\n"
              "[Ostrel]\r\n"
              "IP=10.0.0.9");
    TIniFile ini(path());
    // The key is found although the file spells it REFRESHRATE; the new line takes the spelling
    // passed in the call.
    ini.WriteInteger(gui, QStringLiteral("RefreshRate"), 300); // replaced in place
    // Goes in behind AutoRefresh, ahead of the blank line and the comment that lead up to the next
    // section.
    ini.WriteInteger(gui, QStringLiteral("SpeedTestTop"), 7); // added after the last key
    // The IP line has no line end, so one must be added first or the two keys would run together
    // on one line.
    ini.WriteString(ostrel, QStringLiteral("User"), QStringLiteral("bob")); // after "IP"
    ini.WriteInteger(QStringLiteral("LogForm"), QStringLiteral("FormTop"), 20); // new section
    // Only this line goes, which leaves SpeedTestTop directly below RefreshRate in the expected
    // text.
    ini.DeleteKey(gui, QStringLiteral("AutoRefresh"));
    EXPECT_EQ(readFile(),
        QByteArray("; Ostrel settings\r\n"
                   "[Extra]\n"
                   "  Colour = \"blue\"  \n"
                   "no equals sign here\n"
                   "\r\n"
                   "[gui]\r\n"
                   "RefreshRate=300\r\n"
                   "SpeedTestTop=7\r\n"
                   "\r\n"
                   "; the instrument\r\n"
                   "[Ostrel]\r\n"
                   "IP=10.0.0.9\r\n"
                   "User=bob\r\n"
                   "\r\n"
                   "[LogForm]\r\n"
                   "FormTop=20\r\n"));
}

// The mark sits directly before the first header. Were it taken as part of that line, [GUI] would
// not be found and a second section would be appended; were it dropped on writing, the bytes would
// differ.
TEST_F(SettingsFile, AByteOrderMarkStaysAtTheStart)
{
    writeFile("\xEF\xBB\xBF[GUI]\r\nRefreshRate=1\r\n");
    TIniFile ini(path());
    ini.WriteInteger(gui, QStringLiteral("RefreshRate"), 2);
    EXPECT_EQ(readFile(), QByteArray("\xEF\xBB\xBF[GUI]\r\nRefreshRate=2\r\n"));
}

TEST_F(SettingsFile, ARepeatedSectionGetsNewKeysInItsFirstCopy)
{
    writeFile("[GUI]\r\nA=1\r\n[Ostrel]\r\n[GUI]\r\nB=2\r\n");
    TIniFile ini(path());
    ini.WriteString(gui, QStringLiteral("B"), QStringLiteral("3")); // found in the second copy
    ini.WriteString(gui, QStringLiteral("C"), QStringLiteral("4"));
    // B is replaced where it stands, in the second copy. C exists in neither copy and goes behind
    // A=1, the last key of the first one.
    EXPECT_EQ(readFile(), QByteArray("[GUI]\r\nA=1\r\nC=4\r\n[Ostrel]\r\n[GUI]\r\nB=3\r\n"));
}

struct RoundTrip
{
    const char* name;
    QString written;
    // Differs from what was written only where the value holds line breaks.
    QString read;
};

void PrintTo(const RoundTrip& r, std::ostream* os) { *os << r.name; }

class ValueRoundTrip : public SettingsFile, public ::testing::WithParamInterface<RoundTrip>
{
};

TEST_P(ValueRoundTrip, ReadsBackAsWritten)
{
    // The IP line follows User directly, so a value that spilled beyond its own line would disturb
    // it; the last check of the test reads it back.
    writeFile("[Ostrel]\r\nUser=old\r\nIP=1.2.3.4\r\n");
    TIniFile ini(path());
    ini.WriteString(ostrel, QStringLiteral("User"), GetParam().written);
    EXPECT_EQ(
        ini.ReadString(ostrel, QStringLiteral("User"), QStringLiteral("User")), GetParam().read);
    EXPECT_EQ(ini.ReadString(ostrel, QStringLiteral("IP"), QString()), QStringLiteral("1.2.3.4"));
}

// Reading trims blanks and strips one pair of quotes, so " bob" and "'bob'" survive only if the
// writer protects them from that. Each CR and each LF turns into one space: "a\r\nb\rc\nd" becomes
// "a  b c d", with two spaces for the first pair.
INSTANTIATE_TEST_SUITE_P(Table, ValueRoundTrip,
    ::testing::Values(RoundTrip { "address", "127.0.0.1", "127.0.0.1" },
        RoundTrip { "empty", "", "" }, RoundTrip { "blanks only", "   ", "   " },
        RoundTrip { "leading blank", " bob", " bob" },
        RoundTrip { "trailing tab", "bob\t", "bob\t" },
        RoundTrip { "in double quotes", "\"bob\"", "\"bob\"" },
        RoundTrip { "in single quotes", "'bob'", "'bob'" }, RoundTrip { "one quote", "\"", "\"" },
        RoundTrip { "two quotes", "\"\"", "\"\"" }, RoundTrip { "quote inside", "a\"b", "a\"b" },
        RoundTrip { "brackets and equals", "[x]=y", "[x]=y" },
        RoundTrip { "comment sign", ";x", ";x" },
        RoundTrip { "UTF-8", u"J\u00fcrgen \U0001F600"_qs, u"J\u00fcrgen \U0001F600"_qs },
        RoundTrip { "line breaks become spaces", "a\r\nb\rc\nd", "a  b c d" },
        RoundTrip { "line break at the end", "bob\n", "bob " }));

TEST_F(SettingsFile, LineBreaksInAValueNeverStartANewLine)
{
    TIniFile ini(path());
    ini.WriteString(ostrel, QStringLiteral("User"), QStringLiteral("x\r\n[GUI]\r\nAutoLogin=1"));
    // The value carries a complete section header and key. If its line breaks reached the file,
    // this read would find AutoLogin=1 and return true.
    EXPECT_FALSE(ini.ReadBool(gui, QStringLiteral("AutoLogin"), false));
    EXPECT_EQ(readFile(), QByteArray("[Ostrel]\r\nUser=x  [GUI]  AutoLogin=1\r\n"));
}

// ---------------------------------------------------------------- removing

TEST_F(SettingsFile, KeyRemovalTakesEveryCopyAndKeepsTheRest)
{
    // Covers three copies to remove: one in another case, one in a repeated section, and one on a
    // last line without a line end. The Password under [GUI] must stay.
    writeFile("[Ostrel]\r\nUser=bob\r\nPassword=a\r\nIP=1\r\npassword=b\r\n"
              "[GUI]\r\nPassword=keep\r\n[Ostrel]\r\nPassword=c");
    TIniFile ini(path());
    ini.DeleteKey(ostrel, QStringLiteral("Password"));
    EXPECT_EQ(ini.ReadString(ostrel, QStringLiteral("Password"), QString()), QString());
    EXPECT_EQ(readFile(),
        QByteArray("[Ostrel]\r\nUser=bob\r\nIP=1\r\n[GUI]\r\nPassword=keep\r\n[Ostrel]\r\n"));
}

TEST_F(SettingsFile, RemovingAMissingKeyWritesNothing)
{
    TIniFile ini(path());
    ini.DeleteKey(ostrel, QStringLiteral("Password"));
    EXPECT_FALSE(QFile::exists(path()));

    writeFile("[Ostrel]\r\nUser=bob\r\n[GUI]\r\nPassword=x\r\n");
    // Comparing bytes alone could not show that nothing was written, because a rewrite with the
    // same content would look identical.
    const ino_t before = inode();
    ini.DeleteKey(ostrel, QStringLiteral("Password"));
    EXPECT_EQ(inode(), before); // a rewrite would have replaced the file
    EXPECT_EQ(readFile(), QByteArray("[Ostrel]\r\nUser=bob\r\n[GUI]\r\nPassword=x\r\n"));
}

// ---------------------------------------------------------------- refused writes

// Empty when a write is refused with the documented message, otherwise what happened.
std::string whyNotRefused(TIniFile& ini)
{
    // Reports by return value and not with EXPECT, so that it also works in the child process of
    // asUnprivilegedUser. An exception of another type passes through to the caller.
    try {
        ini.WriteString(gui, QStringLiteral("AutoRefresh"), QStringLiteral("Off"));
        return "the write was not refused";
    } catch (const SettingsWriteError& error) {
        // The text must match exactly, with no reason after the path; a refusal that adds one is
        // returned here as a failure.
        if (error.text() != QStringLiteral("Unable to write to ") + ini.path())
            return "the write was refused with: " + error.text().toStdString();
    }
    return {};
}

// For tests that run in this process, where a failure can be recorded directly.
void expectRefused(TIniFile& ini) { EXPECT_EQ(whyNotRefused(ini), ""); }

// The user and group "nobody": no file permission is waived for them.
constexpr uid_t Unprivileged = 65534;

// Runs `body` as an unprivileged user: in a child process that drops to Unprivileged when the
// tests run as root, for whom file permissions stop nothing; here otherwise. Returns what the
// body reports, empty when it passed.
std::string asUnprivilegedUser(const std::function<std::string()>& body)
{
    if (::geteuid() != 0)
        return body();
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0)
        return "no pipe to the child process";
    // The child inherits a copy of the stdio buffers. Text still waiting in them could be printed
    // twice if anything flushed them there.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(channel[0]);
        ::close(channel[1]);
        return "no child process";
    }
    // The child must leave through _exit on every path. If it returned, it would carry on with a
    // second copy of the test run and destroy the fixture, whose temporary folder the parent still
    // needs.
    if (child == 0) {
        ::close(channel[0]);
        std::string report;
        // Groups and group id go first, while the process is still root; after setuid it would no
        // longer be allowed to change them. The final geteuid check makes sure that root's rights
        // are really gone before the body runs.
        if (::setgroups(0, nullptr) != 0 || ::setgid(Unprivileged) != 0
            || ::setuid(Unprivileged) != 0 || ::geteuid() == 0)
            report = "could not become an unprivileged user";
        else {
            // An exception leaving this function would unwind into the child's copy of the test
            // framework, so it is turned into a report.
            try {
                report = body();
            } catch (...) {
                report = "the body threw";
            }
        }
        // write may take only part of the text: if 512 of 600 bytes go out, done becomes 512 and
        // the next round sends the remaining 88. An empty report skips the loop and the parent
        // reads it as a pass.
        for (size_t done = 0; done < report.size();) {
            const ssize_t n = ::write(channel[1], report.data() + done, report.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                ::_exit(1);
            done += static_cast<size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[512];
    // Reads until end of file, which comes only once no write end is open; hence the parent closes
    // its own copy first. Reading also has to precede waitpid, since a child blocked on a full
    // pipe would never exit.
    for (;;) {
        const ssize_t n = ::read(channel[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        report.append(buffer, static_cast<size_t>(n));
    }
    ::close(channel[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) { }
    // Keeps a crash from passing as success: even with nothing received, the added text makes the
    // report non-empty.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report += " (the child process ended abnormally)";
    return report;
}

TEST_F(SettingsFile, WriteIntoAMissingFolderIsRefusedWithThePath)
{
    // Folders that cannot hold the file, even for root.
    ASSERT_TRUE(QFile(dir.filePath(QStringLiteral("plain"))).open(QIODevice::WriteOnly));
    // The first name does not exist and the second is a regular file, so neither path can take a
    // file below it.
    for (const QString& folder : { QStringLiteral("missing"), QStringLiteral("plain") }) {
        TIniFile ini(dir.filePath(folder + QStringLiteral("/Ostrel.ini")));
        expectRefused(ini);
        EXPECT_FALSE(QFile::exists(ini.path()));
    }
}

TEST_F(SettingsFile, AFolderInPlaceOfTheFileRefusesWrites)
{
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("Ostrel.ini")));
    TIniFile ini(path());
    expectRefused(ini);
    // The refused write must not have removed the folder to make room for the file.
    EXPECT_TRUE(QFileInfo(path()).isDir());
}

TEST_F(SettingsFile, AWriteThatFailsHalfwayLeavesTheOldFileWhole)
{
    // 8030 bytes in all, and 8027 once Screen has become Off, so the new content runs far past the
    // limit of 1000 bytes set below.
    const QByteArray old = "[GUI]\r\nAutoRefresh=Screen\r\n;" + QByteArray(8000, 'x') + "\r\n";
    writeFile(old);
    TIniFile ini(path());

    // Let the system refuse file growth beyond 1000 bytes, as on a full disk.
    struct rlimit saved
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default this signal ends the process when a write exceeds the limit. Ignored, it lets the
    // write fail with an error that the program can report.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Only the soft limit is lowered; the hard limit stays, so even an ordinary user can raise it
    // again afterwards.
    limited.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // The outcome is kept in a flag and asserted after the limit is lifted, because the limit
    // applies to the whole process, including a report file the test run may be writing.
    bool refused = false;
    try {
        ini.WriteString(gui, QStringLiteral("AutoRefresh"), QStringLiteral("Off"));
    } catch (const SettingsWriteError&) {
        refused = true;
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    EXPECT_TRUE(refused);
    EXPECT_EQ(readFile(), old);
    // No partly written second file may be listed beside the old one.
    EXPECT_EQ(
        QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("Ostrel.ini") });
}

struct Permission
{
    const char* name;
    // Applied inside the body by the file's owner, just before the write is tried.
    mode_t mode;
};

void PrintTo(const Permission& p, std::ostream* os) { *os << p.name; }

class FilePermission : public SettingsFile, public ::testing::WithParamInterface<Permission>
{
};

// Permission to create files in the folder would be enough to put a new file in place of the old
// one, so the file's own mode has to be respected separately. The probe rules out that the folder
// is what refuses.
TEST_P(FilePermission, RefusesTheWriteAndKeepsTheFile)
{
    const QByteArray old = "[GUI]\r\nAutoRefresh=Screen\r\n";
    writeFile(old);
    // The user's own settings file in the user's own folder, as for anyone not root.
    if (::geteuid() == 0) {
        // The unprivileged child must own both: the folder to create files in it, and the file
        // because chmod is reserved to the owner and root.
        for (const QString& own : { dir.path(), path() })
            ASSERT_EQ(::chown(QFile::encodeName(own).constData(), Unprivileged, Unprivileged), 0);
    }
    const mode_t mode = GetParam().mode;
    const QByteArray file = QFile::encodeName(path());
    const QString folder = dir.path();
    EXPECT_EQ(asUnprivilegedUser([&]() -> std::string {
        // The folder takes new files: only the file's own permission can refuse the write.
        const QByteArray probe = QFile::encodeName(folder + QStringLiteral("/probe"));
        const int fd = ::open(probe.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        // The conditions run from left to right and also do the cleaning up: the probe is closed,
        // then removed, before the settings file is touched.
        if (fd < 0 || ::close(fd) != 0 || ::unlink(probe.constData()) != 0)
            return "the folder does not take new files";
        if (::chmod(file.constData(), mode) != 0)
            return "cannot set the file's permission";
        TIniFile ini(path());
        // Kept in a variable so that the mode can be set back before returning; otherwise a run
        // without root could not read the 0200 file in the final comparison.
        const std::string why = whyNotRefused(ini);
        ::chmod(file.constData(), 0644);
        return why;
    }),
        "");
    EXPECT_EQ(readFile(), old);
}

// With 0444 the old text can be read but not written. With 0200 it could be written but not read,
// and the other lines could not be carried over, so that write is refused too.
INSTANTIATE_TEST_SUITE_P(Table, FilePermission,
    ::testing::Values(
        Permission { "read-only file", 0444 }, Permission { "unreadable file", 0200 }));

} // namespace
