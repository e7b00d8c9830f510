#pragma once
// CPU model of the LUT bake program: the colour pipeline evaluated in 32-bit float
// with the C library's maths, written from the pipeline's formulas. It is the
// oracle the GL bake is compared with, and never ships in the plug-in.

#include <vector>

#include "color/uniforms.h"
#include "effect/effect_state.h"

struct ModelRgb
{
    float r, g, b;
};

// The atlas is always allocated for the 65-point lattice.
constexpr int MODEL_ATLAS_WIDTH  = LATTICE_FINE * LATTICE_FINE;
constexpr int MODEL_ATLAS_HEIGHT = LATTICE_FINE;

// The graded encoded colour of one encoded input colour, before the non-finite fallback.
ModelRgb ModelGrade(const BakeUniforms& bake, ModelRgb c);

// The lattice colour of the texel (column, row) for the lattice size n.
ModelRgb ModelLatticeColour(int column, int row, int n);

// The texel the bake writes at (column, row), with n = bakeLatticeSize: the graded colour with
// each non-finite channel replaced by the lattice colour's channel.
ModelRgb ModelBakeTexel(const BakeUniforms& bake, int column, int row);

// A whole atlas (RGBA float, MODEL_ATLAS_WIDTH x MODEL_ATLAS_HEIGHT, row 0 first) as
// the bake leaves it: the n*n x n region baked, every other texel holding `outside`.
std::vector<float> ModelBakeAtlas(const BakeUniforms& bake, float outside = 0.0f);
