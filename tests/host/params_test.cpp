// Values on an instance record: set, get and display through plugMain, and the rules behind them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "host/instance.h"
#include "host/exports.h"
#include "effect/params.h"
#include "host/plugin_interface.h"

#include "harness/float_bits.h"

namespace
{
// Exercises the parameter values of an instance record at two levels: the plain rules
// (ClampParamValue, ParamFeedsLut) and the plugMain calls that apply them. The fixture creates a
// record for each test, lowers both flags so that a raised one must come from the test's own
// calls, and frees the record afterwards. Set, Get and Display wrap the three plugMain codes. Some
// tests write effect.values directly instead, to bypass the clamping or to start from a known
// value.
class InstanceValues : public ::testing::Test
{
protected:
    EffectInstance* instance = nullptr;

    void SetUp() override
    {
        instance = CreateInstanceRecord();
        ASSERT_NE(instance, nullptr);
        instance->effect.dirty    = 0;
        instance->effect.lutStale = 0;
    }
    void TearDown() override { FreeInstanceRecord(instance); }

    // Sends a value the way hosts do: stale bits in the upper half of the value field.
    uint64_t Set(uint32_t index, float value, uint32_t upperGarbage = 0xDEADBEEFu)
    {
        // The float's bits go in the low 32 bits and the garbage in the high 32, so a reader that
        // took all 64 bits would get a wrong value.
        ParamSetRecord record{index, (static_cast<uint64_t>(upperGarbage) << 32) | FloatBits(value)};
        return plugMain(CODE_SET_PARAMETER, FromPointer(&record), instance);
    }
    float Get(uint32_t index) { return FloatOfResult(plugMain(CODE_GET_PARAMETER, index, instance)); }
    // The answer is a text pointer carried in 64 bits. 0 means no text and becomes "<null>",
    // because a std::string must not be built from a null pointer.
    std::string Display(uint32_t index)
    {
        uint64_t text = plugMain(CODE_GET_PARAMETER_DISPLAY, index, instance);
        return text == 0 ? std::string("<null>")
                         : std::string(reinterpret_cast<const char*>(static_cast<uintptr_t>(text)));
    }
};
}  // namespace

// A plain TEST rather than the fixture, whose SetUp lowers the very flags checked here. The record
// is therefore created and freed by hand.
TEST(InstanceRecord, StartsAtTheDefaultsWithBothFlagsRaised)
{
    EffectInstance* instance = CreateInstanceRecord();
    ASSERT_NE(instance, nullptr);
    // Comparing bit patterns demands the exact default from the table, so even 0 and -0 would
    // count as different.
    for (uint32_t i = 0; i < PARAM_COUNT; ++i)
        EXPECT_EQ(FloatBits(instance->effect.values[i]), FloatBits(PARAM_TABLE[i].defaultValue)) << PARAM_TABLE[i].name;
    EXPECT_EQ(instance->effect.dirty, 1);
    EXPECT_EQ(instance->effect.lutStale, 1);
    EXPECT_EQ(instance->gl.contextSlot, -1);
    EXPECT_EQ(instance->effect.bakedLatticeSize, 0);
    EXPECT_EQ(instance->gl.programs.pixelPrograms[PIXEL_VARIANT_Full], 0u);
    FreeInstanceRecord(instance);
}

TEST(ParamRules, ClampingRoundingAndRefusal)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // clang-format off
    struct Case
    {
        // stored is the value held before the set, and it comes back only when the new one is NaN
        // or infinite. Finite values are rounded and clamped: look 2.5 gives 3, 2.49 gives 2, and
        // 9 stops at 6. A switch turns on only above one half, so zebra 0.5 gives 0 and 0.51 gives
        // 1. Continuous values such as exposure 1.234 pass unrounded.
        uint32_t index;
        float value, stored, expected;
    } cases[] = {
        {PARAM_EXPOSURE, 10, 0, 4},        {PARAM_EXPOSURE, -10, 0, -4},     {PARAM_EXPOSURE, 1.234f, 0, 1.234f},
        {PARAM_LOOK, 2.5f, 0, 3},          {PARAM_LOOK, 2.49f, 0, 2},        {PARAM_LOOK, -0.5f, 3, 0},
        {PARAM_LOOK, 9, 0, 6},             {PARAM_VIEW, 1.5f, 0, 2},         {PARAM_ZEBRA, 0.5f, 1, 0},
        {PARAM_ZEBRA, 0.51f, 0, 1},        {PARAM_ZEBRA, 7, 0, 1},           {PARAM_ZEBRA, -3, 1, 0},
        {PARAM_KNEE_POINT, 0, 85, 50},     {PARAM_SHARP_RADIUS, 0.7f, 1, 0.7f},
        {PARAM_SATURATION, nan, 120, 120}, {PARAM_ZEBRA, inf, 1, 1},         {PARAM_LOOK, -inf, 4, 4},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(ClampParamValue(c.index, c.value, c.stored), c.expected)
            << PARAM_TABLE[c.index].name << " <- " << c.value;
}

