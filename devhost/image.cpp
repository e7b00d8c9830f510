#include "devhost/image.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <set>

#include "devhost/file_metadata.h"
#include "devhost/media/pending_output.h"
#include "devhost/output_place.h"
#include "devhost/plugin.h"

namespace devhost
{
namespace
{
uint32_t RoundDiv(uint64_t numerator, uint64_t denominator)
{
    return static_cast<uint32_t>((2 * numerator + denominator) / (2 * denominator));
}

std::string LowerCase(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}
}  // namespace

namespace
{
// Straight codes of full scale `maxCode` to premultiplied texels of their own full scale,
// round(c/m * a/m * full) in integers so that no value lands on the wrong side.
template <typename Texel>
void ToPremultiplied(const uint16_t* straight, size_t pixels, uint32_t maxCode, Texel* texels)
{
    constexpr uint64_t full = std::numeric_limits<Texel>::max();
    const uint64_t m        = maxCode;
    // Where the texels' full scale is a multiple of the codes', an opaque pixel needs
    // no division.
    const uint64_t scale = full % m == 0 ? full / m : 0;
    for (size_t i = 0; i < pixels; ++i)
    {
        const uint16_t* s = straight + 4 * i;
        Texel* t          = texels + 4 * i;
        const uint64_t a  = s[3];
        if (a == m && scale != 0)
        {
            for (int c = 0; c < 3; ++c)
                t[c] = static_cast<Texel>(s[c] * scale);
            t[3] = static_cast<Texel>(full);
            continue;
        }
        for (int c = 0; c < 3; ++c)
            t[c] = static_cast<Texel>(RoundDiv(s[c] * a * full, m * m));
        t[3] = static_cast<Texel>(RoundDiv(a * full, m));
    }
}

// The inverse; colour of a fully transparent texel is 0.
template <typename Texel>
void FromPremultiplied(const Texel* texels, size_t pixels, uint32_t maxCode, uint16_t* straight)
{
    constexpr uint64_t full = std::numeric_limits<Texel>::max();
    const uint64_t m        = maxCode;
    for (size_t i = 0; i < pixels; ++i)
    {
        const Texel* t   = texels + 4 * i;
        uint16_t* s      = straight + 4 * i;
        const uint64_t a = t[3];
        if (a == full && m == full)
        {
            for (int c = 0; c < 4; ++c)
                s[c] = t[c];
            continue;
        }
        for (int c = 0; c < 3; ++c)
            s[c] = a == 0 ? 0 : static_cast<uint16_t>(std::min<uint64_t>(RoundDiv(t[c] * m, a), m));
        s[3] = static_cast<uint16_t>(RoundDiv(a * m, full));
    }
}

template <typename Code>
void UnpremultiplyCodes(Code* rgba, size_t pixels)
{
    constexpr uint64_t full = std::numeric_limits<Code>::max();
    for (size_t i = 0; i < pixels; ++i)
    {
        Code* t          = rgba + 4 * i;
        const uint64_t a = t[3];
        if (a == full)
            continue;
        for (int c = 0; c < 3; ++c)
            t[c] = a == 0 ? 0 : static_cast<Code>(std::min<uint64_t>(RoundDiv(t[c] * full, a), full));
    }
}
}  // namespace

void UnpremultiplyInPlace(uint8_t* rgba, size_t pixels) { UnpremultiplyCodes(rgba, pixels); }
void UnpremultiplyInPlace(uint16_t* rgba, size_t pixels) { UnpremultiplyCodes(rgba, pixels); }

void ToPremultiplied16(const uint16_t* straight, size_t pixels, uint32_t maxCode, uint16_t* texels)
{
    ToPremultiplied(straight, pixels, maxCode, texels);
}

void FromPremultiplied16(const uint16_t* texels, size_t pixels, uint32_t maxCode, uint16_t* straight)
{
    FromPremultiplied(texels, pixels, maxCode, straight);
}

size_t TexelBytes(TexelFormat format)
{
    switch (format)
    {
    case TexelFormat::Unorm8: return 4;
    case TexelFormat::Unorm16: return 8;
    case TexelFormat::Float32: return 16;
    }
    return 16;
}

OutOfRange ImageToTexels(const Image& image, Transfer transfer, TexelFormat format, void* texels,
                         std::vector<float>& scratch)
{
    const size_t width = image.width, pixels = image.Pixels();
    // Texel row of picture row y: GL keeps the bottom row first.
    auto texelRow = [&](uint32_t y) { return size_t(image.height - 1 - y) * width * 4; };
    OutOfRange clipped;
    if (format == TexelFormat::Float32)
    {
        if (image.IsFloat())
            scratch.assign(image.floats.begin(), image.floats.end());
        else
        {
            scratch.resize(pixels * 4);
            const float m = static_cast<float>(image.MaxCode());
            for (size_t k = 0; k < scratch.size(); ++k)
                scratch[k] = static_cast<float>(image.codes[k]) / m;
        }
        ToPluginEncoding(scratch.data(), pixels, transfer);
        clipped = CountOutOfRange(scratch.data(), pixels);
        for (uint32_t y = 0; y < image.height; ++y)
            ToPremultipliedFloat(&scratch[size_t(y) * width * 4], width, static_cast<float*>(texels) + texelRow(y));
        return clipped;
    }
    if (image.IsFloat() || transfer != Transfer::Srgb)
        throw HostError("internal: a float or linear picture needs float texels");
    for (uint32_t y = 0; y < image.height; ++y)
    {
        const uint16_t* row = &image.codes[size_t(y) * width * 4];
        if (format == TexelFormat::Unorm16)
            ToPremultiplied16(row, width, image.MaxCode(), static_cast<uint16_t*>(texels) + texelRow(y));
        else
            ToPremultiplied(row, width, image.MaxCode(), static_cast<uint8_t*>(texels) + texelRow(y));
    }
    return clipped;
}

OutOfRange TexelsToImage(const void* texels, TexelFormat format, Transfer transfer, Image& image,
                         std::vector<float>& scratch)
{
    const size_t width = image.width, pixels = image.Pixels();
    auto texelRow      = [&](uint32_t y) { return size_t(image.height - 1 - y) * width * 4; };
    if (format == TexelFormat::Float32)
    {
        scratch.resize(pixels * 4);
        for (uint32_t y = 0; y < image.height; ++y)
            FromPremultipliedFloat(static_cast<const float*>(texels) + texelRow(y), width,
                                   &scratch[size_t(y) * width * 4]);
        // The plug-in leaves a picture it does not change as it is, values past 1 included.
        const OutOfRange kept = CountOutOfRange(scratch.data(), pixels);
        FromPluginEncoding(scratch.data(), pixels, transfer);
        SetStraightFloats(image, scratch);
        return kept;
    }
    image.codes.resize(pixels * 4);
    for (uint32_t y = 0; y < image.height; ++y)
    {
        uint16_t* row = &image.codes[size_t(y) * width * 4];
        if (format == TexelFormat::Unorm16)
            FromPremultiplied16(static_cast<const uint16_t*>(texels) + texelRow(y), width, image.MaxCode(), row);
        else
            FromPremultiplied(static_cast<const uint8_t*>(texels) + texelRow(y), width, image.MaxCode(), row);
    }
    return {};
}

void ToPremultipliedFloat(const float* straight, size_t pixels, float* texels)
{
    for (size_t i = 0; i < pixels; ++i)
    {
        const float a = straight[4 * i + 3];
        for (int c = 0; c < 3; ++c)
            texels[4 * i + c] = straight[4 * i + c] * a;
        texels[4 * i + 3] = a;
    }
}

void FromPremultipliedFloat(const float* texels, size_t pixels, float* straight)
{
    for (size_t i = 0; i < pixels; ++i)
    {
        const float a = texels[4 * i + 3];
        for (int c = 0; c < 3; ++c)
            straight[4 * i + c] = a > 0.0f ? texels[4 * i + c] / a : 0.0f;
        straight[4 * i + 3] = a;
    }
}

Image BlankLike(const Image& like, uint32_t width, uint32_t height)
{
    Image image;
    image.width    = width;
    image.height   = height;
    image.depth    = like.depth;
    image.hasAlpha = like.hasAlpha;
    if (image.IsFloat())
        image.floats.assign(image.Pixels() * 4, 0.0f);
    else
        image.codes.assign(image.Pixels() * 4, 0);
    return image;
}

std::vector<float> StraightFloats(const Image& image)
{
    if (image.IsFloat())
        return image.floats;
    std::vector<float> values(image.codes.size());
    for (size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<float>(image.codes[k]) / static_cast<float>(image.MaxCode());
    return values;
}

void SetStraightFloats(Image& image, const std::vector<float>& values)
{
    if (image.IsFloat())
    {
        image.floats = values;
        return;
    }
    const float m = static_cast<float>(image.MaxCode());
    image.codes.resize(values.size());
    for (size_t k = 0; k < values.size(); ++k)
        image.codes[k] = static_cast<uint16_t>(std::lround(std::clamp(values[k], 0.0f, 1.0f) * m));
}

Image Downscaled(const Image& image, uint32_t maxWidth)
{
    if (image.width <= maxWidth || maxWidth == 0)
        return image;
    const uint32_t width  = maxWidth;
    const uint32_t height = std::max<uint32_t>(1, static_cast<uint32_t>(
                                                      std::lround(double(image.height) * width / image.width)));
    std::vector<float> source = StraightFloats(image);
    std::vector<float> premultiplied(source.size());
    ToPremultipliedFloat(source.data(), image.Pixels(), premultiplied.data());
    Image result = BlankLike(image, width, height);
    std::vector<float> target(result.Pixels() * 4);
    for (uint32_t y = 0; y < height; ++y)
    {
        const uint32_t y0 = static_cast<uint32_t>(uint64_t{y} * image.height / height);
        const uint32_t y1 = std::max(y0 + 1, static_cast<uint32_t>(uint64_t{y + 1} * image.height / height));
        for (uint32_t x = 0; x < width; ++x)
        {
            const uint32_t x0 = static_cast<uint32_t>(uint64_t{x} * image.width / width);
            const uint32_t x1 = std::max(x0 + 1, static_cast<uint32_t>(uint64_t{x + 1} * image.width / width));
            double sum[4] = {};
            for (uint32_t sy = y0; sy < y1; ++sy)
                for (uint32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c)
                        sum[c] += premultiplied[(size_t{sy} * image.width + sx) * 4 + static_cast<size_t>(c)];
            const double count = double(y1 - y0) * (x1 - x0);
            for (int c = 0; c < 4; ++c)
                target[(size_t{y} * width + x) * 4 + static_cast<size_t>(c)] = static_cast<float>(sum[c] / count);
        }
    }
    std::vector<float> straight(target.size());
    FromPremultipliedFloat(target.data(), result.Pixels(), straight.data());
    SetStraightFloats(result, straight);
    return result;
}

void Paste(Image& sheet, const Image& tile, uint32_t x, uint32_t y)
{
    for (uint32_t row = 0; row < tile.height && y + row < sheet.height; ++row)
        for (uint32_t col = 0; col < tile.width && x + col < sheet.width; ++col)
        {
            const size_t from = (size_t{row} * tile.width + col) * 4;
            const size_t to   = (size_t{y + row} * sheet.width + x + col) * 4;
            for (size_t c = 0; c < 4; ++c)
            {
                if (sheet.IsFloat())
                    sheet.floats[to + c] = tile.floats[from + c];
                else
                    sheet.codes[to + c] = tile.codes[from + c];
            }
        }
}

bool DrawLabels(Image& image, const std::vector<Label>& labels, int fontSize)
{
    OIIO::ImageBuf buffer(OIIO::ImageSpec(static_cast<int>(image.width), static_cast<int>(image.height), 4,
                                          OIIO::TypeDesc::FLOAT));
    std::vector<float> values = StraightFloats(image);
    buffer.set_pixels(buffer.roi(), OIIO::TypeDesc::FLOAT, values.data());
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    for (const Label& label : labels)
        if (!OIIO::ImageBufAlgo::render_text(buffer, label.x, label.y, label.text, fontSize, "DejaVuSans", white))
        {
            OIIO::geterror();  // consumed: missing labels are not an error
            return false;
        }
    buffer.get_pixels(buffer.roi(), OIIO::TypeDesc::FLOAT, values.data());
    SetStraightFloats(image, values);
    return true;
}

std::optional<Transfer> ParseTransferChoice(const std::string& text)
{
    if (text == "auto")
        return std::nullopt;
    if (text == "srgb")
        return Transfer::Srgb;
    if (text == "linear")
        return Transfer::Linear;
    throw UsageError("--input-transfer must be auto, srgb or linear, not \"" + text + "\"");
}

float SrgbEncode(float linear)
{
    const float magnitude = std::abs(linear);
    const float encoded =
        magnitude <= 0.0031308f ? magnitude * 12.92f : 1.055f * std::pow(magnitude, 1.0f / 2.4f) - 0.055f;
    return std::copysign(encoded, linear);
}

float SrgbDecode(float encoded)
{
    const float magnitude = std::abs(encoded);
    const float linear =
        magnitude <= 0.04045f ? magnitude / 12.92f : std::pow((magnitude + 0.055f) / 1.055f, 2.4f);
    return std::copysign(linear, encoded);
}

void ToPluginEncoding(float* rgba, size_t pixels, Transfer transfer)
{
    if (transfer == Transfer::Linear)
        for (size_t i = 0; i < pixels; ++i)
            for (size_t c = 0; c < 3; ++c)
                rgba[4 * i + c] = SrgbEncode(rgba[4 * i + c]);
}

void FromPluginEncoding(float* rgba, size_t pixels, Transfer transfer)
{
    if (transfer == Transfer::Linear)
        for (size_t i = 0; i < pixels; ++i)
            for (size_t c = 0; c < 3; ++c)
                rgba[4 * i + c] = SrgbDecode(rgba[4 * i + c]);
}

OutOfRange CountOutOfRange(const float* rgba, size_t pixels)
{
    OutOfRange result;
    for (size_t i = 0; i < pixels; ++i)
    {
        bool outside = false, nonFinite = false;
        for (size_t c = 0; c < 3; ++c)
        {
            const float v = rgba[4 * i + c];
            if (!std::isfinite(v))
                nonFinite = true;
            else if (v < 0.0f || v > 1.0f)
            {
                outside     = true;
                result.peak = std::max(result.peak, std::abs(v));
            }
        }
        result.nonFinite += nonFinite;
        result.pixels += outside && !nonFinite;
    }
    return result;
}

OutOfRange& OutOfRange::operator+=(const OutOfRange& more)
{
    pixels += more.pixels;
    peak = std::max(peak, more.peak);
    nonFinite += more.nonFinite;
    nonFiniteKept += more.nonFiniteKept;
    return *this;
}

OutOfRange GradedAway(const OutOfRange& before, const OutOfRange& after)
{
    OutOfRange result;
    result.pixels        = before.pixels > after.pixels ? before.pixels - after.pixels : 0;
    result.peak          = result.pixels > 0 ? before.peak : 0.0f;
    result.nonFinite     = before.nonFinite;
    result.nonFiniteKept = std::min(before.nonFinite, after.nonFinite);
    return result;
}

namespace
{
// ---------------------------------------------------------------------------
// What OpenImageIO does not tell about a file
// ---------------------------------------------------------------------------

// The libjpeg quality (1..100) whose scaling of the standard luminance table matches
// the file's first quantisation table best; 0 when the file has none. JPEG files do
// not record their quality, so this is how a re-save keeps it.
int EstimateJpegQuality(const std::string& path)
{
    static const int LUMINANCE[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
    std::ifstream file(path, std::ios::binary);
    auto byte = [&]() { return file.get(); };
    if (byte() != 0xFF || byte() != 0xD8)
        return 0;
    // Marker segments up to the first scan; each table is compared by its sum, which
    // does not depend on the zig-zag order the file stores it in.
    long tableSum = -1;
    while (file && tableSum < 0)
    {
        int marker = byte();
        if (marker != 0xFF)
            return 0;
        while (marker == 0xFF)
            marker = byte();
        if (marker == 0xDA || marker == 0xD9 || marker < 0)
            break;
        const int high = byte(), low = byte();
        if (high < 0 || low < 0)
            return 0;
        long length = (long(high) << 8 | low) - 2;
        if (marker != 0xDB)
        {
            file.seekg(length, std::ios::cur);
            continue;
        }
        while (length > 0 && file)
        {
            const int kind      = byte();
            const bool wide     = (kind >> 4) != 0;
            long sum            = 0;
            for (int k = 0; k < 64; ++k)
                sum += wide ? (long(byte()) << 8 | byte()) : byte();
            length -= 1 + (wide ? 128 : 64);
            if ((kind & 0x0F) == 0)
            {
                tableSum = sum;
                break;
            }
        }
    }
    if (tableSum <= 0)
        return 0;
    int best = 0;
    long bestError = -1;
    for (int quality = 1; quality <= 100; ++quality)
    {
        const long scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
        long sum         = 0;
        for (int base : LUMINANCE)
            sum += std::clamp((base * scale + 50) / 100, 1L, 255L);
        const long error = std::abs(sum - tableSum);
        if (bestError < 0 || error < bestError)
        {
            best      = quality;
            bestError = error;
        }
    }
    return best;
}

uint32_t BigEndian32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The ICC profile of a PNG file (its iCCP chunk, deflated), which OpenImageIO 2.4
// does not read; empty when there is none.
std::vector<unsigned char> ReadPngProfile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char header[8];
    if (!file.read(reinterpret_cast<char*>(header), 8))
        return {};
    unsigned char chunk[8];
    while (file.read(reinterpret_cast<char*>(chunk), 8))
    {
        const uint32_t length = BigEndian32(chunk);
        const std::string type(reinterpret_cast<const char*>(chunk + 4), 4);
        if (type == "IDAT" || type == "IEND" || length > (1u << 26))
            return {};
        if (type != "iCCP")
        {
            file.seekg(std::streamoff(length) + 4, std::ios::cur);
            continue;
        }
        std::vector<unsigned char> data(length);
        if (!file.read(reinterpret_cast<char*>(data.data()), std::streamsize(length)))
            return {};
        // Profile name, a zero byte, the compression method (0, deflate), the profile.
        const auto nameEnd = std::find(data.begin(), data.end(), 0);
        if (data.end() - nameEnd < 2 || nameEnd[1] != 0)
            return {};
        z_stream stream = {};
        if (inflateInit(&stream) != Z_OK)
            return {};
        std::vector<unsigned char> profile(64 * 1024);
        stream.next_in  = &*nameEnd + 2;
        stream.avail_in = static_cast<uInt>(data.end() - nameEnd - 2);
        int status      = Z_OK;
        while (status == Z_OK)
        {
            if (stream.total_out == profile.size())
                profile.resize(profile.size() * 2);
            stream.next_out  = profile.data() + stream.total_out;
            stream.avail_out = static_cast<uInt>(profile.size() - stream.total_out);
            status           = inflate(&stream, Z_NO_FLUSH);
        }
        profile.resize(stream.total_out);
        inflateEnd(&stream);
        return status == Z_STREAM_END ? profile : std::vector<unsigned char>{};
    }
    return {};
}

// Whether the bytes are an ICC profile with a consistent header for an image of that
// colour model. A writer handed anything else can fail halfway (libpng aborts), and
// a grey profile on a colour image is wrong.
bool IccProfileFits(const OIIO::ParamValue& profile, bool colour)
{
    if (profile.type().basetype != OIIO::TypeDesc::UINT8 && profile.type().basetype != OIIO::TypeDesc::INT8)
        return false;
    const size_t size    = profile.type().size();
    const auto* bytes    = static_cast<const unsigned char*>(profile.data());
    if (size < 132 || BigEndian32(bytes) != size || std::memcmp(bytes + 36, "acsp", 4) != 0)
        return false;
    if (132 + size_t{BigEndian32(bytes + 128)} * 12 > size)
        return false;
    return std::memcmp(bytes + 16, colour ? "RGB " : "GRAY", 4) == 0;
}

// The stored pixel shown at (x, y) of the upright picture, for each EXIF orientation;
// 5 to 8 swap width and height.
void StoredPlace(int orientation, uint32_t x, uint32_t y, uint32_t storedWidth, uint32_t storedHeight,
                 uint32_t& sx, uint32_t& sy)
{
    const uint32_t w = storedWidth - 1, h = storedHeight - 1;
    switch (orientation)
    {
    case 2: sx = w - x, sy = y; break;
    case 3: sx = w - x, sy = h - y; break;
    case 4: sx = x, sy = h - y; break;
    case 5: sx = y, sy = x; break;
    case 6: sx = y, sy = h - x; break;
    case 7: sx = w - y, sy = h - x; break;
    case 8: sx = w - y, sy = x; break;
    default: sx = x, sy = y; break;
    }
}

void ApplyOrientation(Image& image, int orientation)
{
    if (orientation < 2 || orientation > 8)
        return;
    const bool transposed  = orientation >= 5;
    const uint32_t width   = transposed ? image.height : image.width;
    const uint32_t height  = transposed ? image.width : image.height;
    Image upright          = image;
    upright.width          = width;
    upright.height         = height;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            uint32_t sx = 0, sy = 0;
            StoredPlace(orientation, x, y, image.width, image.height, sx, sy);
            const size_t to = (size_t{y} * width + x) * 4, from = (size_t{sy} * image.width + sx) * 4;
            for (size_t c = 0; c < 4; ++c)
            {
                if (image.IsFloat())
                    upright.floats[to + c] = image.floats[from + c];
                else
                    upright.codes[to + c] = image.codes[from + c];
            }
        }
    if (transposed)
        for (const auto& [a, b] : {std::pair{"XResolution", "YResolution"},
                                   std::pair{"Exif:PixelXDimension", "Exif:PixelYDimension"}})
        {
            OIIO::ParamValueList& list = upright.metadata;
            auto first = list.find(a), second = list.find(b);
            if (first != list.end() && second != list.end())
            {
                OIIO::ParamValue x = *first, y = *second;
                *first  = OIIO::ParamValue(a, y.type(), 1, y.data());
                *second = OIIO::ParamValue(b, x.type(), 1, x.data());
            }
        }
    image = std::move(upright);
}
}  // namespace

namespace
{
// The file opened with its header read and no pixel decoded.
std::unique_ptr<OIIO::ImageInput> OpenImageFile(const std::string& path, OIIO::ImageSpec& header)
{
    // Straight alpha stays straight: premultiplying is this host's job, at 16 bits.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = OIIO::ImageInput::create(path, false, &config);
    if (!in || !in->open(path, header, config))
    {
        std::string why = in ? in->geterror() : OIIO::geterror();
        throw HostError("cannot read " + path + ": " + (why.empty() ? "unreadable or unsupported file" : why));
    }
    return in;
}

bool IsFloatFormat(const OIIO::TypeDesc& format)
{
    return format.basetype == OIIO::TypeDesc::HALF || format.basetype == OIIO::TypeDesc::FLOAT ||
           format.basetype == OIIO::TypeDesc::DOUBLE;
}
}  // namespace

ImageHeader ReadImageHeader(const std::string& path)
{
    OIIO::ImageSpec header;
    const auto in = OpenImageFile(path, header);
    ImageHeader result;
    result.width      = static_cast<uint32_t>(std::max(header.width, 0));
    result.height     = static_cast<uint32_t>(std::max(header.height, 0));
    result.isFloat    = IsFloatFormat(header.format);
    result.formatName = in->format_name();
    // Pages of a TIFF, frames of an animated WebP or GIF, parts of an OpenEXR file:
    // counted, and the size is the largest of them.
    result.pictures = 1;
    while (result.pictures < 100000 && in->seek_subimage(result.pictures, 0, header))
    {
        result.width  = std::max(result.width, static_cast<uint32_t>(std::max(header.width, 0)));
        result.height = std::max(result.height, static_cast<uint32_t>(std::max(header.height, 0)));
        result.isFloat = result.isFloat || IsFloatFormat(header.format);
        ++result.pictures;
    }
    OIIO::geterror();
    return result;
}

Image ReadImage(const std::string& path, int picture, bool rowsForGpu)
{
    OIIO::ImageSpec header;
    auto in = OpenImageFile(path, header);
    if (picture > 0 && !in->seek_subimage(picture, 0, header))
        throw HostError("cannot read " + path + ": it has no picture " + std::to_string(picture + 1));
    const int channels           = header.nchannels;
    if (header.width <= 0 || header.height <= 0 || channels <= 0 || header.depth > 1)
        throw HostError("cannot read " + path + ": not a 2-D image");

    Image image;
    image.width      = static_cast<uint32_t>(header.width);
    image.height     = static_cast<uint32_t>(header.height);
    image.formatName = in->format_name();
    switch (header.format.basetype)
    {
    case OIIO::TypeDesc::UINT8:
    case OIIO::TypeDesc::INT8: image.depth = Depth::U8; break;
    case OIIO::TypeDesc::HALF: image.depth = Depth::Half; break;
    case OIIO::TypeDesc::FLOAT:
    case OIIO::TypeDesc::DOUBLE: image.depth = Depth::Float; break;
    default: image.depth = Depth::U16; break;
    }
    int alpha = header.alpha_channel;
    if (alpha < 0 && (channels == 2 || channels == 4))
        alpha = channels - 1;
    image.hasAlpha       = alpha >= 0;
    image.grey           = channels - (alpha >= 0 ? 1 : 0) == 1;
    const bool straight  = header.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0;
    const int colourLast = std::min(channels, 3) - 1;
    auto source          = [&](int c) { return channels < 3 ? 0 : std::min(c, colourLast); };

    const size_t pixels   = image.Pixels();
    const int orientation = header.get_int_attribute("Orientation", 1);
    image.transfer = LowerCase(header.get_string_attribute("oiio:ColorSpace")) == "linear" ? Transfer::Linear
                                                                                         : Transfer::Srgb;
    const bool asRows = rowsForGpu && !image.IsFloat() && channels == 3 && alpha < 0 && orientation == 1 &&
                        image.transfer == Transfer::Srgb;
    bool ok = false;
    if (asRows)
    {
        // Each stored row straight into its place, the bottom row first.
        const bool eight     = image.depth == Depth::U8;
        const size_t rowSize = size_t{image.width} * 3 * (eight ? 1 : 2);
        image.rgbRows.resize(rowSize * image.height);
        ok = true;
        for (uint32_t y = 0; ok && y < image.height; ++y)
            ok = in->read_scanlines(picture, 0, static_cast<int>(y), static_cast<int>(y) + 1, 0, 0, 3,
                                    eight ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16,
                                    &image.rgbRows[size_t{image.height - 1 - y} * rowSize]);
    }
    else if (image.IsFloat())
    {
        std::vector<float> data(pixels * static_cast<size_t>(channels));
        ok = in->read_image(picture, 0, 0, channels, OIIO::TypeDesc::FLOAT, data.data());
        image.floats.resize(pixels * 4);
        for (size_t i = 0; ok && i < pixels; ++i)
        {
            const float* p = &data[i * static_cast<size_t>(channels)];
            for (int c = 0; c < 3; ++c)
                image.floats[4 * i + c] = p[source(c)];
            image.floats[4 * i + 3] = alpha >= 0 ? p[alpha] : 1.0f;
        }
        if (ok && image.hasAlpha && !straight)
        {
            std::vector<float> premultiplied = image.floats;
            FromPremultipliedFloat(premultiplied.data(), pixels, image.floats.data());
        }
    }
    else
    {
        const bool eight = image.depth == Depth::U8;
        PictureVector<unsigned char> data(pixels * static_cast<size_t>(channels) * (eight ? 1 : 2));
        ok = in->read_image(picture, 0, 0, channels, eight ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16,
                            data.data());
        const auto* samples = reinterpret_cast<const uint16_t*>(data.data());
        auto at = [&](size_t k) -> uint16_t { return eight ? data[k] : samples[k]; };
        image.codes.resize(pixels * 4);
        for (size_t i = 0; ok && i < pixels; ++i)
        {
            const size_t base = i * static_cast<size_t>(channels);
            for (int c = 0; c < 3; ++c)
                image.codes[4 * i + c] = at(base + static_cast<size_t>(source(c)));
            image.codes[4 * i + 3] =
                alpha >= 0 ? at(base + static_cast<size_t>(alpha)) : static_cast<uint16_t>(image.MaxCode());
        }
        if (ok && image.hasAlpha && !straight)
        {
            // Stored premultiplied: bring it to straight values at the file's depth.
            std::vector<uint16_t> texels(pixels * 4);
            for (size_t k = 0; k < texels.size(); ++k)
                texels[k] = static_cast<uint16_t>(RoundDiv(uint64_t{image.codes[k]} * 65535u, image.MaxCode()));
            FromPremultiplied16(texels.data(), pixels, image.MaxCode(), image.codes.data());
        }
    }
    // A reader that fills what it could not decode (libjpeg's grey for a file that
    // ends early) still reports it as an error.
    const std::string why = in->geterror();
    if (!ok || !why.empty())
        throw HostError("cannot read " + path + ": " + (why.empty() ? "damaged file" : why));
    in->close();

    for (const OIIO::ParamValue& attribute : header.extra_attribs)
    {
        // Left out: the reader's own notes, the orientation (applied below) and the
        // fields it decoded from the ICC profile, which travels whole.
        const std::string name = LowerCase(attribute.name().string());
        if (name.rfind("oiio:", 0) != 0 && name != "orientation" && name.rfind("iccprofile:", 0) != 0)
            image.metadata.push_back(attribute);
    }
    if (image.formatName == "jpeg")
        if (const int quality = EstimateJpegQuality(path); quality > 0)
            image.metadata.attribute("Compression", "jpeg:" + std::to_string(quality));
    // OpenImageIO reads the XMP fields it knows into attributes; the packet travels whole.
    if (image.formatName == "jpeg")
        image.xmp = ReadJpegXmp(path);
    else if (image.formatName == "tiff")
    {
        image.xmp = ReadTiffXmp(path, picture);
        static bool gpsLossSaid = false;  // once, not for every frame of a sequence
        if (!gpsLossSaid && TiffHasGps(path, picture))
        {
            gpsLossSaid = true;
            std::fprintf(stderr,
                         "tinctora: warning: %s: its GPS data is not carried over (OpenImageIO 2.4 does not read a "
                         "TIFF file's GPS directory)\n",
                         path.c_str());
        }
    }
    if (image.formatName == "png" && image.metadata.find("ICCProfile") == image.metadata.end())
        if (const std::vector<unsigned char> profile = ReadPngProfile(path); !profile.empty())
            image.metadata.push_back(OIIO::ParamValue(
                "ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, static_cast<int>(profile.size())), 1,
                profile.data()));
    ApplyOrientation(image, orientation);
    return image;
}

std::string CheckImageOutput(const std::string& path)
{
    auto out = OIIO::ImageOutput::create(path);
    if (!out)
    {
        OIIO::geterror();  // consumed: the message below says it for this program
        const std::string name = FileName(path);
        const size_t dot       = name.rfind('.');
        throw HostError("cannot write " + path + ": " +
                        (dot == std::string::npos ? std::string("no extension to choose the file format by")
                                                  : "no image format is written as \"" + name.substr(dot) + "\""));
    }
    return out->format_name();
}

namespace
{
// Whether the colour channels of every pixel agree to within one 8-bit step, so that
// a grey image graded grey is written grey again.
bool ColourChannelsAgree(const Image& image)
{
    const size_t pixels = image.Pixels();
    if (image.IsFloat())
    {
        for (size_t i = 0; i < pixels; ++i)
        {
            const float* p   = &image.floats[4 * i];
            const float span = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
            if (!(span <= std::max({1.0f, std::abs(p[0]), std::abs(p[1]), std::abs(p[2])}) / 255.0f))
                return false;
        }
        return true;
    }
    const int step = static_cast<int>(image.MaxCode() / 255);
    for (size_t i = 0; i < pixels; ++i)
    {
        const uint16_t* p = &image.codes[4 * i];
        if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > step)
            return false;
    }
    return true;
}

// Attributes that describe the picture rather than how a format encodes it, and so
// travel to any format that holds them.
bool DescribesThePicture(const std::string& name)
{
    static const char* const NAMES[] = {"ImageDescription", "Comment", "Keywords", "Artist", "Copyright",
                                        "DocumentName", "HostComputer", "Software", "DateTime", "Make", "Model",
                                        "XResolution", "YResolution", "ResolutionUnit", "PixelAspectRatio",
                                        "ExposureTime", "FNumber"};
    static const char* const PREFIXES[] = {"exif:", "gps:", "iptc:", "xmp:"};
    const std::string lower = LowerCase(name);
    return std::any_of(std::begin(NAMES), std::end(NAMES), [&](const char* n) { return name == n; }) ||
           std::any_of(std::begin(PREFIXES), std::end(PREFIXES),
                       [&](const char* p) { return lower.rfind(p, 0) == 0; });
}

// Attributes of the input's own format that describe its layout, which the writer
// works out afresh from the pixels.
bool DescribesTheLayout(const std::string& name)
{
    static const char* const NAMES[] = {"tiff:PhotometricInterpretation", "tiff:PlanarConfiguration",
                                        "planarconfig", "tiff:Compression", "tiff:RowsPerStrip"};
    return std::any_of(std::begin(NAMES), std::end(NAMES), [&](const char* n) { return name == n; });
}

// The kinds of metadata a format may not hold, by attribute name; empty for others.
std::string MetadataKind(const std::string& name)
{
    // OpenImageIO names these two EXIF fields without the prefix.
    if (name == "ExposureTime" || name == "FNumber")
        return "EXIF";
    const std::string lower = LowerCase(name);
    for (const char* kind : {"EXIF", "GPS", "IPTC"})
        if (lower.rfind(LowerCase(kind) + ":", 0) == 0)
            return kind;
    return {};
}

// Formats whose files tinctora writes an XMP packet into.
bool HoldsXmp(const std::string& format) { return format == "jpeg" || format == "tiff"; }

void AddMetadata(const Image& image, OIIO::ImageOutput& out, bool colour, const std::string& path,
                 OIIO::ImageSpec& header)
{
    const std::string format = out.format_name();
    const bool sameFormat    = format == image.formatName;
    std::set<std::string> lost;  // kinds of metadata the format does not hold, in name order
    std::string droppedProfile;  // why
    for (const OIIO::ParamValue& attribute : image.metadata)
    {
        const std::string name = attribute.name().string();
        const std::string kind = MetadataKind(name);
        if (name == "ICCProfile")
        {
            // OpenImageIO embeds profiles in these formats only.
            const bool holdsProfiles = format == "png" || format == "jpeg" || format == "tiff";
            if (!holdsProfiles)
                droppedProfile = format + " files do not hold one";
            else if (IccProfileFits(attribute, !image.grey))
                droppedProfile = IccProfileFits(attribute, colour) ? "" : "a grey profile does not describe colour";
            else
                droppedProfile = "it is damaged or not for this colour model";
            if (droppedProfile.empty())
                header.extra_attribs.push_back(attribute);
        }
        else if (!kind.empty() && !out.supports(kind == "IPTC" ? "iptc" : "exif"))
            lost.insert(kind);
        else if (sameFormat ? !DescribesTheLayout(name) : DescribesThePicture(name))
            header.extra_attribs.push_back(attribute);
    }
    // OpenImageIO writes a TIFF file's IPTC block only when asked to.
    if (format == "tiff")
        header.attribute("tiff:write_iptc", 1);
    if (!image.xmp.empty() && !HoldsXmp(format))
        lost.insert("XMP");
    if (!droppedProfile.empty())
        std::fprintf(stderr, "tinctora: warning: %s: the input's ICC profile is left out: %s\n", path.c_str(),
                     droppedProfile.c_str());
    if (!lost.empty())
    {
        std::string kinds;
        size_t k = 0;
        for (const std::string& kind : lost)
        {
            ++k;
            kinds += (k == 1 ? "" : k == lost.size() ? " and " : ", ") + kind;
        }
        std::fprintf(stderr, "tinctora: warning: %s: %s files do not hold %s data; it is left out\n", path.c_str(),
                     format.c_str(), kinds.c_str());
    }
}

OIIO::TypeDesc TypeOf(Depth depth)
{
    switch (depth)
    {
    case Depth::U8: return OIIO::TypeDesc::UINT8;
    case Depth::U16: return OIIO::TypeDesc::UINT16;
    case Depth::Half: return OIIO::TypeDesc::HALF;
    case Depth::Float: return OIIO::TypeDesc::FLOAT;
    }
    return OIIO::TypeDesc::UINT8;
}
}  // namespace

