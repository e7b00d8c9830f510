#pragma once
// Images in memory with straight alpha, read and written with OpenImageIO, and the
// exact conversions to and from the premultiplied texels the plug-in works on.

#include <OpenImageIO/paramlist.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "devhost/picture_memory.h"

namespace devhost
{
enum class Depth
{
    U8,
    U16,
    Half,
    Float,
};

// How colour values are encoded. The plug-in grades display-referred values 0..1 in
// the sRGB encoding; linear values are converted to it before the grade and back after.
enum class Transfer
{
    Srgb,
    Linear,
};
// "srgb", "linear", or "auto" (none: the input's format decides); UsageError otherwise.
std::optional<Transfer> ParseTransferChoice(const std::string& text);

struct Image
{
    uint32_t width = 0, height = 0;
    Depth depth = Depth::U8;
    bool hasAlpha = false;
    // Read from a one-channel (or grey and alpha) file; written back so while the
    // colour channels stay equal.
    bool grey = false;
    // RGBA, straight alpha, top row first. Integer depths: code values (0..255 or
    // 0..65535) in `codes`; float depths: values in `floats`.
    std::vector<uint16_t> codes;
    std::vector<float> floats;
    // In place of `codes`, a picture read for the GPU as it is stored (ReadImage's
    // rowsForGpu): opaque RGB code values of the depth, rows bottom first as GL holds
    // them. Only grading and writing take a picture so held.
    PictureVector<unsigned char> rgbRows;
    // What the file said about itself (ICC profile, EXIF, resolution, comments, and
    // its own format's settings such as JPEG quality and subsampling), and that format.
    OIIO::ParamValueList metadata;
    std::string xmp;  // the XMP packet whole, as a JPEG or TIFF file holds it
    std::string formatName;
    Transfer transfer = Transfer::Srgb;  // as the file says: linear for OpenEXR and HDR

    bool IsFloat() const { return depth == Depth::Half || depth == Depth::Float; }
    size_t Pixels() const { return static_cast<size_t>(width) * height; }
    // Code value of full scale: 255 or 65535.
    uint32_t MaxCode() const { return depth == Depth::U8 ? 255u : 65535u; }
};

// What a file's header says, read without decoding a pixel.
struct ImageHeader
{
    uint32_t width = 0, height = 0;  // as stored; the largest of several pictures
    bool isFloat = false;
    int pictures = 1;  // pages of a TIFF, frames of an animated WebP, parts of an OpenEXR file
    std::string formatName;
};
ImageHeader ReadImageHeader(const std::string& path);

// The picture as it is shown: the EXIF orientation is applied to the pixels (and the
// tag then says "normal"). A file that ends early or that the reader reports damaged
// is an error, never a partly filled picture. `picture` counts from 0.
// With `rowsForGpu`, an opaque 8- or 16-bit RGB picture in the sRGB encoding that
// needs no turning is read straight into `rgbRows`, ready for upload.
Image ReadImage(const std::string& path, int picture = 0, bool rowsForGpu = false);

class PendingOutput;
// HostError naming `path` unless OpenImageIO writes files of its extension; answers
// the format's name. Called before any work so that a wrong name costs nothing.
std::string CheckImageOutput(const std::string& path);
// Encodes the image (with its metadata, as far as the format holds it) and writes it
// to the pending output's temporary file, every write checked; Commit follows.
void WriteImage(const Image& image, PendingOutput& output);
// The same to a new PendingOutput for `path`, committed.
void WriteImage(const Image& image, const std::string& path);
// Several pictures as the pages of one file, for formats that hold them (TIFF).
void WriteImages(std::span<const Image> pictures, PendingOutput& output);
bool HoldsManyPictures(const std::string& path);

// Straight RGBA as floats (integer depths scaled to 0..1), and back (clamped and
// rounded for integer depths).
std::vector<float> StraightFloats(const Image& image);
void SetStraightFloats(Image& image, const std::vector<float>& values);

// The sRGB encoding (IEC 61966-2-1) of linear light and its inverse, extended past 1
// along the same curve and odd-symmetric below 0 so that no value is lost.
float SrgbEncode(float linear);
float SrgbDecode(float encoded);
// Converts the colour channels of straight RGBA floats between `transfer` and the
// plug-in's sRGB encoding; alpha is untouched. Nothing to do for Transfer::Srgb.
void ToPluginEncoding(float* rgba, size_t pixels, Transfer transfer);
void FromPluginEncoding(float* rgba, size_t pixels, Transfer transfer);
// Pixels with a colour channel outside 0..1 in the plug-in's encoding, which a grade
// clips, and the largest magnitude among them; apart from them, pixels with a NaN or an
// infinity, which are no colour at all.
struct OutOfRange
{
    size_t pixels = 0;
    float peak = 0.0f;
    size_t nonFinite = 0;
    size_t nonFiniteKept = 0;  // of a grade's result (GradedAway): how many came back as they were

