// Every misbehaviour of the simulated instrument against every action of the program: the
// message the user sees (or none), no crash, and a program that is whole afterwards.
#include "app/Auth.h"
#include "app/OstrelMain.h"
#include "app/Program.h"
#include "data/Log.h"
#include "data/SpeedTest.h"
#include "gui/Action.h"
#include "sim/SimServer.h"
#include "support/AppFixture.h"
#include "support/Controls.h"
#include "support/ModalAnswer.h"
#include "support/NoKeyring.h"
#include "support/WindowProbe.h"
#include "support/Windows.h"
#include "views/AutoRefresh.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <memory>
#include <ostream>

namespace {

const QByteArray Password = "fault-matrix-pw";

// One clock for the program and the simulator: the instrument's busy time passes exactly as
// fast as the program's 100 ms pauses, so busy spells cost no real time.
class SharedClock : public Clock
{
public:
    std::atomic<quint32> now { 1000 };
    quint32 tickCount() override { return now.load(); }
    void sleep(quint32 ms) override { now += ms; }
};

enum class Act { Login, Key, Screen, Channels, Spectra, Osc, Logging, Speed };

const char* actName(Act act)
{
    switch (act) {
    case Act::Login:
        return "Login";
    case Act::Key:
        return "KeyPress";
    case Act::Screen:
        return "ScreenRefresh";
    case Act::Channels:
        return "ChannelRefresh";
    case Act::Spectra:
        return "SpectraDownload";
    case Act::Osc:
        return "ScopeDownload";
    case Act::Logging:
        return "LoggingRun";
    case Act::Speed:
        return "SpeedTest";
    }
    return "?";
}

// "unreachable" is no fault of the simulator: the program is pointed at a port where nothing
// listens.
struct Fault
{
    const char* spec; // NAME or NAME:ARG, as the simulator takes it
    const char* label;
};

const QString ConnectFailed = QStringLiteral("Could not co1nnect to Ostrel!");
const QString ReceiveFailed = QStringLiteral("Socket raised Receive-Exception!");
const QString NoServer = QStringLiteral("No Server found at this IP Adresse!");
const QString LoginFailed = QStringLiteral("Login failed!\r\nUser or password might be wrong.");
const QString NotLoggedIn = QStringLiteral("Not logged in!");
const QString NoSpectra
    = QStringLiteral("No spectra found on the Server!\r          Save aborded.");
const QString NoScopeData = QStringLiteral("No Data found on the Server!\r          Save aborded.");

const char* const TricklePastTheLimit = "TricklePastTheLimit";

struct Row
{
    Fault fault;
    Act act;
    QStringList messages; // in order; empty: none
    bool done; // the action's visible result: logged in, key carried out, picture drawn...
    bool autoRefreshOn; // afterwards: Screen mode with its timer running, or Off and stopped
};

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.fault.label << '/' << actName(row.act);
}

// What an action leaves auto refresh at when it succeeds: the two Refresh commands and the
// logging window select Off, everything else leaves Screen mode running.
bool autoRefreshAfterSuccess(Act act)
{
    return act != Act::Screen && act != Act::Channels && act != Act::Logging;
}

const Act AllActs[] = { Act::Login, Act::Key, Act::Screen, Act::Channels, Act::Spectra, Act::Osc,
    Act::Logging, Act::Speed };

// Rows for a fault under which every action works as usual, except `notDone` (the action
// ends without its visible result) and `messages` given per action.
std::vector<Row> rowsFor(Fault fault, std::initializer_list<std::pair<Act, QStringList>> messages,
    std::initializer_list<Act> notDone, bool linkFailure = false)
{
    std::vector<Row> rows;
    for (Act act : AllActs) {
        Row row { fault, act, {}, true, autoRefreshAfterSuccess(act) };
        for (const auto& [which, texts] : messages)
            if (which == act)
                row.messages = texts;
        for (Act which : notDone)
            if (which == act)
                row.done = false;
        // A link failure outside the login switches auto refresh off.
        if (linkFailure && act != Act::Login)
            row.autoRefreshOn = false;
        rows.push_back(row);
    }
    return rows;
}

