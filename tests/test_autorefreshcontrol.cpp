// Auto refresh without a window: what a speed test's pause leaves when it resumes, and who
// hears a request for "Off".
#include "core/AutoRefreshControl.h"

#include <gtest/gtest.h>

namespace {

using Mode = AutoRefreshControl::Mode;

struct PauseCase
{
    const char* name;
    Mode mode;
    bool timerOn;
    // What happens while the speed test runs.
    void (*meanwhile)(AutoRefreshControl&);
    bool onAfterResume;
};

// gtest finds this overload by argument-dependent lookup and prints the case's name in a failure
// message instead of the struct's raw bytes.
void PrintTo(const PauseCase& c, std::ostream* out) { *out << c.name; }

class PauseAndResume : public ::testing::TestWithParam<PauseCase>
{
};

TEST_P(PauseAndResume, LeavesTheTimerAsItWasUnlessAutoRefreshWasSwitchedOffMeanwhile)
{
    const PauseCase& c = GetParam();
    AutoRefreshControl control;
    control.setRefreshes([] {}, [] {});
    control.setMode(c.mode);
    control.attachRefresh(c.mode);
    // Set after the mode and the handler, so that pause() meets the state the case names, whatever
    // the calls before it did to the timer.
    control.RefreshTimer.setEnabled(c.timerOn);

    const AutoRefreshControl::Pause paused = control.pause();
    EXPECT_FALSE(control.RefreshTimer.enabled()) << "no refresh while the test runs";
    c.meanwhile(control);
    control.resume(paused);
    EXPECT_EQ(control.RefreshTimer.enabled(), c.onAfterResume);
}

// OnByALoginWithModeOff and FailureMeanwhileWithModeOff start alike, with mode Off and the timer
// on, yet must end differently. resume() therefore cannot decide from the starting mode and the
// old timer state alone; a switch-off during the pause has to count.
INSTANTIATE_TEST_SUITE_P(Cases, PauseAndResume,
    ::testing::Values(PauseCase { "ScreenRunning", Mode::Screen, true, [](auto&) {}, true },
        PauseCase { "Stopped", Mode::Screen, false, [](auto&) {}, false },
        PauseCase { "OnByALoginWithModeOff", Mode::Off, true, [](auto&) {}, true },
        PauseCase { "FailureMeanwhile", Mode::Channels, true,
            [](AutoRefreshControl& c) { c.switchOffAfterFailure(); }, false },
        PauseCase { "FailureMeanwhileWithModeOff", Mode::Off, true,
            [](AutoRefreshControl& c) { c.switchOffAfterFailure(); }, false },
        PauseCase { "OffSelectedMeanwhile", Mode::Screen, true,
            [](AutoRefreshControl& c) { c.setMode(Mode::Off); }, false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AutoRefreshControl, OffIsAskedOfWhoeverListensAndTheTimerEndsStopped)
{
    AutoRefreshControl control;
    int asked = 0;
    // The listener counts and leaves the timer alone, so a stopped timer afterwards is the
    // control's own doing. Without a context object the slot runs inside the emit, and the count
    // is up to date when selectOff() returns.
    QObject::connect(&control, &AutoRefreshControl::offRequested, [&asked] { ++asked; });
    control.setRefreshes([] {}, [] {});
    control.attachRefresh(Mode::Channels);
    EXPECT_STREQ(control.RefreshTimer.handlerName(), "ChannelRefreshTimerEvent");
    control.RefreshTimer.setEnabled(true);
    control.selectOff();
    EXPECT_EQ(asked, 1);
    EXPECT_FALSE(control.RefreshTimer.enabled());
    // Switched on again because selectOff() left it stopped; otherwise the last check would pass
    // without switchOffAfterFailure() doing anything.
    control.RefreshTimer.setEnabled(true);
    control.switchOffAfterFailure();
    EXPECT_EQ(asked, 2);
    EXPECT_FALSE(control.RefreshTimer.enabled());
}

} // namespace
