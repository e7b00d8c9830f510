#pragma once
// Small pieces shared by the CPU models of the two fragment programs, written as the
// shaders write them: 32-bit float, BT.709 luma, GLSL smoothstep, flags as "> 0.5".

#include <algorithm>

#include "harness/float_bits.h"

namespace model
{
constexpr float LUMA_R = 0.2126f, LUMA_G = 0.7152f, LUMA_B = 0.0722f;

// Three channels indexed 0..2.
struct Rgb3
{
    float v[3];
    float& operator[](int i) { return v[i]; }
    float operator[](int i) const { return v[i]; }
};

inline bool On(float flag) { return flag > 0.5f; }

inline float Luma(const Rgb3& c) { return LUMA_R * c[0] + LUMA_G * c[1] + LUMA_B * c[2]; }

inline float Smooth(float e0, float e1, float x)
{
    float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}
}  // namespace model
