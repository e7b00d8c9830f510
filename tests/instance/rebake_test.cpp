// The rebake policy frame by frame: 65 points first, 33 while a colour parameter
// moves, one settling 65-point bake 9 frames after the last coarse bake.

#include <limits>

#include "harness/instance_fixture.h"

namespace
{
// One row of a policy table. In the traces below, d is the frame number minus frameOfLastBake.
struct Expect
{
    // Value of frameCounter once this frame has been processed.
    uint32_t frame;
    bool change;    // a colour parameter changes before this frame
    int bakedSize;  // 0: no bake expected in this frame
    // Lattice size left in place by the latest bake, so it stays 33 or 65 through frames that bake
    // nothing.
    int latticeAfter;
    int coarseAfter;
};

class Rebake : public GlInstanceTest
{
protected:
    EffectInstance* instance = nullptr;
    TestFrame frame;
    float saturation = 100.0f;

    void SetUp() override
    {
        GlInstanceTest::SetUp();
        instance = Instantiate();
        ASSERT_NE(instance, nullptr);
        frame.Create(4, 4, RampFrame(4, 4));
    }
    void TearDown() override
    {
        frame.Destroy();
        Deinstantiate(instance);
        GlInstanceTest::TearDown();
    }

    void ChangeColour()
    {
        // Alternates 110, 100, 110 and so on, so consecutive calls always set a different value.
        saturation = saturation == 100.0f ? 110.0f : 100.0f;
        Set(instance, PARAM_SATURATION, saturation);
    }

    // Puts the instance at `frame - 1`, with its last 65-point bake at `lastBake`.
    void StartAt(uint32_t frameNumber, uint32_t lastBake)
    {
        // A look puts the LUT in use, so the next frame really bakes and bakedLatticeSize is
        // filled before the two counters are overwritten.
        Set(instance, PARAM_LOOK, 1);
        ASSERT_EQ(Process(instance, frame), 0u);  // first bake
        // Processing advances the counter before the bake is stamped, so starting one below makes
        // the first table row run as frameNumber.
        instance->effect.frameCounter    = frameNumber - 1;
        instance->effect.frameOfLastBake = lastBake;
    }

    // Rows must be consecutive frames, because each one processes exactly one frame and inherits
    // the state left by the row before.
    void Run(const std::vector<Expect>& table)
    {
        for (const Expect& e : table)
        {
            if (e.change)
                ChangeColour();
            const uint32_t lastBakeBefore = instance->effect.frameOfLastBake;
            ASSERT_EQ(Process(instance, frame), 0u);
            ASSERT_EQ(instance->effect.frameCounter, e.frame);
            // Two coarse bakes in a row leave the size at 33, so the size can't reveal a bake. The
            // stamp must have moved to this frame during this call.
            const bool baked = instance->effect.frameOfLastBake == e.frame && lastBakeBefore != e.frame;
            EXPECT_EQ(baked ? instance->effect.bakedLatticeSize : 0, e.bakedSize) << "frame " << e.frame;
            EXPECT_EQ(instance->effect.bakedLatticeSize, e.latticeAfter) << "frame " << e.frame;
            EXPECT_EQ(instance->effect.coarse, e.coarseAfter) << "frame " << e.frame;
            EXPECT_EQ(instance->effect.pixel.lutLatticeSize, static_cast<float>(e.latticeAfter)) << "frame " << e.frame;
            // The flag is clear after coarse bakes too, so the settling bake comes with no stale
            // flag pending.
            EXPECT_EQ(instance->effect.lutStale, 0) << "frame " << e.frame;
        }
    }
};
}  // namespace

TEST_F(Rebake, ControlMovedOnFramesOneHundredOneToOneHundredTen)
{
    // d = 101 - 1 = 100 gives the fine bake. Frames 102 to 110 each have d = 1 and bake coarse,
    // and 119 - 110 = 9 settles.
    StartAt(101, 1);
    std::vector<Expect> table = {{101, true, 65, 65, 0}};
    for (uint32_t f = 102; f <= 110; ++f)
        table.push_back({f, true, 33, 33, 1});
    for (uint32_t f = 111; f <= 118; ++f)
        table.push_back({f, false, 0, 33, 1});
    table.push_back({119, false, 65, 65, 0});
    table.push_back({120, false, 0, 65, 0});
    Run(table);
}