TEST(ParamRules, FiftyEightParametersFeedTheLut)
{
    int feeding = 0;
    for (uint32_t i = 0; i < PARAM_COUNT; ++i)
        feeding += ParamFeedsLut(i) ? 1 : 0;
    // With 84 parameters, 58 feed the LUT and 26 do not. A new or reclassified parameter changes
    // this count; changing one of the others must not mark the LUT stale.
    EXPECT_EQ(feeding, 58);
    for (uint32_t perPixel : {PARAM_WHITE_CLIP, PARAM_LIFT_HUE, PARAM_OFFSET_LEVEL, PARAM_SHARPEN, PARAM_AMOUNT})
        EXPECT_FALSE(ParamFeedsLut(perPixel)) << PARAM_TABLE[perPixel].name;
    for (uint32_t baked :
         {PARAM_LOOK, PARAM_KNEE_SAT, PARAM_MATRIX_R_G, PARAM_SKIN_LUM, PARAM_RED_HUE, PARAM_MAGENTA_LUM})
        EXPECT_TRUE(ParamFeedsLut(baked)) << PARAM_TABLE[baked].name;
    // 84 is the first index past the table. It and the largest index must answer false.
    EXPECT_FALSE(ParamFeedsLut(84));
    EXPECT_FALSE(ParamFeedsLut(0xFFFFFFFFu));
}

TEST_F(InstanceValues, SetRaisesFlagsOnlyWhenTheStoredValueChanges)
{
    struct Case
    {
        // dirty follows a change of any parameter here, while lutStale also needs one that feeds
        // the LUT: lift hue 90 raises dirty alone, saturation 120 raises both.
        uint32_t index;
        float value;
        int dirty, lutStale;
    } cases[] = {
        {PARAM_LIFT_HUE, 90, 1, 0},
        {PARAM_SATURATION, 120, 1, 1},
        {PARAM_WHITE_CLIP, 90, 1, 0},
        {PARAM_SATURATION, 100, 0, 0},  // the current value
        {PARAM_EXPOSURE, std::numeric_limits<float>::quiet_NaN(), 0, 0},
        {PARAM_EXPOSURE, std::numeric_limits<float>::infinity(), 0, 0},
        {PARAM_ZEBRA, 0.3f, 0, 0},  // snaps to the stored 0
    };
    for (const Case& c : cases)
    {
        // Saturation is put back to 100 before each case. Otherwise the 120 set by the second case
        // would still be stored, and the later set to 100 would count as a change.
        instance->effect.values[PARAM_SATURATION] = 100;
        instance->effect.dirty = instance->effect.lutStale = 0;
        // The answer is 0 even when the value is NaN or infinite: the call succeeds and leaves the
        // stored value alone.
        EXPECT_EQ(Set(c.index, c.value), 0u);
        EXPECT_EQ(instance->effect.dirty, c.dirty) << PARAM_TABLE[c.index].name << " <- " << c.value;
        EXPECT_EQ(instance->effect.lutStale, c.lutStale) << PARAM_TABLE[c.index].name << " <- " << c.value;
    }
    // A set never clears a raised flag.
    instance->effect.dirty = instance->effect.lutStale = 1;
    // Lift hue does not feed the LUT, so this set has no reason to raise lutStale, and it must not
    // lower it either. A rebake still pending from an earlier change would be lost.
    EXPECT_EQ(Set(PARAM_LIFT_HUE, 45), 0u);
    EXPECT_EQ(instance->effect.lutStale, 1);
}

