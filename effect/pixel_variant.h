#pragma once
// Which build of the per-pixel program a frame uses, decided from the uniforms when
// they are recomputed (effect/pixel_variants.def lists the builds).

#include <cstdint>

#include "color/uniforms.h"

// Stages of the per-pixel program that a build may leave out.
enum PixelStage : uint32_t
{
    STAGE_PASSTHROUGH = 1u << 0,
    STAGE_DETAIL      = 1u << 1,
    STAGE_LUT         = 1u << 2,
    STAGE_FINISH      = 1u << 3,
    STAGE_MONITOR     = 1u << 4,
};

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

// The stages that `pixel` switches on, tested exactly as the per-pixel program tests them.
uint32_t PixelStagesInUse(const PixelUniforms& pixel);

// The first variant with every stage in use; the full program when no other has them.
PixelVariant ChoosePixelVariant(const PixelUniforms& pixel);