std::vector<Row> allRows()
{
    std::vector<Row> rows;
    const auto add
        = [&rows](std::vector<Row> more) { rows.insert(rows.end(), more.begin(), more.end()); };

    add(rowsFor({ "none", "Normal" }, {}, {}));
    add(rowsFor({ "none", "Unreachable" },
        { { Act::Login, { NoServer } }, { Act::Key, { ConnectFailed } },
            { Act::Screen, { ConnectFailed } }, { Act::Channels, { ConnectFailed } },
            { Act::Spectra, { ConnectFailed } }, { Act::Osc, { ConnectFailed } },
            { Act::Logging, { ConnectFailed } }, { Act::Speed, { ConnectFailed } } },
        { Act::Login, Act::Key, Act::Screen, Act::Channels, Act::Spectra, Act::Osc, Act::Logging,
            Act::Speed },
        true));
    // The simulator carries out the request before it resets, so the key is pressed.
    add(rowsFor({ "reset", "Reset" },
        { { Act::Login, { NoServer } }, { Act::Key, { ReceiveFailed } },
            { Act::Screen, { ReceiveFailed } }, { Act::Channels, { ReceiveFailed } },
            { Act::Spectra, { ReceiveFailed } }, { Act::Osc, { ReceiveFailed } },
            { Act::Logging, { ReceiveFailed } }, { Act::Speed, { ReceiveFailed } } },
        { Act::Login, Act::Screen, Act::Channels, Act::Spectra, Act::Osc, Act::Logging,
            Act::Speed },
        true));
    // An empty answer: a login that counts as success, files that count as missing.
    add(rowsFor({ "close", "CloseUnanswered" },
        { { Act::Spectra, { NoSpectra } }, { Act::Osc, { NoScopeData } } },
        { Act::Screen, Act::Channels, Act::Spectra, Act::Osc }));
    add(rowsFor({ "silent:2", "SilentAfterAnswer" }, {}, {}));
    add(rowsFor({ "slow:1", "SlowBytes" }, {}, {}));
    // Bytes that trickle on past the time limit of an exchange (shortened to 1 s for this row;
    // a data file gets nothing on top at four bytes a second): a Receive failure wherever one
    // comes. The simulator carries out the request first, so the key is pressed.
    add(rowsFor({ "slow:4", TricklePastTheLimit },
        { { Act::Login, { NoServer } }, { Act::Key, { ReceiveFailed } },
            { Act::Screen, { ReceiveFailed } }, { Act::Channels, { ReceiveFailed } },
            { Act::Spectra, { ReceiveFailed } }, { Act::Osc, { ReceiveFailed } },
            { Act::Logging, { ReceiveFailed } }, { Act::Speed, { ReceiveFailed } } },
        { Act::Login, Act::Screen, Act::Channels, Act::Spectra, Act::Osc, Act::Logging,
            Act::Speed },
        true));
    // 2 MiB is more than the program keeps of a login, key, page or reading answer (1 MiB): a
    // Receive failure wherever one comes. The picture (up to 16 MiB) and the data files (up to
    // 256 MiB) are still read whole; the picture is then no JPEG.
    {
        std::vector<Row> large = rowsFor({ "large:2", "LargeBody" },
            { { Act::Login, { NoServer } }, { Act::Key, { ReceiveFailed } },
                { Act::Screen, { ReceiveFailed } }, { Act::Channels, { ReceiveFailed } },
                { Act::Osc, { ReceiveFailed } }, { Act::Logging, { ReceiveFailed } },
                { Act::Speed, { ReceiveFailed } } },
            { Act::Login, Act::Screen, Act::Channels, Act::Osc, Act::Logging, Act::Speed }, true);
        for (Row& row : large)
            if (row.act == Act::Spectra)
                row.autoRefreshOn = autoRefreshAfterSuccess(row.act);
        add(large);
    }
    add(rowsFor({ "garbage:1024", "Garbage" },
        { { Act::Spectra, { NoSpectra } }, { Act::Osc, { NoScopeData } } },
        { Act::Screen, Act::Channels, Act::Spectra, Act::Osc }));
    add(rowsFor({ "wrong-type", "WrongType" }, {}, { Act::Screen }));
    add(rowsFor({ "truncated-jpeg", "TruncatedJpeg" }, {}, { Act::Screen }));
    add(rowsFor({ "corrupt-jpeg:0", "ScrambledJpeg" }, {}, { Act::Screen }));
    add(rowsFor({ "corrupt-jpeg:1", "BrokenJpegTable" }, {}, { Act::Screen }));
    add(rowsFor({ "busy:1", "Busy" }, {}, {}));
    add(rowsFor(
        { "refuse-login", "RefuseLogin" }, { { Act::Login, { LoginFailed } } }, { Act::Login }));
    // The instrument forgets the login: the logging run logs the refusal page as data (no
    // content test there), everything else says so.
    add(rowsFor({ "lost-login:0", "LoginLost" },
        { { Act::Key, { NotLoggedIn } }, { Act::Screen, { NotLoggedIn } },
            { Act::Channels, { NotLoggedIn } }, { Act::Spectra, { NotLoggedIn } },
            { Act::Osc, { NotLoggedIn } }, { Act::Speed, { NotLoggedIn } } },
        { Act::Key, Act::Screen, Act::Channels, Act::Spectra, Act::Osc, Act::Speed }));
    return rows;
}

