/*
 * Turns stored JPEG bytes into images on demand: loading new bytes or changing a setting clears
 * the cache, image() refills it, and decodeInto() bypasses it. Both end in decode(), which either
 * writes into pixels lent by the caller or wraps the decoder's buffer in a new QImage.
 */
#include "views/JpegPicture.h"

#include "core/SaveFile.h"

#include <cstdlib>

namespace {

void freePixels(void* pixels) { std::free(pixels); }

} // namespace

void JpegPicture::LoadFromStream(const QByteArray& stream, qsizetype position)
{
    // Clamped, so for a 40-byte stream position -5 takes all of it and position 100 leaves empty
    // data.
    m_data = stream.mid(qBound(qsizetype { 0 }, position, stream.size()));
    m_image = QImage();
    JpegDecode::run(m_data, { .decode = false });
}

void JpegPicture::setScale(Scale scale)
{
    if (scale == m_scale)
        return;
    m_scale = scale;
    m_image = QImage();
}

void JpegPicture::setPixels(Pixels pixels)
{
    if (pixels == m_pixels)
        return;
    m_pixels = pixels;
    m_image = QImage();
}

const QImage& JpegPicture::image()
{
    if (!m_image.isNull())
        return m_image;
    m_image = decode(nullptr);
    return m_image;
}

void JpegPicture::decodeInto(QImage& target)
{
    const QImage::Format format
        = m_pixels == Pixels::Rgb32 ? QImage::Format_RGB32 : QImage::Format_RGB888;
    // Another image sharing the pixels must keep its picture.
    if (target.format() != format || !target.isDetached()) {
        // A null target also comes here, since its format is invalid.
        target = decode(nullptr);
        return;
    }
    // A null result means the picture is already in target's pixels; otherwise the sizes differed
    // and the new image replaces target.
    QImage decoded = decode(&target);
    if (!decoded.isNull())
        target = std::move(decoded);
}

QImage JpegPicture::decode(QImage* reuse) const
{
    JpegDecode::Request request;
    request.scaleDenom = m_scale == Scale::Half ? 2 : 1;
    request.rgb32 = m_pixels == Pixels::Rgb32;
    if (reuse) {
        // bits() would copy shared pixels first; decodeInto() has already ruled sharing out.
        request.reuse = reuse->bits();
        request.reuseWidth = static_cast<std::uint32_t>(reuse->width());
        request.reuseHeight = static_cast<std::uint32_t>(reuse->height());
        request.reuseStride = static_cast<std::size_t>(reuse->bytesPerLine());
    }
    const JpegDecode::Pixels job = JpegDecode::run(m_data, request);
    if (job.reused)
        return QImage();

    // The QImage uses the buffer without copying, and freePixels releases it with the last image
    // sharing it.
    QImage decoded(job.pixels, static_cast<int>(job.width), static_cast<int>(job.height),
        static_cast<qsizetype>(job.stride),
        request.rgb32 ? QImage::Format_RGB32 : QImage::Format_RGB888, freePixels, job.pixels);
    if (decoded.isNull()) {
        // The image did not take the buffer over.
        std::free(job.pixels);
        throw JpegError(QStringLiteral("Not enough memory for the JPEG picture"));
    }
    return decoded;
}

void JpegPicture::SaveToFile(const QString& path) const
{
    saveWholeFile(path, m_data, QStringLiteral("the picture"));
}
