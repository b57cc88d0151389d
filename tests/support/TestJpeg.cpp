/*
 * Makes JPEGs with libjpeg directly, including odd but deliberate layouts, and measures how far
 * two pictures differ. Pixels come from testPattern() or a QImage and pass through encode(), which
 * fills an EncodeJob and hands it to compress(). libjpeg errors leave compress() by longjmp and
 * become C++ exceptions only in encode(). The functions that alter a finished JPEG work on its
 * markers and throw when these are not where they look.
 */
#include "TestJpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>

namespace {

struct ErrorManager
{
    jpeg_error_mgr pub; // first: libjpeg hands us &pub
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Plain state of one compression, owned by the caller of compress(); nothing in it
// has a destructor, so the longjmp skips nothing.
struct EncodeJob
{
    const unsigned char* pixels;
    int width;
    int height;
    std::size_t stride;
    int components;
    J_COLOR_SPACE space;
    int quality;
    const jpeg_scan_info* scans; // a progressive scan script, or null for baseline
    int scanCount;
    unsigned char* out; // malloc'd by libjpeg
    unsigned long outSize;
    jpeg_compress_struct cinfo;
    ErrorManager err;
};

// libjpeg requires that this handler does not return. The cast back to ErrorManager holds only
// because `pub` is its first member.
void errorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Keeps libjpeg's messages off stderr; the error text reaches the caller through `message`.
void outputMessage(j_common_ptr) { }

// Returns false on a libjpeg error, with the reason in err.message. On success job->out belongs to
// the caller, who must free() it. The state sits behind `job` because locals changed after setjmp
// would have indeterminate values after the jump.
bool compress(EncodeJob* job) noexcept
{
    job->cinfo.err = jpeg_std_error(&job->err.pub);
    // Set after jpeg_std_error(), which fills in every handler with its default.
    job->err.pub.error_exit = errorExit;
    job->err.pub.output_message = outputMessage;
    // Must come before the first call that can fail, or errorExit() would jump to a point never
    // set. It returns 0 at first and 1 when errorExit() jumps back.
    if (setjmp(job->err.jump)) {
        jpeg_destroy_compress(&job->cinfo);
        std::free(job->out);
        job->out = nullptr;
        return false;
    }
    jpeg_create_compress(&job->cinfo);
    // `out` is null and `outSize` 0 at this point, so libjpeg allocates the buffer itself.
    jpeg_mem_dest(&job->cinfo, &job->out, &job->outSize);
    job->cinfo.image_width = static_cast<JDIMENSION>(job->width);
    job->cinfo.image_height = static_cast<JDIMENSION>(job->height);
    job->cinfo.input_components = job->components;
    job->cinfo.in_color_space = job->space;
    // Needs in_color_space to be set already, and clears any scan script, so the script is put in
    // afterwards.
    jpeg_set_defaults(&job->cinfo);
    jpeg_set_quality(&job->cinfo, job->quality, TRUE);
    if (job->scans) {
        job->cinfo.scan_info = job->scans;
        job->cinfo.num_scans = job->scanCount;
    }
    jpeg_start_compress(&job->cinfo, TRUE);
    // jpeg_write_scanlines() advances next_scanline, which is what ends the loop.
    while (job->cinfo.next_scanline < job->cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(job->pixels + job->stride * job->cinfo.next_scanline);
        jpeg_write_scanlines(&job->cinfo, &row, 1);
    }
    jpeg_finish_compress(&job->cinfo);
    jpeg_destroy_compress(&job->cinfo);
    return true;
}

QByteArray encode(const unsigned char* pixels, int width, int height, std::size_t stride,
    int components, J_COLOR_SPACE space, int quality, const jpeg_scan_info* scans = nullptr,
    int scanCount = 0)
{
    // Zeroed, so that `out` starts null and `message` empty.
    EncodeJob job {};
    job.scans = scans;
    job.scanCount = scanCount;
    job.pixels = pixels;
    job.width = width;
    job.height = height;
    job.stride = stride;
    job.components = components;
    job.space = space;
    job.quality = quality;
    // Throwing here, after compress() has returned, keeps C++ exceptions out of libjpeg's C
    // frames.
    if (!compress(&job))
        throw std::runtime_error(job.err.message);
    QByteArray bytes(reinterpret_cast<const char*>(job.out), static_cast<qsizetype>(job.outSize));
    std::free(job.out);
    return bytes;
}

// The four quadrants, rows of `width` pixels of the colour's components without padding.
std::vector<unsigned char> testPattern(
    int width, int height, TestJpegColour colour, std::size_t* strideOut)
{
    struct Quadrant
    {
        unsigned char rgb[3];
        unsigned char gray;
        unsigned char cmyk[4];
    };
    // In order: top left red, top right green, bottom left blue, bottom right white. The gray
    // values are the luma of the same colours, for example 0.299 * 255 = 76 for red.
    static const Quadrant quadrants[4] = {
        { { 255, 0, 0 }, 76, { 0, 255, 255, 0 } },
        { { 0, 255, 0 }, 150, { 255, 0, 255, 0 } },
        { { 0, 0, 255 }, 29, { 255, 255, 0, 0 } },
        { { 255, 255, 255 }, 255, { 0, 0, 0, 0 } },
    };
    const int components = colour == TestJpegColour::Rgb ? 3
        : colour == TestJpegColour::Gray                 ? 1
                                                         : 4;
    const std::size_t stride = static_cast<std::size_t>(width) * components;
    std::vector<unsigned char> pixels(stride * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // In a 4x4 picture the pixel x = 3, y = 1 gets index 0 + 1, green. With an odd size
            // the right or lower half is the larger one.
            const Quadrant& q = quadrants[(y < height / 2 ? 0 : 2) + (x < width / 2 ? 0 : 1)];
            const unsigned char* source = colour == TestJpegColour::Rgb ? q.rgb
                : colour == TestJpegColour::Gray                        ? &q.gray
                                                                        : q.cmyk;
            unsigned char* target
                = pixels.data() + stride * y + static_cast<std::size_t>(x) * components;
            for (int c = 0; c < components; ++c)
                target[c] = source[c];
        }
    }
    *strideOut = stride;
    return pixels;
}

} // namespace

