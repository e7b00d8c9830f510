#pragma once
// The pieces of a contact sheet: a blank picture, tiles scaled down and pasted in,
// and labels drawn over them.

#include <cstdint>
#include <string>
#include <vector>

#include "devhost/image.h"

namespace devhost
{
// Keeps the depth of `like`, the given size, and whether it has alpha.
Image BlankLike(const Image& like, uint32_t width, uint32_t height);

// Of `like`'s kind as BlankLike, opaque and dark so that labels read on it: black for
// a float picture, an eighth of full scale for code values.
Image DarkSheetLike(const Image& like, uint32_t width, uint32_t height);

// Resampled (in premultiplied colour) to maxWidth pixels wide when it is wider.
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
}  // namespace devhost
