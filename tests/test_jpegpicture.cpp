/*
 * Checks a JPEG holder from outside, by feeding it generated pictures and comparing pixels, sizes,
 * error texts and saved files with known answers. Small helpers build the inputs, either damaging
 * a good encoding or rewriting its header, and one four-colour picture is encoded once and shared
 * by many tests. Loading reads the header and keeps the bytes, the pixels are decoded on a later
 * request, and saving writes the kept bytes back. Many tests therefore separate a failure at load
 * from one at decode, and check that the bytes survive both. Two tests lower process limits, one
 * in a forked child and one in the test process, which must put the old limit back.
 */
#include "views/JpegPicture.h"

#include "commands/JpegDecode.h"

#include "support/Files.h"
#include "support/Sanitizers.h"
#include "support/TestJpeg.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The ASSERT macros return from this helper alone, so a failed write marks the test as failed but
// the caller carries on. The file is flushed and closed when the QFile goes out of scope.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Offset of the first byte of entropy-coded data (after the first SOS segment).
qsizetype scanDataStart(const QByteArray& jpeg)
{
    const qsizetype sos = jpeg.indexOf("\xFF\xDA");
    if (sos < 0)
        return -1;
    // The segment length is big-endian and counts its own two bytes but not the two marker bytes.
    // A three-component baseline scan header has length 12, so its data starts at sos + 14.
    const int length = (static_cast<unsigned char>(jpeg[sos + 2]) << 8)
        | static_cast<unsigned char>(jpeg[sos + 3]);
    return sos + 2 + length;
}

// Works on its own copy, so a shared picture passed in stays intact. The input needs a scan with
// well over 64 bytes of data, or the flipped range would run past the end.
QByteArray corrupted(QByteArray jpeg)
{
    const qsizetype start = scanDataStart(jpeg);
    // The 2 taken off the size is the end marker, so the damage starts halfway through the scan
    // data and leaves both the headers and the end marker readable.
    const qsizetype middle = start + (jpeg.size() - 2 - start) / 2;
    for (qsizetype i = middle; i < middle + 32; ++i)
        jpeg[i] = static_cast<char>(jpeg[i] ^ 0xFF);
    return jpeg;
}

// The same picture with its frame header claiming width x height.
QByteArray claimingSize(QByteArray jpeg, int width, int height)
{
    // From the marker, two bytes of marker, two of length and one of sample precision put the
    // height at +5 and the width at +7, each high byte first. A height of 60000 is 0xEA60 and is
    // stored as EA, 60. The search is for a baseline frame header, so a progressive file does not
    // fit here.
    const qsizetype sof = jpeg.indexOf("\xFF\xC0");
    jpeg[sof + 5] = static_cast<char>(height >> 8);
    jpeg[sof + 6] = static_cast<char>(height & 0xFF);
    jpeg[sof + 7] = static_cast<char>(width >> 8);
    jpeg[sof + 8] = static_cast<char>(width & 0xFF);
    return jpeg;
}

// The largest difference in a single channel, ignoring alpha: (255, 0, 0) against (250, 10, 3)
// gives 10. A limit on it therefore bounds red, green and blue separately.
int colourDistance(QColor a, QColor b)
{
    return std::max({ std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
        std::abs(a.blue() - b.blue()) });
}

// Encoded at the first call and kept for the whole run. Tests that need a changed picture pass it
// to helpers that return a new array.
const QByteArray& pattern640()
{
    static const QByteArray jpeg = makeTestJpeg(640, 468, 85);
    return jpeg;
}

} // namespace