TEST_F(InstanceValues, GetReturnsTheClampedValueAndSetReadsOnlyTheLowHalf)
{
    EXPECT_EQ(Set(PARAM_EXPOSURE, 10, 0x40490FDBu), 0u);
    // 10 was clamped to the upper limit 4 when it was set, so the get shows what is stored and not
    // what was sent.
    EXPECT_EQ(Get(PARAM_EXPOSURE), 4.0f);
    EXPECT_EQ(Set(PARAM_LOOK, 2.5f, 0xFFFFFFFFu), 0u);
    EXPECT_EQ(Get(PARAM_LOOK), 3.0f);
    // Index in the low half of a dirty input value.
    EXPECT_EQ(FloatOfResult(plugMain(CODE_GET_PARAMETER, 0x0000000200000000ull | PARAM_LOOK, instance)), 3.0f);

    ParamSetRecord outside{84, FloatBits(1.0f)};
    EXPECT_EQ(plugMain(CODE_SET_PARAMETER, FromPointer(&outside), instance), PLUG_FAILURE);
    EXPECT_EQ(plugMain(CODE_GET_PARAMETER, 84, instance), PLUG_FAILURE);
    EXPECT_EQ(plugMain(CODE_GET_PARAMETER, PARAM_LOOK, nullptr), PLUG_FAILURE);
    // The display call returns a pointer, so its refusal is 0 and not PLUG_FAILURE, which a caller
    // could take for an address.
    EXPECT_EQ(plugMain(CODE_GET_PARAMETER_DISPLAY, 84, instance), 0u);
}

TEST_F(InstanceValues, DisplayTexts)
{
    // clang-format off
    struct Case
    {
        // Rounding comes before the sign: -0.4 shows "0" and -0.004 shows "0.00", with no minus,
        // while -0.6 shows "-1". Exact halves round away from zero, so 0.125 shows "+0.13". A plus
        // appears on positive values of controls such as temperature and exposure, but not on
        // saturation or knee point.
        uint32_t index;
        float value;
        const char* text;
    } cases[] = {
        {PARAM_TEMPERATURE, 25, "+25"},     {PARAM_TEMPERATURE, -25.4f, "-25"}, {PARAM_TEMPERATURE, 0.4f, "0"},
        {PARAM_TEMPERATURE, -0.4f, "0"},    {PARAM_TEMPERATURE, -0.6f, "-1"},   {PARAM_EXPOSURE, 1.5f, "+1.50"},
        {PARAM_EXPOSURE, -4, "-4.00"},      {PARAM_EXPOSURE, 0, "0.00"},        {PARAM_EXPOSURE, 0.125f, "+0.13"},
        {PARAM_EXPOSURE, -0.004f, "0.00"},  {PARAM_SHARP_RADIUS, 1, "1.00"},    {PARAM_SHARP_RADIUS, 2.999f, "3.00"},
        {PARAM_SATURATION, 100, "100"},     {PARAM_LIFT_HUE, 90.4f, "90"},      {PARAM_LOOK_AMOUNT, 99.5f, "100"},
        {PARAM_KNEE_POINT, 85, "85"},       {PARAM_VIGNETTE, 100, "+100"},      {PARAM_VIGNETTE, -100, "-100"},
        {PARAM_ZEBRA, 1, "On"},             {PARAM_ZEBRA, 0, "Off"},            {PARAM_VIEW, 1, "Split Compare"},
        {PARAM_LOOK, 6, "Concert LED"},     {PARAM_LOOK, 0, "Off"},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        // Written straight into the record, so the text is made from exactly this value and no
        // clamping or snapping comes first.
        instance->effect.values[c.index] = c.value;
        EXPECT_EQ(Display(c.index), c.text) << PARAM_TABLE[c.index].name << " = " << c.value;
    }
    EXPECT_EQ(plugMain(CODE_GET_PARAMETER_DISPLAY, PARAM_LOOK, nullptr), 0u);

    // Option texts stay within the list even for a value that was never stored by a set.
    instance->effect.values[PARAM_VIEW] = 7.9f;
    // 7.9 is held to the last option and -3 below to the first, so the lookup cannot run outside
    // the list of texts.
    EXPECT_EQ(Display(PARAM_VIEW), "Original");
    instance->effect.values[PARAM_VIEW] = -3;
    EXPECT_EQ(Display(PARAM_VIEW), "Graded");
}

TEST_F(InstanceValues, EveryValueInRangeDisplaysInAtMostFiveCharacters)
{
    for (uint32_t i = 0; i < PARAM_COUNT; ++i)
    {
        // Other kinds are skipped because their texts are words, and one such as "Split Compare"
        // is longer than five characters.
        const ParamInfo& row = PARAM_TABLE[i];
        if (row.kind != ParamKind::STANDARD)
            continue;
        for (float t : {0.0f, 0.001f, 0.37f, 0.5f, 0.999f, 1.0f})
        {
            // t runs from the minimum to the maximum, with points close to both ends where
            // rounding could add a digit. For exposure, -4 to 4, t = 0.37 gives -1.04, shown as
            // "-1.04": exactly five characters.
            instance->effect.values[i] = row.minimum + (row.maximum - row.minimum) * t;
            const std::string text     = Display(i);
            EXPECT_LE(text.size(), 5u) << row.name << " " << instance->effect.values[i] << " -> " << text;
        }
    }
}
