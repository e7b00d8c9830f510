#pragma once
// The headless OpenGL side of the host: an EGL surfaceless 4.1 core context, and
// the input texture and output framebuffer a frame goes through.

#include <cstdint>
#include <vector>

#include "devhost/image.h"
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

// One input texture and one output framebuffer of a fixed size, with rows bottom
// first as GL holds them.
class FrameTarget
{
public:
    FrameTarget(TexelFormat format, uint32_t width, uint32_t height);
    ~FrameTarget();
    FrameTarget(const FrameTarget&)            = delete;
    FrameTarget& operator=(const FrameTarget&) = delete;

    TexelFormat Format() const { return format_; }
    uint32_t Width() const { return width_; }
    uint32_t Height() const { return height_; }
    size_t FrameBytes() const { return TexelBytes(format_) * width_ * height_; }

    // Premultiplied RGBA in, premultiplied RGBA out, 4 values a pixel of the format's type.
    void Process(Instance& instance, const void* input, void* output);
    // Process in two steps, for a picture drawn again and again: Upload it once, then
    // Redraw each frame, read back as `readAs` (Unorm8 narrows: GL clamps and rounds).
    void Upload(const void* input);
    void Redraw(Instance& instance, void* output, TexelFormat readAs);

    // A stream of frames goes through pixel buffers, so that filling the next frame
    // and emptying the last overlap the plug-in's work. An upload buffer is mapped for
    // writing until Draw takes it; a read-back buffer receives a frame in ReadBack
    // and is mapped, for reading and writing, until UnmapReadBack.
    void MakeStreamBuffers(int uploads, int readBacks);
    void* MapUpload(int buffer);
    void Draw(Instance& instance, int uploadBuffer);
    void ReadBack(int buffer);
    void* MapReadBack(int buffer);
    void UnmapReadBack(int buffer);

private:
    void Release();
    void RunPlugin(Instance& instance);

    TexelFormat format_;
    uint32_t width_, height_;
    uint32_t inputTexture_ = 0, outputTexture_ = 0, framebuffer_ = 0;
    std::vector<uint32_t> uploadBuffers_, readBackBuffers_;
};
}  // namespace devhost
