#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/mathematics.h>
}

// FFmpeg's libraries, loaded when the first recording is written or read, not when a program
// starts: libavformat brings libavcodec and a hundred codec libraries with it, and the windows
// and ostrel start in a few milliseconds without them. Each member has the name and type of
// the function it stands for.
struct LibAv
{
#define OSTREL_LIBAV_FUNCTIONS(X)                                                                  \
    X(av_dict_get)                                                                                 \
    X(av_dict_set)                                                                                 \
    X(av_find_input_format)                                                                        \
    X(av_free)                                                                                     \
    X(av_freep)                                                                                    \
    X(av_log_set_level)                                                                            \
    X(av_malloc)                                                                                   \
    X(av_mallocz)                                                                                  \
    X(av_packet_alloc)                                                                             \
    X(av_packet_free)                                                                              \
    X(av_packet_rescale_ts)                                                                        \
    X(av_packet_unref)                                                                             \
    X(av_read_frame)                                                                               \
    X(av_rescale_q)                                                                                \
    X(av_strerror)                                                                                 \
    X(av_write_frame)                                                                              \
    X(av_write_trailer)                                                                            \
    X(avformat_alloc_context)                                                                      \
    X(avformat_alloc_output_context2)                                                              \
    X(avformat_close_input)                                                                        \
    X(avformat_free_context)                                                                       \
    X(avformat_new_stream)                                                                         \
    X(avformat_open_input)                                                                         \
    X(avformat_write_header)                                                                       \
    X(avio_alloc_context)                                                                          \
    X(avio_context_free)                                                                           \
    X(avio_flush)
#define OSTREL_LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
    OSTREL_LIBAV_FUNCTIONS(OSTREL_LIBAV_MEMBER)
#undef OSTREL_LIBAV_MEMBER
};

// The libraries of the version the program was built against, loaded once for the process
// (their code is shared and never changes, so every recording may use them); throws
// RecordError saying which library or function is missing when they cannot be loaded.
const LibAv& libAv();
