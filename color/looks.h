#pragma once
// Camera looks: a look is a row of 43 floats in LOOK_PRESETS, not code.

#include <cstdint>

// One row of the look table: 43 consecutive floats in field order 0..42.
struct CameraLookPreset
{
    float exposure;         // 0: stops added to "Exposure"
    float saturation;       // 1: boost, B[5].x = "Saturation"/100 * (1 + saturation)
    float clipFade;         // 2: B[21].z
    float shadowClean;      // 3: B[21].w
    float skinPull;         // 4: B[20].w
    float skinChromaLimit;  // 5: B[21].x
    float density;          // 6: B[21].y
    float gamutProtect;     // 7: added to "Gamut Protect"/100
    float shadowTintA;      // 8: B[22].x
    float shadowTintB;      // 9: B[22].y
    float highlightTintA;   // 10: B[22].z
    float highlightTintB;   // 11: B[22].w
    // 12..35: Red, Orange, Yellow, Green, Aqua, Blue, Purple, Magenta, each (hue, sat, lum)
    // in parameter units, added to parameters 47..70 in the same order.
    float bandOffsets[24];
    float toneY0;           // 36: B[23].x
    float tonePy;           // 37: B[23].z (knot at input 0.42)
    float toneY2;           // 38: B[23].w
    float toneS0;           // 39: B[24].x
    float toneK;            // 40: B[24].y
    float toneS1;           // 41: B[24].z
    float toneChannelMix;   // 42: B[24].w
};

constexpr int LOOK_FIELD_COUNT  = 43;
constexpr int LOOK_PRESET_COUNT = 7;
static_assert(sizeof(CameraLookPreset) == LOOK_FIELD_COUNT * sizeof(float), "43 packed floats");

// Rows indexed by the value of "Look"; row 0 ("Off") holds every field's neutral value.
extern const CameraLookPreset LOOK_PRESETS[LOOK_PRESET_COUNT];

// The chosen row blended with row 0 by "Look Amount"/100, field by field as
// (row[i] - row0[i]) * a + row0[i]. Row 0 exactly when the look is "Off" (or out of
// range) or the amount is 0 or less.
CameraLookPreset BlendLook(float lookValue, float lookAmountValue);
