/*
 * Moves 16-bit pictures between interleaved RGBA rows and separate planes, and brings 16-bit YUV
 * planes down to 8 bits. PlanesToRgba turns or mirrors the picture while it reads, by walking the
 * planes in another direction; RgbaToPlanes takes rows as they come. For 8-bit output,
 * SixteenBitLayoutOf names the layout to convert into and RoundToEightBits then fills the narrow
 * frame from it.
 */
#include "devhost/media/video/rgb_planes16.h"

#include <algorithm>

namespace devhost::media
{
namespace
{
// `count` RGBA pixels from plane samples `step` apart; alpha 65535 without an alpha plane.
// Upright rows (step 1) get loops of their own, which the compiler vectorises.
void InterleaveRow(const uint16_t* r, const uint16_t* g, const uint16_t* b, const uint16_t* a, ptrdiff_t step,
                   ptrdiff_t count, uint16_t* out)
{
    if (step == 1 && a == nullptr)
        for (ptrdiff_t x = 0; x < count; ++x)
        {
            out[4 * x]     = r[x];
            out[4 * x + 1] = g[x];
            out[4 * x + 2] = b[x];
            out[4 * x + 3] = 65535;
        }
    else if (step == 1)
        for (ptrdiff_t x = 0; x < count; ++x)
        {
            out[4 * x]     = r[x];
            out[4 * x + 1] = g[x];
            out[4 * x + 2] = b[x];
            out[4 * x + 3] = a[x];
        }
    else
        for (ptrdiff_t x = 0, k = 0; x < count; ++x, k += step)
        {
            // k counts from the row's first sample, to which the caller has already moved the
            // pointers; `step` is signed, so a row can run backwards.
            out[4 * x]     = r[k];
            out[4 * x + 1] = g[k];
            out[4 * x + 2] = b[k];
            out[4 * x + 3] = a ? a[k] : 65535;
        }
}
}  // namespace

void PlanesToRgba(const RgbPlanes16& p, Orientation o, uint16_t* firstRow, ptrdiff_t rowStride)
{
    const auto w = static_cast<ptrdiff_t>(p.Width()), h = static_cast<ptrdiff_t>(p.Height());
    // A transposed 1920 x 1080 picture comes out as 1920 rows of 1080 pixels, each 4320 samples
    // long.
    const ptrdiff_t rows = o.transpose ? w : h, columns = o.transpose ? h : w;
    const uint16_t *r = p.Channel(0), *g = p.Channel(1), *b = p.Channel(2), *a = p.Channel(3);
    for (ptrdiff_t y = 0; y < rows; ++y)
    {
        const auto [first, step] = o.RowWalk(y, w, h);
        // A null alpha pointer is passed on as null, since with an offset added InterleaveRow
        // would take it for a plane.
        InterleaveRow(r + first, g + first, b + first, a ? a + first : nullptr, step, columns,
                      firstRow + rowStride * y);
    }
}

void RgbaToPlanes(const uint16_t* firstRow, ptrdiff_t rowStride, RgbPlanes16& p)
{
    // `p` must have been shaped beforehand: its size sets how much is read.
    uint16_t *r = p.Channel(0), *g = p.Channel(1), *b = p.Channel(2), *a = p.Channel(3);
    const size_t w = p.Width();
    for (size_t y = 0; y < p.Height(); ++y)
    {
        const uint16_t* in = firstRow + rowStride * static_cast<ptrdiff_t>(y);
        const size_t row   = y * w;
        for (size_t x = 0; x < w; ++x)
        {
            r[row + x] = in[4 * x];
            g[row + x] = in[4 * x + 1];
            b[row + x] = in[4 * x + 2];
        }
        // A pass of its own keeps the alpha test out of the colour loop; without an alpha plane
        // the fourth sample is ignored.
        if (a != nullptr)
            for (size_t x = 0; x < w; ++x)
                a[row + x] = in[4 * x + 3];
    }
}

AVPixelFormat SixteenBitLayoutOf(AVPixelFormat format)
{
    // The full-range "J" formats are not listed and give none, unless WithoutFullRangeMarker has
    // been applied first.
    switch (format)
    {
    case AV_PIX_FMT_YUV420P: return AV_PIX_FMT_YUV420P16;
    case AV_PIX_FMT_YUV422P: return AV_PIX_FMT_YUV422P16;
    case AV_PIX_FMT_YUV444P: return AV_PIX_FMT_YUV444P16;
    case AV_PIX_FMT_YUVA420P: return AV_PIX_FMT_YUVA420P16;
    case AV_PIX_FMT_YUVA422P: return AV_PIX_FMT_YUVA422P16;
    case AV_PIX_FMT_YUVA444P: return AV_PIX_FMT_YUVA444P16;
    default: return AV_PIX_FMT_NONE;
    }
}

void RoundToEightBits(const AVFrame& wide, AVFrame& narrow)
{
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(narrow.format));
    for (int plane = 0; plane < layout->nb_components; ++plane)
    {
        // In these layouts the plane number is also the component number; plane 3, alpha, has the
        // size of luma.
        const bool chroma = plane == 1 || plane == 2;
        // Chroma sizes round up: a 4:2:0 picture 1921 wide has 961 chroma samples in a row.
        const int w       = chroma ? AV_CEIL_RSHIFT(narrow.width, layout->log2_chroma_w) : narrow.width;
        const int h       = chroma ? AV_CEIL_RSHIFT(narrow.height, layout->log2_chroma_h) : narrow.height;
        for (int y = 0; y < h; ++y)
        {
            const auto* from =
                reinterpret_cast<const uint16_t*>(wide.data[plane] + ptrdiff_t(y) * wide.linesize[plane]);
            uint8_t* to = narrow.data[plane] + ptrdiff_t(y) * narrow.linesize[plane];
            // Adding half of 256 rounds to the nearest code: 4223 gives 16 and 4224 gives 17. From
            // 65408 on the sum shifts to 256, which would wrap to 0 without the limit of 255.
            for (int x = 0; x < w; ++x)
                to[x] = static_cast<uint8_t>(std::min(255u, (unsigned(from[x]) + 128u) >> 8));
        }
    }
}
}  // namespace devhost::media
