#pragma once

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
