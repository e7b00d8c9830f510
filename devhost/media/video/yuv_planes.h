#pragma once
// Planar Y'CbCr pictures, as decoders give and encoders take them, and their exact
// conversion to and from the plug-in's premultiplied RGBA texels on the CPU. The GPU's
// passes (plane_conversion.h) do the same arithmetic.

#include <cstddef>
#include <cstdint>

#include "color/shared_constants.h"
#include "devhost/texels.h"

namespace devhost
{
// How the coded picture is turned to be shown, as a display matrix says.
struct Orientation
{
    bool transpose = false, flipX = false, flipY = false;

    bool Upright() const { return !transpose && !flipX && !flipY; }

    // Where the pixel shown at column x of row y is stored in a picture coded
    // `width` x `height`: the one rule of every turn made on the CPU (the GPU's pass,
    // PLANES_TO_RGBA in plane_conversion.cpp, follows it too).
    struct Place
    {
        ptrdiff_t x, y;
    };
    Place StoredAt(ptrdiff_t x, ptrdiff_t y, ptrdiff_t width, ptrdiff_t height) const
    {
        const ptrdiff_t u = transpose ? y : x, v = transpose ? x : y;
        return {flipX ? width - 1 - u : u, flipY ? height - 1 - v : v};
    }

    // Row y as shown, in a picture stored row after row with no gap: the stored pixel
    // of its column x is first + x * step.
    struct Walk
    {
        ptrdiff_t first, step;
    };
    Walk RowWalk(ptrdiff_t y, ptrdiff_t width, ptrdiff_t height) const
    {
        const Place start = StoredAt(0, y, width, height), next = StoredAt(1, y, width, height);
        const ptrdiff_t first = start.y * width + start.x;
        return {first, next.y * width + next.x - first};
    }
};

// A planar Y'CbCr picture: Y', Cb, Cr and an optional alpha plane, one after another
// with no gap, rows top first and tightly packed. Samples of more than 8 bits are
// 16-bit little-endian words holding the code in their low bits.
struct YuvPlanes
{
    uint32_t width = 0, height = 0;          // of the luma plane, as coded
    int chromaShiftX = 0, chromaShiftY = 0;  // log2 of the chroma subsampling
    int bits       = 8;                      // of each code: 8 to 16
    bool alpha     = false;
    bool fullRange = false;            // codes 0..2^bits-1, else "studio" range
    float kr = LUMA[0], kb = LUMA[2];  // luma weights of red and blue (BT.709 unless tagged)
    Orientation turn;                  // of a decoded picture on its way in

    int PlaneCount() const { return alpha ? 4 : 3; }
    int SampleBytes() const { return bits > 8 ? 2 : 1; }
    uint32_t PlaneWidth(int plane) const;
    uint32_t PlaneHeight(int plane) const;
    size_t PlaneBytes(int plane) const;
    size_t PlaneOffset(int plane) const;
    size_t TotalBytes() const;
    // As shown: after the turn.
    uint32_t DisplayWidth() const { return turn.transpose ? height : width; }
    uint32_t DisplayHeight() const { return turn.transpose ? width : height; }
};

// The arithmetic of Y'CbCr codes, shared by the GPU's passes and the CPU's loops.
struct YuvArithmetic
{
    explicit YuvArithmetic(const YuvPlanes& p);
    float black, lumaSpan;      // code of black, codes from black to white
    float neutral, chromaSpan;  // code of no colour, codes from -0.5 to 0.5
    float maxCode;              // 2^bits - 1, also the span of alpha
    float weights[3];           // of R, G and B in Y'
    float toRgb[4];             // Cr to R, Cb to G, Cr to G, Cb to B
    float toChroma[2];          // (B - Y') to Cb, (R - Y') to Cr
};

// `p`'s planes (rows `strides` bytes apart) as texels of the picture as shown: rows
// bottom first, premultiplied, Unorm8 or Unorm16.
void YuvToTexels(const YuvPlanes& p, const uint8_t* const planes[4], const int strides[4], TexelFormat format,
                 void* texels);
// The plug-in's texels (p.width x p.height, rows bottom first, premultiplied) into `p`'s
// planes: straight colour, each chroma sample the mean of the pixels it covers (the
// planes a whole number of chroma samples in size), codes rounded to nearest.
void TexelsToYuv(const void* texels, TexelFormat format, const YuvPlanes& p, uint8_t* const planes[4],
                 const int strides[4]);
}  // namespace devhost