TEST(JpegPicture, DecodesThePictureAtHalfAndFullSizeWithTheRightColours)
{
    struct Case
    {
        const char* name;
        TestJpegColour colour;
        JpegPicture::Scale scale;
        QSize size;
        QColor topLeft, topRight, bottomLeft, bottomRight;
    };
    // The gray levels are the luma of the quadrant colours: 0.299 x 255 is 76 for red, 0.587 x 255
    // is 150 for green and 0.114 x 255 is 29 for blue. White stays white.
    const Case cases[] = {
        { "colour, half", TestJpegColour::Rgb, JpegPicture::Scale::Half, { 320, 234 }, Qt::red,
            Qt::green, Qt::blue, Qt::white },
        { "colour, full", TestJpegColour::Rgb, JpegPicture::Scale::Full, { 640, 468 }, Qt::red,
            Qt::green, Qt::blue, Qt::white },
        { "gray, half", TestJpegColour::Gray, JpegPicture::Scale::Half, { 320, 234 },
            QColor(76, 76, 76), QColor(150, 150, 150), QColor(29, 29, 29), Qt::white },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegPicture picture;
        picture.LoadFromStream(makeTestJpeg(640, 468, 85, c.colour));
        picture.setScale(c.scale);
        const QImage& image = picture.image();
        // A wrong size stops the test here, because the sample points below are computed from the
        // expected size and could lie outside the image.
        ASSERT_EQ(image.size(), c.size);
        EXPECT_EQ(image.format(), QImage::Format_RGB888);
        EXPECT_TRUE(picture.hasCachedImage());

        const int w = c.size.width();
        const int h = c.size.height();
        // Quadrant centres, well away from the colour edges that JPEG blurs.
        const struct
        {
            QPoint at;
            // For 320 x 234 the four points are (80, 58), (240, 58), (80, 175) and (240, 175).
            QColor expected;
        } samples[] = { { { w / 4, h / 4 }, c.topLeft }, { { 3 * w / 4, h / 4 }, c.topRight },
            { { w / 4, 3 * h / 4 }, c.bottomLeft }, { { 3 * w / 4, 3 * h / 4 }, c.bottomRight } };
        // Lossy coding and the colour conversion shift the levels, so 24 per channel is allowed.
        // That is still far less than the gap between two quadrant colours.
        for (const auto& s : samples)
            EXPECT_LE(colourDistance(image.pixelColor(s.at), s.expected), 24)
                << "at " << s.at.x() << "," << s.at.y();
    }
}

// The cached picture belongs to one scale and one load. Setting the scale already in force must
// keep it, or a caller that sets the scale before each draw would decode again every time.
TEST(JpegPicture, ChangingTheScaleDropsTheDecodedPictureAndKeepingItDoesNot)
{
    JpegPicture picture;
    picture.LoadFromStream(pattern640());
    picture.setScale(JpegPicture::Scale::Half);
    // Nothing has been decoded yet: loading and choosing a scale do not fill the cache, the
    // image() call below does.
    EXPECT_FALSE(picture.hasCachedImage());
    EXPECT_EQ(picture.image().size(), QSize(320, 234));

    picture.setScale(JpegPicture::Scale::Half);
    EXPECT_TRUE(picture.hasCachedImage());

    picture.setScale(JpegPicture::Scale::Full);
    EXPECT_FALSE(picture.hasCachedImage());
    EXPECT_EQ(picture.image().size(), QSize(640, 468));

    // Even identical bytes count as a new picture, so the full-size image decoded above must go.
    picture.LoadFromStream(pattern640());
    EXPECT_FALSE(picture.hasCachedImage());
}

