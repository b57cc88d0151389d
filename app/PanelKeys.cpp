#include "app/PanelKeys.h"

#include <array>

namespace {

// Ctrl+1 to Ctrl+5 follow the mode keys from left to right; F1 to F5 the soft keys from
// top to bottom. None of these is a menu shortcut.
constexpr std::array<PanelKeyName, 16> names { {
    { "OstrelSpeedButton", "LIA", "Ctrl+1" },
    { "SpectraSpeedButton", "SPEC", "Ctrl+2" },
    { "ScopeSpeedButton", "SCOPE", "Ctrl+3" },
    { "MeasureSpeedButton", "MEAS", "Ctrl+4" },
    { "SetupSpeedButton", "SETUP", "Ctrl+5" },
    { "SpeedButton1", "Soft key 1", "F1" },
    { "SpeedButton2", "Soft key 2", "F2" },
    { "SpeedButton3", "Soft key 3", "F3" },
    { "SpeedButton4", "Soft key 4", "F4" },
    { "SpeedButton5", "Soft key 5", "F5" },
    { "BackSpeedButton", "Back", "Backspace" },
    { "UpSpeedButton", "Up", "Up arrow" },
    { "LeftSpeedButton", "Left", "Left arrow" },
    { "RightSpeedButton", "Right", "Right arrow" },
    { "DownSpeedButton", "Down", "Down arrow" },
    { "KnobSpeedButton", "Knob", "+ or - or the mouse wheel turns it one step" },
} };

} // namespace

std::span<const PanelKeyName> panelKeyNames() { return names; }

QString panelKeyToolTip(const PanelKeyName& key)
{
    return QStringLiteral("%1 (%2)").arg(
        QLatin1String(key.accessibleName), QLatin1String(key.shortcutText));
}

std::optional<PanelKeyPress> panelKeyForKeyPress(int key, Qt::KeyboardModifiers modifiers)
{
    modifiers &= ~Qt::KeypadModifier;
    if (key == Qt::Key_Plus || key == Qt::Key_Minus) {
        if (modifiers != Qt::NoModifier && modifiers != Qt::ShiftModifier)
            return std::nullopt;
        return PanelKeyPress { nullptr, key == Qt::Key_Plus ? '+' : '-' };
    }
    if (modifiers == Qt::ControlModifier && key >= Qt::Key_1 && key <= Qt::Key_5)
        return PanelKeyPress { names[static_cast<std::size_t>(key - Qt::Key_1)].control };
    if (modifiers != Qt::NoModifier)
        return std::nullopt;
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

int takeKnobWheelSteps(int* remainder, int angleDeltaY)
{
    // One notch of a classic wheel is 120 (a 15 degree turn).
    constexpr int notch = 120;
    // A turn back the other way starts afresh instead of first paying off the old part.
    if ((*remainder > 0 && angleDeltaY < 0) || (*remainder < 0 && angleDeltaY > 0))
        *remainder = 0;
    const long long total = static_cast<long long>(*remainder) + angleDeltaY;
    const long long steps = total / notch; // truncates towards zero, both ways
    *remainder = static_cast<int>(total - steps * notch);
    return static_cast<int>(steps);
}
