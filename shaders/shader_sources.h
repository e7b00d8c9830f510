#pragma once
// The three GLSL sources, embedded at build time from the files beside this header.

extern const char FULLSCREEN_VERT[];  // shared vertex stage: one triangle over the viewport
extern const char LUT_BAKE_FRAG[];    // bakes the colour pipeline into the LUT atlas (uniform B)
extern const char PER_PIXEL_FRAG[];   // draws the graded frame (uniform U, InputTexture, LutTexture)
