#pragma once
// Small pieces shared by the CPU models of the two fragment programs, written as the
// shaders write them: 32-bit float, BT.709 luma, GLSL smoothstep, flags as "> 0.5".

#include <algorithm>

#include "color/shared_constants.h"
#include "harness/float_bits.h"

namespace model
{
// Three channels indexed 0..2.
struct Rgb3
{
    float v[3];
    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};

inline bool On(float flag) { return flag > 0.5f; }

inline float Luma(const Rgb3& c) { return LUMA[0] * c[0] + LUMA[1] * c[1] + LUMA[2] * c[2]; }

inline float Smooth(float e0, float e1, float x)
{
    float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Smooth between the two edges of a ..._RAMP constant, as the shaders' ramp().
inline float Ramp(const float (&edges)[2], float x) { return Smooth(edges[0], edges[1], x); }
}  // namespace model
