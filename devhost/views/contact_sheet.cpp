/*
 * Makes pictures in the kind of an existing one, shrinks them, pastes them together and writes
 * text on them. Pasting and the dark fill go through a StorageView, which writes straight into the
 * picture's own values. Scaling and text instead take a float copy from StraightFloats, work on
 * that, and store the outcome with SetStraightFloats.
 */
#include "devhost/views/contact_sheet.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "devhost/texels.h"

namespace devhost
{
namespace
{
// A tile's pixel is the plain mean of the pixels it covers, as near as the library
// resamples: no overshoot, so a tile holds no value the picture did not.
constexpr const char* RESIZE_FILTER = "box";
}  // namespace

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

Image DarkSheetLike(const Image& like, uint32_t width, uint32_t height)
{
    Image sheet = BlankLike(like, width, height);
    // Code values as StorageView holds them: 16-bit numbers whatever the depth.
    const float full      = sheet.IsFloat() ? 1.0f : float(sheet.MaxCode()) / 65535.0f;
    // Integer division: a MaxCode of 255 gives a shade of code 31, then expressed as a fraction of
    // 65535.
    const float shade     = sheet.IsFloat() ? 0.0f : float(sheet.MaxCode() / 8) / 65535.0f;
    const float colour[4] = {shade, shade, shade, full};
    OIIO::ImageBuf view   = StorageView(sheet);
    OIIO::ImageBufAlgo::fill(view, colour);
    return sheet;
}

Image Downscaled(const Image& image, uint32_t maxWidth)
{
    // A maxWidth of 0 means no limit. A picture without columns also leaves here, so the division
    // by its width below cannot meet a zero.
    if (image.width <= maxWidth || maxWidth == 0)
        return image;
    const uint32_t width = maxWidth;
    // Keeps the proportions: 1920 x 1080 at 480 wide becomes 270 high. A 4000 x 3 strip at 400
    // wide would round to 0 rows and gets 1.
    const uint32_t height =
        std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(double(image.height) * width / image.width)));
    std::vector<float> values = StraightFloats(image);
    // Averaging straight colour would let the hidden colour of transparent pixels bleed into their
    // neighbours.
    ToPremultipliedFloat(values.data(), image.Pixels(), values.data());  // in place
    // The buffer wraps the vector's memory without copying it, so `values` must stay as it is
    // until resize has run.
    const OIIO::ImageBuf source(
        OIIO::ImageSpec(static_cast<int>(image.width), static_cast<int>(image.height), 4, OIIO::TypeDesc::FLOAT),
        values.data());
    const OIIO::ImageBuf scaled =
        OIIO::ImageBufAlgo::resize(source, RESIZE_FILTER, 0.0f, OIIO::ROI(0, int(width), 0, int(height), 0, 1, 0, 4));
    Image result = BlankLike(image, width, height);
    // The resampling is done and `source` is not read again, so its memory can take the smaller
    // picture.
    values.resize(result.Pixels() * 4);
    scaled.get_pixels(scaled.roi(), OIIO::TypeDesc::FLOAT, values.data());
    FromPremultipliedFloat(values.data(), result.Pixels(), values.data());  // in place
    SetStraightFloats(result, values);
    return result;
}

void Paste(Image& sheet, const Image& tile, uint32_t x, uint32_t y)
{
    OIIO::ImageBuf to = StorageView(sheet);
    OIIO::ImageBufAlgo::paste(to, static_cast<int>(x), static_cast<int>(y), 0, 0, StorageView(tile));
}

// Text lands on a float copy that is stored only after the last label, so a failure part way
// leaves the picture unchanged, earlier labels included.
bool DrawLabels(Image& image, const std::vector<Label>& labels, int fontSize)
{
    OIIO::ImageBuf buffer(
        OIIO::ImageSpec(static_cast<int>(image.width), static_cast<int>(image.height), 4, OIIO::TypeDesc::FLOAT));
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
}  // namespace devhost
