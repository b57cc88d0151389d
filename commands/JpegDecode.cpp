#include "commands/JpegDecode.h"

#include <QString>
#include <QSysInfo>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace {

// The instrument's display is 640 x 468. A header can claim 65500 x 65500 pixels in a few
// bytes, and a few MB of valid data can decode into gigabytes: larger pictures are refused
// as soon as the header is read, before libjpeg or we take any memory for pixels.
constexpr JDIMENSION maxPictureSide = 2048;
// libjpeg's own working memory (whole-image coefficient buffers of progressive or
// multi-scan files). Beyond this libjpeg fails cleanly ("backing store not supported").
constexpr long maxLibjpegMemory = 64L * 1024 * 1024;
// A progressive file may repeat scans without end, each decoding the whole picture again: a
// million of them hold the window for minutes. A picture of the display needs a handful.
constexpr int maxScans = 100;

// Error manager: pub must stay the first member, libjpeg hands us &pub.
struct ErrorManager
{
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Everything one libjpeg call sequence touches, in one plain struct owned by the caller
// of runJob. Nothing here has a destructor, so a longjmp skips nothing, and no local
// of the function holding the setjmp changes after it.
struct JpegJob
{
    // In
    const unsigned char* bytes;
    unsigned long size;
    bool decode; // false: read the header only
    unsigned int scaleDenom;
    bool rgb32; // QImage::Format_RGB32 by the integer IDCT, instead of RGB888 by the float one
    // A buffer of the caller's to decode into when the picture has exactly this layout;
    // null for none. It is never freed here.
    unsigned char* reuse;
    JDIMENSION reuseWidth;
    JDIMENSION reuseHeight;
    std::size_t reuseStride;
    // Out: the pixels on success, either the reused buffer or a malloc'd one handed over to
    // the caller
    unsigned char* pixels;
    bool reused;
    JDIMENSION width;
    JDIMENSION height;
    std::size_t stride;
    // libjpeg state
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
};

[[noreturn]] void failJob(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

void errorExit(j_common_ptr cinfo) { failJob(cinfo); }

// A corrupt-data warning means a picture with wrong pixels: fail instead of showing it. Two
// quirks leave every pixel intact and are let through: stray bytes before a marker, and data
// that ends without its end marker (libjpeg then supplies one). Data that ends before the last
// scanline also warns that the data ended, but then the decoder finds the scan cut short and
// warns again (JWRN_HIT_MARKER), which fails. Trace messages (level 0 and up) are dropped.
void emitMessage(j_common_ptr cinfo, int msgLevel)
{
    if (msgLevel >= 0)
        return;
    const int code = cinfo->err->msg_code;
    if (code == JWRN_EXTRANEOUS_DATA || code == JWRN_JPEG_EOF)
        return;
    failJob(cinfo);
}

void outputMessage(j_common_ptr) { }

// libjpeg calls this between units of work, so at least once in every scan it reads.
void countScans(j_common_ptr cinfo)
{
    if (!cinfo->is_decompressor
        || reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= maxScans)
        return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::snprintf(err->message, sizeof err->message, "%s", "JPEG picture has too many scans");
    std::longjmp(err->jump, 1);
}

[[noreturn]] void failWith(JpegJob* job, const char* text)
{
    std::snprintf(job->err.message, sizeof job->err.message, "%s", text);
    std::longjmp(job->err.jump, 1);
}

// Runs the header read, and the decode when asked for. Returns false with the message
// in job->err.message on any libjpeg error or corrupt-data warning (emitMessage); then
// nothing is left allocated.
bool runJob(JpegJob* job) noexcept
{
    job->cinfo.err = jpeg_std_error(&job->err.pub);
    job->err.pub.error_exit = errorExit;
    job->err.pub.emit_message = emitMessage;
    job->err.pub.output_message = outputMessage;
    job->err.message[0] = '\0';
    job->pixels = nullptr;
    job->reused = false;

    if (setjmp(job->err.jump)) {
        jpeg_destroy_decompress(&job->cinfo);
        if (!job->reused)
            std::free(job->pixels);
        job->pixels = nullptr;
        return false;
    }

    jpeg_create_decompress(&job->cinfo);
    job->cinfo.mem->max_memory_to_use = maxLibjpegMemory;
    job->progress.progress_monitor = countScans;
    job->cinfo.progress = &job->progress;
    jpeg_mem_src(&job->cinfo, job->bytes, job->size);
    jpeg_read_header(&job->cinfo, TRUE);
    if (job->cinfo.image_width > maxPictureSide || job->cinfo.image_height > maxPictureSide)
        failWith(job, "JPEG picture too large");
    if (!job->decode) {
        jpeg_destroy_decompress(&job->cinfo);
        return true;
    }

    job->cinfo.scale_num = 1;
    job->cinfo.scale_denom = job->scaleDenom;
    if (job->rgb32) {
        // Format_RGB32 is 0xffRRGGBB in native byte order; the ...A spaces set the fourth
        // byte to 0xff, as the format requires.
        job->cinfo.out_color_space
            = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? JCS_EXT_BGRA : JCS_EXT_ARGB;
        job->cinfo.dct_method = JDCT_ISLOW;
    } else {
        job->cinfo.out_color_space = JCS_RGB;
        job->cinfo.dct_method = JDCT_FLOAT;
    }
    job->cinfo.do_fancy_upsampling = TRUE;
    jpeg_calc_output_dimensions(&job->cinfo);
    if (job->cinfo.output_components != (job->rgb32 ? 4 : 3))
        failWith(job, "Unsupported JPEG colour layout");
    if (job->cinfo.output_width == 0 || job->cinfo.output_height == 0)
        failWith(job, "JPEG picture has no pixels");

    job->width = job->cinfo.output_width;
    job->height = job->cinfo.output_height;
    // Rows padded to 4 bytes, as QImage lays them out itself.
    job->stride = (std::size_t { job->width } * (job->rgb32 ? 4 : 3) + 3) & ~std::size_t { 3 };
    job->reused = job->reuse && job->reuseWidth == job->width && job->reuseHeight == job->height
        && job->reuseStride == job->stride;
    job->pixels = job->reused ? job->reuse
                              : static_cast<unsigned char*>(std::malloc(job->stride * job->height));
    if (!job->pixels)
        failWith(job, "Not enough memory for the JPEG picture");

    jpeg_start_decompress(&job->cinfo);
    while (job->cinfo.output_scanline < job->cinfo.output_height) {
        JSAMPROW rows[4];
        const JDIMENSION first = job->cinfo.output_scanline;
        JDIMENSION count = 0;
        while (count < 4 && first + count < job->cinfo.output_height) {
            rows[count] = job->pixels + job->stride * (first + count);
            ++count;
        }
        if (jpeg_read_scanlines(&job->cinfo, rows, count) == 0)
            failWith(job, "JPEG data ended early");
    }
    // Reads on to the end marker, so corruption after the last row fails too.
    jpeg_finish_decompress(&job->cinfo);
    jpeg_destroy_decompress(&job->cinfo);
    return true;
}

} // namespace

namespace JpegDecode {

Pixels run(const QByteArray& data, const Request& request)
{
    if (!std::in_range<unsigned long>(data.size()))
        throw JpegError(QStringLiteral("JPEG data too large"));
    JpegJob job {};
    job.bytes = reinterpret_cast<const unsigned char*>(data.constData());
    job.size = static_cast<unsigned long>(data.size());
    job.decode = request.decode;
    job.scaleDenom = request.scaleDenom;
    job.rgb32 = request.rgb32;
    job.reuse = request.reuse;
    job.reuseWidth = request.reuseWidth;
    job.reuseHeight = request.reuseHeight;
    job.reuseStride = request.reuseStride;
    if (!runJob(&job))
        throw JpegError(QString::fromLatin1(job.err.message));
    return { job.pixels, job.reused, job.width, job.height, job.stride };
}

} // namespace JpegDecode

bool decodesAsWholeJpeg(const QByteArray& data)
{
    try {
        // The header alone first: a body that is no JPEG at all costs no decode.
        JpegDecode::run(data, { .decode = false });
        // At an eighth of the size: every bit of the entropy-coded data is still decoded, and
        // every corrupt-data warning still fails, but the inverse DCT and the colour work,
        // most of a decode's time, shrink to a coefficient per block.
        const JpegDecode::Pixels decoded
            = JpegDecode::run(data, { .scaleDenom = 8, .rgb32 = true });
        std::free(decoded.pixels);
        return true;
    } catch (const JpegError&) {
        return false;
    }
}