TEST_F(Rebake, ChangeFiveFramesAfterAFineBake)
{
    StartAt(100, 1);
    std::vector<Expect> table = {{100, true, 65, 65, 0}};
    for (uint32_t f = 101; f <= 104; ++f)
        table.push_back({f, false, 0, 65, 0});
    // d = 105 - 100 = 5 is still too close to the fine bake for another one, so this change bakes
    // 33 points. Settling then counts from 105, giving 114.
    table.push_back({105, true, 33, 33, 1});
    for (uint32_t f = 106; f <= 113; ++f)
        table.push_back({f, false, 0, 33, 1});
    table.push_back({114, false, 65, 65, 0});
    Run(table);
}

TEST_F(Rebake, FrameCounterWrapsWithoutDisturbingThePolicy)
{
    // Unsigned subtraction keeps d right across the wrap: 0 - 0xFFFFFFFF = 1, and the settling
    // bake falls at 9 - 0 = 9.
    StartAt(0xFFFFFFFEu, 0xFFFFFFF0u);
    std::vector<Expect> table = {
        {0xFFFFFFFEu, true, 65, 65, 0},  // d = 14
        {0xFFFFFFFFu, true, 33, 33, 1},
        {0u, true, 33, 33, 1},  // d = 1 across the wrap
    };
    for (uint32_t f = 1; f <= 8; ++f)
        table.push_back({f, false, 0, 33, 1});
    table.push_back({9, false, 65, 65, 0});
    Run(table);
}

TEST_F(Rebake, ALutOutOfUseFreezesTheStateButNotTheCounter)
{
    // d = 1 forces a coarse bake, leaving coarse at 1 so that the frozen flag can be told from its
    // cleared state.
    StartAt(50, 49);
    Run({{50, true, 33, 33, 1}});
    // "Off" drops every bake stage: no bake, flags kept, the counter still advances.
    Set(instance, PARAM_LOOK, 0);
    // Frame 50 moved saturation to 110, which would keep the LUT in use even with the look off.
    Set(instance, PARAM_SATURATION, 100);
    for (uint32_t f = 51; f <= 70; ++f)
    {
        ASSERT_EQ(Process(instance, frame), 0u);
        EXPECT_EQ(instance->effect.frameOfLastBake, 50u);
        EXPECT_EQ(instance->effect.coarse, 1);
        EXPECT_EQ(instance->effect.lutStale, 1);
    }
    EXPECT_EQ(instance->effect.frameCounter, 70u);
    // Back in use: stale, and d = 21 counts the frames without the LUT.
    Set(instance, PARAM_LOOK, 1);
    // No new change is needed, since the stale flag held since frame 51 triggers the bake, and 71
    // - 50 = 21 is long enough for 65 points.
    Run({{71, false, 65, 65, 0}});
}

TEST_F(Rebake, FirstFrameBakesFineOnlyWhenTheLutIsInUse)
{
    ASSERT_EQ(Process(instance, frame), 0u);
    // Zero means nothing has been baked yet, although the pixel uniforms already carry 65.
    EXPECT_EQ(instance->effect.bakedLatticeSize, 0);
    EXPECT_EQ(instance->effect.lutStale, 1);
    EXPECT_EQ(instance->effect.pixel.lutLatticeSize, 65.0f);

    Set(instance, PARAM_LOOK, 3);
    ASSERT_EQ(Process(instance, frame), 0u);  // first bake at d = 2: still 65 points
    EXPECT_EQ(instance->effect.bakedLatticeSize, 65);
    EXPECT_EQ(instance->effect.coarse, 0);
    EXPECT_EQ(instance->effect.frameOfLastBake, 2u);
    EXPECT_EQ(instance->effect.bake.bakeLatticeSize, 65.0f);
}

TEST_F(Rebake, PerPixelParametersNeverRebake)
{
    Set(instance, PARAM_LOOK, 5);
    ASSERT_EQ(Process(instance, frame), 0u);
    // The changes accumulate over frames 2 to 6, and a bake in one of them would move the stamp
    // off 1.
    for (uint32_t index : {PARAM_WHITE_CLIP, PARAM_LIFT_LEVEL, PARAM_SHARPEN, PARAM_VIGNETTE, PARAM_AMOUNT})
    {
        Set(instance, index, PARAM_TABLE[index].minimum + 1.0f);
        ASSERT_EQ(Process(instance, frame), 0u);
        EXPECT_EQ(instance->effect.frameOfLastBake, 1u) << PARAM_TABLE[index].name;
    }
}
