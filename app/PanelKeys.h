#pragma once

#include <QString>
#include <Qt>
#include <optional>
#include <span>

// How each front-panel key is named for assistive tools and reached from the keyboard.
struct PanelKeyName
{
    const char* control; // the key button's object name
    const char* accessibleName;
    const char* shortcutText; // the keyboard shortcut in the words of its tool tip
};

// The sixteen keys, in the order of the layout.
std::span<const PanelKeyName> panelKeyNames();

// The tool tip of a key: its name and its keyboard shortcut.
QString panelKeyToolTip(const PanelKeyName& key);

// What a key press on the main window does to the panel: a click on a key, or one step of
// the knob in a given direction (which leaves the knob's chosen direction alone).
struct PanelKeyPress
{
    const char* control = nullptr; // the key to click; nullptr for a knob step
    char knobStep = 0; // '+' or '-'
    bool operator==(const PanelKeyPress&) const = default;
};

// The panel key that a key press stands for, or nothing when it is no panel shortcut.
// The keypad counts like the main keys; Shift is allowed on + and - only, since many
// layouts need it to type them.
std::optional<PanelKeyPress> panelKeyForKeyPress(int key, Qt::KeyboardModifiers modifiers);

// Whole knob steps in a wheel turn. `remainder` carries the part of a step that fine-grained
// wheels and touch pads deliver in pieces; a positive result turns towards plus.
int takeKnobWheelSteps(int* remainder, int angleDeltaY);
