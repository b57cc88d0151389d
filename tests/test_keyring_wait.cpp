// The login window does not wait for the keyring. A program of its own: the keyring's session
// bus connection is kept for the whole process, so the bus must be in place before the first
// call.
#include "app/Auth.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/Windows.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the login window is first shown.
class ShowWatch : public QObject
{
public:
    Clock::time_point shown {};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Show && shown == Clock::time_point()
            && qobject_cast<TAuthForm*>(watched))
            shown = Clock::now();
        return false;
    }
};

// A session bus that never answers: it takes each connection, notes when the first came and
// closes it, so the keyring is found missing.
class SilentBus
{
public:
    explicit SilentBus(const QByteArray& path)
    {
        m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.constData());
        m_ok = m_listener >= 0
            && ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0
            && ::listen(m_listener, 8) == 0;
        if (m_ok)
            m_thread = std::thread([this] { serve(); });
    }
    ~SilentBus()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_listener >= 0)
            ::close(m_listener);
    }
    SilentBus(const SilentBus&) = delete;
    SilentBus& operator=(const SilentBus&) = delete;

    bool ok() const { return m_ok; }
    // Stops the bus; when the first connection came, or a default time when none came.
    Clock::time_point firstCallAfterStop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        return m_firstCall;
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd fd { m_listener, POLLIN, 0 };
            if (::poll(&fd, 1, 20) <= 0)
                continue;
            const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            if (m_firstCall == Clock::time_point())
                m_firstCall = Clock::now();
            ::close(connection);
        }
    }

    int m_listener = -1;
    bool m_ok = false;
    std::atomic<bool> m_stop { false };
    Clock::time_point m_firstCall {};
    std::thread m_thread;
};

class LoginWindowAndKeyring : public AppTest
{
};

TEST_F(LoginWindowAndKeyring, LoginWindowIsOnScreenBeforeTheKeyringIsAsked)
{
    QTemporaryDir busFolder;
    ASSERT_TRUE(busFolder.isValid());
    const QByteArray busPath = QFile::encodeName(busFolder.filePath(QStringLiteral("bus")));
    SilentBus bus(busPath);
    ASSERT_TRUE(bus.ok());
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + busPath);
    ShowWatch watch;
    qApp->installEventFilter(&watch);
    startProgram();
    qApp->removeEventFilter(&watch);
    const Clock::time_point asked = bus.firstCallAfterStop();

    ASSERT_NE(asked, Clock::time_point()) << "the keyring was never asked";
    ASSERT_NE(watch.shown, Clock::time_point()) << "the login window was never shown";
    EXPECT_LT(watch.shown, asked)
        << "the keyring was asked "
        << std::chrono::duration<double, std::milli>(watch.shown - asked).count()
        << " ms before the login window showed";
    // No keyring answered: the window says so, as it did when it asked during its creation.
    EXPECT_TRUE(control<QLabel>(AuthForm, "KeyringNote")->isVisible());
}

} // namespace
