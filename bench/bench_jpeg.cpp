// Half-size screen picture: libjpeg's own 1/2 scaling against a full decode that is then
// shrunk smoothly to the screen area. CPU time is taken over the whole process: Qt's
// smooth shrink runs on its thread pool, so the calling thread's alone would flatter it. The
// picture looks like an instrument display (text, grid, traces, gradients) so the entropy data is
// realistic.
#include "sim/SimDisplay.h"
#include "views/JpegPicture.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <benchmark/benchmark.h>

#include <cmath>
#include <stdexcept>

namespace {

// An empty result is turned into an exception, so no benchmark can time the decoding of nothing.
QByteArray encode(const QImage& image, int quality)
{
    const QByteArray bytes = SimDisplay::encodeJpeg(image, quality);
    if (bytes.isEmpty())
        throw std::runtime_error("libjpeg could not encode the test picture");
    return bytes;
}

QImage displayPicture()
{
    // Both sides are even, so half size is exactly 320 x 234, the size FullDecodeThenSmoothShrink
    // asks for.
    QImage image(640, 468, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, 0, 468);
    background.setColorAt(0, QColor(20, 30, 60));
    background.setColorAt(1, QColor(60, 90, 140));
    p.fillRect(image.rect(), background);

    // Menu bar with soft keys.
    QLinearGradient bar(0, 0, 0, 40);
    bar.setColorAt(0, QColor(220, 220, 230));
    bar.setColorAt(1, QColor(150, 150, 170));
    p.fillRect(0, 0, 640, 40, bar);
    p.setPen(Qt::black);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 11, QFont::Bold));
    const char* keys[] = { "Signal", "Reference", "Filter", "Display", "Aux", "System" };
    // Keys are 106 pixels apart and 100 wide: the last starts at 5 * 106 + 4 = 534 and ends within
    // the 640-pixel width.
    for (int i = 0; i < 6; ++i)
        p.drawText(QRect(i * 106 + 4, 4, 100, 32), Qt::AlignCenter, QString::fromLatin1(keys[i]));

    // Plot grid with two traces.
    const QRect plot(40, 60, 560, 260);
    p.fillRect(plot, QColor(5, 10, 20));
    p.setPen(QPen(QColor(70, 80, 100), 1, Qt::DotLine));
    // QRect::right() is left + width - 1, here 599, so the lines run from 40 to 544 and the next,
    // at 600, is left out. The rows stop at 294 in the same way, as bottom() is 319.
    for (int x = plot.left(); x <= plot.right(); x += 56)
        p.drawLine(x, plot.top(), x, plot.bottom());
    for (int y = plot.top(); y <= plot.bottom(); y += 26)
        p.drawLine(plot.left(), y, plot.right(), y);
    QPainterPath trace1, trace2;
    for (int x = 0; x < plot.width(); ++x) {
        // t runs from 0 to just under 14. The first trace is a decaying sine that stays within 90
        // pixels of the centre, the second a cosine with a faster ripple that stays within 72, so
        // both remain inside the plot's height of 260.
        const double t = x / 40.0;
        const double y1 = plot.center().y() - 90 * std::sin(t) * std::exp(-t / 12);
        const double y2 = plot.center().y() - 60 * std::cos(2.3 * t) + 12 * std::sin(17 * t);
        // The first point needs moveTo: a lineTo on an empty path would draw a line from the
        // picture's origin.
        if (x == 0) {
            trace1.moveTo(plot.left(), y1);
            trace2.moveTo(plot.left(), y2);
        } else {
            trace1.lineTo(plot.left() + x, y1);
            trace2.lineTo(plot.left() + x, y2);
        }
    }
    p.setPen(QPen(QColor(255, 220, 0), 2));
    p.drawPath(trace1);
    p.setPen(QPen(QColor(0, 230, 255), 2));
    p.drawPath(trace2);

    // Readouts and status lines.
    p.setFont(QFont(QStringLiteral("DejaVu Sans Mono"), 18, QFont::Bold));
    const char* readouts[] = { "X:    1.25mV", "Y:  -0.031mV", "R: 123.4567uV", "Phi:  45.2deg" };
    for (int i = 0; i < 4; ++i) {
        // i % 2 picks the column and its colour, i / 2 the row: readout 3 is white at x = 330 with
        // its baseline at y = 394.
        p.setPen(i % 2 ? QColor(255, 255, 255) : QColor(120, 255, 120));
        p.drawText(40 + (i % 2) * 290, 360 + (i / 2) * 34, QString::fromLatin1(readouts[i]));
    }
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 8));
    p.setPen(QColor(200, 200, 200));
    for (int i = 0; i < 4; ++i)
        p.drawText(40, 420 + i * 12,
            QStringLiteral("TC 100 ms  Slope 24 dB/oct  Sens 10 mV  Ref 1.%1 kHz  Phase %2 deg")
                .arg(i * 7)
                .arg(i * 11.5));
    // Painting ends before the image is handed to the caller.
    p.end();
    return image;
}

const QByteArray& pictureJpeg()
{
    // Drawn and encoded once, on the first call, so all the benchmarks decode the same bytes. That
    // call must come after main has created the QGuiApplication, because the picture contains
    // text.
    static const QByteArray jpeg = encode(displayPicture(), 85);
    return jpeg;
}

void HalfDecodeByLibjpegScaling(benchmark::State& state)
{
    const QByteArray& jpeg = pictureJpeg();
    JpegPicture picture;
    for (auto _ : state) {
        // Loading is inside the timed loop, so its cost counts in every iteration, here and in the
        // two full-size benchmarks.
        picture.LoadFromStream(jpeg);
        picture.setScale(JpegPicture::Scale::Half);
        const QImage& image = picture.image();
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["bytes"] = static_cast<double>(jpeg.size());
}
BENCHMARK(HalfDecodeByLibjpegScaling)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

void FullDecodeThenSmoothShrink(benchmark::State& state)
{
    const QByteArray& jpeg = pictureJpeg();
    JpegPicture picture;
    for (auto _ : state) {
        picture.LoadFromStream(jpeg);
        picture.setScale(JpegPicture::Scale::Full);
        // The target has the source's proportions, so ignoring the aspect ratio distorts nothing.
        const QImage shrunk
            = picture.image().scaled(320, 234, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(shrunk.constBits());
    }
}
BENCHMARK(FullDecodeThenSmoothShrink)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

// The full decode without the shrink, to show where the time goes.
void FullDecodeAlone(benchmark::State& state)
{
    // Same steps as FullDecodeThenSmoothShrink up to the image, so the difference between the two
    // times is the cost of the shrink.
    const QByteArray& jpeg = pictureJpeg();
    JpegPicture picture;
    for (auto _ : state) {
        picture.LoadFromStream(jpeg);
        picture.setScale(JpegPicture::Scale::Full);
        const QImage& image = picture.image();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(FullDecodeAlone)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime();

} // namespace

int main(int argc, char** argv)
{
    // Must be set before the application object is built, which is when Qt picks its platform
    // plugin. A value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Built before the benchmark library reads the arguments: Qt takes its own options out of
    // argv, which would otherwise be reported as unrecognized.
    QGuiApplication app(argc, argv); // fonts for the test picture
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
