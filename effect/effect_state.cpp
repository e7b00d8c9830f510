/*
 * Tracks which derived data is out of date and decides per frame what to renew. SetParamValue
 * raises flags, and PlanFrame later clears them: `dirty` by recomputing the uniforms, `lutStale`
 * by asking for a bake. InitEffectState has to run first, as its raised flags make the first frame
 * compute everything.
 */
#include "effect/effect_state.h"

void InitEffectState(EffectState& state)
{
    for (uint32_t i = 0; i < PARAM_COUNT; ++i)
        state.values[i] = PARAM_TABLE[i].defaultValue;
    state.dirty    = 1;
    state.lutStale = 1;
}

void SetParamValue(EffectState& state, uint32_t index, float newValue)
{
    if (index >= PARAM_COUNT)
        return;
    const float stored   = state.values[index];
    const float accepted = ClampParamValue(index, newValue, stored);
    // Compared after clamping, so pushing a value further past its limit causes no recomputation.
    if (accepted == stored)
        return;
    state.values[index] = accepted;
    state.dirty         = 1;
    if (ParamFeedsLut(index))
        state.lutStale = 1;
}

int ScheduledLatticeSize(bool lutStale, bool coarse, int32_t bakedLatticeSize, uint32_t framesSinceLastBake)
{
    // While a slider moves every frame the age is 1, so each bake is coarse. Once it rests, the
    // coarse atlas is replaced when its age reaches 9.
    if (lutStale)
        return bakedLatticeSize != 0 && framesSinceLastBake < SETTLE_FRAMES ? LATTICE_COARSE : LATTICE_FINE;
    if (coarse && framesSinceLastBake >= SETTLE_FRAMES)
        return LATTICE_FINE;
    return 0;
}

void SetSizeUniforms(PixelUniforms& pixel, const FrameSize& size)
{
    const uint32_t width = size.width, height = size.height;
    // Content 1920 in a texture 2048 wide gives an extent of 0.9375; a reported 0 falls back to
    // 1920 and gives 1.
    const uint32_t allocatedWidth = size.hardwareWidth < width || size.hardwareWidth == 0 ? width : size.hardwareWidth;
    const uint32_t allocatedHeight =
        size.hardwareHeight < height || size.hardwareHeight == 0 ? height : size.hardwareHeight;
    const float w       = static_cast<float>(width);
    const float h       = static_cast<float>(height);
    const float cw      = static_cast<float>(allocatedWidth > 1 ? allocatedWidth : 1);
    const float ch      = static_cast<float>(allocatedHeight > 1 ? allocatedHeight : 1);
    pixel.contentExtent = {w / cw, h / ch};
    pixel.texelSize     = {1.0f / cw, 1.0f / ch};
    pixel.frameSize     = {width != 0 ? w : 1.0f, height != 0 ? h : 1.0f};
}

FramePlan PlanFrame(EffectState& state, const FrameSize& size)
{
    if (state.dirty)
    {
        state.dirty        = 0;
        state.pixelVariant = ChoosePixelVariant(ComputeUniforms(state.values, state.bake, state.pixel));
    }
    SetSizeUniforms(state.pixel, size);
    ++state.frameCounter;

    FramePlan plan{};
    plan.lutInUse     = state.pixel.lutEnabled > 0.5f;  // a NaN counts as not in use
    plan.pixelVariant = state.pixelVariant;
    // While the LUT is not in use `lutStale` stays raised, so the bake happens on the first frame
    // that needs it.
    if (plan.lutInUse)
    {
        // Unsigned subtraction survives the wrap: counter 2 minus frame 4294967295 is 3.
        const uint32_t sinceLastBake = state.frameCounter - state.frameOfLastBake;  // modulo 2^32
        plan.bakeLatticeSize =
            ScheduledLatticeSize(state.lutStale != 0, state.coarse != 0, state.bakedLatticeSize, sinceLastBake);
    }
    // The bake is recorded before it has run, so the caller must carry out the one this plan
    // names.
    if (plan.bakeLatticeSize != 0)
    {
        state.coarse               = plan.bakeLatticeSize == LATTICE_COARSE ? 1 : 0;
        state.lutStale             = 0;
        state.bakedLatticeSize     = plan.bakeLatticeSize;
        state.frameOfLastBake      = state.frameCounter;
        state.bake.bakeLatticeSize = static_cast<float>(plan.bakeLatticeSize);
    }
    state.pixel.lutLatticeSize =
        static_cast<float>(state.bakedLatticeSize != 0 ? state.bakedLatticeSize : LATTICE_FINE);
    return plan;
}
