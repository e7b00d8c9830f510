#pragma once
// How large a picture this host takes on, decided from a file's header before a pixel
// is decoded or an output is created: within the GL texture limit, and within a
// memory budget (half of the machine's or the control group's memory, or
// TINCTORA_MEMORY_LIMIT).

#include <cstdint>
#include <string>

namespace devhost
{
struct SizeLimits
{
    uint32_t texture     = 0;  // GL_MAX_TEXTURE_SIZE of the current context
    uint64_t memoryBytes = 0;  // what one picture's working set may take
    std::string memorySource;  // where the budget comes from, for the message
};

// Needs the GL context current. Throws UsageError for a bad TINCTORA_MEMORY_LIMIT.
SizeLimits CurrentSizeLimits();

// Bytes of the host's working set per pixel: for a still, the decoded picture, the
// texels to and from the GPU, the GPU's own two textures and the encoder's copy, in the
// working depth (8 bytes a pixel for integer pictures, 16 for float); for a clip, the
// frame buffers of the frame loop and the frames the decoder and encoder hold.
uint64_t StillBytesPerPixel(bool isFloat);
uint64_t ClipBytesPerPixel(bool isFloat);

// HostError "cannot read PATH: W x H ..." when the picture exceeds either limit.
void CheckPictureSize(const std::string& path, uint64_t width, uint64_t height, uint64_t bytesPerPixel,
                      const SizeLimits& limits);
}  // namespace devhost
