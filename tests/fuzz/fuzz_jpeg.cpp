// Any bytes as a screen picture: loading and drawing at either size and in either pixel
// format never crash, keep the bytes unchanged, and leave a decoded image only when the decode
// succeeded. Where both sizes decode, the half size is the full size halved and rounded up:
// the picture really is decoded at half size. The full-size window's 32-bit decode (integer
// IDCT) has the full size of the 24-bit one and only opaque pixels, as its format requires.
#include "views/JpegPicture.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The size drawn, or an empty size when the decode failed.
QSize draw(JpegPicture& picture, JpegPicture::Scale scale,
    JpegPicture::Pixels pixels = JpegPicture::Pixels::Rgb888)
{
    picture.setScale(scale);
    picture.setPixels(pixels);
    try {
        const QImage& image = picture.image();
        check(picture.hasCachedImage());
        check(image.format()
            == (pixels == JpegPicture::Pixels::Rgb32 ? QImage::Format_RGB32
                                                     : QImage::Format_RGB888));
        check(image.width() > 0 && image.width() <= 16384);
        check(image.height() > 0 && image.height() <= 16384);
        // Touch the last pixel so a short buffer shows up under the address checker.
        (void)image.pixel(image.width() - 1, image.height() - 1);
        if (pixels == JpegPicture::Pixels::Rgb32)
            for (int y = 0; y < image.height(); ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x)
                    check(qAlpha(line[x]) == 0xFF);
            }
        return image.size();
    } catch (const JpegError&) {
        check(!picture.hasCachedImage());
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    JpegPicture picture;
    try {
        picture.LoadFromStream(bytes);
    } catch (const JpegError&) { }
    check(picture.data() == bytes);
    const QSize half = draw(picture, JpegPicture::Scale::Half);
    const QSize full = draw(picture, JpegPicture::Scale::Full);
    if (!half.isEmpty() && !full.isEmpty())
        check(half == QSize((full.width() + 1) / 2, (full.height() + 1) / 2));
    const QSize full32 = draw(picture, JpegPicture::Scale::Full, JpegPicture::Pixels::Rgb32);
    if (!full.isEmpty() && !full32.isEmpty())
        check(full32 == full);
    check(picture.data() == bytes);
    return 0;
}