// The full-size window's pixels: the decoder writes them in the painter's 32-bit format
// by the integer IDCT. Every pixel matches the 24-bit decode to within rounding, in the right
// channels (integer and float IDCTs round a few levels apart), and is opaque as that format
// requires.
TEST(JpegPicture, ThirtyTwoBitPixelsShowTheSamePictureAsTwentyFourBit)
{
    // Red ramps from 0 to 255 across the width, green does so down the height, and blue is x ^ y,
    // which jumps between neighbouring pixels. Swapped channels or a shifted row would show up as
    // large differences.
    QImage detail(640, 468, QImage::Format_RGB888);
    for (int y = 0; y < detail.height(); ++y)
        for (int x = 0; x < detail.width(); ++x)
            detail.setPixelColor(x, y, QColor(x * 255 / 639, y * 255 / 467, (x ^ y) & 0xFF));
    const struct
    {
        const char* name;
        QByteArray jpeg;
    } cases[] = {
        { "colour quadrants", pattern640() },
        { "gray quadrants", makeTestJpeg(640, 468, 85, TestJpegColour::Gray) },
        { "fine detail", encodeTestJpeg(detail, 90) },
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto scale : { JpegPicture::Scale::Full, JpegPicture::Scale::Half }) {
            JpegPicture rgb888;
            rgb888.LoadFromStream(c.jpeg);
            rgb888.setScale(scale);
            // A reference into rgb888, which must stay alive and unchanged until the pixel
            // comparison below is done.
            const QImage& reference = rgb888.image();
            JpegPicture rgb32;
            rgb32.LoadFromStream(c.jpeg);
            rgb32.setScale(scale);
            // Shows that 24-bit is the format without a setPixels call, and also fills the cache,
            // so that the check after setPixels has something to see dropped.
            EXPECT_EQ(rgb32.image().format(), QImage::Format_RGB888);
            rgb32.setPixels(JpegPicture::Pixels::Rgb32);
            EXPECT_FALSE(rgb32.hasCachedImage()) << "a new pixel format decodes anew";
            const QImage& image = rgb32.image();
            ASSERT_EQ(image.format(), QImage::Format_RGB32);
            ASSERT_EQ(image.size(), reference.size());
            int worst = 0;
            int translucent = 0;
            for (int y = 0; y < image.height(); ++y) {
                // A 32-bit image holds one QRgb per pixel in rows aligned to four bytes, so a row
                // can be read as an array. This is valid only because the format was asserted
                // above.
                const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
                for (int x = 0; x < image.width(); ++x) {
                    // The comparison adds 1 for a pixel whose alpha byte is not 0xFF. The colour
                    // distance ignores alpha, so this needs its own count.
                    translucent += qAlpha(line[x]) != 0xFF;
                    worst = std::max(worst,
                        colourDistance(QColor::fromRgb(line[x]), reference.pixelColor(x, y)));
                }
            }
            EXPECT_EQ(translucent, 0);
            EXPECT_LE(worst, 4) << "a few levels of rounding at most";
        }
    }
}

// The full-size window decodes each picture into the memory of one shown before. Every
// picture must still come out exactly as a decode of its own, whatever came before it: one of
// another size or pixel format, one still held elsewhere (which keeps its own pixels), and a
// picture that fails leaves the memory in use, so the next one still fits into it.
TEST(JpegPicture, DecodingIntoAnEarlierPictureGivesEachPictureExactlyAndSharedOnesKeepTheirs)
{
    // The image is returned by value and shares its pixel data by reference count, so it outlives
    // the local picture it came from.
    const auto ownDecode = [](const QByteArray& jpeg, JpegPicture::Pixels pixels) {
        JpegPicture picture;
        picture.LoadFromStream(jpeg);
        picture.setPixels(pixels);
        return picture.image();
    };
    const QByteArray colour = pattern640();
    const QByteArray gray = makeTestJpeg(640, 468, 85, TestJpegColour::Gray);
    const QByteArray small = makeTestJpeg(320, 240, 85);
    constexpr auto Rgb32 = JpegPicture::Pixels::Rgb32;

    JpegPicture picture;
    picture.setPixels(Rgb32);
    // Starts as a null image, so the first decode has to allocate. The later ones find memory to
    // reuse.
    QImage target;
    picture.LoadFromStream(colour);
    picture.decodeInto(target);
    EXPECT_EQ(target, ownDecode(colour, Rgb32));
    // The pixels went to the caller's image, and the picture's own cache stays empty.
    EXPECT_FALSE(picture.hasCachedImage());
    // constBits() does not detach the image, while bits() could copy the pixels and change the
    // address being compared. The pointer is kept for comparison and is not read through.
    const uchar* const memory = target.constBits();

    picture.LoadFromStream(gray);
    picture.decodeInto(target);
    EXPECT_EQ(target, ownDecode(gray, Rgb32));
    EXPECT_EQ(target.constBits(), memory) << "the same size: the same memory";

    // The copy shares its pixels with target, so the next decode may not write into them and must
    // give target memory of its own. That is why the address is taken afresh further down.
    const QImage held = target;
    picture.LoadFromStream(colour);
    picture.decodeInto(target);
    EXPECT_EQ(target, ownDecode(colour, Rgb32));
    EXPECT_EQ(held, ownDecode(gray, Rgb32)) << "a copy held elsewhere keeps its picture";

    // The damage lies in the scan data, so this load succeeds and the error comes from the decode.
    picture.LoadFromStream(corrupted(gray));
    const uchar* const before = target.constBits();
    EXPECT_THROW(picture.decodeInto(target), JpegError);
    // Only the size is checked after the failure, as the contents may be partly overwritten. The
    // next good decode must replace every pixel.
    EXPECT_EQ(target.size(), QSize(640, 468));
    picture.LoadFromStream(gray);
    picture.decodeInto(target);
    EXPECT_EQ(target, ownDecode(gray, Rgb32));
    EXPECT_EQ(target.constBits(), before) << "a failure keeps the memory in use";

    // 320 x 240 does not match the 640 x 468 memory in target, so the image must take the new
    // size. The step after it keeps the size and changes the pixel format.
    picture.LoadFromStream(small);
    picture.decodeInto(target);
    EXPECT_EQ(target, ownDecode(small, Rgb32));

    picture.setPixels(JpegPicture::Pixels::Rgb888);
    picture.decodeInto(target);
    EXPECT_EQ(target.format(), QImage::Format_RGB888);
    EXPECT_EQ(target, ownDecode(small, JpegPicture::Pixels::Rgb888));
}

