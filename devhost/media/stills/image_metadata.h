#pragma once
// A still picture's metadata on its way from the file read to the file written: what
// the reader keeps, what OpenImageIO does not tell about a file (a JPEG file's
// quality, a PNG file's ICC profile), and what the written format holds.

#include <OpenImageIO/imageio.h>

#include <string>

#include "devhost/image.h"

namespace devhost
{
// Keeps the file's attributes in `image.metadata` (not the reader's own notes, the
// orientation, which the pixels take, nor the fields decoded from the ICC profile,
// which travels whole), and adds what OpenImageIO does not read: a JPEG file's
// quality, a PNG file's ICC profile, the XMP packet of a JPEG or TIFF file.
void KeepMetadata(const std::string& path, int picture, const OIIO::ImageSpec& header, Image& image);

// The header's attributes for the image's metadata as far as the format of `out`
// holds it; says on stderr what is left out. `colour`: the file holds colour, not grey.
void AddMetadata(const Image& image, OIIO::ImageOutput& out, bool colour, const std::string& path,
                 OIIO::ImageSpec& header);

// The kinds of metadata a format may not hold, by attribute name: "EXIF", "GPS" or
// "IPTC"; empty for others.
std::string MetadataKind(const std::string& name);
}  // namespace devhost
