#pragma once

#include <QByteArray>
#include <array>

// One channel of the channel page: its name and its value, as the page gives them.
struct ChannelReading
{
    QByteArray name;
    QByteArray value;
};

// The four channels of a channel page, read in eight passes over the page: each pass takes
// the text of the next <h1> element, names on odd passes and values on even ones. Never
// fails, whatever the page holds.
std::array<ChannelReading, 4> parseChannels(const QByteArray& response);

// The four channel label texts from a channel page: name, ": ", value right-aligned in a
// field of 9 characters (longer values whole). Runs the eight passes over a private copy
// of the response; never fails, whatever the page holds.
std::array<QByteArray, 4> parseChannelLabels(const QByteArray& response);