// Quirks some encoders and links leave in a picture whose data is all there: it is drawn
// whole, at either size, as from a clean file.
TEST(JpegPicture, PicturesWithHarmlessQuirksAreDrawnWhole)
{
    const QByteArray good = pattern640();
    struct Case
    {
        const char* name;
        QByteArray body;
    };
    // In the last case the order matters: the stray bytes are placed before the end marker, so the
    // marker must still be there when they go in and is cut off afterwards.
    const Case cases[] = {
        { "stray bytes before the start of the scan", withStrayBytesBefore(good, 0xDA) },
        { "stray bytes before the end marker", withStrayBytesBefore(good, 0xD9) },
        { "no end marker", withoutEndMarker(good) },
        { "stray bytes and then no end marker",
            withoutEndMarker(withStrayBytesBefore(good, 0xD9)) },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The check ostrel and the Python module apply takes what the window draws.
        EXPECT_TRUE(decodesAsWholeJpeg(c.body));
        JpegPicture picture;
        EXPECT_NO_THROW(picture.LoadFromStream(c.body));
        for (const auto& [scale, size] : { std::pair { JpegPicture::Scale::Half, QSize(320, 234) },
                 std::pair { JpegPicture::Scale::Full, QSize(640, 468) } }) {
            picture.setScale(scale);
            // Declared outside the macro so that the result of the assignment inside
            // EXPECT_NO_THROW can be examined afterwards.
            QImage image;
            EXPECT_NO_THROW(image = picture.image());
            ASSERT_EQ(image.size(), size);
            const int w = size.width();
            const int h = size.height();
            const struct
            {
                QPoint at;
                QColor expected;
            } samples[] = { { { w / 4, h / 4 }, Qt::red }, { { 3 * w / 4, h / 4 }, Qt::green },
                { { w / 4, 3 * h / 4 }, Qt::blue }, { { 3 * w / 4, 3 * h / 4 }, Qt::white },
                // The last row: its data is the last the decoder reads.
                { { w - 1, h - 1 }, Qt::white } };
            for (const auto& s : samples)
                EXPECT_LE(colourDistance(image.pixelColor(s.at), s.expected), 24)
                    << "at " << s.at.x() << "," << s.at.y();
        }
        // The quirks are tolerated while decoding and not repaired in the kept bytes.
        EXPECT_EQ(picture.data(), c.body);
    }
}

