#pragma once
// 16-bit RGBA in and out of swscale's planar order, and 16-bit planes rounded to 8 bits.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "devhost/media/video/ffmpeg_support.h"

namespace devhost::media
{
// swscale's packed 16-bit RGB conversions are plain C that looks the pixel format up
// for every pixel (about 50 ms a 1080p frame each way); its planar ones are several
// times faster. 16-bit RGBA therefore goes through planes, in swscale's order: G, B, R,
// then A when there is one.
class RgbPlanes16
{
public:
    void Shape(uint32_t width, uint32_t height, bool alpha)
    {
        width_  = width;
        height_ = height;
        alpha_  = alpha;
        samples_.resize(size_t(width) * height * (alpha ? 4 : 3));
    }
    AVPixelFormat Format() const { return alpha_ ? AV_PIX_FMT_GBRAP16 : AV_PIX_FMT_GBRP16; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    // The plane of RGBA channel `c` (0 R, 1 G, 2 B, 3 A); null for A without alpha.
    uint16_t* Channel(int c) { return HasChannel(c) ? samples_.data() + ChannelOffset(c) : nullptr; }
    const uint16_t* Channel(int c) const { return HasChannel(c) ? samples_.data() + ChannelOffset(c) : nullptr; }
    // swscale's view of the planes.
    void Describe(uint8_t* planes[4], int strides[4])
    {
        for (int k = 0; k < 4; ++k)
        {
            const bool used = k < 3 || alpha_;
            planes[k]  = used ? reinterpret_cast<uint8_t*>(samples_.data() + size_t(k) * width_ * height_) : nullptr;
            strides[k] = used ? static_cast<int>(width_ * 2) : 0;
        }
    }

private:
    bool HasChannel(int c) const { return c != 3 || alpha_; }
    size_t ChannelOffset(int c) const
    {
        static constexpr size_t PLANE_OF_CHANNEL[4] = {2, 0, 1, 3};
        return PLANE_OF_CHANNEL[c] * width_ * height_;
    }

    std::vector<uint16_t> samples_;
    uint32_t width_ = 0, height_ = 0;
    bool alpha_ = false;
};

// The planes as RGBA rows of the picture turned by `o` (its width and height swap when
// it transposes), from `firstRow` on, `rowStride` samples apart; alpha 65535 without an
// alpha plane.
void PlanesToRgba(const RgbPlanes16& p, Orientation o, uint16_t* firstRow, ptrdiff_t rowStride);

// RGBA rows (from `firstRow`, `rowStride` samples apart) into planes of their size.
void RgbaToPlanes(const uint16_t* firstRow, ptrdiff_t rowStride, RgbPlanes16& p);

// The 16-bit form of an 8-bit planar YUV layout, or none. swscale narrows 16-bit values
// to 8 bits through an ordered dither pattern, which the encoder then spends bits and
// time on; written at 16 bits and rounded by RoundToEightBits, each sample is the
// nearest 8-bit code instead. Limited-range 16-bit YUV is 8-bit YUV times 256.
AVPixelFormat SixteenBitLayoutOf(AVPixelFormat format);

// `wide` (a SixteenBitLayoutOf layout) rounded into `narrow`, plane by plane.
void RoundToEightBits(const AVFrame& wide, AVFrame& narrow);
}  // namespace devhost::media
