/*
 * Maps the window's keyboard and wheel input to front-panel actions through one table that pairs
 * each button's object name with its label and shortcut text. Key presses become either a control
 * name to click or a signed knob step, and wheel angles become whole knob steps. The Ctrl+digit
 * and function-key shortcuts index the table directly, so the order of its first ten rows matters.
 */
#include "app/PanelKeys.h"

#include "commands/KeyCodes.h"

#include <array>

namespace {

// The names and shortcuts are the panel's own, which the server's web page shows as well.
constexpr std::array<PanelKeyName, 16> names { {
    { "OstrelSpeedButton", PanelKeys[0].label, PanelKeys[0].shortcut },
    { "SpectraSpeedButton", PanelKeys[1].label, PanelKeys[1].shortcut },
    { "ScopeSpeedButton", PanelKeys[2].label, PanelKeys[2].shortcut },
    { "MeasureSpeedButton", PanelKeys[3].label, PanelKeys[3].shortcut },
    { "SetupSpeedButton", PanelKeys[4].label, PanelKeys[4].shortcut },
    { "SpeedButton1", PanelKeys[5].label, PanelKeys[5].shortcut },
    { "SpeedButton2", PanelKeys[6].label, PanelKeys[6].shortcut },
    { "SpeedButton3", PanelKeys[7].label, PanelKeys[7].shortcut },
    { "SpeedButton4", PanelKeys[8].label, PanelKeys[8].shortcut },
    { "SpeedButton5", PanelKeys[9].label, PanelKeys[9].shortcut },
    { "BackSpeedButton", PanelKeys[10].label, PanelKeys[10].shortcut },
    { "UpSpeedButton", PanelKeys[11].label, PanelKeys[11].shortcut },
    { "LeftSpeedButton", PanelKeys[12].label, PanelKeys[12].shortcut },
    { "RightSpeedButton", PanelKeys[13].label, PanelKeys[13].shortcut },
    { "DownSpeedButton", PanelKeys[14].label, PanelKeys[14].shortcut },
    { "KnobSpeedButton", WindowKnobLabel, WindowKnobShortcut },
} };

} // namespace

std::span<const PanelKeyName> panelKeyNames() { return names; }

QString panelKeyToolTip(const PanelKeyName& key)
{
    // Both markers are filled in one call, so a percent sign in the name is not taken for a
    // marker.
    return QStringLiteral("%1 (%2)").arg(
        QLatin1String(key.accessibleName), QLatin1String(key.shortcutText));
}

std::optional<PanelKeyPress> panelKeyForKeyPress(int key, Qt::KeyboardModifiers modifiers)
{
    // Without this, keypad keys would fail the exact modifier comparisons below.
    modifiers &= ~Qt::KeypadModifier;
    // Comes before the check for no modifiers, which would turn away a shifted plus.
    if (key == Qt::Key_Plus || key == Qt::Key_Minus) {
        if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier)
            return std::nullopt;
        return PanelKeyPress { nullptr, key == Qt::Key_Plus ? '+' : '-' };
    }
    // Ctrl+3 gives index 2, the ScopeSpeedButton row; Ctrl+Shift+3 is no match.
    if (modifiers == Qt::ControlModifier && key >= Qt::Key_1 && key <= Qt::Key_5)
        return PanelKeyPress { names[static_cast<std::size_t>(key - Qt::Key_1)].control };
    if (modifiers != Qt::NoModifier)
        return std::nullopt;
    // The function keys' rows start at index 5, so F2 gives 5 + 1 = 6, SpeedButton2.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F5)
        return PanelKeyPress { names[5 + static_cast<std::size_t>(key - Qt::Key_F1)].control };
    switch (key) {
    case Qt::Key_Backspace:
        return PanelKeyPress { "BackSpeedButton" };
    case Qt::Key_Up:
        return PanelKeyPress { "UpSpeedButton" };
    case Qt::Key_Left:
        return PanelKeyPress { "LeftSpeedButton" };
    case Qt::Key_Right:
        return PanelKeyPress { "RightSpeedButton" };
    case Qt::Key_Down:
        return PanelKeyPress { "DownSpeedButton" };
    default:
        return std::nullopt;
    }
}

// The caller keeps `remainder` between calls, and it must not be null.
int takeKnobWheelSteps(int* remainder, int angleDeltaY)
{
    // One notch of a classic wheel is 120 (a 15 degree turn).
    constexpr int notch = 120;
    // A turn back the other way starts afresh instead of first paying off the old part.
    if ((*remainder > 0 && angleDeltaY < 0) || (*remainder < 0 && angleDeltaY > 0))
        *remainder = 0;
    // Added in a wider type, so a large angle cannot overflow int.
    const long long total = static_cast<long long>(*remainder) + angleDeltaY;
    // Three turns of 50 make 150: one step, with 30 carried over. A turn of -150 gives -1 and
    // carries -30.
    const long long steps = total / notch; // truncates towards zero, both ways
    *remainder = static_cast<int>(total - steps * notch);
    return static_cast<int>(steps);
}