// The headerReadable column says where the failure appears. When true, the load accepts the header
// and the decode throws; when false, the load itself throws. In both cases data() must return what
// was received.
TEST(JpegPicture, BadPicturesFailWithoutCrashingAndKeepTheirBytesForASave)
{
    const QByteArray good = pattern640();
    struct Case
    {
        const char* name;
        QByteArray body;
        bool headerReadable;
    };
    // The size minus 2 minus 24 cuts the end marker and the last 24 bytes of scan data; one case
    // then puts the marker back, so a proper ending alone must not pass. The explicit lengths and
    // QByteArray(64, '\0') give exact byte counts without relying on a terminator.
    const Case cases[] = {
        { "bytes flipped in the middle of the picture data", corrupted(good), true },
        { "only the first half", good.left(good.size() / 2), true },
        { "the last rows' data missing", good.left(good.size() - 2 - 24), true },
        { "the last rows' data missing before the end marker",
            good.left(good.size() - 2 - 24) + QByteArray("\xFF\xD9", 2), true },
        { "empty", QByteArray(), false },
        { "an error page", QByteArray("<html><body>/screen.jpg was not found</body></html>"),
            false },
        { "NUL bytes", QByteArray(64, '\0'), false },
        { "only the start marker", QByteArray("\xFF\xD8", 2), false },
        { "a header claiming 60000 x 60000 pixels",
            claimingSize(makeTestJpeg(16, 16, 85), 60000, 60000), false },
        { "CMYK colours", makeTestJpeg(64, 48, 85, TestJpegColour::Cmyk), true },
    };
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // ... and refuses what the window cannot draw, though it decodes at an eighth of the
        // size.
        EXPECT_FALSE(decodesAsWholeJpeg(c.body));
        JpegPicture picture;
        if (c.headerReadable)
            EXPECT_NO_THROW(picture.LoadFromStream(c.body));
        else
            EXPECT_THROW(picture.LoadFromStream(c.body), JpegError);
        // Holds after a load that threw as well, so the bytes have to be stored whether or not the
        // header can be read.
        EXPECT_EQ(picture.data(), c.body);

        for (const auto scale : { JpegPicture::Scale::Half, JpegPicture::Scale::Full }) {
            picture.setScale(scale);
            EXPECT_THROW(picture.image(), JpegError);
            EXPECT_FALSE(picture.hasCachedImage());
        }
        // A second draw tries again and fails the same way.
        EXPECT_THROW(picture.image(), JpegError);

        // The cases share one file name, so from the second case on each save also replaces the
        // file of the case before.
        const QString path = dir.filePath(QStringLiteral("bad.jpg"));
        picture.SaveToFile(path);
        EXPECT_EQ(readFile(path, QByteArray()), c.body);
    }
}

// The limit applies to each side and not to the area: 2049 x 8 is a tiny picture and is still
// refused, while 2048 is accepted in either direction.
TEST(JpegPicture, PicturesUpTo2048PixelsASideDrawAndLargerOnesAreRefusedAtLoad)
{
    struct Case
    {
        int width, height;
        bool drawn;
    };
    const Case cases[] = {
        { 2048, 8, true },
        { 8, 2048, true },
        { 2049, 8, false },
        { 8, 2049, false },
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        const QByteArray body = makeTestJpeg(c.width, c.height, 85);
        JpegPicture picture;
        if (c.drawn) {
            EXPECT_NO_THROW(picture.LoadFromStream(body));
            picture.setScale(JpegPicture::Scale::Half);
            EXPECT_EQ(picture.image().size(), QSize(c.width / 2, c.height / 2));
        } else {
            // Caught by hand because the message matters: it shows that the size rule refused the
            // picture and not some other decoding error.
            try {
                picture.LoadFromStream(body);
                ADD_FAILURE() << "no refusal";
            } catch (const JpegError& error) {
                EXPECT_EQ(error.text(), QStringLiteral("JPEG picture too large"));
            }
            // After a refused load a draw must throw too, and not return an empty image.
            EXPECT_THROW(picture.image(), JpegError);
        }
        EXPECT_EQ(picture.data(), body) << "the bytes are kept for a save";
    }
}

