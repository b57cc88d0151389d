// Any bytes as a screen picture: loading and drawing at either size never crash, keep
// the bytes unchanged, and leave a decoded image only when the decode succeeded. Where both
// sizes decode, the half size is the full size halved and rounded up: the picture really is
// decoded at half size.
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
QSize draw(JpegPicture& picture, JpegPicture::Scale scale)
{
    picture.setScale(scale);
    try {
        const QImage& image = picture.image();
        check(picture.hasCachedImage());
        check(image.format() == QImage::Format_RGB888);
        check(image.width() > 0 && image.width() <= 16384);
        check(image.height() > 0 && image.height() <= 16384);
        // Touch the last pixel so a short buffer shows up under the address checker.
        (void)image.pixel(image.width() - 1, image.height() - 1);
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
    check(picture.data() == bytes);
    return 0;
}
