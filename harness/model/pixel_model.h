#pragma once
// CPU model of the per-pixel program in 32-bit float, written from the pipeline's
// formulas: the oracle the GL per-pixel pass is compared with. Test tree only.

#include <vector>

#include "color/uniforms.h"
#include "harness/model/bake_model.h"

// An input frame as the host hands it over: premultiplied RGBA, W x H pixels of
// content in a texture allocated HW x HH, row 0 first.
struct ModelImage
{
    int width = 0, height = 0;            // W, H
    int allocWidth = 0, allocHeight = 0;  // HW, HH
    std::vector<float> rgba;              // allocWidth * allocHeight * 4
    bool linearFilter = false;            // the texture's own filtering, seen by the detail reads
};

struct ModelRgba
{
    float r, g, b, a;
};

// Tetrahedral lookup of the straight colour c in `atlas` (RGBA float,
// MODEL_ATLAS_WIDTH x MODEL_ATLAS_HEIGHT) for the lattice size lutLatticeSize.
ModelRgb ModelLutLookup(const PixelUniforms& pixel, const std::vector<float>& atlas, ModelRgb c);

// The steps after the colour lookup, on straight colour: the clip below 0, offset,
// lift, gain and gamma, white clip, vignette at the viewport position (uvx, uvy),
// amount over `source`, the non-finite fallback and the clamp to 0..1.
ModelRgb ModelColourSteps(const PixelUniforms& pixel, ModelRgb looked, ModelRgb source, float uvx, float uvy);

// What the per-pixel pass writes at the window pixel (x, y) of a viewport of
// viewWidth x viewHeight at the origin. Its size slots must describe `image`.
ModelRgba ModelPixel(const PixelUniforms& pixel, const ModelImage& image, const std::vector<float>& atlas, int x, int y,
                     int viewWidth, int viewHeight);