    OutOfRange& operator+=(const OutOfRange& more);
};
OutOfRange CountOutOfRange(const float* rgba, size_t pixels);
// What a grade did, from the count of its input and of its output: the pixels it clipped
// (out of range before, in range after), and the non-finite ones and how many it kept.
OutOfRange GradedAway(const OutOfRange& before, const OutOfRange& after);

// Keeps the depth of `like`, the given size, and whether it has alpha.
Image BlankLike(const Image& like, uint32_t width, uint32_t height);

// Area-averaged (in premultiplied colour) to at most maxWidth pixels wide.
Image Downscaled(const Image& image, uint32_t maxWidth);
// Copies `tile` into `sheet` with its top-left corner at (x, y); same depth.
void Paste(Image& sheet, const Image& tile, uint32_t x, uint32_t y);

struct Label
{
    int x = 0, y = 0;  // baseline start
    std::string text;
};
// Draws white labels with OpenImageIO's text renderer; false when it has no font.
bool DrawLabels(Image& image, const std::vector<Label>& labels, int fontSize);

// Pixel storage of one frame on the GPU. Sixteen-bit normalised keeps every 8-bit
// and 16-bit code value exact, including premultiplied 8-bit colour; eight-bit serves
// opaque 8-bit pictures headed for an 8-bit output at half the bytes; float carries
// lattices and float images unclamped.
enum class TexelFormat
{
    Unorm8,   // GL_RGBA8, uint8_t RGBA
    Unorm16,  // GL_RGBA16, uint16_t RGBA
    Float32,  // GL_RGBA32F, float RGBA
};
size_t TexelBytes(TexelFormat format);  // of one pixel

// A straight-alpha image as premultiplied texels of `format`, rows bottom first as GL
// holds them, values in the plug-in's sRGB encoding. Answers the pixels outside 0..1
// there (float and linear images only). `scratch` is working space kept between frames.
OutOfRange ImageToTexels(const Image& image, Transfer transfer, TexelFormat format, void* texels,
                         std::vector<float>& scratch);
// The inverse into `image`, whose size, depth and alpha stay. Answers the pixels still
// outside 0..1 in the plug-in's encoding, which the grade left as they were.
OutOfRange TexelsToImage(const void* texels, TexelFormat format, Transfer transfer, Image& image,
                     std::vector<float>& scratch);
// Premultiplied full-scale texels back to straight, in place; opaque texels stay as they are.
void UnpremultiplyInPlace(uint8_t* rgba, size_t pixels);
void UnpremultiplyInPlace(uint16_t* rgba, size_t pixels);

// Straight code values (max 255 or 65535) to premultiplied 16-bit texels, rounded
// to nearest; 8-bit colour survives the round trip through FromPremultiplied16 exactly.
void ToPremultiplied16(const uint16_t* straight, size_t pixels, uint32_t maxCode, uint16_t* texels);
// Premultiplied 16-bit texels back to straight code values; colour of a fully
// transparent texel is 0.
void FromPremultiplied16(const uint16_t* texels, size_t pixels, uint32_t maxCode, uint16_t* straight);
void ToPremultipliedFloat(const float* straight, size_t pixels, float* texels);
void FromPremultipliedFloat(const float* texels, size_t pixels, float* straight);
}  // namespace devhost
