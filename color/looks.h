#pragma once
// Camera looks: a look is a row of 43 floats in LOOK_PRESETS, not code.

#include <cstdint>

// One row of the look table: 43 consecutive floats in field order 0..42.
struct CameraLookPreset
{
    float exposure;         // 0: stops added to "Exposure"
    float saturation;       // 1: boost, chromaScale = "Saturation"/100 * (1 + saturation)
    float clipFade;         // 2: lookClipFade
    float shadowClean;      // 3: lookShadowClean
    float skinPull;         // 4: skinPull
    float skinChromaLimit;  // 5: skinChromaLimit
    float density;          // 6: lookDensity
    float gamutProtect;     // 7: added to "Gamut Protect"/100
    float shadowTintA;      // 8: lookShadowTint.x
    float shadowTintB;      // 9: lookShadowTint.y
    float highlightTintA;   // 10: lookHighlightTint.x
    float highlightTintB;   // 11: lookHighlightTint.y
    // 12..35: Red, Orange, Yellow, Green, Aqua, Blue, Purple, Magenta, each (hue, sat, lum)
    // in parameter units, added to parameters 47..70 in the same order.
    float bandOffsets[24];
    float toneY0;          // 36: lookToneY0
    float tonePy;          // 37: lookToneKnotY (knot at input 0.42)
    float toneY2;          // 38: lookToneY2
    float toneS0;          // 39: lookToneS0
    float toneK;           // 40: lookToneK
    float toneS1;          // 41: lookToneS1
    float toneChannelMix;  // 42: lookToneChannelMix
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
