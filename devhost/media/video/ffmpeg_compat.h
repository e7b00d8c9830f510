#pragma once
// FFmpeg interfaces that later releases replaced, each written once with both forms:
// Debian's 5.1 has only the older ones, newer releases only the newer ones.

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/frame.h>
}

namespace devhost::ffmpeg
{
// AVFrame.duration replaced pkt_duration (libavutil 57.30).
inline int64_t FrameDuration(const AVFrame& frame)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(57, 30, 100)
    return frame.duration;
#else
    return frame.pkt_duration;
#endif
}

// Frame flags replaced interlaced_frame and top_field_first (libavutil 58.7).
inline bool IsInterlaced(const AVFrame& frame)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
    return (frame.flags & AV_FRAME_FLAG_INTERLACED) != 0;
#else
    return frame.interlaced_frame != 0;
#endif
}

inline bool TopFieldFirst(const AVFrame& frame)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
    return (frame.flags & AV_FRAME_FLAG_TOP_FIELD_FIRST) != 0;
#else
    return frame.top_field_first != 0;
#endif
}

inline void SetFields(AVFrame& frame, bool interlaced, bool topFieldFirst)
{
#if LIBAVUTIL_VERSION_INT >= AV_VERSION_INT(58, 7, 100)
    frame.flags = (frame.flags & ~(AV_FRAME_FLAG_INTERLACED | AV_FRAME_FLAG_TOP_FIELD_FIRST)) |
                  (interlaced ? AV_FRAME_FLAG_INTERLACED : 0) | (topFieldFirst ? AV_FRAME_FLAG_TOP_FIELD_FIRST : 0);
#else
    frame.interlaced_frame = interlaced ? 1 : 0;
    frame.top_field_first  = topFieldFirst ? 1 : 0;
#endif
}

// A stream's side data moved to its codec parameters (libavformat 60.15).
inline const uint8_t* StreamSideData(const AVStream& stream, AVPacketSideDataType type, size_t* size)
{
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    const AVPacketSideData* side =
        av_packet_side_data_get(stream.codecpar->coded_side_data, stream.codecpar->nb_coded_side_data, type);
    if (side == nullptr)
        return nullptr;
    if (size != nullptr)
        *size = side->size;
    return side->data;
#else
    return av_stream_get_side_data(&stream, type, size);
#endif
}

inline uint8_t* NewStreamSideData(AVStream& stream, AVPacketSideDataType type, size_t size)
{
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
    AVPacketSideData* side =
        av_packet_side_data_new(&stream.codecpar->coded_side_data, &stream.codecpar->nb_coded_side_data, type, size, 0);
    return side != nullptr ? side->data : nullptr;
#else
    return av_stream_new_side_data(&stream, type, size);
#endif
}
}  // namespace devhost::ffmpeg
