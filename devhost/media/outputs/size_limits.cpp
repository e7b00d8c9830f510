/*
 * Works out how large a picture may be and refuses one that goes beyond it. CurrentSizeLimits
 * takes the texture limit from OpenGL and the memory budget from the environment, the control
 * group or the machine, in that order of preference. CheckPictureSize then multiplies the
 * picture's area by one of the two bytes-per-pixel estimates and compares the result with that
 * budget, quoting its source in the error.
 */
#include "devhost/media/outputs/size_limits.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "devhost/report.h"

namespace devhost
{
namespace
{
// "512M", "2G", "1500000000": bytes, with an optional K, M, G or T (powers of 1024).
bool ParseBytes(const std::string& text, uint64_t& bytes)
{
    char* end        = nullptr;
    const double num = std::strtod(text.c_str(), &end);
    // Written as a negation so that NaN is refused along with zero and negative numbers.
    if (end == text.c_str() || !(num > 0))
        return false;
    double scale = 1;
    // clang-format off
    switch (*end)
    {
    case '\0': break;
    case 'k': case 'K': scale = 1024.0; ++end; break;
    case 'm': case 'M': scale = 1024.0 * 1024; ++end; break;
    case 'g': case 'G': scale = 1024.0 * 1024 * 1024; ++end; break;
    case 't': case 'T': scale = 1024.0 * 1024 * 1024 * 1024; ++end; break;
    default: return false;
    }
    // clang-format on
    if (*end == 'B' || *end == 'b')
        ++end;
    // The bound lies just under 2^64 (about 1.845e19), so the cast below cannot overflow; infinity
    // fails here too. "1.5G" passes and gives 1610612736.
    if (*end != '\0' || num * scale > 1.8e19)
        return false;
    bytes = static_cast<uint64_t>(num * scale);
    return true;
}

// The cgroup v2 limit of this process, or 0 when there is none.
uint64_t ControlGroupLimit()
{
    std::ifstream file("/sys/fs/cgroup/memory.max");
    std::string text;
    uint64_t bytes = 0;
    if (file >> text && text != "max" && ParseBytes(text, bytes))
        return bytes;
    return 0;
}

std::string ByteText(uint64_t bytes)
{
    // Units here are powers of 1000, unlike those ParseBytes reads: a limit of 8G is shown as 8.6
    // GB.
    char text[32];
    if (bytes < 1000000000)
        std::snprintf(text, sizeof text, "%.0f MB", double(bytes) / 1e6);
    else
        std::snprintf(text, sizeof text, "%.1f GB", double(bytes) / 1e9);
    return text;
}
}  // namespace

SizeLimits CurrentSizeLimits()
{
    SizeLimits limits;
    GLint texture = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &texture);
    // A failed query leaves 0, and CheckPictureSize then refuses every picture that has a nonzero
    // side.
    limits.texture = texture > 0 ? static_cast<uint32_t>(texture) : 0;

    if (const char* set = std::getenv("TINCTORA_MEMORY_LIMIT"); set != nullptr && *set != '\0')
    {
        // A value set by the user is the whole budget; it is not halved as the detected memory is.
        if (!ParseBytes(set, limits.memoryBytes))
            throw UsageError(std::string("TINCTORA_MEMORY_LIMIT must be a number of bytes such as 512M or 8G, not \"") +
                             set + "\"");
        limits.memorySource = "TINCTORA_MEMORY_LIMIT";
        return limits;
    }
    uint64_t memory     = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
    limits.memorySource = "half of this machine's memory";
    // The group's limit counts only when it is the tighter one: 16 GiB of memory with a 4 GiB
    // group gives a 2 GiB budget.
    if (const uint64_t group = ControlGroupLimit(); group > 0 && group < memory)
    {
        memory              = group;
        limits.memorySource = "half of this control group's memory limit";
    }
    limits.memoryBytes = memory / 2;
    limits.memorySource += "; TINCTORA_MEMORY_LIMIT sets it";
    return limits;
}

// Gives 56 bytes for integer pictures and 112 for float: a 6000 x 4000 integer still needs about
// 1.3 GB.
uint64_t StillBytesPerPixel(bool isFloat) { return 7 * (isFloat ? 16 : 8); }

uint64_t ClipBytesPerPixel(bool isFloat)
{
    // Eight frames in the loop and on the GPU, and about 48 coded frames (decoder
    // references, encoder look-ahead) of up to 3 bytes a pixel.
    return 8 * (isFloat ? 16 : 8) + 48 * 3;
}

void CheckPictureSize(const std::string& path, uint64_t width, uint64_t height, uint64_t bytesPerPixel,
                      const SizeLimits& limits)
{
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (width > limits.texture || height > limits.texture)
        throw CannotRead(path,
                         size + " is beyond this OpenGL's texture size limit of " + std::to_string(limits.texture));
    // Multiplied as doubles, since a 64-bit integer product could wrap around and pass as small.
    const double needed = double(width) * double(height) * double(bytesPerPixel);
    if (needed > double(limits.memoryBytes))
        throw CannotRead(path, size + " needs about " + ByteText(static_cast<uint64_t>(needed)) +
                                   " to grade, beyond the memory budget of " + ByteText(limits.memoryBytes) + " (" +
                                   limits.memorySource + ")");
}
}  // namespace devhost
