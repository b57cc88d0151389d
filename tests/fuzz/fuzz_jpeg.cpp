// Any bytes as a screen picture: loading and drawing at either size never crash, keep
// the bytes unchanged, and leave a decoded image only when the decode succeeded.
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

void draw(JpegPicture& picture, JpegPicture::Scale scale)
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
    } catch (const JpegError&) {
        check(!picture.hasCachedImage());
    }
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
    draw(picture, JpegPicture::Scale::Half);
    draw(picture, JpegPicture::Scale::Full);
    check(picture.data() == bytes);
    return 0;
}
