#pragma once
// One picture graded through the plug-in, kept both at the picture's own depth (what
// `tinctora grade` writes) and at the full precision read back from the GPU (what the
// scopes measure), and the in-memory PNG the browser is sent.

#include <cstdint>
#include <string>
#include <vector>

#include "devhost/commands/commands.h"
#include "devhost/grading/gl_context.h"

namespace devhost
{
struct GradedFrame
{
    Image image;                 // the source's size, depth and alpha (no metadata); float in sRGB encoding
    std::vector<float> precise;  // straight RGBA, top row first, in the plug-in's encoding
    // Working space, kept from frame to frame.
    std::vector<unsigned char> texels, graded;
    std::vector<float> scratch;
};

// One plug-in frame of `source` through `target` (the source's size, FormatFor's format)
// into `frame`, whose buffers are reused. `uploaded`: the target holds `source` already.
void GradeFrame(Instance& instance, FrameTarget& target, const Image& source, Transfer transfer, GradedFrame& frame,
                bool uploaded = false);

// The image encoded as PNG in memory; `fast` trades size for time. 8 or 16 bits as
// the image holds them, float images as 16 bits. HostError when it cannot be encoded.
std::string EncodePng(const Image& image, bool fast);
// The image at 8 bits as a browser shows it: straight RGB, or RGBA when it has alpha,
// rows top first, rounded from 16 bits (floats as in EncodePng).
std::string ShownPixels(const Image& image);
// The same as 8-bit JPEG (alpha left out), much quicker to encode and to decode.
std::string EncodeJpeg(const Image& image, int quality);
// 8-bit straight RGBA rows (alpha left out) as JPEG with libjpeg's quick settings (no
// optimised tables, no progressive scan); rows bottom first when `bottomFirst`, as GL
// reads them back.
std::string EncodeJpegRows(const uint8_t* rgba, uint32_t width, uint32_t height, bool bottomFirst, int quality);

// tinctora scopes IN OUT.png: the scopes panel of IN's grade.
void ScopesCommand(const Plugin& plugin, const std::string& in, const std::string& out, const GradeOptions& options);
}  // namespace devhost
