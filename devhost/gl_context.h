#pragma once
// The headless OpenGL side of the host: an EGL surfaceless 4.1 core context, and
// the input texture and output framebuffer a frame goes through.

#include <cstdint>
#include <vector>

#include "devhost/plugin.h"

namespace devhost
{
// Made current on construction, destroyed with the object. Throws HostError.
class GlContext
{
public:
    GlContext();
    ~GlContext();
    GlContext(const GlContext&)            = delete;
    GlContext& operator=(const GlContext&) = delete;

private:
    void* display_ = nullptr;
    void* context_ = nullptr;
};

// Pixel storage of one frame on the GPU. Sixteen-bit normalised keeps every 8-bit
// and 16-bit code value exact, including premultiplied 8-bit colour; float carries
// lattices and float images unclamped.
enum class TexelFormat
{
    Unorm16,  // GL_RGBA16, uint16_t RGBA
    Float32,  // GL_RGBA32F, float RGBA
};

// One input texture and one output framebuffer of a fixed size. Rows are given
// and returned top row first; the GPU side holds them bottom row first, as GL does.
class FrameTarget
{
public:
    FrameTarget(TexelFormat format, uint32_t width, uint32_t height);
    ~FrameTarget();
    FrameTarget(const FrameTarget&)            = delete;
    FrameTarget& operator=(const FrameTarget&) = delete;

    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }

    // Premultiplied RGBA in, premultiplied RGBA out, 4 values a pixel of the format's type.
    void Process(Instance& instance, const void* input, void* output);

private:
    void Release();

    TexelFormat format_;
    uint32_t width_, height_;
    uint32_t inputTexture_ = 0, outputTexture_ = 0, framebuffer_ = 0;
    std::vector<unsigned char> flipped_;
};
}  // namespace devhost
