#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <array>
#include <vector>

// What the instrument's display shows at one moment.
struct SimDisplayState
{
    QString title; // mode name in the title bar
    QString info; // right-hand side of the title bar
    std::array<QString, 4> channelNames;
    std::array<QString, 4> channelValues;
    // The graph: points (x, y) drawn as one line, scaled to yMin..yMax (autoscaled when
    // yMin >= yMax).
    std::vector<std::array<double, 2>> trace;
    double yMin = 0;
    double yMax = 0;
    QString traceLabel;
    std::array<QString, 5> softKeys; // labels beside the five side keys, top to bottom
    std::vector<std::array<QString, 2>> settings; // name, value text
    int highlighted = -1; // index into settings, or -1
    QString stepText; // step of the highlighted setting
};

namespace SimDisplay {

inline constexpr int Width = 640;
inline constexpr int Height = 468;

// Draws the display. Safe on any thread (a QImage, never a window); needs a
// QGuiApplication for the fonts.
QImage render(const SimDisplayState& state);

// Baseline JPEG of the image at the given quality (1 to 100). Returns an empty array when
// libjpeg reports an error; never exits and never prints.
QByteArray encodeJpeg(const QImage& image, int quality = 85);

} // namespace SimDisplay
