#pragma once
// Video scopes of a graded frame, drawn on the CPU into one panel: luma waveform,
// RGB parade, vectorscope (BT.709 colour difference, with the skin-tone line and the
// targets of 75 % bars) and histogram. Shared by `tinctora scopes` and the studio.

#include <cstdint>
#include <vector>

#include "devhost/image.h"

namespace devhost
{
// Where each scope sits in the panel, in pixels.
struct ScopeLayout
{
    static constexpr uint32_t TILE_WIDTH = 512, TILE_HEIGHT = 256, GAP = 8;
    static constexpr uint32_t WIDTH  = 2 * TILE_WIDTH + 3 * GAP;
    static constexpr uint32_t HEIGHT = 2 * TILE_HEIGHT + 3 * GAP;
    // Top-left corners: waveform, parade (top row), vectorscope, histogram (bottom row).
    static constexpr uint32_t LEFT = GAP, RIGHT = 2 * GAP + TILE_WIDTH;
    static constexpr uint32_t TOP = GAP, BOTTOM = 2 * GAP + TILE_HEIGHT;
    // The vectorscope's square, centred in its tile; a colour difference of 0.5 reaches
    // VECTOR_RADIUS from the centre.
    static constexpr uint32_t VECTOR_CENTRE_X = LEFT + TILE_WIDTH / 2, VECTOR_CENTRE_Y = BOTTOM + TILE_HEIGHT / 2;
    static constexpr float VECTOR_RADIUS = 120.0f;
};

// Straight RGBA floats, top row first, values 0..1 in the plug-in's encoding (others
// are clamped). Answers an opaque 8-bit image of ScopeLayout's size.
// Pictures over 512 x 512 are sampled on a grid of about that many pixels.
Image DrawScopes(const float* rgba, uint32_t width, uint32_t height);

// The panel's captions, drawn with OpenImageIO's text renderer; false without a font.
bool LabelScopes(Image& panel);
}  // namespace devhost
