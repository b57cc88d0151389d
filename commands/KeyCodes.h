#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

// The key code each front-panel key sends, one character each.
namespace KeyCode {
inline constexpr char Lia = '8';
inline constexpr char Spec = 'C';
inline constexpr char Scope = '4';
inline constexpr char Meas = 'F';
inline constexpr char Setup = '0';
inline constexpr char Soft1 = '9';
inline constexpr char Soft2 = 'D';
inline constexpr char Soft3 = '5';
inline constexpr char Soft4 = '1';
inline constexpr char Soft5 = 'A';
inline constexpr char Back = '7';
inline constexpr char Up = 'B';
inline constexpr char Left = '6';
inline constexpr char Right = '2';
inline constexpr char Down = 'E';
inline constexpr char KnobPlus = '+';
inline constexpr char KnobMinus = '-';
// Asks the instrument to draw a fresh display picture.
inline constexpr char Screen = 'S';
}

// A key by the name a script gives it ("lia", "soft3", "knob+").
struct NamedKey
{
    std::string_view name;
    char code;
};
std::span<const NamedKey> namedKeys();

// The code for a key name (as in namedKeys, any letter case) or for one of the front panel's
// codes given as it is sent ("8", "C"); nullopt for anything else.
std::optional<char> keyCodeFor(std::string_view nameOrCode);

// The front panel as it is drawn, for the window and the server's web page alike: each key
// with its code, the name it is shown and read out by, the window's keyboard shortcut in the
// words of its tool tip (empty for none) and the group it sits in. The knob is its two codes,
// each named for its direction.
struct PanelKey
{
    char code;
    const char* label;
    const char* shortcut;
    const char* group;
};

// Ctrl+1 to Ctrl+5 follow the mode keys from left to right; F1 to F5 the soft keys from
// top to bottom. None of these is a menu shortcut.
inline constexpr std::array<PanelKey, 17> PanelKeys { {
    { KeyCode::Lia, "LIA", "Ctrl+1", "mode" },
    { KeyCode::Spec, "SPEC", "Ctrl+2", "mode" },
    { KeyCode::Scope, "SCOPE", "Ctrl+3", "mode" },
    { KeyCode::Meas, "MEAS", "Ctrl+4", "mode" },
    { KeyCode::Setup, "SETUP", "Ctrl+5", "mode" },
    { KeyCode::Soft1, "Soft key 1", "F1", "soft" },
    { KeyCode::Soft2, "Soft key 2", "F2", "soft" },
    { KeyCode::Soft3, "Soft key 3", "F3", "soft" },
    { KeyCode::Soft4, "Soft key 4", "F4", "soft" },
    { KeyCode::Soft5, "Soft key 5", "F5", "soft" },
    { KeyCode::Back, "Back", "Backspace", "cursor" },
    { KeyCode::Up, "Up", "Up arrow", "cursor" },
    { KeyCode::Left, "Left", "Left arrow", "cursor" },
    { KeyCode::Right, "Right", "Right arrow", "cursor" },
    { KeyCode::Down, "Down", "Down arrow", "cursor" },
    { KeyCode::KnobPlus, "Knob plus", "+", "knob" },
    { KeyCode::KnobMinus, "Knob minus", "-", "knob" },
} };

// The window draws the knob as one control that turns either way, its menu choosing the
// direction ("Plus" or "Minus"); the web page has a button for each direction.
inline constexpr const char* WindowKnobLabel = "Knob";
inline constexpr const char* WindowKnobShortcut = "+ or - or the mouse wheel turns it one step";

// The panel key that sends `code`; nullptr for none (the screen request "S" included).
const PanelKey* panelKey(char code);
