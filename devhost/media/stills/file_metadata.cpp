/*
 * Moves XMP packets and GPS fields in and out of JPEG and TIFF files without touching their
 * pixels. JPEG is handled as raw marker segments: ReadJpegXmp streams through the file, while
 * PutJpegXmp rebuilds an encoded file in memory from the list JpegSegments makes. TIFF goes
 * through libtiff, where AddTiffExtras reopens a written file and rewrites its page directories in
 * place. Readers answer with an empty string when there is no packet, and writers report failure
 * as false.
 */
#include "devhost/media/stills/file_metadata.h"

#include <OpenImageIO/tiffutils.h>
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

namespace devhost
{
namespace
{
const char XMP_SIGNATURE[]      = "http://ns.adobe.com/xap/1.0/";  // and its terminating zero
// 29 bytes. Comparing the zero as well keeps a longer identifier with the same beginning from
// matching.
const size_t XMP_SIGNATURE_SIZE = sizeof XMP_SIGNATURE;

// One marker segment of a JPEG file before its first scan: where it starts (the 0xFF)
// and its length with the marker.
struct Segment
{
    size_t start = 0, size = 0;
    int marker = 0;
};

// The segments between the start-of-image marker and the first scan; empty when the
// bytes are no JPEG file.
std::vector<Segment> JpegSegments(const std::vector<unsigned char>& bytes)
{
    std::vector<Segment> segments;
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8)
        return segments;
    size_t at = 2;
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF)
    {
        const int marker = bytes[at + 1];
        // After start of scan (0xDA) comes coded data, which has no segment lengths to step by;
        // 0xD9 ends the image.
        if (marker == 0xDA || marker == 0xD9)
            break;
        // The stored length is big-endian and counts its own two bytes but not the marker, so 00
        // 10 means 16 and the segment takes 18.
        const size_t size = 2 + (size_t{bytes[at + 2]} << 8 | bytes[at + 3]);
        // A segment running past the end stops the walk; those before it are still returned.
        if (at + size > bytes.size())
            break;
        segments.push_back({at, size, marker});
        at += size;
    }
    return segments;
}

bool IsXmpSegment(const std::vector<unsigned char>& bytes, const Segment& s)
{
    // EXIF uses marker 0xE1 as well, so only the signature, after four bytes of marker and length,
    // tells XMP apart.
    return s.marker == 0xE1 && s.size >= 4 + XMP_SIGNATURE_SIZE &&
           std::memcmp(&bytes[s.start + 4], XMP_SIGNATURE, XMP_SIGNATURE_SIZE) == 0;
}

