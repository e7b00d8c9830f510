#pragma once
// One instance's effect without GL: its parameter values, the uniforms derived from
// them, the flags that say what is out of date, and the rebake schedule.

#include <cstdint>

#include "color/shared_constants.h"
#include "color/uniforms.h"
#include "effect/params.h"
#include "effect/pixel_variant.h"

// A coarse atlas is rebaked fine once its bake is this many frames old.
constexpr uint32_t SETTLE_FRAMES = 9;

struct EffectState
{
    float values[PARAM_COUNT];  // natural units, always within each row's range
    BakeUniforms bake;          // bakeLatticeSize set by each bake
    PixelUniforms pixel;        // lutLatticeSize and the size slots set every frame
    int32_t dirty;              // the uniforms no longer match the values
    int32_t lutStale;           // the atlas no longer matches the values
    int32_t bakedLatticeSize;   // 33 or 65; 0 before the first bake
    int32_t coarse;             // the atlas holds a 33-point bake awaiting its 65-point bake
    uint32_t frameCounter;      // wraps modulo 2^32
    uint32_t frameOfLastBake;
    PixelVariant pixelVariant;  // the per-pixel build for these uniforms, chosen with them
};

// The defaults, with both flags raised. The state may be zero-filled memory beforehand.
void InitEffectState(EffectState& state);

// Stores `newValue` through ClampParamValue and raises the flags on change; an index
// outside the table changes nothing.
void SetParamValue(EffectState& state, uint32_t index, float newValue);

// Which lattice to bake this frame, 0 for none: at once on 65 points for a
// never-baked atlas, coarse while parameters keep moving (the last bake fewer than
// SETTLE_FRAMES frames ago), fine once the last bake has settled.
int ScheduledLatticeSize(bool lutStale, bool coarse, int32_t bakedLatticeSize, uint32_t framesSinceLastBake);

// The input of one frame: content size and allocated size of the input texture.
struct FrameSize
{
    uint32_t width, height, hardwareWidth, hardwareHeight;
};

// contentExtent = (W / HW', H / HH'), texelSize = (1 / HW', 1 / HH') and frameSize = (W, H),
// where HW' and HH' are the allocated size, or the content size when the host reports less.
void SetSizeUniforms(PixelUniforms& pixel, const FrameSize& size);

struct FramePlan
{
    bool lutInUse;
    int bakeLatticeSize;  // 0: no bake this frame
    PixelVariant pixelVariant;
};

// Everything a frame decides before it draws: the uniforms brought up to date (and
// with them the per-pixel variant), the size slots, the frame counter, and the bake
// the schedule asks for (recorded as done).
FramePlan PlanFrame(EffectState& state, const FrameSize& size);
