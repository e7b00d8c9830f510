#pragma once
// Which build of the per-pixel program a frame uses, decided from the stages in use when
// the uniforms are recomputed (effect/pixel_variants.def lists the builds).

#include <cstdint>

#include "color/uniforms.h"

enum PixelVariant : uint32_t
{
#define PIXEL_VARIANT(name, stages) PIXEL_VARIANT_##name,
#include "effect/pixel_variants.def"
#undef PIXEL_VARIANT
    PIXEL_VARIANT_COUNT
};

// The stages each variant keeps, and its name (for log lines), by variant.
extern const uint32_t PIXEL_VARIANT_STAGES[PIXEL_VARIANT_COUNT];
extern const char* const PIXEL_VARIANT_NAMES[PIXEL_VARIANT_COUNT];

// The first variant with every stage of `stagesInUse` (the PixelStage mask that
// ComputeUniforms answers); the full program when no other has them.
PixelVariant ChoosePixelVariant(uint32_t stagesInUse);
