#pragma once

#include <QByteArray>
#include <array>

// The four channel label texts from a channel page: name, ": ", value right-aligned in a
// field of 9 characters (longer values whole). Runs the eight passes over a private copy
// of the response; never fails, whatever the page holds.
std::array<QByteArray, 4> parseChannelLabels(const QByteArray& response);