std::string rowName(const ::testing::TestParamInfo<Row>& info)
{
    return std::string(info.param.fault.label) + "_" + actName(info.param.act);
}

} // namespace

class FaultMatrix : public AppTest, public ::testing::WithParamInterface<Row>
{
protected:
    static void SetUpTestSuite()
    {
        // No keyring for these tests: the password stays in memory, and the rows run side by
        // side without waiting for the shared test keyring.
        leaveKeyringOut();
    }

    void SetUp() override
    {
        AppTest::SetUp();
        Clock::install(&sharedClock);
        SimServerConfig config;
        config.password = Password;
        config.busyMs = 0;
        config.clock = [this] { return std::int64_t(sharedClock.now.load()); };
        config.slowByteMs = 250;
        sim = std::make_unique<SimServer>(std::move(config));
        simPort = sim->start("127.0.0.1", 0);
        instrumentPort = simPort;
        startProgram();
        logIn();
        // Screen mode at an interval that never ticks during a row.
        control<QLineEdit>(AutoRefreshForm, "ScreenTimeEdit")->setText("1000000");
        control<QRadioButton>(AutoRefreshForm, "RadioButton1")->setChecked(true);
        ASSERT_TRUE(Program->autoRefresh().RefreshTimer.enabled());
    }

    void TearDown() override
    {
        saveDialogs.answer = nullptr;
        AppTest::TearDown();
        sim->stop();
    }

    // Logs in through the login window, as a user would.
    void logIn()
    {
        if (control<QPushButton>(AuthForm, "ConnectButton")->text() != "Connect")
            QTest::mouseClick(control<QPushButton>(AuthForm, "ConnectButton"), Qt::LeftButton);
        control<QLineEdit>(AuthForm, "UserEdit")->setText("User");
        control<QLineEdit>(AuthForm, "PwdEdit")->setText(QString::fromLatin1(Password));
        control<QLineEdit>(AuthForm, "IPEdit")->setText("127.0.0.1");
        ModalAnswer answer;
        QTest::mouseClick(control<QPushButton>(AuthForm, "ConnectButton"), Qt::LeftButton);
        ASSERT_EQ(answer.texts(), QStringList());
        ASSERT_EQ(control<QPushButton>(AuthForm, "ConnectButton")->text(), "Stop");
    }

    void setFault(const Fault& fault)
    {
        if (QByteArray(fault.label) == "Unreachable") {
            Program->link().setTarget(Program->link().address(), unusedLoopbackPort());
            return;
        }
        if (QByteArray(fault.label) == TricklePastTheLimit)
            Program->link().setTimeLimit(std::chrono::milliseconds(1000));
        const auto made = SimFault::parse(fault.spec);
        ASSERT_TRUE(made.has_value()) << fault.spec;
        sim->setFault(*made);
    }

    void clearFault()
    {
        Program->link().setTarget(Program->link().address(), simPort);
        Program->link().setTimeLimit(TClientSocket::DefaultTimeLimit);
        sim->setFault(SimFault {});
    }

    // Runs the action as the user would; returns whether it reached its visible result.
    bool run(Act act);

    SharedClock sharedClock;
    std::unique_ptr<SimServer> sim;
    quint16 simPort = 0;
};

