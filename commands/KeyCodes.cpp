/*
 * Turns key names or raw codes into one-character codes, and codes into panel entries, by linear
 * search of two constant tables.
 */
#include "commands/KeyCodes.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace {

constexpr std::array<NamedKey, 17> names { {
    { "lia", KeyCode::Lia },
    { "spec", KeyCode::Spec },
    { "scope", KeyCode::Scope },
    { "meas", KeyCode::Meas },
    { "setup", KeyCode::Setup },
    { "soft1", KeyCode::Soft1 },
    { "soft2", KeyCode::Soft2 },
    { "soft3", KeyCode::Soft3 },
    { "soft4", KeyCode::Soft4 },
    { "soft5", KeyCode::Soft5 },
    { "back", KeyCode::Back },
    { "up", KeyCode::Up },
    { "left", KeyCode::Left },
    { "right", KeyCode::Right },
    { "down", KeyCode::Down },
    { "knob+", KeyCode::KnobPlus },
    { "knob-", KeyCode::KnobMinus },
} };

bool sameIgnoringCase(std::string_view a, std::string_view b)
{
    // Unequal lengths never match, so "soft" is not "soft1"; unsigned char keeps negative values
    // out of tolower, where they are undefined.
    return std::ranges::equal(
        a, b, [](unsigned char x, unsigned char y) { return std::tolower(x) == std::tolower(y); });
}

} // namespace

std::span<const NamedKey> namedKeys() { return names; }

std::optional<char> keyCodeFor(std::string_view nameOrCode)
{
    for (const NamedKey& key : names)
        if (sameIgnoringCase(key.name, nameOrCode))
            return key.code;
    // Every name has at least two characters, so trying names first cannot hide a code.
    if (nameOrCode.size() != 1)
        return std::nullopt;
    const char code = nameOrCode.front();
    // Codes match by exact case: "C" gives 'C', but "c" and the unlisted "S" give nullopt.
    for (const NamedKey& key : names)
        if (key.code == code)
            return code;
    return std::nullopt;
}

const PanelKey* panelKey(char code)
{
    // The pointer returned is into the constant table, so it stays valid and is never freed.
    for (const PanelKey& key : PanelKeys)
        if (key.code == code)
            return &key;
    return nullptr;
}
