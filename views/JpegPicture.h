#pragma once

#include "commands/JpegDecode.h"

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

// A JPEG picture on libjpeg (JpegDecode): the compressed bytes of the last load kept
// unchanged, a scale, and the decoded image cached for that scale. Every failure becomes a
// JpegError of the call that met it.
class JpegPicture
{
public:
    enum class Scale { Full, Half };
    // Rgb888: 24-bit RGB by the float IDCT. Rgb32: QImage::Format_RGB32 written by the
    // decoder itself, by libjpeg's (accurate) integer IDCT, for a picture that is painted
    // scaled at once: the painter blends its own format fastest and needs no converted copy.
    enum class Pixels { Rgb888, Rgb32 };

    // Takes every byte of `stream` from `position` to its end as the new data, drops the
    // cached image and reads the header at once. Data that is not JPEG, and a picture wider
    // or taller than 2048 pixels, throws, but the new bytes remain the picture's data.
    void LoadFromStream(const QByteArray& stream, qsizetype position = 0);
    // A change of scale drops the cached image.
    void setScale(Scale scale);
    Scale scale() const { return m_scale; }
    // A change of pixel format drops the cached image.
    void setPixels(Pixels pixels);
    Pixels pixels() const { return m_pixels; }
    // The decoded image at the current scale and pixel format, decoding first when none is
    // cached (fancy upsampling; half scale by libjpeg's own 1/2 scaling). A failed decode
    // throws and leaves nothing cached.
    const QImage& image();
    // Decodes as image() does into `target`, caching nothing: into target's own pixels when
    // it already has the picture's size and pixel format and shares them with no other
    // image, so a picture that follows another of its size needs no new memory; else
    // target becomes a new image. A failed decode throws and may leave part of a picture in
    // target's pixels.
    void decodeInto(QImage& target);
    bool hasCachedImage() const { return !m_image.isNull(); }
    // Writes the compressed bytes unchanged through QSaveFile (FileError on failure).
    void SaveToFile(const QString& path) const;
    const QByteArray& data() const { return m_data; }

private:
    // Decodes into reuse's pixels and returns a null image when they fit the picture, else
    // returns a new image.
    QImage decode(QImage* reuse) const;

    QByteArray m_data;
    Scale m_scale = Scale::Full;
    Pixels m_pixels = Pixels::Rgb888;
    QImage m_image;
};
