/*
 * Checks how window positions are limited to the desktop and how they travel between a window and
 * an ini file. A table covers the plain arithmetic of placedPosition. The fixture tests then run
 * restorePlacement and storePlacement on real widgets with a settings file in a temporary folder.
 */
#include "core/IniFile.h"
#include "gui/Placement.h"

#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include <limits>

namespace {

// Input is given as top then left, but the expected point is x then y, so the two orders are
// crossed in each row.
struct Placement
{
    const char* name;
    qint32 top;
    qint32 left;
    QSize desktop;
    QPoint expected; // (left, top)
};

void PrintTo(const Placement& p, std::ostream* os) { *os << p.name; }

class PlacementRule : public ::testing::TestWithParam<Placement>
{
};

TEST_P(PlacementRule, PullsBackOnlyPositionsBeyondTheDesktop)
{
    const Placement& p = GetParam();
    EXPECT_EQ(placedPosition(p.top, p.left, p.desktop), p.expected);
}

constexpr qint32 intMax = std::numeric_limits<qint32>::max();
constexpr qint32 intMin = std::numeric_limits<qint32>::min();

// A coordinate greater than the desktop size becomes that size minus 20, each axis on its own: a
// left of 5000 on 1920 gives 1900. One equal to the size stays, and negative ones are left alone
// down to the smallest integer.
INSTANTIATE_TEST_SUITE_P(Table, PlacementRule,
    ::testing::Values(Placement { "defaults", 20, 20, { 1920, 1080 }, { 20, 20 } },
        Placement { "left beyond the width", 20, 5000, { 1920, 1080 }, { 1900, 20 } },
        Placement { "top beyond the height", 1081, 20, { 1920, 1080 }, { 20, 1060 } },
        Placement { "both beyond", intMax, intMax, { 3840, 1200 }, { 3820, 1180 } },
        Placement { "equal to the size", 1080, 1920, { 1920, 1080 }, { 1920, 1080 } },
        Placement { "negative", -50, -50, { 1920, 1080 }, { -50, -50 } },
        Placement { "far negative", intMin, intMin, { 1920, 1080 }, { intMin, intMin } },
        Placement { "zero", 0, 0, { 1920, 1080 }, { 0, 0 } }));

class WindowPlacement : public ::testing::Test
{
protected:
    QString iniPath() const { return dir.filePath(QStringLiteral("Ostrel.ini")); }
    void writeFile(const QByteArray& bytes)
    {
        QFile file(iniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    // Each test gets a new, empty folder, so there is no settings file until the test writes one.
    QTemporaryDir dir;
};

TEST_F(WindowPlacement, RestoresTheStoredFramePositionWithinTheDesktop)
{
    writeFile("[LogForm]\r\nFormTop=-50\r\nFormLeft=99999\r\n");
    const TIniFile ini(iniPath());
    QWidget window;
    restorePlacement(window, ini, QStringLiteral("LogForm"), QStringLiteral("FormTop"),
        QStringLiteral("FormLeft"));
    // The expected left depends on the desktop the test runs on, so it is computed from
    // virtualDesktopSize. The stored top of -50 comes back unchanged.
    EXPECT_EQ(window.pos(), QPoint(virtualDesktopSize().width() - 20, -50));
}

TEST_F(WindowPlacement, PlacesAtTwentyTwentyWithoutASettingsFile)
{
    const TIniFile ini(iniPath());
    QWidget window;
    restorePlacement(window, ini, QStringLiteral("GUI"), QStringLiteral("AutoRefTop"),
        QStringLiteral("AutoRefLeft"));
    EXPECT_EQ(window.pos(), QPoint(20, 20));
    // Reading the defaults must not create the settings file.
    EXPECT_FALSE(QFile::exists(iniPath()));
}

TEST_F(WindowPlacement, StoresTopThenLeft)
{
    TIniFile ini(iniPath());
    QWidget window;
    window.move(123, -45);
    storePlacement(window, ini, QStringLiteral("GUI"), QStringLiteral("SpeedTestTop"),
        QStringLiteral("SpeedTestLeft"));
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The file is read while the TIniFile is still alive, so the values must already be on disk by
    // then. The comparison also fixes the order of the keys and the line ends.
    EXPECT_EQ(file.readAll(), QByteArray("[GUI]\r\nSpeedTestTop=-45\r\nSpeedTestLeft=123\r\n"));
}

} // namespace