QByteArray makeTestJpeg(int width, int height, int quality, TestJpegColour colour)
{
    // Components and colour space must match the layout testPattern() chooses for the same colour.
    const int components = colour == TestJpegColour::Rgb ? 3
        : colour == TestJpegColour::Gray                 ? 1
                                                         : 4;
    const J_COLOR_SPACE space = colour == TestJpegColour::Rgb ? JCS_RGB
        : colour == TestJpegColour::Gray                      ? JCS_GRAYSCALE
                                                              : JCS_CMYK;
    std::size_t stride = 0;
    const std::vector<unsigned char> pixels = testPattern(width, height, colour, &stride);
    return encode(pixels.data(), width, height, stride, components, space, quality);
}

QByteArray encodeTestJpeg(const QImage& image, int quality)
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // QImage pads its rows to 4 bytes, so the stride is bytesPerLine(): 16 for a width of 5, not
    // 15.
    return encode(rgb.constBits(), rgb.width(), rgb.height(),
        static_cast<std::size_t>(rgb.bytesPerLine()), 3, JCS_RGB, quality);
}

// Red alternates between columns and blue between rows, the finest detail a picture can hold,
// while green climbs from 0 in the top row to 255 in the bottom one. The divisor is at least 1, so
// a height of 1 does not divide by zero.
QImage makeFineDetailImage(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(
                x, y, qRgb(x % 2 ? 220 : 30, y * 255 / std::max(1, height - 1), y % 2 ? 200 : 50));
    return image;
}

// Mean absolute difference per colour channel, from 0 for equal pictures to 255. Pictures that are
// null or differ in size count as 255. A single pixel that is 30 off in red alone gives 30 / 3 =
// 10.
double meanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q))
                + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * left.width() * left.height());
}

QByteArray withStrayBytesBefore(const QByteArray& jpeg, unsigned char marker)
{
    // The end marker is the last two bytes; any other marker is its first occurrence.
    const QByteArray code { '\xFF', static_cast<char>(marker) };
    // The search starts at 2 to pass over the start-of-image marker.
    const qsizetype at = marker == 0xD9 ? jpeg.size() - 2 : jpeg.indexOf(code, 2);
    // A missing marker gives -1 and is caught by the first test, before sliced() could get a bad
    // position. The second test matters for 0xD9, whose place is assumed and not searched for.
    if (at < 2 || !jpeg.sliced(at).startsWith(code))
        throw std::runtime_error("the test JPEG has no such marker");
    QByteArray quirky = jpeg;
    quirky.insert(at, "\x12\x34\x56", 3);
    return quirky;
}

QByteArray withoutEndMarker(const QByteArray& jpeg)
{
    if (!jpeg.endsWith("\xFF\xD9"))
        throw std::runtime_error("the test JPEG has no end marker");
    return jpeg.chopped(2);
}

// Builds a valid two-scan picture, then repeats its AC scan until there are `scans` in all: with
// 5, one DC scan and four copies of the AC scan. Each copy carries the same coefficients.
QByteArray makeManyScanJpeg(int width, int height, int scans)
{
    if (scans < 2)
        throw std::runtime_error("a progressive picture has at least two scans");
    // DC first, then every AC coefficient at once; both at full precision (Al = 0).
    static const jpeg_scan_info script[2] = { { 1, { 0 }, 0, 0, 0, 0 }, { 1, { 0 }, 1, 63, 0, 0 } };
    std::size_t stride = 0;
    const std::vector<unsigned char> pixels
        = testPattern(width, height, TestJpegColour::Gray, &stride);
    const QByteArray jpeg
        = encode(pixels.data(), width, height, stride, 1, JCS_GRAYSCALE, 85, script, 2);
    // The last scan with its table: from the table before its start-of-scan marker to the
    // end-of-image marker. Entropy-coded data never holds 0xFF followed by anything but 0x00,
    // so the last of these markers is the one sought.
    const qsizetype scanAt = jpeg.lastIndexOf(QByteArray("\xFF\xDA", 2));
    // libjpeg computes Huffman tables for each progressive scan, so the last table before the scan
    // is its own.
    const qsizetype tableAt = jpeg.lastIndexOf(QByteArray("\xFF\xC4", 2), scanAt);
    if (scanAt < 0 || tableAt < 0 || !jpeg.endsWith("\xFF\xD9"))
        throw std::runtime_error("the progressive test JPEG is not laid out as expected");
    // Leaves out the 2-byte end marker. In a 1000-byte file with the table at 700 this is 298
    // bytes.
    const QByteArray lastScan = jpeg.sliced(tableAt, jpeg.size() - 2 - tableAt);
    QByteArray many = jpeg.first(tableAt);
    many.reserve(many.size() + lastScan.size() * (scans - 1) + 2);
    // Starts at 1 because the DC scan, already in `many`, is the first.
    for (int i = 1; i < scans; ++i)
        many += lastScan;
    many += QByteArray("\xFF\xD9", 2);
    return many;
}
