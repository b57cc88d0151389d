#pragma once

// What a logged-in user may do: `View` watches (pictures, channels, readings, data files,
// the busy poll); `Control` also sends keys, values and the save-data command. The users
// file names it, the front enforces it.
enum class Role { View, Control };
