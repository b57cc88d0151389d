/*
 * Writes timed pictures, readings and key names through libav into a Matroska file with two
 * tracks. The constructor only checks the target; the first event to be stored runs start(), which
 * opens the file and writes the header, and write() then sends that event and the later ones as
 * one packet each. Bytes leave through the Muxer's callbacks, which keep the errno of a refused
 * write so that the message can name the real cause. A failure that goes through fail() stays in
 * m_failure and blocks later events. close() must come last, because it writes the trailer and
 * waits for the disk.
 */
#include "record/Recorder.h"

#include "core/TimeStamp.h"
#include "record/EventText.h"
#include "record/LibAv.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// These indexes must match the order in which start() creates the streams, since libav numbers
// them from 0 as they are added.
constexpr int VideoStream = 0;
constexpr int EventStream = 1;
constexpr AVRational Milliseconds { 1, 1000 };
// The picture's size where the first event is no picture with a frame header.
constexpr int PlainWidth = 640;
constexpr int PlainHeight = 480;

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString libavText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    libAv().av_strerror(error, text, sizeof text);
    return QString::fromLocal8Bit(text);
}

// Loads libav at the first recording (quiet: its failures come back as codes, which the
// recorder reports in its own words); throws when it cannot be loaded.
void quietLibav() { libAv(); }

} // namespace

// The muxer on the recorder's own descriptor: libav gets bytes to write, never a file name.
struct Recorder::Muxer
{
    int fd = -1;
    int writeError = 0; // errno of the first refused write
    AVFormatContext* context = nullptr;
    AVIOContext* io = nullptr;
    AVPacket* packet = nullptr;

    // Also runs when start() throws half way, so each member may still be unset. libAv() cannot
    // throw here, because the Recorder's constructor has already loaded the libraries. The buffer
    // is freed through io->buffer, not the pointer first allocated, since libav may have replaced
    // it, and avio_context_free does not free it.
    ~Muxer()
    {
        libAv().av_packet_free(&packet);
        if (io) {
            libAv().av_freep(&io->buffer);
            libAv().avio_context_free(&io);
        }
        if (context)
            libAv().avformat_free_context(context);
        if (fd >= 0)
            ::close(fd);
    }

    // Called by libav when its buffer is full or flushed. It loops because write() may take only a
    // part: of 65536 bytes with 40000 taken, the next round offers the other 25536. After a
    // refused write nothing more is sent, so no later bytes land behind a gap.
    static int writeBytes(void* opaque, uint8_t* bytes, int size)
    {
        auto* muxer = static_cast<Muxer*>(opaque);
        if (muxer->writeError)
            return AVERROR(muxer->writeError);
        while (size > 0) {
            const ssize_t n = ::write(muxer->fd, bytes, static_cast<size_t>(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                muxer->writeError = n < 0 ? errno : ENOSPC;
                return AVERROR(muxer->writeError);
            }
            bytes += n;
            size -= static_cast<int>(n);
        }
        return 0;
    }

    static int64_t seekTo(void* opaque, int64_t offset, int whence)
    {
        auto* muxer = static_cast<Muxer*>(opaque);
        // With AVSEEK_SIZE libav asks for the file's size and the position must not move.
        if (whence == AVSEEK_SIZE) {
            struct stat st
            {
            };
            return ::fstat(muxer->fd, &st) == 0 ? st.st_size : AVERROR(errno);
        }
        // AVSEEK_FORCE is a flag of libav's that lseek does not know, so it is masked out.
        const off_t at = ::lseek(muxer->fd, offset, whence & ~AVSEEK_FORCE);
        return at < 0 ? AVERROR(errno) : at;
    }
};

Recorder::Recorder(QString path, RecordingInfo info, Existing existing)
    : m_path(std::move(path))
    , m_info(std::move(info))
    , m_existing(existing)
{
    quietLibav();
    const QByteArray file = QFile::encodeName(m_path);
    struct stat st
    {
    };
    // For an existing target the write permission on the file itself counts. Only a regular file
    // can be refused as existing; a FIFO or device passes on to the access check.
    if (::stat(file.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode))
            throw RecordError(QStringLiteral("%1 is a folder, not a file.").arg(m_path));
        if (S_ISREG(st.st_mode) && existing == Existing::Refuse)
            throw RecordExistsError(QStringLiteral("%1 exists already.").arg(m_path));
        if (::access(file.constData(), W_OK) != 0)
            throw RecordError(QStringLiteral("Cannot write the recording %1: %2.")
                                  .arg(m_path, systemText(errno)));
        return;
    }
    const QString folder = QFileInfo(m_path).absolutePath();
    // Making a new file needs both write and search permission on its folder.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        throw RecordError(
            QStringLiteral("Cannot make the recording %1: %2.").arg(m_path, systemText(errno)));
}

