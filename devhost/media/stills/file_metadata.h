#pragma once
// Metadata that OpenImageIO 2.4 reads or writes only in part: the XMP packet of JPEG
// and TIFF files, kept whole, and the GPS directory of a TIFF file, which its TIFF
// writer leaves out.

#include <OpenImageIO/paramlist.h>

#include <span>
#include <string>
#include <vector>

namespace devhost
{
// The XMP packet of a JPEG file (its APP1 segment) or of a TIFF page (its XMLPacket
// tag), as the file holds it; empty when it has none.
std::string ReadJpegXmp(const std::string& path);
std::string ReadTiffXmp(const std::string& path, int page);
// Whether a TIFF page has a GPS directory (which OpenImageIO 2.4 does not read).
bool TiffHasGps(const std::string& path, int page);

// An encoded JPEG file with `xmp` as its one XMP segment, after the leading
// application segments; false (and nothing changed) when the packet is too large for
// one segment.
bool PutJpegXmp(std::vector<unsigned char>& jpeg, const std::string& xmp);

// What a TIFF page gets beside what OpenImageIO wrote: its "GPS:" attributes as a GPS
// directory and its XMP packet.
struct TiffExtras
{
    OIIO::ParamValueList gps;
    std::string xmp;
};
// Adds them to the pages of the written file, keeping the pages' order; false when
// libtiff fails.
bool AddTiffExtras(const std::string& path, std::span<const TiffExtras> pages);
}  // namespace devhost
