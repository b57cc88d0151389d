/*
 * Paints one display state onto a 640 by 468 bitmap and packs bitmaps into JPEG bytes in memory.
 * The painting helpers share a single painter, so pens, brushes and fonts set by one stay active
 * in the next, and each must set what it depends on. They place their areas with fixed pixel
 * positions that have to keep clear of each other. Encoding runs through a job struct that a
 * C-style error jump can leave at any libjpeg call, so the caller owns the pixels and the output
 * buffer and frees the latter afterwards.
 */
#include "sim/SimDisplay.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace {

const QColor kBackground(16, 20, 24);
const QColor kPanel(28, 34, 42);
const QColor kText(224, 230, 234);
const QColor kDim(140, 152, 162);
const QColor kAccent(31, 78, 121);
const QColor kGrid(42, 52, 64);
const QColor kTrace(255, 210, 74);
const QColor kHighlight(120, 200, 230);

QFont sansFont(int pixels, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    // Pixel size, not point size, keeps text fitting the fixed boxes whatever the screen
    // resolution.
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

QFont monoFont(int pixels, bool bold = false)
{
    QFont f(QStringLiteral("DejaVu Sans Mono"));
    // The hint makes Qt look for another fixed-width font if this family is not installed.
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(pixels);
    f.setBold(bold);
    return f;
}

// Side keys sit at fixed heights on the panel; their labels line up with them.
constexpr int kSoftKeyTop = 10;
constexpr int kSoftKeyPitch = 96;
constexpr int kSoftKeyHeight = 64;
constexpr int kRight = 124;

void drawSoftKeys(QPainter& p, const SimDisplayState& s)
{
    p.fillRect(QRect(0, 0, kRight - 6, SimDisplay::Height), kPanel);
    p.setFont(sansFont(14, true));
    for (int i = 0; i < 5; ++i) {
        // The last key starts at 10 + 4 * 96 = 394 and ends at 458, just inside the 468 pixel
        // height.
        const QRect box(6, kSoftKeyTop + i * kSoftKeyPitch, kRight - 18, kSoftKeyHeight);
        // The highlighted index serves for keys and settings rows alike, so a key without a label
        // stays plain even when its index matches.
        const bool selected
            = i == s.highlighted && !s.softKeys[static_cast<std::size_t>(i)].isEmpty();
        p.setPen(QPen(selected ? kHighlight : kGrid, 2));
        p.setBrush(selected ? kAccent : kBackground);
        p.drawRoundedRect(box, 6, 6);
        p.setPen(kText);
        p.drawText(box.adjusted(4, 2, -4, -2), Qt::AlignCenter | Qt::TextWordWrap,
            s.softKeys[static_cast<std::size_t>(i)]);
    }
}

void drawTitle(QPainter& p, const SimDisplayState& s)
{
    const QRect bar(kRight, 4, SimDisplay::Width - kRight - 6, 32);
    p.fillRect(bar, kAccent);
    p.setPen(kText);
    p.setFont(sansFont(20, true));
    p.drawText(bar.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignLeft, s.title);
    p.setFont(sansFont(14));
    p.drawText(bar.adjusted(10, 0, -10, 0), Qt::AlignVCenter | Qt::AlignRight, s.info);
}

void drawChannels(QPainter& p, const SimDisplayState& s)
{
    const int cellWidth = (SimDisplay::Width - kRight - 6) / 2;
    for (int i = 0; i < 4; ++i) {
        // Two columns by two rows: index 3 gives column 1, row 1, so x = 124 + 255 = 379 and y =
        // 84. The lower row ends at 124, above the graph at 132.
        const QRect cell(kRight + (i % 2) * cellWidth, 42 + (i / 2) * 42, cellWidth, 40);
        p.setPen(kDim);
        p.setFont(sansFont(16, true));
        p.drawText(cell.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
            s.channelNames[static_cast<std::size_t>(i)]);
        p.setPen(kText);
        p.setFont(monoFont(24, true));
        p.drawText(cell.adjusted(0, 0, -14, 0), Qt::AlignVCenter | Qt::AlignRight,
            s.channelValues[static_cast<std::size_t>(i)]);
    }
}

void drawGraph(QPainter& p, const SimDisplayState& s)
{
    const QRectF frame(kRight + 4, 132, SimDisplay::Width - kRight - 14, 186);
    p.fillRect(frame, kBackground);
    p.setPen(QPen(kGrid, 1));
    // Only inner lines are drawn, nine here and seven below, giving 10 by 8 divisions; the frame
    // supplies the outer edges.
    for (int i = 1; i < 10; ++i) {
        const double x = frame.left() + frame.width() * i / 10.0;
        p.drawLine(QPointF(x, frame.top()), QPointF(x, frame.bottom()));
    }
    for (int i = 1; i < 8; ++i) {
        const double y = frame.top() + frame.height() * i / 8.0;
        p.drawLine(QPointF(frame.left(), y), QPointF(frame.right(), y));
    }
    p.setPen(QPen(kDim, 1));
    // Without this the brush left by drawSoftKeys would fill the frame over the grid, and later
    // the area under the trace.
    p.setBrush(Qt::NoBrush);
    p.drawRect(frame);
    p.setFont(sansFont(12));
    p.drawText(frame.adjusted(6, 2, -6, -2), Qt::AlignTop | Qt::AlignLeft, s.traceLabel);

    // The empty grid and label still appear; front() and back() below need a non-empty trace.
    if (s.trace.size() < 2)
        return;
    // The horizontal range is read from the end points alone, so points must come in ascending x
    // order.
    double xMin = s.trace.front()[0];
    double xMax = s.trace.back()[0];
    double yMin = s.yMin;
    double yMax = s.yMax;
    // Written as a negation so that NaN limits also lead to autoscaling.
    if (!(yMin < yMax)) {
        const auto [lo, hi] = std::minmax_element(s.trace.begin(), s.trace.end(),
            [](const auto& a, const auto& b) { return a[1] < b[1]; });
        yMin = (*lo)[1];
        yMax = (*hi)[1];
        // Ten percent of the span, or a small floor for a flat trace: all values at 5 give about
        // 4.995 to 5.005, which centres the line. The 1e-12 keeps the range above zero when all
        // values are 0.
        const double margin = std::max((yMax - yMin) * 0.1, std::abs(yMax) * 1e-3 + 1e-12);
        yMin -= margin;
        yMax += margin;
    }
    // Equal x values would divide by zero below.
    if (!(xMin < xMax))
        return;

    QPainterPath path;
    const QRectF plot = frame.adjusted(1, 1, -1, -1);
    for (std::size_t i = 0; i < s.trace.size(); ++i) {
        const double fx = (s.trace[i][0] - xMin) / (xMax - xMin);
        double fy = (s.trace[i][1] - yMin) / (yMax - yMin);
        // Skipped points leave no gap, because the next good point is joined to the last one. The
        // test comes before the clamp, which cannot repair NaN.
        if (!std::isfinite(fx) || !std::isfinite(fy))
            continue;
        fy = std::clamp(fy, 0.0, 1.0);
        // Pixel rows grow downwards, hence the subtraction from the bottom. With limits 0 and 10,
        // a value of 2.5 lands a quarter of the 184 pixel plot height above it, 46 pixels.
        const QPointF pt(plot.left() + fx * plot.width(), plot.bottom() - fy * plot.height());
        // The path is tested rather than i, since the first points may have been skipped.
        if (path.elementCount() == 0)
            path.moveTo(pt);
        else
            path.lineTo(pt);
    }
    p.setPen(QPen(kTrace, 1.6));
    p.drawPath(path);
}

void drawSettings(QPainter& p, const SimDisplayState& s)
{
    constexpr int rowHeight = 26;
    const int left = kRight;
    const int width = SimDisplay::Width - kRight - 6;
    // Five rows fit: the last starts at 326 + 4 * 26 = 430 and ends at 454. Further settings are
    // not drawn.
    for (std::size_t i = 0; i < s.settings.size() && i < 5; ++i) {
        const QRect row(left, 326 + static_cast<int>(i) * rowHeight, width, rowHeight - 2);
        const bool selected = static_cast<int>(i) == s.highlighted;
        if (selected)
            p.fillRect(row, kHighlight);
        p.setPen(selected ? kBackground : kText);
        p.setFont(sansFont(15, selected));
        p.drawText(row.adjusted(10, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, s.settings[i][0]);
        p.setFont(monoFont(16, true));
        // The value stops 150 pixels short of the row's end to leave room for the step text.
        p.drawText(
            row.adjusted(0, 0, -150, 0), Qt::AlignVCenter | Qt::AlignRight, s.settings[i][1]);
        if (selected) {
            p.setFont(sansFont(12));
            p.drawText(row.adjusted(0, 0, -10, 0), Qt::AlignVCenter | Qt::AlignRight, s.stepText);
        }
    }
}

// libjpeg reports errors through this manager: the message is dropped and control jumps
// back to the encoder, so the library never prints and never calls exit().
struct JpegErrorManager
{
    // Must stay the first member: libjpeg holds a pointer to this part only, and jpegErrorExit
    // casts it back to the whole struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

[[noreturn]] void jpegErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

void jpegOutputMessage(j_common_ptr) { }

// Everything the setjmp frame touches lives here, outside that frame, so its values are
// well defined after a longjmp.
struct JpegCompressJob
{
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    // Allocated by libjpeg with malloc and released by encodeJpeg.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    const unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    // Bytes from one row to the next, which can exceed 3 * width because QImage pads rows to a
    // multiple of 4: 641 pixels take 1923 bytes but a stride of 1924.
    int stride = 0;
    int quality = 85;
};

// No object with a destructor may live in this frame.
bool runCompress(JpegCompressJob* job)
{
    job->cinfo.err = jpeg_std_error(&job->err.pub);
    // Set after jpeg_std_error, which fills in every handler, and before the first call that can
    // fail.
    job->err.pub.error_exit = jpegErrorExit;
    job->err.pub.output_message = jpegOutputMessage;
    // Zero on the direct call, nonzero when jpegErrorExit jumps back here. Destroying the
    // compressor frees its working memory but not job->out.
    if (setjmp(job->err.jump)) {
        jpeg_destroy_compress(&job->cinfo);
        return false;
    }
    jpeg_create_compress(&job->cinfo);
    jpeg_mem_dest(&job->cinfo, &job->out, &job->outSize);
    job->cinfo.image_width = static_cast<JDIMENSION>(job->width);
    job->cinfo.image_height = static_cast<JDIMENSION>(job->height);
    job->cinfo.input_components = 3;
    job->cinfo.in_color_space = JCS_RGB;
    // Needs the input colour space already set, and must precede the quality call because it
    // resets the tables that call scales.
    jpeg_set_defaults(&job->cinfo);
    jpeg_set_quality(&job->cinfo, job->quality, TRUE);
    jpeg_start_compress(&job->cinfo, TRUE);
    // jpeg_write_scanlines advances next_scanline, which ends the loop.
    while (job->cinfo.next_scanline < job->cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(
            job->pixels + static_cast<std::size_t>(job->cinfo.next_scanline) * job->stride);
        jpeg_write_scanlines(&job->cinfo, &row, 1);
    }
    jpeg_finish_compress(&job->cinfo);
    jpeg_destroy_compress(&job->cinfo);
    return true;
}

} // namespace

QImage SimDisplay::render(const SimDisplayState& state)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    // A new QImage has undefined pixels, and the gaps between the areas show this fill.
    image.fill(kBackground);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    drawSoftKeys(p, state);
    drawTitle(p, state);
    drawChannels(p, state);
    drawGraph(p, state);
    drawSettings(p, state);
    p.end();
    return image;
}

QByteArray SimDisplay::encodeJpeg(const QImage& image, int quality)
{
    if (image.isNull())
        return {};
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // Zeroes cinfo too, so destroying it after a very early error finds no stray pointers.
    JpegCompressJob job {};
    // Borrowed from rgb, which must live until runCompress returns.
    job.pixels = rgb.constBits();
    job.width = rgb.width();
    job.height = rgb.height();
    job.stride = static_cast<int>(rgb.bytesPerLine());
    job.quality = std::clamp(quality, 1, 100);
    const bool ok = runCompress(&job);
    QByteArray bytes;
    if (ok && job.out)
        bytes = QByteArray(
            reinterpret_cast<const char*>(job.out), static_cast<qsizetype>(job.outSize));
    // Runs after success and failure alike; the bytes were copied above, and freeing null does
    // nothing.
    std::free(job.out);
    return bytes;
}
