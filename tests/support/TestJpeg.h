#pragma once

#include <QByteArray>
#include <QImage>

// How a test JPEG stores its colours.
enum class TestJpegColour { Rgb, Gray, Cmyk };

// A JPEG of a test pattern with four quadrants: red at the top left, green at the top
// right, blue at the bottom left and white at the bottom right. A gray picture holds the
// quadrants' luminance (76, 150, 29, 255). Throws std::runtime_error if libjpeg fails.
QByteArray makeTestJpeg(
    int width, int height, int quality, TestJpegColour colour = TestJpegColour::Rgb);

// A baseline JPEG of any picture (4:2:0, as cameras and instruments send them).
QByteArray encodeTestJpeg(const QImage& image, int quality);

// A picture of fine detail: one-pixel stripes over smooth ramps, which a half-size decode
// blurs into their mean and a full-size one keeps.
QImage makeFineDetailImage(int width, int height);

// The mean difference of two pictures of one size over their colour channels (0 to 255);
// pictures of different sizes differ by 255.
double meanDifference(const QImage& a, const QImage& b);

// The same JPEG with a few stray bytes (not 0xFF) before the first marker `marker` that
// follows the start of image, such as 0xDA (start of scan) or 0xD9 (end of image), as some
// encoders leave them. libjpeg skips them with a warning.
QByteArray withStrayBytesBefore(const QByteArray& jpeg, unsigned char marker);

// The same JPEG without its end-of-image marker; all picture data is still there.
QByteArray withoutEndMarker(const QByteArray& jpeg);

// A progressive gray JPEG of the test pattern whose last scan (all AC coefficients at full
// precision) appears `scans - 1` times after the DC scan, with its Huffman table each time.
// libjpeg takes each repeat as a legal scan that decodes the same coefficients again; `scans`
// is at least 2.
QByteArray makeManyScanJpeg(int width, int height, int scans);
