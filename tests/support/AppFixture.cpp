/*
 * Runs the program inside the test's own process, with a temporary working folder, a clock the
 * test controls and a fake instrument. SetUp only prepares these, so a test can still write the
 * settings file or change the port before it calls startProgram. TearDown destroys the windows
 * while folder, clock and server are still in place, then undoes the process-wide changes.
 */
#include "support/AppFixture.h"

#include "app/Program.h"
#include "app/Startup.h"
#include "support/Windows.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QWidget>

void AppTest::SetUp()
{
    ASSERT_TRUE(dir.isValid());
    m_oldDir = QDir::currentPath();
    QDir::setCurrent(dir.path());
    Clock::install(&clock);
    instrumentPort = fake.port();
    fake.setOnRequest([this] { clock.now += clock.exchangeMs.load(); });
}

void AppTest::TearDown()
{
    endProgram();
    // The hook uses clock, and fake is declared before clock and so outlives it: the server thread
    // must lose the hook before the members are destroyed.
    fake.setOnRequest(nullptr);
    Clock::install(nullptr);
    QDir::setCurrent(m_oldDir);
    // No window of one test may leak into the next.
    for (QWidget* widget : QApplication::topLevelWidgets())
        EXPECT_FALSE(widget->isVisible() && !widget->parent()) << widget->metaObject()->className();
}

void AppTest::startProgram()
{
    CreateWindows({ .instrumentPort = instrumentPort, .saveDialogs = &saveDialogs });
}

void AppTest::endProgram()
{
    if (MainForm)
        DestroyWindows();
}

QString AppTest::iniPath() const { return dir.filePath(QStringLiteral("Ostrel.ini")); }

QByteArray AppTest::iniText() const
{
    QFile file(iniPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void AppTest::writeIni(const QByteArray& text)
{
    QFile file(iniPath());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

void AppTest::answerByTarget(std::vector<std::pair<QByteArray, QByteArray>> answers)
{
    fake.setDefaultAnswer({ FakeInstrument::respond([answers](const QByteArray& request) {
        const QByteArray target = FakeInstrument::targetOf(request);
        for (const auto& [key, response] : answers)
            if (target == key)
                return response;
        // Among prefixes the first listed wins, so a longer one must stand before a shorter one
        // that also matches.
        for (const auto& [prefix, response] : answers)
            if (target.startsWith(prefix))
                return response;
        return QByteArrayLiteral("HTTP/1.0 200 OK\r\n\r\n");
    }) });
}
