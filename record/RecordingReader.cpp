/*
 * Reads a Matroska recording from a descriptor or from memory and hands out its pictures and
 * events one at a time. Both constructors prepare a Demuxer and end in open(), which connects
 * libav to the read and seek callbacks, picks the tracks and reads the tags. next() then pulls
 * packets until one gives an item, and it shares the Demuxer's single packet and read position, so
 * items come once and in file order.
 */
#include "record/RecordingReader.h"

#include "record/LibAv.h"

#include <QDateTime>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr AVRational Milliseconds { 1, 1000 };

} // namespace

// The demuxer on a descriptor or on bytes in memory.
struct RecordingReader::Demuxer
{
    QString name; // for messages
    // A negative value selects `bytes` as the source in both callbacks.
    int fd = -1;
    QByteArray bytes; // when read from memory
    qint64 at = 0; // the read position in `bytes`
    AVFormatContext* context = nullptr;
    AVIOContext* io = nullptr;
    AVPacket* packet = nullptr;
    // Stays -1 when the file has no such track, which matches no packet's stream index.
    int videoStream = -1;
    int eventStream = -1;

    // The context goes before io because it still points to it. With custom I/O, closing the
    // context leaves io alone, so its buffer and then io itself are freed here.
    ~Demuxer()
    {
        libAv().av_packet_free(&packet);
        if (context)
            libAv().avformat_close_input(&context);
        if (io) {
            libAv().av_freep(&io->buffer);
            libAv().avio_context_free(&io);
        }
        if (fd >= 0)
            ::close(fd);
    }

    static int readBytes(void* opaque, uint8_t* into, int size)
    {
        auto* d = static_cast<Demuxer*>(opaque);
        if (d->fd < 0) {
            // With 100 bytes held and the position at 90, a request for 64 gives 10, and the next
            // one reports the end.
            const qint64 n = std::min<qint64>(size, d->bytes.size() - d->at);
            if (n <= 0)
                return AVERROR_EOF;
            std::memcpy(into, d->bytes.constData() + d->at, size_t(n));
            d->at += n;
            return int(n);
        }
        for (;;) {
            const ssize_t n = ::read(d->fd, into, size_t(size));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return AVERROR(errno);
            // libav wants AVERROR_EOF at the end of the data, where read() gives 0.
            return n == 0 ? AVERROR_EOF : int(n);
        }
    }

    static int64_t seekTo(void* opaque, int64_t offset, int whence)
    {
        auto* d = static_cast<Demuxer*>(opaque);
        whence &= ~AVSEEK_FORCE;
        if (d->fd < 0) {
            const qint64 size = d->bytes.size();
            if (whence == AVSEEK_SIZE)
                return size;
            const qint64 to = whence == SEEK_SET ? offset
                : whence == SEEK_CUR             ? d->at + offset
                : whence == SEEK_END             ? size + offset
                                                 : -1;
            // A position equal to the size is allowed, and the next read there reports the end. An
            // unknown `whence` gives -1 and is refused here too, with the position unchanged.
            if (to < 0 || to > size)
                return AVERROR(EINVAL);
            d->at = to;
            return to;
        }
        if (whence == AVSEEK_SIZE) {
            struct stat st
            {
            };
            return ::fstat(d->fd, &st) == 0 ? st.st_size : AVERROR(errno);
        }
        const off_t to = ::lseek(d->fd, offset, whence);
        return to < 0 ? AVERROR(errno) : to;
    }
};

RecordingReader::RecordingReader(const QString& path)
    : m_demuxer(std::make_unique<Demuxer>())
{
    m_demuxer->name = path;
    m_demuxer->fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_demuxer->fd < 0)
        throw RecordError(QStringLiteral("Cannot read the recording %1: %2.")
                              .arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    struct stat st
    {
    };
    // The check is made on the open descriptor, so it concerns the very file that will be read,
    // even if the path is replaced meanwhile.
    if (::fstat(m_demuxer->fd, &st) != 0 || !S_ISREG(st.st_mode))
        throw RecordError(QStringLiteral("%1 is no recording (not a file).").arg(path));
    open();
}

// The descriptor stays -1, so the callbacks read from `bytes`, which the Demuxer owns for as long
// as the reader lives.
RecordingReader::RecordingReader(QByteArray bytes)
    : m_demuxer(std::make_unique<Demuxer>())
{
    m_demuxer->name = QStringLiteral("the recording");
    m_demuxer->bytes = std::move(bytes);
    open();
}

RecordingReader::~RecordingReader() = default;

