// The effect layer without GL: the rebake schedule as a table, and a run of frames
// planned by PlanFrame with what each frame records.

#include <gtest/gtest.h>

#include "effect/effect_state.h"

namespace
{
TEST(RebakeSchedule, LatticeForEachState)
{
    const struct
    {
        const char* what;
        bool lutStale;
        bool coarse;
        int32_t baked;
        uint32_t sinceLastBake;
        int expected;
    } cases[] = {
        {"never baked: fine at once", true, false, 0, 0, LATTICE_FINE},
        {"never baked, counter far from the last bake", true, false, 0, 5, LATTICE_FINE},
        {"stale right after a bake: coarse", true, false, 65, 1, LATTICE_COARSE},
        {"stale 8 frames after a bake: coarse", true, false, 65, SETTLE_FRAMES - 1, LATTICE_COARSE},
        {"stale 9 frames after a bake: fine", true, false, 65, SETTLE_FRAMES, LATTICE_FINE},
        {"stale while coarse and moving", true, true, 33, 2, LATTICE_COARSE},
        {"stale while coarse, settled", true, true, 33, SETTLE_FRAMES, LATTICE_FINE},
        {"coarse, not yet settled", false, true, 33, SETTLE_FRAMES - 1, 0},
        {"coarse, settled: the settling bake", false, true, 33, SETTLE_FRAMES, LATTICE_FINE},
        {"coarse, long settled", false, true, 33, 1000, LATTICE_FINE},
        {"fine and current", false, false, 65, 1, 0},
        {"fine and current, long after", false, false, 65, 0xFFFFFFFFu, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScheduledLatticeSize(c.lutStale, c.coarse, c.baked, c.sinceLastBake), c.expected) << c.what;
}

// A colour change at frame 3, nothing else: 65 at frame 1, 33 at 3, the settling 65
// nine frames later, each bake recorded in the state and the uniforms.
TEST(PlanFrame, BakesFineThenCoarseThenSettles)
{
    EffectState state{};
    InitEffectState(state);
    SetParamValue(state, PARAM_SATURATION, 120.0f);  // the LUT in use from the start
    const FrameSize size{16, 8, 16, 8};
    int bakes[16] = {};
    for (uint32_t frame = 1; frame <= 15; ++frame)
    {
        if (frame == 3)
            SetParamValue(state, PARAM_SATURATION, 130.0f);
        const FramePlan plan = PlanFrame(state, size);
        EXPECT_TRUE(plan.lutInUse);
        bakes[frame] = plan.bakeLatticeSize;
        EXPECT_EQ(state.frameCounter, frame);
        if (plan.bakeLatticeSize != 0)
        {
            EXPECT_EQ(state.frameOfLastBake, frame);
            EXPECT_EQ(state.bake.bakeLatticeSize, static_cast<float>(plan.bakeLatticeSize));
        }
        EXPECT_EQ(state.pixel.lutLatticeSize, static_cast<float>(state.bakedLatticeSize));
        EXPECT_EQ(state.dirty, 0);
    }
    for (uint32_t frame = 1; frame <= 15; ++frame)
    {
        const int expected = frame == 1 ? LATTICE_FINE : frame == 3 ? LATTICE_COARSE : frame == 12 ? LATTICE_FINE : 0;
        EXPECT_EQ(bakes[frame], expected) << "frame " << frame;
    }
}

// Parameters that act per pixel only never make the LUT stale, and with the LUT out
// of use no frame bakes.
TEST(PlanFrame, NoBakeWithoutTheLut)
{
    EffectState state{};
    InitEffectState(state);
    SetParamValue(state, PARAM_SHARPEN, 50.0f);
    for (int frame = 0; frame < 3; ++frame)
    {
        const FramePlan plan = PlanFrame(state, {4, 4, 4, 4});
        EXPECT_FALSE(plan.lutInUse);
        EXPECT_EQ(plan.bakeLatticeSize, 0);
        EXPECT_EQ(state.pixel.lutLatticeSize, static_cast<float>(LATTICE_FINE));
    }
    EXPECT_EQ(state.lutStale, 1);  // still owed: the first bake when the LUT comes into use
}
}  // namespace