// An exception must not leave a destructor, so a failure in this last close() is dropped.
Recorder::~Recorder()
{
    try {
        close();
    } catch (const RecordError&) { }
}

// Keeps the first failure: a later call throws that text again and its own reason is ignored.
void Recorder::fail(const QString& why)
{
    if (m_failure.isEmpty())
        m_failure = QStringLiteral("Could not write the recording %1: %2.").arg(m_path, why);
    throw RecordError(m_failure);
}

// The failure is tested before m_closed, so a call after a failed close() still reports what went
// wrong and not merely that the recording is closed.
void Recorder::checkUsable() const
{
    if (!m_failure.isEmpty())
        throw RecordError(m_failure);
    if (m_closed)
        throw RecordError(QStringLiteral("The recording %1 is closed.").arg(m_path));
}

// One clock serves both tracks, so packets reach the muxer with times that never go down. Times of
// 500, 300 and 700 are stored as 500, 500 and 700, and a first time of -20 becomes 0.
qint64 Recorder::monotonic(qint64 ms)
{
    // A moment before the last one stored (a clock that stepped back) is taken as that one.
    m_lastMs = std::max({ m_lastMs, ms, qint64(0) });
    return m_lastMs;
}

// Builds everything in a local Muxer, so a throw before the hand-over to m_muxer releases the
// descriptor and the libav objects. The streams and tags must be complete before the header is
// written, as they are stored in it.
void Recorder::start(const QByteArray* firstPicture)
{
    auto muxer = std::make_unique<Muxer>();
    const QByteArray file = QFile::encodeName(m_path);
    struct stat st
    {
    };
    const bool exists = ::stat(file.constData(), &st) == 0;
    const bool regular = !exists || S_ISREG(st.st_mode);
    int flags = O_WRONLY | O_CLOEXEC;
    // The target is looked at again, since it may have changed after the constructor ran. With
    // Refuse, O_EXCL makes the open fail if a file has appeared meanwhile. A FIFO or device gets
    // neither O_CREAT nor O_TRUNC.
    if (regular)
        flags |= O_CREAT | (m_existing == Existing::Replace ? O_TRUNC : O_EXCL);
    muxer->fd = ::open(file.constData(), flags, 0666);
    if (muxer->fd < 0) {
        if (errno == EEXIST)
            throw RecordExistsError(QStringLiteral("%1 exists already.").arg(m_path));
        fail(systemText(errno));
    }
    // Without seeking, libav gets no seek callback and the muxer cannot go back to fill in sizes.
    const bool seekable = regular && ::lseek(muxer->fd, 0, SEEK_CUR) >= 0;

    if (libAv().avformat_alloc_output_context2(&muxer->context, nullptr, "matroska", nullptr) < 0)
        fail(QStringLiteral("no Matroska muxer"));
    AVFormatContext* context = muxer->context;
    constexpr int BufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(libAv().av_malloc(BufferSize));
    // The callbacks get the Muxer's raw address. It stays valid when the unique_ptr is moved to
    // m_muxer, because the object itself does not move.
    muxer->io = buffer ? libAv().avio_alloc_context(buffer, BufferSize, 1, muxer.get(), nullptr,
                    &Muxer::writeBytes, seekable ? &Muxer::seekTo : nullptr)
                       : nullptr;
    if (!muxer->io) {
        libAv().av_free(buffer);
        fail(systemText(ENOMEM));
    }
    muxer->io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    context->pb = muxer->io;
    context->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVStream* video = libAv().avformat_new_stream(context, nullptr);
    AVStream* events = libAv().avformat_new_stream(context, nullptr);
    muxer->packet = libAv().av_packet_alloc();
    if (!video || !events || !muxer->packet)
        fail(systemText(ENOMEM));
    // The size is fixed in the header. If a reading or key comes first, the track is declared 640
    // by 480 even when larger pictures follow.
    const std::optional<QSize> size = firstPicture ? jpegSize(*firstPicture) : std::nullopt;
    video->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    video->codecpar->codec_id = AV_CODEC_ID_MJPEG;
    video->codecpar->width = size ? size->width() : PlainWidth;
    video->codecpar->height = size ? size->height() : PlainHeight;
    video->time_base = Milliseconds;
    libAv().av_dict_set(&video->metadata, "title", "Screen", 0);
    // Both shown by default: a player puts the readings under the picture unasked.
    video->disposition = AV_DISPOSITION_DEFAULT;
    events->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    events->codecpar->codec_id = AV_CODEC_ID_ASS;
    const QByteArray header = subtitleHeader();
    // The stream's parameters own this block and free it with the context, so it must come from
    // libav's allocator. The zeroed padding after the header is required by libav, and
    // extradata_size leaves it out.
    events->codecpar->extradata = static_cast<uint8_t*>(
        libAv().av_mallocz(size_t(header.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!events->codecpar->extradata)
        fail(systemText(ENOMEM));
    std::memcpy(events->codecpar->extradata, header.constData(), size_t(header.size()));
    events->codecpar->extradata_size = int(header.size());
    events->time_base = Milliseconds;
    libAv().av_dict_set(&events->metadata, "title", "Readings and keys", 0);
    events->disposition = AV_DISPOSITION_DEFAULT;

    libAv().av_dict_set(
        &context->metadata, "DATE_RECORDED", localTimeText(m_info.startWallMs).constData(), 0);
    libAv().av_dict_set(&context->metadata, "INSTRUMENT", m_info.address.toUtf8().constData(), 0);
    libAv().av_dict_set(&context->metadata, "RECORDER", m_info.program.toUtf8().constData(), 0);
    libAv().av_dict_set(
        &context->metadata, "encoding_tool", m_info.program.toUtf8().constData(), 0);

    // The hand-over comes before the header is written because the checks below read writeError
    // through m_muxer.
    m_muxer = std::move(muxer);
    if (const int error = libAv().avformat_write_header(context, nullptr); error < 0)
        fail(m_muxer->writeError ? systemText(m_muxer->writeError) : libavText(error));
    libAv().avio_flush(context->pb);
    if (m_muxer->writeError)
        fail(systemText(m_muxer->writeError));
}

// Expects start() to have succeeded and `ms` to come from monotonic().
void Recorder::write(int stream, const QByteArray& data, qint64 ms, qint64 durationMs, bool key)
{
    AVFormatContext* context = m_muxer->context;
    AVPacket* packet = m_muxer->packet;
    // Clears the flags and times left from the packet before.
    libAv().av_packet_unref(packet);
    // Not reference-counted: av_write_frame reads the bytes before it returns.
    packet->data = reinterpret_cast<uint8_t*>(const_cast<char*>(data.constData()));
    packet->size = int(data.size());
    packet->stream_index = stream;
    packet->pts = packet->dts = ms;
    packet->duration = durationMs;
    if (key)
        packet->flags |= AV_PKT_FLAG_KEY;
    // avformat_write_header may have changed the stream's time base, so milliseconds are converted
    // to the one now in force.
    libAv().av_packet_rescale_ts(packet, Milliseconds, context->streams[stream]->time_base);
    int error = libAv().av_write_frame(context, packet);
    // The bytes belong to the caller, so the packet must not keep pointing at them after this
    // call.
    packet->data = nullptr;
    packet->size = 0;
    // The event ends its cluster, and the cluster goes to the file now.
    if (error >= 0)
        error = libAv().av_write_frame(context, nullptr);
    libAv().avio_flush(context->pb);
    // The errno comes first as the most exact cause, then libav's code. The last check catches an
    // error that only the I/O context has noted, since avio_flush returns nothing.
    if (m_muxer->writeError)
        fail(systemText(m_muxer->writeError));
    if (error < 0)
        fail(libavText(error));
    if (context->pb->error < 0)
        fail(libavText(context->pb->error));
}

bool Recorder::picture(const QByteArray& jpeg, qint64 elapsedMs)
{
    checkUsable();
    // Only the last stored picture is compared, so A, A, B, A is stored as A, B, A.
    if (m_pictures > 0 && jpeg == m_last)
        return false;
    if (jpeg.isEmpty())
        return false;
    if (!m_muxer)
        start(&jpeg);
    write(VideoStream, jpeg, monotonic(elapsedMs), 0, true);
    // Reached only if write() did not throw, so a picture that failed is neither remembered nor
    // counted.
    m_last = jpeg;
    ++m_pictures;
    m_pictureBytes += jpeg.size();
    return true;
}

void Recorder::reading(const QByteArray& text, qint64 elapsedMs)
{
    checkUsable();
    if (!m_muxer)
        start(nullptr);
    // An interval of 20 ms is shown for 100 ms, and one of 60 s for 10 s.
    const qint64 shown = std::clamp(m_info.readingShownFor, MinShownFor, MostShownFor).count();
    write(EventStream, eventPacket(++m_readOrder, EventKind::Reading, text), monotonic(elapsedMs),
        shown, true);
    ++m_events;
}

void Recorder::key(const QString& name, qint64 elapsedMs)
{
    checkUsable();
    if (!m_muxer)
        start(nullptr);
    // Keys and readings draw on the same m_readOrder, which starts at 1, so each event in the
    // track has its own number.
    write(EventStream, eventPacket(++m_readOrder, EventKind::Key, name.toLatin1()),
        monotonic(elapsedMs), KeyShownFor.count(), true);
    ++m_events;
}

void Recorder::close()
{
    if (m_closed)
        return;
    // Set before anything can throw, so a second call returns at once even after a failed close.
    // Moving the Muxer to a local releases it on every way out.
    m_closed = true;
    std::unique_ptr<Muxer> muxer = std::move(m_muxer);
    // Without a Muxer no header was written, so there is nothing to finish; an earlier failure is
    // still reported.
    if (!muxer) {
        if (!m_failure.isEmpty())
            throw RecordError(m_failure);
        return;
    }
    if (!m_failure.isEmpty())
        throw RecordError(m_failure);
    // The order matters: the trailer fills libav's buffer, the flush hands it to the kernel, and
    // fsync then takes it to the disk.
    const int error = libAv().av_write_trailer(muxer->context);
    libAv().avio_flush(muxer->context->pb);
    const auto failed = [&](const QString& why) {
        m_failure = QStringLiteral("Could not write the recording %1: %2.").arg(m_path, why);
        throw RecordError(m_failure);
    };
    if (muxer->writeError)
        failed(systemText(muxer->writeError));
    if (error < 0)
        failed(libavText(error));
    // A FIFO or a terminal has no disk to flush to.
    if (::fsync(muxer->fd) != 0 && errno != EINVAL && errno != EROFS)
        failed(systemText(errno));
    // The descriptor is taken out of the Muxer first, so its destructor does not close the same
    // number a second time.
    const int fd = std::exchange(muxer->fd, -1);
    if (::close(fd) != 0 && errno != EINTR)
        failed(systemText(errno));
}
