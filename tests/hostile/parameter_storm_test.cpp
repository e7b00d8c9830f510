// Ten thousand set-parameter calls with values from everywhere (NaN, infinities,
// denormals, huge numbers, raw bit patterns, dirty upper halves) between frames:
// every stored value stays in its range, non-finite values change nothing, display
// texts stay short, and every frame is finite, within 0..1 and leaves the host's state.

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

#include "tests/hostile/hostile_host.h"
#include "harness/float_bits.h"

namespace
{
// Storms one instance with seeded random parameter sets and draws a small frame after every 125th.
// StormValue supplies each value from the table here, from raw bits or from a plain range. After
// each set the loop reads instance->effect.values directly and compares it with the range in
// PARAM_TABLE, with the value held before and with what plugMain answers. For a frame,
// HostileGlState puts its bindings in place, and two snapshots around the process call show
// whether they survived.
const float SPECIAL_VALUES[] = {std::numeric_limits<float>::quiet_NaN(),
                                -std::numeric_limits<float>::quiet_NaN(),
                                std::numeric_limits<float>::signaling_NaN(),
                                std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity(),
                                std::numeric_limits<float>::max(),
                                std::numeric_limits<float>::lowest(),
                                std::numeric_limits<float>::denorm_min(),
                                -std::numeric_limits<float>::denorm_min(),
                                std::numeric_limits<float>::min(),
                                0.0f,
                                -0.0f,
                                0.5f,
                                -0.5f,
                                2.5f,
                                2.49f,
                                1e30f,
                                -1e30f,
                                16777217.0f,
                                4294967296.0f,
                                -2147483648.0f,
                                359.99f,
                                360.0f,
                                1e-30f};

// Half the draws are uniform in -500..500, a quarter come from the table and a quarter are raw
// 32-bit patterns, which reach NaN payloads and denormals that the table does not list.
float StormValue(std::mt19937& random)
{
    switch (random() % 4)
    {
    case 0: return SPECIAL_VALUES[random() % std::size(SPECIAL_VALUES)];
    case 1: return FloatFromBits(static_cast<uint32_t>(random()));
    default: return std::uniform_real_distribution<float>(-500.0f, 500.0f)(random);
    }
}
}  // namespace

using ParameterStorm = GlInstanceTest;

TEST_F(ParameterStorm, TenThousandSetsBetweenFramesKeepEveryValueAndFrameSound)
{
    constexpr int SETS = 10000, SETS_PER_FRAME = 125, W = 8, H = 8;
    // A fixed seed makes a failing set come back at the same step on the next run.
    std::mt19937 random(20240611);
    EffectInstance* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    TestFrame frame;
    frame.Create(W, H, RampFrame(W, H));
    HostileGlState host;
    host.Create();

    int refused = 0, frames = 0;
    for (int i = 1; i <= SETS; ++i)
    {
        const uint32_t index = static_cast<uint32_t>(random() % PARAM_COUNT);
        const float value    = StormValue(random);
        // Read before the call, since a refused value must leave exactly this behind.
        const float stored   = instance->effect.values[index];
        // The float travels in the low 32 bits; the random upper half must have no influence on
        // what is stored.
        ParamSetRecord record{index, (static_cast<uint64_t>(random()) << 32) | FloatBits(value)};
        ASSERT_EQ(plugMain(CODE_SET_PARAMETER, FromPointer(&record), instance), 0u)
            << "index " << index << " value " << value;

        const ParamInfo& row = PARAM_TABLE[index];
        const float now      = instance->effect.values[index];
        // Both comparisons are false for NaN, so a stored NaN fails here as well.
        ASSERT_TRUE(now >= row.minimum && now <= row.maximum) << row.name << " holds " << now << " after " << value;
        if (NonFiniteBits(value))
        {
            // Compared as bits, because == would take -0 for 0.
            ASSERT_EQ(FloatBits(now), FloatBits(stored)) << row.name << ": a non-finite value changed it";
            ++refused;
        }
        if (row.kind != ParamKind::STANDARD)
        {
            // Kinds other than STANDARD hold whole numbers, so 2.49 may not be stored as it is.
            ASSERT_EQ(now, std::floor(now)) << row.name;
        }
        const char* text = reinterpret_cast<const char*>(
            static_cast<uintptr_t>(plugMain(CODE_GET_PARAMETER_DISPLAY, index, instance)));
        ASSERT_NE(text, nullptr);
        // strnlen gives 32 when no terminator lies in the first 32 bytes, so a text may have at
        // most 31 characters.
        ASSERT_LT(strnlen(text, 32), 32u) << row.name;
        ASSERT_EQ(plugMain(CODE_GET_PARAMETER, (static_cast<uint64_t>(random()) << 32) | index, instance),
                  FloatBits(now));

        if (i % SETS_PER_FRAME != 0)
            continue;
        ++frames;
        glClearColor(-7.0f, 7.0f, NAN, 7.0f);  // what is not drawn over shows up
        glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer);
        glClear(GL_COLOR_BUFFER_BIT);
        // Apply follows the clear because its scissor box starts at x = 1 and would keep the first
        // column from being cleared.
        host.Apply(frame.outputFramebuffer, W, H);
        glDisable(GL_SCISSOR_TEST);  // every pixel is drawn and checked
        // A changed frame number tells that this call baked; the validator is told, as it judges
        // the differences by that outcome.
        const uint32_t lastBake      = instance->effect.frameOfLastBake;
        const GlStateSnapshot before = GlStateSnapshot::CaptureTakingError();
        ASSERT_EQ(plugMain(CODE_PROCESS_OPENGL, FromPointer(&frame.record), instance), 0u);
        const bool baked = instance->effect.frameOfLastBake != lastBake;
        ASSERT_EQ(JoinLines(GlStateDifferences(before, GlStateSnapshot::CaptureTakingError(),
                                               {GlCall::ProcessOpenGl, baked, frame.outputFramebuffer})),
                  "")
            << "frame " << frames;

        // Apply set this to 1. It goes back to the GL default only after the second snapshot, so
        // it is not counted against the call.
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        const std::vector<float> output = frame.ReadOutputFloat();
        for (size_t p = 0; p < output.size(); ++p)
            ASSERT_TRUE(output[p] >= 0.0f && output[p] <= 1.0f)
                << "frame " << frames << ", pixel " << p / 4 << " channel " << p % 4 << " is " << output[p];
    }
    // 5 of the 24 table entries are non-finite and so is 1 in 256 raw patterns: 10000 * (5/24 +
    // 1/256) / 4 is about 530, against a limit of 500.
    EXPECT_GT(refused, SETS / 20);  // the storm did carry non-finite values
    EXPECT_EQ(frames, SETS / SETS_PER_FRAME);
    host.Destroy();
    frame.Destroy();
    Deinstantiate(instance);
}
