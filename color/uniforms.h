#pragma once
// CPU copies of the two uniform arrays and the mapping that fills them from the
// 84 parameter values. Every slot has the name that color/uniform_layout.def gives
// it; the shaders use the same names.

#include <cstddef>
#include <cstdint>

#include "color/color_science.h"
#include "color/param_index.h"

struct Vec2
{
    float x, y;
};

struct Vec4
{
    float x, y, z, w;
};

// GLSL `uniform vec4 B[BAKE_UNIFORM_VEC4_COUNT]` of the LUT bake program.
struct BakeUniforms
{
#define BAKE_UNIFORM(slot, components, type, name) type name;
#define BAKE_UNIFORM_ARRAY(first, count, type, name) type name[count];
#define PIXEL_UNIFORM(slot, components, type, name)
#include "color/uniform_layout.def"
#undef BAKE_UNIFORM
#undef BAKE_UNIFORM_ARRAY
#undef PIXEL_UNIFORM
};

// GLSL `uniform vec4 U[PIXEL_UNIFORM_VEC4_COUNT]` of the per-pixel program.
struct PixelUniforms
{
#define BAKE_UNIFORM(slot, components, type, name)
#define BAKE_UNIFORM_ARRAY(first, count, type, name)
#define PIXEL_UNIFORM(slot, components, type, name) type name;
#include "color/uniform_layout.def"
#undef BAKE_UNIFORM
#undef BAKE_UNIFORM_ARRAY
#undef PIXEL_UNIFORM
};

constexpr int BAKE_UNIFORM_VEC4_COUNT  = 28;
constexpr int PIXEL_UNIFORM_VEC4_COUNT = 10;

// Both records are uploaded as they lie in memory, so each named field must sit exactly
// where its slot and components say, and the records must be the packed arrays.
namespace uniform_layout
{
constexpr size_t ComponentIndex(char c) { return c == 'w' ? 3 : static_cast<size_t>(c - 'x'); }
constexpr size_t ComponentOffset(const char* components) { return ComponentIndex(components[0]) * 4; }
constexpr size_t ComponentCount(const char* components)
{
    size_t n = 0;
    while (components[n] != '\0')
        ++n;
    return n;
}
}  // namespace uniform_layout

#define BAKE_UNIFORM(slot, components, type, name)                                                            \
    static_assert(offsetof(BakeUniforms, name) == (slot)*16 + uniform_layout::ComponentOffset(#components) && \
                  sizeof(type) == 4 * uniform_layout::ComponentCount(#components));
#define BAKE_UNIFORM_ARRAY(first, count, type, name) \
    static_assert(offsetof(BakeUniforms, name) == (first)*16 && sizeof(type) == 16);
#define PIXEL_UNIFORM(slot, components, type, name)                                                            \
    static_assert(offsetof(PixelUniforms, name) == (slot)*16 + uniform_layout::ComponentOffset(#components) && \
                  sizeof(type) == 4 * uniform_layout::ComponentCount(#components));
#include "color/uniform_layout.def"
#undef BAKE_UNIFORM
#undef BAKE_UNIFORM_ARRAY
#undef PIXEL_UNIFORM

static_assert(sizeof(BakeUniforms) == BAKE_UNIFORM_VEC4_COUNT * 16, "B is 28 tightly packed vec4");
static_assert(sizeof(PixelUniforms) == PIXEL_UNIFORM_VEC4_COUNT * 16, "U is 10 tightly packed vec4");

// The records as the float arrays GL receives (4 floats a slot).
inline const float* UniformFloats(const BakeUniforms& bake) { return reinterpret_cast<const float*>(&bake); }
inline const float* UniformFloats(const PixelUniforms& pixel) { return reinterpret_cast<const float*>(&pixel); }

// Centre hues of the eight HSL bands in degrees, in table order Red, Orange, Yellow,
// Green, Aqua, Blue, Purple, Magenta. Band b owns parameters PARAM_RED_HUE + 3b .. + 3b + 2.
constexpr int HSL_BAND_COUNT = 8;
extern const float BAND_HUES[HSL_BAND_COUNT];

// Band indices 0..7 sorted by ascending angle with an insertion sort that moves an entry
// left only past strictly greater angles, so bands with equal angles keep table order.
void SortBandsByAngle(const float angle[HSL_BAND_COUNT], int order[HSL_BAND_COUNT]);

// Stages of the per-pixel program, as a mask of the ones a frame's uniforms put to work.
enum PixelStage : uint32_t
{
    STAGE_PASSTHROUGH = 1u << 0,  // the input texel unchanged; every other stage idle
    STAGE_DETAIL      = 1u << 1,  // the luma unsharp mask
    STAGE_LUT         = 1u << 2,  // the tetrahedral lookup
    STAGE_FINISH      = 1u << 3,  // lift/gamma/gain/offset, white clip and vignette
    STAGE_MONITOR     = 1u << 4,  // split compare, original view and zebra
    // The detail neighbours read through the input's own filtering, for a radius that
    // is not a whole number of pixels; a whole radius reads the texels themselves.
    STAGE_DETAIL_FILTERED = 1u << 5,
};

// Rebuilds every slot of `bake` and `pixel` from the 84 parameter values and answers
// the PixelStage mask of the stages it set to do something (a stage whose input is NaN
// counts as in use, as the per-pixel program's tests would take it).
// Reads nothing but its arguments and constant tables; allocates nothing.
uint32_t ComputeUniforms(const float values[PARAM_COUNT], BakeUniforms& bake, PixelUniforms& pixel);