// Closes the file on every early return.
struct TiffCloser
{
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

// Quiet libtiff: a failure shows as a false answer and the caller's message.
TiffPtr OpenTiff(const std::string& path, const char* mode)
{
    // libtiff keeps these handlers for the whole process, so they stay off after this call.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return TiffPtr(TIFFOpen(path.c_str(), mode));
}

// Sets one GPS field of the current (GPS) directory from an OpenImageIO attribute,
// in the form libtiff keeps that field; false when the two do not fit together.
bool SetGpsField(TIFF* tif, const OIIO::ParamValue& value)
{
    const std::string name   = value.name().string();
    const OIIO::TagInfo* tag = OIIO::tag_lookup("GPS", name);
    // OpenImageIO turns the name into a tag number, and libtiff looks that number up among the
    // current directory's fields. The GPS directory must therefore be current.
    const TIFFField* field   = tag != nullptr ? TIFFFieldWithTag(tif, static_cast<uint32_t>(tag->tifftag)) : nullptr;
    if (field == nullptr)
        return false;
    const TIFFDataType type = TIFFFieldDataType(field);
    if (type == TIFF_ASCII)
    {
        if (value.type() != OIIO::TypeDesc::STRING)
            return false;
        return TIFFSetField(tif, tag->tifftag, value.get_string().c_str()) == 1;
    }
    // The values as doubles, from OpenImageIO's float, integer or byte arrays.
    const OIIO::TypeDesc& given = value.type();
    // Counts single numbers, not array elements: one float[3] latitude gives 3, which must equal
    // the field's fixed count.
    const int count             = static_cast<int>(given.basevalues()) * value.nvalues();
    const int wanted            = TIFFFieldWriteCount(field);
    // OpenImageIO rationals are numerator and denominator pairs, which would be read here as twice
    // as many plain numbers. A variable-count field has a negative wanted count and takes any
    // length.
    if (given.vecsemantics == OIIO::TypeDesc::RATIONAL || count < 1 || (wanted > 0 && count != wanted))
        return false;
    std::vector<double> numbers(static_cast<size_t>(count));
    // A double holds every value of the types below exactly, so one conversion to libtiff's form
    // serves them all.
    for (size_t k = 0; k < numbers.size(); ++k)
    {
        const void* data = value.data();
        switch (given.basetype)
        {
        case OIIO::TypeDesc::FLOAT: numbers[k] = static_cast<const float*>(data)[k]; break;
        case OIIO::TypeDesc::DOUBLE: numbers[k] = static_cast<const double*>(data)[k]; break;
        case OIIO::TypeDesc::INT32: numbers[k] = static_cast<const int32_t*>(data)[k]; break;
        case OIIO::TypeDesc::UINT32: numbers[k] = static_cast<const uint32_t*>(data)[k]; break;
        case OIIO::TypeDesc::INT16: numbers[k] = static_cast<const int16_t*>(data)[k]; break;
        case OIIO::TypeDesc::UINT16: numbers[k] = static_cast<const uint16_t*>(data)[k]; break;
        case OIIO::TypeDesc::INT8: numbers[k] = static_cast<const int8_t*>(data)[k]; break;
        case OIIO::TypeDesc::UINT8: numbers[k] = static_cast<const uint8_t*>(data)[k]; break;
        default: return false;
        }
    }
    // Then in the form libtiff keeps the field.
    const int size       = TIFFFieldSetGetSize(field);
    const bool real      = type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE;
    const bool passCount = TIFFFieldPassCount(field) != 0;
    std::vector<unsigned char> data(size_t(count) * size_t(size));
    for (int k = 0; k < count; ++k)
    {
        const double v    = numbers[size_t(k)];
        unsigned char* to = &data[size_t(k) * size_t(size)];
        if (real && size == 4)
        {
            const float f = static_cast<float>(v);
            std::memcpy(to, &f, 4);
        }
        else if (real && size == 8)
            std::memcpy(to, &v, 8);
        else if (!real && size == 1)
            *to = static_cast<uint8_t>(v);
        else if (!real && size == 2)
        {
            const uint16_t n = static_cast<uint16_t>(v);
            std::memcpy(to, &n, 2);
        }
        else if (!real && size == 4)
        {
            const uint32_t n = static_cast<uint32_t>(v);
            std::memcpy(to, &n, 4);
        }
        else
            return false;
    }
    const uint32_t t = static_cast<uint32_t>(tag->tifftag);
    // TIFFSetField is variadic and cannot convert its arguments, so the count must have exactly
    // the type libtiff reads for this field.
    if (passCount)
        return (TIFFFieldSetGetCountSize(field) == 4 ? TIFFSetField(tif, t, uint32_t(count), data.data())
                                                     : TIFFSetField(tif, t, count, data.data())) == 1;
    // These fields take a bare pointer: the count is either fixed by the tag or not passed at all.
    if (wanted > 1 || wanted == TIFF_VARIABLE)
        return TIFFSetField(tif, t, data.data()) == 1;
    // A single value goes by value, promoted as variadic arguments are.
    if (real)
        return TIFFSetField(tif, t, numbers[0]) == 1;
    return TIFFSetField(tif, t, static_cast<int>(numbers[0])) == 1;
}
}  // namespace

std::string ReadJpegXmp(const std::string& path)
{
    // The marker segments up to the first scan, skipping all but application segment 1.
    std::ifstream file(path, std::ios::binary);
    if (file.get() != 0xFF || file.get() != 0xD8)
        return {};
    while (file.get() == 0xFF)
    {
        int marker = file.get();
        // Extra 0xFF bytes may pad the space before a marker.
        while (marker == 0xFF)
            marker = file.get();
        const int high = file.get(), low = file.get();
        // At the end of the file get() gives a negative value, and once one read fails the later
        // ones do too, so testing the last byte covers both.
        if (marker < 0 || marker == 0xDA || marker == 0xD9 || low < 0)
            break;
        const size_t length = (size_t(high) << 8 | size_t(low)) - 2;
        if (marker != 0xE1 || length < XMP_SIGNATURE_SIZE)
        {
            file.seekg(std::streamoff(length), std::ios::cur);
            continue;
        }
        std::string payload(length, '\0');
        if (!file.read(payload.data(), std::streamsize(length)))
            break;
        // An EXIF segment can get this far; it fails the signature and the walk goes on.
        if (payload.compare(0, XMP_SIGNATURE_SIZE, XMP_SIGNATURE, XMP_SIGNATURE_SIZE) == 0)
            return payload.substr(XMP_SIGNATURE_SIZE);
    }
    return {};
}