bool FaultMatrix::run(Act act)
{
    switch (act) {
    case Act::Login: {
        control<QAction>(MainForm, "Authenticate")->trigger();
        QTest::mouseClick(
            control<QPushButton>(AuthForm, "ConnectButton"), Qt::LeftButton); // "Stop"
        QTest::mouseClick(
            control<QPushButton>(AuthForm, "ConnectButton"), Qt::LeftButton); // "Connect"
        const bool loggedIn = control<QPushButton>(AuthForm, "ConnectButton")->text() == "Stop";
        EXPECT_EQ(AuthForm->isVisible(), !loggedIn)
            << "the login window stays open after a failure";
        return loggedIn;
    }
    case Act::Key:
        QTest::mouseClick(control<QToolButton>(MainForm, "SpectraSpeedButton"), Qt::LeftButton);
        return sim->withInstrument([](SimInstrument& instrument) { return instrument.page(); })
            == SimPage::Spectra;
    case Act::Screen:
        control<QAction>(MainForm, "RefreshScreen")->trigger();
        return WindowProbe::screenContent(*MainForm) == ScreenState::Content::Picture
            && control<QAction>(MainForm, "Screeenjpg1")->isEnabled();
    case Act::Channels:
        control<QAction>(MainForm, "RefreshChannels")->trigger();
        // The simulator's values carry a unit: "X: 1.2345mV".
        return control<QLabel>(MainForm, "ChannelLabel1")->text().startsWith("X:")
            && control<QLabel>(MainForm, "ChannelLabel1")->text().endsWith("V");
    case Act::Spectra:
    case Act::Osc: {
        const QString path = dir.filePath(act == Act::Spectra ? "spectra.dat" : "osc.dat");
        QFile::remove(path);
        saveDialogs.answer = [path](const TSaveDialog&) { return std::optional<QString>(path); };
        if (act == Act::Spectra)
            control<QAction>(MainForm, "Specrtaasdat1")->trigger();
        else
            control<QAction>(MainForm, "Oszasdat1")->trigger();
        QFile saved(path);
        return saved.open(QIODevice::ReadOnly) && saved.size() > 0;
    }
    case Act::Logging: {
        control<QAction>(MainForm, "LogData1")->trigger();
        LogForm->tickTimer().setInterval(1000000); // one tick, run by hand below
        QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton); // Start
        runAction([] { WindowProbe::Timer1Timer(*LogForm); });
        QTest::mouseClick(control<QPushButton>(LogForm, "Button1"), Qt::LeftButton); // Stop
        LogForm->close();
        return control<QPlainTextEdit>(LogForm, "Memo1")->toPlainText().startsWith("1\t");
    }
    case Act::Speed: {
        control<QAction>(MainForm, "estSpeed1")->trigger();
        TSpeedTestForm* form = SpeedTestForm;
        control<QLineEdit>(form, "NumEdit")->setText("2");
        QTest::mouseClick(control<QPushButton>(form, "TestButton"), Qt::LeftButton);
        EXPECT_TRUE(form->isEnabled());
        EXPECT_TRUE(control<QPushButton>(form, "TestButton")->isEnabled());
        const bool measured = !control<QLabel>(form, "SizeLabel")->text().isEmpty();
        form->close();
        return measured;
    }
    }
    return false;
}

TEST_P(FaultMatrix, ActionShowsTheRightMessageAndLeavesTheProgramWhole)
{
    const Row& row = GetParam();
    setFault(row.fault);
    bool done = false;
    QStringList texts;
    {
        // The scope download first asks whether to save; Yes.
        ModalAnswer boxes(
            { row.act == Act::Osc ? QMessageBox::Yes : QMessageBox::Ok, QMessageBox::Ok });
        done = run(row.act);
        texts = boxes.texts();
        // The pointer and Busy under each box. Only a key request's own refusal is shown while
        // Busy is set, and only the speed test keeps its hourglass until it has finished.
        for (const ModalAnswer::Meeting& box : boxes.meetings()) {
            const bool refusedKey = box.text == NotLoggedIn
                && (row.act == Act::Key || row.act == Act::Screen || row.act == Act::Speed);
            EXPECT_EQ(box.busy, refusedKey) << box.text.toStdString();
            EXPECT_EQ(box.waitCursor, refusedKey && row.act == Act::Speed)
                << box.text.toStdString();
        }
    }
    if (row.act == Act::Osc) {
        ASSERT_FALSE(texts.isEmpty());
        EXPECT_EQ(texts.takeFirst(), "Save data before retrieve?");
    }
    EXPECT_EQ(texts, row.messages);
    EXPECT_EQ(done, row.done);

    // A consistent program afterwards.
    EXPECT_FALSE(Program->link().busy());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the pointer is restored";
    for (QWidget* window : { static_cast<QWidget*>(MainForm), static_cast<QWidget*>(LogForm),
             static_cast<QWidget*>(AutoRefreshForm), static_cast<QWidget*>(AuthForm) })
        EXPECT_TRUE(window->isEnabled()) << window->metaObject()->className();
    for (const auto& form : WindowProbe::speedTestForms(*MainForm))
        EXPECT_TRUE(form->isEnabled());
    const bool screenMode = AutoRefreshForm->mode() == TAutoRefreshForm::Mode::Screen;
    EXPECT_EQ(screenMode, row.autoRefreshOn) << "auto refresh mode";
    EXPECT_EQ(Program->autoRefresh().RefreshTimer.enabled(), row.autoRefreshOn)
        << "auto refresh timer";
    EXPECT_FALSE(MainForm->reportingLinkFailure());

    // The next action works once the instrument behaves again.
    clearFault();
    logIn();
    ModalAnswer boxes;
    control<QAction>(MainForm, "RefreshScreen")->trigger();
    EXPECT_EQ(boxes.texts(), QStringList());
    EXPECT_EQ(WindowProbe::screenContent(*MainForm), ScreenState::Content::Picture);
    EXPECT_FALSE(Program->link().busy());
}

INSTANTIATE_TEST_SUITE_P(
    EveryFaultEveryAction, FaultMatrix, ::testing::ValuesIn(allRows()), rowName);
