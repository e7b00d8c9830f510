#pragma once
// The GLSL sources, embedded at build time from the files beside this header.

#include "effect/pixel_variant.h"

extern const char FULLSCREEN_VERT[];  // shared vertex stage: one triangle over the viewport
extern const char LUT_BAKE_FRAG[];    // bakes the colour pipeline into the LUT atlas (uniform B)
extern const char PER_PIXEL_FRAG[];   // draws the graded frame (uniform U, InputTexture, LutTexture)

// The per-pixel program once per variant, in the order of effect/pixel_variants.def
// (the generated definition must have exactly this many); the last is PER_PIXEL_FRAG.
extern const char* const PER_PIXEL_VARIANT_FRAGS[PIXEL_VARIANT_COUNT];