// A picture of the display needs a handful of scans; a progressive file can hold any number,
// each one decoding the whole picture again, and a million of them held the window for
// minutes. Beyond 100 the picture is a failed decode.
TEST(JpegPicture, ProgressivePicturesDrawUpToAHundredScansAndMoreAreRefused)
{
    struct Case
    {
        int scans;
        bool drawn;
    };
    // 100 and 101 sit on either side of the limit, and 5000 is far beyond it.
    const Case cases[] = { { 2, true }, { 100, true }, { 101, false }, { 5000, false } };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.scans << " scans");
        const QByteArray body = makeManyScanJpeg(64, 48, c.scans);
        JpegPicture picture;
        // The scans follow the header, so even the 5000-scan file loads. The refusal comes when
        // image() is called.
        EXPECT_NO_THROW(picture.LoadFromStream(body)) << "the header is fine";
        for (const auto scale : { JpegPicture::Scale::Half, JpegPicture::Scale::Full }) {
            picture.setScale(scale);
            if (c.drawn) {
                // The decode happens here, and the call below reads the cached result. Stopping on
                // a throw keeps that second call from throwing out of the test.
                ASSERT_NO_THROW(picture.image());
                // The gray pattern: dark at the top left, white at the bottom right.
                const QImage& image = picture.image();
                EXPECT_LE(colourDistance(image.pixelColor(2, 2), QColor(76, 76, 76)), 24);
                EXPECT_LE(colourDistance(
                              image.pixelColor(image.width() - 3, image.height() - 3), Qt::white),
                    24);
            } else {
                try {
                    picture.image();
                    ADD_FAILURE() << "no refusal";
                } catch (const JpegError& error) {
                    EXPECT_EQ(error.text(), QStringLiteral("JPEG picture has too many scans"));
                }
                EXPECT_FALSE(picture.hasCachedImage());
            }
        }
        EXPECT_EQ(picture.data(), body) << "the bytes are kept for a save";
    }
}

// A forked child runs the picture under an address-space limit well below what the claimed
// size would need, so any attempt to allocate for it fails there; the refusal must come from
// the size rule, not from a failed allocation.
TEST(JpegPicture, PictureClaiming32760PixelsASideIsRefusedWithoutALargeAllocation)
{
    const QByteArray bomb = claimingSize(makeTestJpeg(64, 64, 85), 32760, 32760);
    // The result becomes true only through the load's size refusal. Each scale must then fail with
    // the same text; a decode that succeeds or another message makes it false, and a later scale
    // cannot turn it back.
    auto refusedBySize = [&bomb] {
        JpegPicture picture;
        bool ok = false;
        try {
            picture.LoadFromStream(bomb);
        } catch (const JpegError& error) {
            ok = error.text() == QStringLiteral("JPEG picture too large");
        }
        for (const auto scale : { JpegPicture::Scale::Half, JpegPicture::Scale::Full }) {
            picture.setScale(scale);
            try {
                picture.image();
                ok = false;
            } catch (const JpegError& error) {
                ok = ok && error.text() == QStringLiteral("JPEG picture too large");
            }
        }
        return ok && picture.data() == bomb;
    };
#if OSTREL_TEST_ASAN
    // AddressSanitizer reserves terabytes of address space, so no address-space limit fits;
    // the size rule is still checked.
    EXPECT_TRUE(refusedBySize());
#else
    // The limit is set in a child because a lowered hard limit cannot be raised again without
    // privilege and would bind the tests that follow. The child leaves through _exit, which skips
    // exit handlers and does not flush output buffers copied from the parent.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        long pages = 0;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            // The first field of statm is the total program size in pages. If it cannot be read,
            // the child exits with 3, because a limit computed from 0 pages would ignore what is
            // already mapped.
            if (std::fscanf(statm, "%ld", &pages) != 1)
                pages = 0;
            std::fclose(statm);
        }
        if (pages <= 0)
            ::_exit(3);
        // Room for libjpeg's own 64 MiB and some slack; the half-size picture alone would
        // need 16380 x 16380 x 3 bytes (about 805 MB).
        const rlim_t limit = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (128u << 20);
        const rlimit rl { limit, limit };
        if (::setrlimit(RLIMIT_AS, &rl) != 0)
            ::_exit(4);
        ::_exit(refusedBySize() ? 0 : 1);
    }
    int status = 0;
    // Waiting also reaps the child. The exit code has meaning only if the child exited by itself,
    // so that is asserted before the code is compared.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}