void RecordingReader::open()
{
    libAv(); // loaded (and quiet) before anything is read, or why not
    Demuxer& d = *m_demuxer;
    const auto refuse
        = [&] { throw RecordError(QStringLiteral("%1 is no recording.").arg(d.name)); };
    constexpr int BufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(libAv().av_malloc(BufferSize));
    // The 0 opens the context for reading. The callbacks get the address of the Demuxer, which
    // stays in place on the heap.
    d.io = buffer ? libAv().avio_alloc_context(
               buffer, BufferSize, 0, &d, &Demuxer::readBytes, nullptr, &Demuxer::seekTo)
                  : nullptr;
    if (!d.io) {
        // Until io exists nothing else owns the buffer, so it is freed by hand before the throw.
        libAv().av_free(buffer);
        refuse();
    }
    d.context = libAv().avformat_alloc_context();
    d.packet = libAv().av_packet_alloc();
    if (!d.context || !d.packet)
        refuse();
    d.context->pb = d.io;
    d.context->flags |= AVFMT_FLAG_CUSTOM_IO;
    // Matroska only, and no probing of other formats on bytes from anywhere.
    d.context->max_streams = 16;
    const AVInputFormat* matroska = libAv().av_find_input_format("matroska");
    if (libAv().avformat_open_input(&d.context, nullptr, matroska, nullptr) < 0) {
        d.context = nullptr; // freed by the failed open
        refuse();
    }
    // The first MJPEG track and the first ASS track are taken, and further ones are ignored. One
    // of the two is enough: a recording of readings alone can be read.
    for (unsigned i = 0; i < d.context->nb_streams; ++i) {
        const AVCodecParameters* p = d.context->streams[i]->codecpar;
        if (p->codec_type == AVMEDIA_TYPE_VIDEO && p->codec_id == AV_CODEC_ID_MJPEG
            && d.videoStream < 0)
            d.videoStream = int(i);
        if (p->codec_type == AVMEDIA_TYPE_SUBTITLE && p->codec_id == AV_CODEC_ID_ASS
            && d.eventStream < 0)
            d.eventStream = int(i);
    }
    if (d.videoStream < 0 && d.eventStream < 0)
        refuse();
    // A missing tag gives an empty string and does not make the file unreadable.
    const auto tag = [&](const char* name) {
        const AVDictionaryEntry* e = libAv().av_dict_get(d.context->metadata, name, nullptr, 0);
        return e ? QString::fromUtf8(e->value) : QString();
    };
    m_startText = tag("DATE_RECORDED");
    m_address = tag("INSTRUMENT");
    m_program = tag("RECORDER");
    // A start that does not parse leaves m_startWallMs empty, while m_startText keeps the tag as
    // it was.
    const QDateTime start = QDateTime::fromString(m_startText, Qt::ISODateWithMs);
    if (start.isValid())
        m_startWallMs = start.toMSecsSinceEpoch();
}

std::optional<RecordedItem> RecordingReader::next()
{
    Demuxer& d = *m_demuxer;
    for (;;) {
        // Releases the packet of the round or call before, as av_read_frame does not do so itself.
        libAv().av_packet_unref(d.packet);
        // The end of the file and a read error both arrive as a negative code and both end the
        // reading.
        if (libAv().av_read_frame(d.context, d.packet) < 0)
            return std::nullopt;
        const int stream = d.packet->stream_index;
        if (stream != d.videoStream && stream != d.eventStream)
            continue;
        // A packet without a presentation time falls back on its decoding time; with neither it
        // cannot be placed and is passed over.
        const int64_t pts = d.packet->pts != AV_NOPTS_VALUE ? d.packet->pts : d.packet->dts;
        if (pts == AV_NOPTS_VALUE)
            continue;
        // Converts from the track's own time base: 45000 at 1/90000 becomes 500 ms.
        const qint64 ms
            = libAv().av_rescale_q(pts, d.context->streams[stream]->time_base, Milliseconds);
        // This copies the bytes, so the returned item stays valid after the packet is released.
        const QByteArray data(reinterpret_cast<const char*>(d.packet->data), d.packet->size);
        if (stream == d.videoStream) {
            if (data.isEmpty() || data.size() > MostPictureBytes)
                continue;
            return RecordedPicture { ms, data };
        }
        // The size is tested before parsing, so an oversized event is never handed to parseEvent.
        // One of exactly MostEventBytes still is.
        if (data.size() > MostEventBytes)
            continue;
        if (std::optional<RecordedEvent> event = parseEvent(data, ms))
            return *event;
    }
}
