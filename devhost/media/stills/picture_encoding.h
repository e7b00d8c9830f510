#pragma once
// Pictures encoded in memory for a browser: PNG, JPEG, and the 8-bit pixels it shows.

#include <cstdint>
#include <string>

#include "devhost/image.h"

namespace devhost
{
// The image encoded as PNG in memory; `fast` trades size for time. 8 or 16 bits as
// the image holds them, float images as 16 bits. HostError when it cannot be encoded.
std::string EncodePng(const Image& image, bool fast);
// The image at 8 bits as a browser shows it: straight RGB, or RGBA when it has alpha,
// rows top first, rounded from 16 bits (floats as in EncodePng).
std::string ShownPixels(const Image& image);
// The same as 8-bit JPEG (alpha left out), much quicker to encode and to decode.
std::string EncodeJpeg(const Image& image, int quality);
// 8-bit straight RGBA rows (alpha left out) as JPEG with libjpeg's quick settings (no
// optimised tables, no progressive scan); rows bottom first when `bottomFirst`, as GL
// reads them back.
std::string EncodeJpegRows(const uint8_t* rgba, uint32_t width, uint32_t height, bool bottomFirst, int quality);
}  // namespace devhost