TEST(JpegPicture, FailureTextIsLibjpegsOwnMessage)
{
    JpegPicture picture;
    try {
        picture.LoadFromStream(QByteArray("GIF89a"));
        FAIL() << "no failure";
    } catch (const JpegError& error) {
        // Only the start is compared, since libjpeg appends the first two bytes it found, here
        // 0x47 0x49 for "GI".
        EXPECT_TRUE(error.text().startsWith(QStringLiteral("Not a JPEG file"))) << error.what();
    }
}

TEST(JpegPicture, LoadTakesTheBytesFromThePositionToTheEndOnly)
{
    const QByteArray longer = pattern640();
    const QByteArray shorter = makeTestJpeg(64, 48, 85);
    ASSERT_GT(longer.size(), shorter.size());

    // The longer picture goes first, so bytes left over from it would show up in data() after the
    // shorter load.
    JpegPicture picture;
    picture.LoadFromStream(longer);
    picture.LoadFromStream(shorter);
    EXPECT_EQ(picture.data(), shorter);
    EXPECT_EQ(picture.image().size(), QSize(64, 48));

    // The status line takes 15 characters and the two line breaks 4, so the picture starts at
    // position 19.
    picture.LoadFromStream(QByteArray("HTTP/1.0 200 OK\r\n\r\n") + shorter, 19);
    EXPECT_EQ(picture.data(), shorter);
}

TEST(JpegPicture, SaveWritesTheReceivedBytesUnchangedAndReplacesAnOldFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("shot.jpg"));
    // A long old file makes leftover content visible if the save overwrites from the start without
    // cutting the rest.
    writeFile(path, QByteArray(100000, 'x'));

    JpegPicture picture;
    picture.LoadFromStream(pattern640());
    // Decoding at half size first shows that the save takes the received bytes and does not encode
    // the drawn picture again.
    picture.setScale(JpegPicture::Scale::Half);
    (void)picture.image();
    picture.SaveToFile(path);
    EXPECT_EQ(readFile(path), pattern640());
    // The folder holds just the saved file, so no helper file from the save stays behind.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("shot.jpg") });
}

TEST(JpegPicture, SaveIntoAMissingFolderFailsAndNamesThePath)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("missing/shot.jpg"));
    JpegPicture picture;
    picture.LoadFromStream(pattern640());
    try {
        picture.SaveToFile(path);
        FAIL() << "no failure";
    } catch (const FileError& error) {
        // The folder name is part of the path, so finding it in the text shows that the message
        // tells the user where the save failed.
        EXPECT_TRUE(error.text().contains(QStringLiteral("missing"))) << error.what();
    }
    EXPECT_FALSE(QFile::exists(path));
}

TEST(JpegPicture, FailedSaveLeavesTheOldFileWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("shot.jpg"));
    const QByteArray old("the old picture");
    writeFile(path, old);
    JpegPicture picture;
    picture.LoadFromStream(pattern640());

    // A file size limit makes the write itself fail, also for root.
    rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default SIGXFSZ ends the process when a write passes the size limit. Ignored, it lets the
    // write return an error that the save can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit drops, so the saved value can be restored without privilege. The picture
    // must be larger than 1024 bytes for the write to fail.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is only noted here and checked after the limit is lifted, because the limit
    // covers all files this process writes, including a redirected test log.
    bool failed = false;
    try {
        picture.SaveToFile(path);
    } catch (const FileError&) {
        failed = true;
    }
    // The limit goes back before the signal handler, so no write can meet the small limit with the
    // default action in force.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_TRUE(failed);
    EXPECT_EQ(readFile(path), old);
    // A failed save must also clear away whatever it had begun to write, leaving the old file
    // alone in the folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList { QStringLiteral("shot.jpg") });
}