bool PutJpegXmp(std::vector<unsigned char>& jpeg, const std::string& xmp)
{
    // The length counts its own two bytes, the 29 of the signature and the packet, so the longest
    // packet that fits in 0xFFFF is 65504 bytes. A longer one gives false and leaves the JPEG as
    // it was.
    const size_t size                   = 2 + XMP_SIGNATURE_SIZE + xmp.size();
    const std::vector<Segment> segments = JpegSegments(jpeg);
    if (size > 0xFFFF || segments.empty())
        return false;
    std::vector<unsigned char> segment = {0xFF, 0xE1, static_cast<unsigned char>(size >> 8),
                                          static_cast<unsigned char>(size & 0xFF)};
    segment.insert(segment.end(), XMP_SIGNATURE, XMP_SIGNATURE + XMP_SIGNATURE_SIZE);
    segment.insert(segment.end(), xmp.begin(), xmp.end());
    // The writer's own XMP segments go; the packet comes after the leading application
    // segments (JFIF, EXIF), where readers look for it.
    std::vector<unsigned char> result(jpeg.begin(), jpeg.begin() + 2);
    bool placed = false;
    for (const Segment& s : segments)
    {
        // The first segment that is neither 0xE0 nor 0xE1 ends the leading run. With JFIF, EXIF
        // and then a 0xDB table, the packet lands just before the table.
        if (!placed && (s.marker < 0xE0 || s.marker > 0xE1))
        {
            result.insert(result.end(), segment.begin(), segment.end());
            placed = true;
        }
        if (!IsXmpSegment(jpeg, s))
            result.insert(result.end(), jpeg.begin() + long(s.start), jpeg.begin() + long(s.start + s.size));
    }
    // The listed segments were all 0xE0 or 0xE1, so the packet follows the last of them.
    if (!placed)
        result.insert(result.end(), segment.begin(), segment.end());
    // Whatever follows the last listed segment, the scan data included, is copied byte for byte.
    const Segment& last = segments.back();
    result.insert(result.end(), jpeg.begin() + long(last.start + last.size), jpeg.end());
    // Replaced only now, because the segment offsets refer to the old bytes.
    jpeg = std::move(result);
    return true;
}

std::string ReadTiffXmp(const std::string& path, int page)
{
    const TiffPtr tif = OpenTiff(path, "r");
    uint32_t size     = 0;
    const char* data  = nullptr;
    if (!tif || !TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page)) ||
        TIFFGetField(tif.get(), TIFFTAG_XMLPACKET, &size, &data) != 1 || data == nullptr)
        return {};
    // The pointer belongs to libtiff and lasts only while the file is open, so the packet is
    // copied out here, by its size and not up to a zero.
    return std::string(data, size);
}

bool TiffHasGps(const std::string& path, int page)
{
    const TiffPtr tif = OpenTiff(path, "r");
    uint64_t offset   = 0;
    // Only the offset stored in the page is tested; the GPS directory itself is not read.
    return tif && TIFFSetDirectory(tif.get(), static_cast<tdir_t>(page)) &&
           TIFFGetField(tif.get(), TIFFTAG_GPSIFD, &offset) == 1 && offset != 0;
}

// Needs one entry per page, in file order, with empty entries for pages that get nothing, because
// each turn moves one page. Pages A B C become B C A, then C A B, then A B C again. Changes go
// straight into the file, so a false answer can come after some pages were already rewritten.
bool AddTiffExtras(const std::string& path, std::span<const TiffExtras> pages)
{
    const bool any =
        std::any_of(pages.begin(), pages.end(), [](const TiffExtras& p) { return !p.gps.empty() || !p.xmp.empty(); });
    // With nothing to add, the file is not even opened.
    if (!any)
        return true;
    const TiffPtr tif = OpenTiff(path, "r+");
    if (!tif)
        return false;
    // Rewriting a directory moves it to the end of the chain: the first page, rewritten
    // once for every page, leaves the pages in their order.
    for (const TiffExtras& page : pages)
    {
        uint64_t gpsOffset = 0;
        if (!page.gps.empty())
        {
            // The GPS directory is written first because the page stores its offset, known only
            // after the write.
            if (TIFFCreateGPSDirectory(tif.get()) != 0)  // 0 on success
                return false;
            // The result is not used: a field that does not fit is left out and the others are
            // still written.
            for (const OIIO::ParamValue& value : page.gps)
                SetGpsField(tif.get(), value);
            if (!TIFFWriteCustomDirectory(tif.get(), &gpsOffset))
                return false;
        }
        // Creating the GPS directory made it the current one, so the page must be loaded again
        // before its own fields are set.
        if (!TIFFSetDirectory(tif.get(), 0))
            return false;
        if (gpsOffset != 0 && !TIFFSetField(tif.get(), TIFFTAG_GPSIFD, gpsOffset))
            return false;
        if (!page.xmp.empty() &&
            !TIFFSetField(tif.get(), TIFFTAG_XMLPACKET, static_cast<uint32_t>(page.xmp.size()), page.xmp.data()))
            return false;
        if (!TIFFRewriteDirectory(tif.get()))
            return false;
    }
    return true;
}
}  // namespace devhost
