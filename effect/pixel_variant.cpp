/*
 * Expands one list into two tables with the same order, stage masks and names, and scans the masks
 * for the first row that fits, so a lean build must be listed before larger ones.
 */
#include "effect/pixel_variant.h"

const uint32_t PIXEL_VARIANT_STAGES[PIXEL_VARIANT_COUNT] = {
#define PIXEL_VARIANT(name, stages) (stages),
#include "effect/pixel_variants.def"
#undef PIXEL_VARIANT
};

const char* const PIXEL_VARIANT_NAMES[PIXEL_VARIANT_COUNT] = {
#define PIXEL_VARIANT(name, stages) #name,
#include "effect/pixel_variants.def"
#undef PIXEL_VARIANT
};

static_assert(PIXEL_VARIANT_Full == PIXEL_VARIANT_COUNT - 1, "the full program is the last resort");

PixelVariant ChoosePixelVariant(uint32_t inUse)
{
    for (uint32_t v = 0; v < PIXEL_VARIANT_COUNT; ++v)
    {
        const uint32_t kept = PIXEL_VARIANT_STAGES[v];
        // A grading frame needs a variant that grades, even one whose stages all idle.
        const bool grades = (kept & ~STAGE_PASSTHROUGH) != 0;
        // The subset test alone would let a mask of 0 match the first row, whatever that row
        // keeps.
        if ((kept & inUse) == inUse && (inUse == STAGE_PASSTHROUGH || grades))
            return static_cast<PixelVariant>(v);
    }
    return PIXEL_VARIANT_Full;
}
