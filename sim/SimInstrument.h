#pragma once

#include "sim/SimDisplay.h"
#include "sim/SimSignal.h"

#include <QByteArray>
#include <QByteArrayView>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

// The display pages, selected by the top-row keys.
enum class SimPage { LockIn, Spectra, Scope, Measure, Setup };

// One adjustable setting of a page.
struct SimSetting
{
    const char* name;
    const char* unit; // "" for plain counts
    double value;
    double min;
    double max;
    double step; // what + and - add; left/right multiply it by 10 or divide it by 10
    double minStep;
    double maxStep;
    bool wraps = false; // leaves one end and comes in at the other (phase)
};

// The instrument's inner state: who is logged in, the page and its highlighted setting,
// the busy deadline after a key, the stored scope trace, and the signal every page and
// data file is drawn from. Not thread-safe: the server holds one lock around every call.
class SimInstrument
{
public:
    // Milliseconds of a steady clock.
    using MsClock = std::function<std::int64_t()>;

    struct Config
    {
        QByteArray user = "User";
        QByteArray password;
        int busyMs = 150;
        MsClock clock; // the steady clock when empty
    };

    explicit SimInstrument(Config config);

    // Checks the (already decoded) credentials. Success logs the instrument in; a refusal
    // ends any earlier login.
    bool login(QByteArrayView user, QByteArrayView password);
    bool loggedIn() const { return m_loggedIn; }
    void logout() { m_loggedIn = false; }

    // One "/cgi-bin/remote.cgi?<query>" request with a non-empty query: the save-data
    // command, a value command or key codes. Starts the busy time.
    void remote(QByteArrayView query);
    // True while the last key is still being carried out.
    bool busy() const;
    // Keeps the instrument busy for ms milliseconds from now.
    void busyFor(std::int64_t ms);

    void pressKey(char code);
    // Sets the highlighted setting from a decimal number; false when it is not one.
    bool setValue(QByteArrayView number);
    void storeOscTrace();

    SimPage page() const { return m_page; }
    int highlighted() const { return m_highlight[pageIndex()]; }
    const std::vector<SimSetting>& settings(SimPage page) const;
    double setting(SimPage page, int index) const;

    // Answers, all drawn from the same signal at the current time.
    QByteArray channelPage() const;
    QByteArray liaData() const;
    QByteArray spectraData() const;
    std::optional<QByteArray> oscData() const { return m_osc; }
    // The display picture as of the last "S" (the start-up page before the first).
    QByteArray screenJpeg();
    // Draws the picture that the last "S" asked for, if it is not drawn yet. The server
    // calls it once the key's answer is out, as the instrument works after acknowledging a
    // key. Reading the picture, a key and a value draw it first too, so nothing that came
    // after the "S" shows in its picture.
    void renderPendingScreen();

    SimSignal::Reading reading() const;
    // The four channel values as the channel page shows them ("1.2345mV", "45.21deg").
    std::array<QByteArray, 4> channelTexts(const SimSignal::Reading& r) const;
    SimDisplayState displayState() const;

    static QByteArray pageName(SimPage page);
    // A value with an SI prefix and unit, 5 significant digits ("-1.2345mV").
    static QByteArray engineering(double value, const char* unit);

private:
    std::size_t pageIndex() const { return static_cast<std::size_t>(m_page); }
    SimSetting* current();
    void showPage(SimPage page);
    void applyToSignal();
    void renderScreen();

    Config m_config;
    std::int64_t m_startMs = 0;
    SimSignal m_signal;
    bool m_loggedIn = false;
    SimPage m_page = SimPage::LockIn;
    SimPage m_previousPage = SimPage::LockIn;
    std::array<std::vector<SimSetting>, 5> m_settings;
    std::array<int, 5> m_highlight {};
    std::int64_t m_busyUntil = 0;
    std::optional<QByteArray> m_osc;
    QByteArray m_screen;
    bool m_screenRequested = false; // an "S" whose picture is not drawn yet
};
