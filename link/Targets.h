#pragma once

#include <QByteArrayView>

// Every request target the instrument serves, written once: the link, the commands, the data
// file caps and the retry rules all name the same paths. Views of string literals, so they
// are there before any code runs, a table that tests build at start-up included.
namespace Targets {

// The display picture (JPEG).
inline constexpr QByteArrayView Screen { "/screen.jpg" };
// The page with the four channel readouts.
inline constexpr QByteArrayView ChannelPage { "/cgi-bin/refresh.cgi" };
// The folder of the data files, and the files in it.
inline constexpr QByteArrayView DataFolder { "/data/" };
inline constexpr QByteArrayView Reading { "/data/lia.dat" };
inline constexpr QByteArrayView Spectra { "/data/spectra.dat" };
inline constexpr QByteArrayView Oscilloscope { "/data/osc.dat" };
// The key interface: key codes or a value command as its query; with none, the busy poll.
inline constexpr QByteArrayView Remote { "/cgi-bin/remote.cgi?" };
// Stores the oscilloscope data so that its file holds the latest.
inline constexpr QByteArrayView StoreOscilloscope { "/cgi-bin/remote.cgi?646_1_3" };
// The login's start: the user name follows, then "&password=" and the password.
inline constexpr QByteArrayView LoginStart { "/cgi-bin/login.cgi?username=" };

} // namespace Targets