namespace
{
// The file's header for one picture: its channels (grey, alpha as the format holds
// them), depth and metadata. Says on stderr what the format cannot hold.
OIIO::ImageSpec PictureHeader(const Image& image, OIIO::ImageOutput& out, const std::string& path)
{
    const bool premultipliedFile = std::string(out.format_name()) == "openexr";
    const bool alpha             = image.hasAlpha && out.supports("alpha");
    if (image.hasAlpha && !alpha)
        std::fprintf(stderr, "tinctora: warning: %s files have no alpha; it is dropped\n", out.format_name());
    const bool grey = image.grey && ColourChannelsAgree(image);
    if (image.grey && !grey)
        std::fprintf(stderr, "tinctora: note: the grade gave the greyscale picture colour; %s is written as RGB\n",
                     path.c_str());
    const int colours  = grey ? 1 : 3;
    const int channels = colours + (alpha ? 1 : 0);

    OIIO::ImageSpec header(static_cast<int>(image.width), static_cast<int>(image.height), channels, TypeOf(image.depth));
    if (alpha)
    {
        header.alpha_channel = colours;
        if (!premultipliedFile)
            header.attribute("oiio:UnassociatedAlpha", 1);
    }
    // zlib level 6 and libpng's adaptive row filters, byte for byte what oiiotool writes.
    // ffmpeg takes the same level with rows unfiltered: about half the CPU time for a
    // third more bytes on a 16-bit photograph.
    if (std::string(out.format_name()) == "png")
        header.attribute("png:compressionLevel", 6);
    AddMetadata(image, out, !grey, path, header);
    return header;
}

// One picture's values in the file's channels, as floats or code values, and written.
class PictureValues
{
public:
    PictureValues(const Image& image, const OIIO::ImageSpec& header, bool premultipliedFile)
    {
        const size_t pixels = image.Pixels();
        const int channels  = header.nchannels;
        const bool alpha    = header.alpha_channel >= 0;
        const bool grey     = channels - (alpha ? 1 : 0) == 1;
        const int colours   = grey ? 1 : 3;
        asFloats_           = image.IsFloat() || premultipliedFile;
        eightBit_           = image.depth == Depth::U8;
        if (!image.rgbRows.empty())
        {
            // Opaque RGB, written as it is: premultiplied or not, the values are the same.
            rows_ = &image;
            return;
        }
        if (asFloats_)
        {
            std::vector<float> rgba = StraightFloats(image);
            if (alpha && premultipliedFile)
            {
                std::vector<float> straight = rgba;
                ToPremultipliedFloat(straight.data(), pixels, rgba.data());
            }
            floats_.resize(pixels * static_cast<size_t>(channels));
            for (size_t i = 0; i < pixels; ++i)
            {
                float* to      = &floats_[i * static_cast<size_t>(channels)];
                const float* p = &rgba[4 * i];
                if (grey)
                    to[0] = (p[0] + p[1] + p[2]) / 3.0f;
                else
                    std::copy_n(p, 3, to);
                if (alpha)
                    to[colours] = p[3];
            }
            return;
        }
        codes_.resize(pixels * static_cast<size_t>(channels));
        for (size_t i = 0; i < pixels; ++i)
        {
            uint16_t* to      = &codes_[i * static_cast<size_t>(channels)];
            const uint16_t* p = &image.codes[4 * i];
            if (grey)
                to[0] = static_cast<uint16_t>((uint32_t{p[0]} + p[1] + p[2] + 1) / 3);
            else
                std::copy_n(p, 3, to);
            if (alpha)
                to[colours] = p[3];
        }
        if (eightBit_)
        {
            bytes_.assign(codes_.begin(), codes_.end());
            codes_ = {};
        }
    }

