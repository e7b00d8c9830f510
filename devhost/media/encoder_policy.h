#pragma once
// Which encoder and pixel format a video output gets when the options leave them open.

#include <string>

#include "devhost/media/ffmpeg_support.h"

namespace devhost::media
{
// Whether the codec's quality is a quantiser scale rather than a rate factor.
bool QuantiserScaled(AVCodecID id);
// --codec, else the input's codec where the container takes it, else the container's own.
const AVCodec* ChooseEncoder(const AVOutputFormat* container, const StreamFormat& source, const VideoOptions& options,
                             const std::string& path);
AVPixelFormat DesiredPixelFormat(const AVCodec* codec, const StreamFormat& source, int proresProfile);
}  // namespace devhost::media
