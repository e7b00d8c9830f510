#pragma once
// CPU copies of the two uniform arrays and the mapping that fills them from the
// 84 parameter values. Slots are named as in the shaders: bake.B[3].x is B[3].x.

#include <cstdint>

struct Vec4
{
    float x, y, z, w;
};

// GLSL `uniform vec4 B[28]` of the LUT bake program.
struct BakeUniforms
{
    Vec4 B[28];
};

// GLSL `uniform vec4 U[10]` of the per-pixel program.
struct PixelUniforms
{
    Vec4 U[10];
};

constexpr int BAKE_UNIFORM_VEC4_COUNT  = 28;
constexpr int PIXEL_UNIFORM_VEC4_COUNT = 10;

static_assert(sizeof(BakeUniforms) == BAKE_UNIFORM_VEC4_COUNT * 16, "B is 28 tightly packed vec4");
static_assert(sizeof(PixelUniforms) == PIXEL_UNIFORM_VEC4_COUNT * 16, "U is 10 tightly packed vec4");

// Centre hues of the eight HSL bands in degrees, in table order Red, Orange, Yellow,
// Green, Aqua, Blue, Purple, Magenta. Band b owns parameters PARAM_RED_HUE + 3b .. + 3b + 2.
constexpr int HSL_BAND_COUNT = 8;
extern const float BAND_HUES[HSL_BAND_COUNT];

// Band indices 0..7 sorted by ascending angle with an insertion sort that moves an entry
// left only past strictly greater angles, so bands with equal angles keep table order.
void SortBandsByAngle(const float angle[HSL_BAND_COUNT], int order[HSL_BAND_COUNT]);

// Rebuilds every slot of `bake` and `pixel` from the 84 parameter values.
// Reads nothing but its arguments and constant tables; allocates nothing.
void ComputeUniforms(const float values[84], BakeUniforms& bake, PixelUniforms& pixel);