    bool Write(OIIO::ImageOutput& out) const
    {
        if (rows_ != nullptr)
        {
            const size_t rowSize = size_t{rows_->width} * 3 * (eightBit_ ? 1 : 2);
            for (uint32_t y = 0; y < rows_->height; ++y)
                if (!out.write_scanline(static_cast<int>(y), 0, eightBit_ ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16,
                                        &rows_->rgbRows[size_t{rows_->height - 1 - y} * rowSize]))
                    return false;
            return true;
        }
        if (asFloats_)
            return out.write_image(OIIO::TypeDesc::FLOAT, floats_.data());
        if (eightBit_)
            return out.write_image(OIIO::TypeDesc::UINT8, bytes_.data());
        return out.write_image(OIIO::TypeDesc::UINT16, codes_.data());
    }

private:
    bool asFloats_ = false, eightBit_ = false;
    const Image* rows_ = nullptr;
    std::vector<float> floats_;
    std::vector<uint16_t> codes_;
    std::vector<uint8_t> bytes_;
};
}  // namespace

bool HoldsManyPictures(const std::string& path)
{
    const auto out = OIIO::ImageOutput::create(path);
    OIIO::geterror();
    return out && out->supports("multiimage");
}

void WriteImage(const Image& image, PendingOutput& output)
{
    WriteImages({&image, 1}, output);
}

