#pragma once
// Images in memory with straight alpha, read and written with OpenImageIO, and the
// exact conversions to and from the premultiplied texels the plug-in works on.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace devhost
{
enum class Depth
{
    U8,
    U16,
    Half,
    Float,
};

struct Image
{
    uint32_t width = 0, height = 0;
    Depth depth = Depth::U8;
    bool hasAlpha = false;
    // RGBA, straight alpha, top row first. Integer depths: code values (0..255 or
    // 0..65535) in `codes`; float depths: values in `floats`.
    std::vector<uint16_t> codes;
    std::vector<float> floats;

    bool IsFloat() const { return depth == Depth::Half || depth == Depth::Float; }
    size_t Pixels() const { return static_cast<size_t>(width) * height; }
    // Code value of full scale: 255 or 65535.
    uint32_t MaxCode() const { return depth == Depth::U8 ? 255u : 65535u; }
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

Image ReadImage(const std::string& path);
// Written under a temporary name in the same folder and renamed when complete.
void WriteImage(const Image& image, const std::string& path);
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

// Straight code values (max 255 or 65535) to premultiplied 16-bit texels, rounded
// to nearest; 8-bit colour survives the round trip through FromPremultiplied16 exactly.
void ToPremultiplied16(const uint16_t* straight, size_t pixels, uint32_t maxCode, uint16_t* texels);
// Premultiplied 16-bit texels back to straight code values; colour of a fully
// transparent texel is 0.
void FromPremultiplied16(const uint16_t* texels, size_t pixels, uint32_t maxCode, uint16_t* straight);
void ToPremultipliedFloat(const float* straight, size_t pixels, float* texels);
void FromPremultipliedFloat(const float* texels, size_t pixels, float* straight);

// An output file that appears under its name only once complete: written to a
// temporary name in the same folder, renamed by Commit, removed otherwise (also
// when the program is interrupted).
class PendingOutput
{
public:
    explicit PendingOutput(const std::string& finalPath);
    ~PendingOutput();
    PendingOutput(const PendingOutput&)            = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    const std::string& TempPath() const { return temp_; }
    void Commit();

private:
    std::string final_, temp_;
    int slot_ = -1;
    bool committed_ = false;
};

// The folder part of a path ("." when none) and the file-name part.
std::string Folder(const std::string& path);
std::string FileName(const std::string& path);

// Removes pending outputs and exits on SIGINT, SIGTERM and SIGHUP; ignores SIGPIPE.
void InstallSignalHandlers();
}  // namespace devhost
