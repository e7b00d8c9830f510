/*
 * Grades a picture by laying it out as texels, running the plug-in over them through a FrameTarget
 * and converting the result back. One path replaces the picture's own pixels; the other fills a
 * GradedFrame whose buffers are reused from call to call. The texel format links the steps: the
 * upload, the target and the conversion back must agree on it, so a target passed in has to match
 * the picture's size and format.
 */
#include "devhost/grading/still.h"

#include <algorithm>

#include "devhost/picture_memory.h"

namespace devhost
{
TexelFormat FormatFor(const Image& image, Transfer transfer)
{
    // Opaque 8-bit colour gains nothing from 16-bit texels but their rounding of the
    // graded result, at most one code away.
    if (!image.rgbRows.empty())
        return image.depth == Depth::U8 ? TexelFormat::Unorm8 : TexelFormat::Unorm16;
    return image.IsFloat() || transfer == Transfer::Linear ? TexelFormat::Float32 : TexelFormat::Unorm16;
}

TexelFormat GradeFormatFor(const Image& image, Transfer transfer)
{
    // An 8-bit picture held in `codes` would get 16-bit texels from FormatFor, so this case is
    // tested first.
    if (image.depth == Depth::U8 && !image.hasAlpha && !image.grey && transfer == Transfer::Srgb)
        return TexelFormat::Unorm8;
    return FormatFor(image, transfer);
}

OutOfRange GradeImageInPlace(Instance& instance, Image& image, Transfer transfer, FrameTarget* shared)
{
    const TexelFormat format = FormatFor(image, transfer);
    // Opaque integer colour has nothing to clip, and its rows are the upload as they are.
    const bool rows = !image.rgbRows.empty();
    PictureVector<unsigned char> texels;
    std::vector<float> scratch;
    OutOfRange before;
    // Swapped rather than copied, so the pixels exist once in memory; `rgbRows` stays empty until
    // the swap back after the grade.
    if (rows)
        texels.swap(image.rgbRows);
    else
    {
        texels.resize(TexelBytes(format) * image.Pixels());
        before = ImageToTexels(image, transfer, format, texels.data(), scratch);
    }
    // Input and output are the same buffer, so the graded texels overwrite the ones sent.
    if (shared != nullptr)
        shared->Process(instance, texels.data(), texels.data(), rows);
    else
    {
        FrameTarget target(format, image.width, image.height, texels, rows);
        target.ProcessStill(instance, texels, rows);
    }
    if (rows)
    {
        image.rgbRows.swap(texels);
        return {};
    }
    // `before` holds what the conversion to texels found out of range, so the clipped count can be
    // judged against the result.
    return ClippedByGrade(before, TexelsToImage(texels.data(), format, transfer, image, scratch));
}

void GradeFrame(Instance& instance, FrameTarget& target, const Image& source, Transfer transfer, GradedFrame& frame,
                bool uploaded)
{
    frame.graded.resize(target.FrameBytes());
    // When only parameters have changed, the caller can pass `uploaded` and skip both the
    // conversion and the upload.
    if (!uploaded)
    {
        frame.texels.resize(target.FrameBytes());
        ImageToTexels(source, transfer, target.Format(), frame.texels.data(), frame.scratch);
        target.Upload(frame.texels.data());
    }
    target.Redraw(instance, frame.graded.data(), target.Format());

    Image& image   = frame.image;
    image.width    = source.width;
    image.height   = source.height;
    image.depth    = source.depth;
    image.hasAlpha = source.hasAlpha;
    image.grey     = source.grey;
    // A float picture is shown in the plug-in's sRGB encoding, as a browser displays it;
    // linear values would look dark.
    image.transfer = source.IsFloat() ? Transfer::Srgb : source.transfer;
    TexelsToImage(frame.graded.data(), target.Format(), source.IsFloat() ? Transfer::Srgb : transfer, image,
                  frame.scratch);

    // The read-back itself, un-premultiplied, before any rounding to the picture's depth.
    const size_t width = source.width;
    frame.precise.resize(source.Pixels() * 4);
    for (uint32_t y = 0; y < source.height; ++y)
    {
        // The read-back has its bottom row first and `precise` its top row first: with a height of
        // 3, output row 0 reads row 2.
        const size_t row = size_t(source.height - 1 - y) * width * 4;
        float* out       = &frame.precise[size_t(y) * width * 4];
        for (size_t i = 0; i < width * 4; i += 4)
        {
            float t[4];
            if (target.Format() == TexelFormat::Float32)
                std::copy_n(reinterpret_cast<const float*>(frame.graded.data()) + row + i, 4, t);
            else if (target.Format() == TexelFormat::Unorm8)
                for (int c = 0; c < 4; ++c)
                    t[c] = float(frame.graded[row + i + size_t(c)]) / 255.0f;
            else
                for (int c = 0; c < 4; ++c)
                    t[c] =
                        float(reinterpret_cast<const uint16_t*>(frame.graded.data())[row + i + size_t(c)]) / 65535.0f;
            const float a = t[3];
            // Dividing by alpha restores straight colour: 0.25 at alpha 0.5 gives 0.5. Fully
            // transparent pixels become 0 instead of being divided by zero.
            for (int c = 0; c < 3; ++c)
                out[i + size_t(c)] = a > 0.0f ? t[c] / a : 0.0f;
            out[i + 3] = a;
        }
    }
}
}  // namespace devhost
