#pragma once

#include "core/Errors.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

// A JPEG load, decode or draw failed. Its text is libjpeg's own message.
class JpegError : public AppError
{
public:
    using AppError::AppError;
};

// The libjpeg decode the windows and ostrel share, with no image type of any toolkit: the
// pixels come back as a plain buffer. libjpeg never prints and never exits: every error
// becomes a JpegError, and so does every warning of corrupt data except stray bytes before a
// marker and a missing end marker after the last scanline's data, which leave the picture
// whole. A picture wider or taller than 2048 pixels is refused as soon as its header is read.
namespace JpegDecode {

struct Request
{
    bool decode = true; // false: read the header only
    unsigned int scaleDenom = 1; // 1, 2 or 8 (libjpeg's own scaling)
    // QImage::Format_RGB32's layout by libjpeg's integer IDCT, instead of 24-bit RGB by the
    // float one.
    bool rgb32 = false;
    // A buffer of the caller's to decode into when the picture has exactly this layout;
    // null for none. It is never freed here.
    unsigned char* reuse = nullptr;
    std::uint32_t reuseWidth = 0;
    std::uint32_t reuseHeight = 0;
    std::size_t reuseStride = 0;
};

struct Pixels
{
    // The rows (each padded to 4 bytes), either the reused buffer or one from malloc that
    // the caller frees with std::free; null after a header-only read.
    unsigned char* pixels = nullptr;
    bool reused = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
};

// Runs the header read, and the decode when asked for; throws JpegError with libjpeg's
// message on failure, leaving nothing allocated.
Pixels run(const QByteArray& data, const Request& request);

} // namespace JpegDecode

// Whether `data` is a JPEG picture that decodes whole by the decode above (header first).
bool decodesAsWholeJpeg(const QByteArray& data);