void WriteImages(std::span<const Image> pictures, PendingOutput& output)
{
    const std::string& path = output.FinalPath();
    auto out                = OIIO::ImageOutput::create(path);
    if (!out)
        CheckImageOutput(path);  // throws the message
    if (pictures.size() > 1 && !out->supports("multiimage"))
        output.Fail(std::string(out->format_name()) + " files hold one picture, not " +
                    std::to_string(pictures.size()));
    const bool premultipliedFile = std::string(out->format_name()) == "openexr";
    std::vector<OIIO::ImageSpec> headers;
    for (const Image& picture : pictures)
        headers.push_back(PictureHeader(picture, *out, path));

    auto fail = [&]() {
        std::string why = out->geterror();
        output.Fail(why.empty() ? "the image library could not encode it" : why);
    };
    // Writers narrow a depth their format does not hold (JPEG keeps 8 bits).
    auto open = [&](size_t k) {
        const bool opened = k == 0 ? (pictures.size() == 1
                                          ? out->open(output.TempPath(), headers[0])
                                          : out->open(output.TempPath(), static_cast<int>(headers.size()),
                                                      headers.data()))
                                   : out->open(output.TempPath(), headers[k], OIIO::ImageOutput::AppendSubimage);
        if (!opened)
            return false;
        const OIIO::TypeDesc written = out->spec().format;
        const OIIO::TypeDesc& asked  = headers[k].format;
        if (k == 0 && (written.size() < asked.size() || (asked.is_floating_point() && !written.is_floating_point())))
            std::fprintf(stderr, "tinctora: warning: %s: %s files do not hold %s values; written as %s\n",
                         path.c_str(), out->format_name(), asked.c_str(), written.c_str());
        return true;
    };
    auto writeAll = [&]() {
        for (size_t k = 0; k < pictures.size(); ++k)
            if (!open(k) || !PictureValues(pictures[k], headers[k], premultipliedFile).Write(*out))
                return false;
        return out->close();
    };

    // libtiff's EXIF directory comes out damaged through a memory proxy: TIFF files are
    // written directly.
    if (out->supports("ioproxy") && std::string(out->format_name()) != "tiff")
    {
        // Encoded in memory, so that every byte reaches the disk through checked writes.
        std::vector<unsigned char> encoded;
        OIIO::Filesystem::IOVecOutput proxy(encoded);
        if (!out->set_ioproxy(&proxy) || !writeAll())
            fail();
        const std::string& xmp = pictures.front().xmp;
        if (std::string(out->format_name()) == "jpeg" && !xmp.empty() && !PutJpegXmp(encoded, xmp))
            std::fprintf(stderr,
                         "tinctora: warning: %s: the input's XMP packet (%zu bytes) is larger than one JPEG segment "
                         "holds; it is left out\n",
                         path.c_str(), xmp.size());
        out.reset();
        output.WriteFile(encoded.data(), encoded.size());
        return;
    }
    // The library writes the file itself and may not report a failed write: the file
    // must read back whole.
    if (!writeAll())
        fail();
    // What OpenImageIO's TIFF writer leaves out: each page's GPS directory and XMP packet.
    std::vector<TiffExtras> extras(std::string(out->format_name()) == "tiff" ? pictures.size() : 0);
    out.reset();
    for (size_t k = 0; k < extras.size(); ++k)
    {
        extras[k].xmp = pictures[k].xmp;
        for (const OIIO::ParamValue& attribute : headers[k].extra_attribs)
            if (MetadataKind(attribute.name().string()) == "GPS")
                extras[k].gps.push_back(attribute);
    }
    if (!extras.empty() && !AddTiffExtras(output.TempPath(), extras))
        output.Fail("libtiff could not add the GPS and XMP data to the written file");
    auto check = OIIO::ImageInput::open(output.TempPath());
    bool whole = check != nullptr;
    for (size_t k = 0; whole && k < pictures.size(); ++k)
    {
        const int channels = headers[k].nchannels;
        std::vector<float> readBack(pictures[k].Pixels() * static_cast<size_t>(channels));
        whole = check->read_image(static_cast<int>(k), 0, 0, channels, OIIO::TypeDesc::FLOAT, readBack.data()) &&
                check->geterror().empty();
    }
    if (!whole)
    {
        OIIO::geterror();
        output.Fail("the written file does not read back whole (is the disk full?)");
    }
}
void WriteImage(const Image& image, const std::string& path)
{
    CheckImageOutput(path);
    PendingOutput output(path);
    WriteImage(image, output);
    output.Commit();
}
}  // namespace devhost
