#pragma once
// A still picture graded through the plug-in: in place, as `tinctora grade` writes it,
// or kept both at the picture's own depth and at the full precision read back from the
// GPU (what the scopes measure).

#include <vector>

#include "devhost/grading/gl_context.h"
#include "devhost/image.h"
#include "devhost/texels.h"

namespace devhost
{
// Texels an image travels in: float for float or linear images, else 16-bit.
TexelFormat FormatFor(const Image& image, Transfer transfer);
// The texels `tinctora grade` gives such a picture by default, where it reads opaque 8-bit
// colour as rows for 8-bit texels; FormatFor's otherwise. For those who must show the
// same pixels as it writes.
TexelFormat GradeFormatFor(const Image& image, Transfer transfer);

// Grades one straight-alpha image in place, a float target for float or linear
// images. Linear values are taken to the plug-in's sRGB encoding for the grade and
// back. Through `shared` when given, else through a target made from the picture,
// which then never has more than two full-size copies. Answers the pixels outside
// 0..1 that the grade clipped.
OutOfRange GradeImageInPlace(Instance& instance, Image& image, Transfer transfer, FrameTarget* shared = nullptr);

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
}  // namespace devhost
