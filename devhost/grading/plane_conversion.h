#pragma once
// Video frames travel to and from the GPU as the planes a decoder gives and an encoder
// takes, as live hosts do it: GL passes of the host turn the planes into the plug-in's
// RGBA input texture and its RGBA output into planes.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "devhost/media/video/yuv_planes.h"

namespace devhost
{
// Whether the context renders on the processor (llvmpipe, softpipe): there a GL pass
// costs more processor time than the conversion on the CPU it would replace.
bool SoftwareRenderer();

// The GL objects of both passes. Needs the current context, which it must be
// destroyed in. Leaves the context with no program, vertex array, texture or
// framebuffer bound.
class PlaneConverter
{
public:
    // Either side may be null: that side keeps RGBA texels.
    PlaneConverter(const YuvPlanes* in, const YuvPlanes* out);
    ~PlaneConverter();
    PlaneConverter(const PlaneConverter&)            = delete;
    PlaneConverter& operator=(const PlaneConverter&) = delete;

    bool ConvertsIn() const { return in_ != nullptr; }
    bool ConvertsOut() const { return out_ != nullptr; }
    size_t InBytes() const;
    size_t OutBytes() const;

    // Uploads the planes from `planes` (an offset into the bound pixel-unpack buffer, or
    // a pointer without one) and draws them, turned, into `rgba`, the plug-in's input
    // texture: premultiplied, rows bottom first.
    void Upload(const void* planes, uint32_t rgba);
    // Converts `rgba`, the plug-in's premultiplied output, to planes and reads them to
    // `planes` (an offset into the bound pixel-pack buffer, or a pointer without one).
    void ReadBack(uint32_t rgba, void* planes);

private:
    void Prepare(const YuvPlanes* in, const YuvPlanes* out);

    struct Side;
    std::unique_ptr<Side> in_, out_;
    uint32_t vertexArray_ = 0;
};
}  // namespace devhost
