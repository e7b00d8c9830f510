// Camera look presets and their blend.

#include <gtest/gtest.h>

#include <array>
#include <bit>

#include "color/looks.h"
#include "tests/color/color_test_support.h"

namespace
{
using Fields = std::array<float, LOOK_FIELD_COUNT>;

Fields AsFields(const CameraLookPreset& p) { return std::bit_cast<Fields>(p); }

// The look table transcribed again, field by field with one column per look, so that
// a slip in the row-major data of looks.cpp shows up here.
const float LOOK_TABLE[LOOK_FIELD_COUNT][LOOK_PRESET_COUNT] = {
    {0, 0, 0, 0, 0, 0, 0},                                 // 0 exposure
    {0, 0.02f, 0.08f, 0.06f, -0.02f, -0.03f, 0.04f},       // 1 saturation
    {0, 0.5f, 0.4f, 0.3f, 0.55f, 0.45f, 0.6f},             // 2 clipFade
    {0, 0.18f, 0.12f, 0.06f, 0.22f, 0.1f, 0.2f},           // 3 shadowClean
    {0, 0.25f, 0.25f, 0.15f, 0.2f, 0.55f, 0.3f},           // 4 skinPull
    {0, 0.18f, 0.15f, 0.06f, 0.15f, 0.3f, 0.2f},           // 5 skinChromaLimit
    {0, 0.03f, 0.06f, 0, 0.08f, 0, 0.04f},                 // 6 density
    {0, 0.3f, 0.35f, 0.25f, 0.3f, 0.25f, 0.6f},            // 7 gamutProtect
    {0, -0.004f, -0.003f, 0, -0.012f, 0, 0},               // 8 shadowTintA
    {0, -0.006f, -0.004f, 0, -0.012f, 0, 0},               // 9 shadowTintB
    {0, 0.002f, 0.002f, 0, 0.006f, 0, 0},                  // 10 highlightTintA
    {0, 0.006f, 0.004f, 0, 0.016f, 0, 0},                  // 11 highlightTintB
    {0, 0, 0, 0, 0, 0, 0},                                 // 12 Red hue
    {0, 0, 6, 0, 0, -10, -4},                              // 13 Red sat
    {0, 0, 0, 0, 0, 0, 0},                                 // 14 Red lum
    {0, 0, 0, 0, 0, 0, 0},                                 // 15 Orange hue
    {0, 0, 0, 0, 5, -4, 0},                                // 16 Orange sat
    {0, 0, 0, 0, 0, 4, 0},                                 // 17 Orange lum
    {0, 0, 0, 0, 0, 0, 0},                                 // 18 Yellow hue
    {0, -5, 0, 0, -6, 0, 0},                               // 19 Yellow sat
    {0, 0, 0, 0, 0, 0, 0},                                 // 20 Yellow lum
    {0, 6, 4, 0, 10, 0, 0},                                // 21 Green hue
    {0, -18, -8, 0, -22, 0, -6},                           // 22 Green sat
    {0, -4, -3, 0, -6, 0, 0},                              // 23 Green lum
    {0, 0, 0, 0, -6, 0, 0},                                // 24 Aqua hue
    {0, -10, -4, 0, -10, 0, -6},                           // 25 Aqua sat
    {0, 0, 0, 0, 0, 0, 0},                                 // 26 Aqua lum
    {0, 0, 0, 0, 0, 0, 0},                                 // 27 Blue hue
    {0, -6, 6, 0, -10, 0, -10},                            // 28 Blue sat
    {0, 0, 0, 0, 0, 0, 4},                                 // 29 Blue lum
    {0, 0, 0, 0, 0, 0, 0},                                 // 30 Purple hue
    {0, -4, 0, 0, -6, 0, -10},                             // 31 Purple sat
    {0, 0, 0, 0, 0, 0, 2},                                 // 32 Purple lum
    {0, 0, 0, 0, 0, 0, 0},                                 // 33 Magenta hue
    {0, -6, -4, 0, -6, -6, -8},                            // 34 Magenta sat
    {0, 0, 0, 0, 0, 0, 0},                                 // 35 Magenta lum
    {0, 0, 0, 0, 0.025f, 0, 0},                            // 36 toneY0
    {0.42f, 0.405f, 0.39f, 0.42f, 0.38f, 0.435f, 0.41f},   // 37 tonePy
    {1, 1, 1, 1, 0.96f, 1, 1},                             // 38 toneY2
    {1, 0.78f, 0.62f, 0.95f, 0.5f, 0.86f, 0.7f},           // 39 toneS0
    {1, 1.12f, 1.26f, 1.08f, 1.34f, 1.05f, 1.15f},         // 40 toneK
    {1, 0.3f, 0.28f, 0.45f, 0.25f, 0.38f, 0.3f},           // 41 toneS1
    {0, 0.7f, 0.8f, 0.5f, 0.85f, 0.5f, 0.6f},              // 42 toneChannelMix
};

TEST(LookPresets, EveryValueAsTheLookTableLists)
{
    for (int look = 0; look < LOOK_PRESET_COUNT; ++look)
    {
        const Fields row = AsFields(LOOK_PRESETS[look]);
        for (int field = 0; field < LOOK_FIELD_COUNT; ++field)
            EXPECT_EQ(row[field], LOOK_TABLE[field][look]) << "look " << look << " field " << field;
    }
}

TEST(LookPresets, FieldOrder)
{
    const CameraLookPreset& film = LOOK_PRESETS[4];
    const Fields f = AsFields(film);
    EXPECT_EQ(f[2], film.clipFade);
    EXPECT_EQ(f[7], film.gamutProtect);
    EXPECT_EQ(f[11], film.highlightTintB);
    EXPECT_EQ(f[12 + 9], film.bandOffsets[9]);  // Green hue
    EXPECT_EQ(f[36], film.toneY0);
    EXPECT_EQ(f[42], film.toneChannelMix);
}

TEST(LookPresets, RowZeroIsNeutral)
{
    const CameraLookPreset& off = LOOK_PRESETS[0];
    const Fields f = AsFields(off);
    for (int i = 0; i < 36; ++i)
        EXPECT_EQ(FloatBits(f[i]), FloatBits(0.0f)) << i;
    EXPECT_EQ(off.toneY0, 0.0f);
    EXPECT_EQ(off.tonePy, 0.42f);
    EXPECT_EQ(off.toneY2, 1.0f);
    EXPECT_EQ(off.toneS0, 1.0f);
    EXPECT_EQ(off.toneK, 1.0f);
    EXPECT_EQ(off.toneS1, 1.0f);
    EXPECT_EQ(off.toneChannelMix, 0.0f);
}

TEST(LookPresets, EveryLookSwitchesTheColourStageOn)
{
    for (int look = 1; look < LOOK_PRESET_COUNT; ++look)
    {
        const CameraLookPreset& p = LOOK_PRESETS[look];
        EXPECT_NE(p.gamutProtect, 0.0f) << look;
        EXPECT_NE(p.clipFade, 0.0f) << look;
        EXPECT_NE(p.shadowClean, 0.0f) << look;
        EXPECT_NE(p.skinPull, 0.0f) << look;
        EXPECT_NE(p.skinChromaLimit, 0.0f) << look;
    }
}

// ---------------------------------------------------------------------------- BlendLook

void ExpectRow(const CameraLookPreset& actual, int row)
{
    const Fields a = AsFields(actual);
    const Fields e = AsFields(LOOK_PRESETS[row]);
    for (int i = 0; i < LOOK_FIELD_COUNT; ++i)
        EXPECT_EQ(FloatBits(a[i]), FloatBits(e[i])) << "field " << i;
}

struct NeutralCase
{
    float look, amount;
};
// Test names show the case's settings, not its raw bytes.
void PrintTo(const NeutralCase& c, std::ostream* os)
{
    *os << "look " << c.look << " amount " << c.amount;
}

class BlendLookNeutral : public testing::TestWithParam<NeutralCase>
{
};

TEST_P(BlendLookNeutral, GivesRowZeroExactly)
{
    ExpectRow(BlendLook(GetParam().look, GetParam().amount), 0);
}

INSTANTIATE_TEST_SUITE_P(OffZeroAmountOrOutOfRange, BlendLookNeutral,
                         testing::Values(NeutralCase{0, 100}, NeutralCase{0, 50}, NeutralCase{0, 0},
                                         NeutralCase{0.9f, 100}, NeutralCase{1, 0}, NeutralCase{6, 0},
                                         NeutralCase{4, -10}, NeutralCase{7, 100}, NeutralCase{-1, 100},
                                         NeutralCase{1000, 100}, NeutralCase{-0.5f, 100}));

TEST(BlendLook, TruncatesTheLookValue)
{
    ExpectRow(BlendLook(6.9f, 100), 6);
    ExpectRow(BlendLook(1.5f, 100), 1);
}

TEST(BlendLook, FullAmountGivesTheChosenRow)
{
    // (x - n) * 1 + n: exact where n is 0 (or x equals n), one rounding otherwise.
    for (int look = 1; look < LOOK_PRESET_COUNT; ++look)
    {
        const Fields a = AsFields(BlendLook(static_cast<float>(look), 100));
        const Fields e = AsFields(LOOK_PRESETS[look]);
        for (int i = 0; i < LOOK_FIELD_COUNT; ++i)
            EXPECT_FLOAT_EQ(a[i], e[i]) << "look " << look << " field " << i;
        for (int i = 0; i < 36; ++i)  // neutral 0: exact
            EXPECT_EQ(FloatBits(a[i]), FloatBits(e[i])) << "look " << look << " field " << i;
    }
}

TEST(BlendLook, CinemaSoftAtHalf)
{
    const CameraLookPreset l = BlendLook(1, 50);
    // Quoted exactly; one float rounding in (x - n) * 0.5 + n, so within 4 ulp.
    EXPECT_FLOAT_EQ(l.tonePy, 0.4125f);
    EXPECT_FLOAT_EQ(l.toneS1, 0.65f);
    EXPECT_EQ(l.clipFade, 0.25f);
    EXPECT_EQ(l.bandOffsets[3 * 3 + 1], -9.0f);  // Green sat
}

TEST(BlendLook, FilmPrintLiftsBlackAndLowersWhite)
{
    const CameraLookPreset l = BlendLook(4, 100);
    EXPECT_EQ(l.toneY0, 0.025f);
    EXPECT_FLOAT_EQ(l.toneY2, 0.96f);
    for (int look = 1; look < LOOK_PRESET_COUNT; ++look)
        if (look != 4)
        {
            EXPECT_EQ(LOOK_PRESETS[look].toneY0, 0.0f) << look;
            EXPECT_EQ(LOOK_PRESETS[look].toneY2, 1.0f) << look;
        }
}

TEST(BlendLook, FollowsTheStatedFormulaInEveryField)
{
    for (int look = 1; look < LOOK_PRESET_COUNT; ++look)
        for (float amount : {0.5f, 25.0f, 50.0f, 73.0f, 99.0f})
        {
            const Fields a = AsFields(BlendLook(static_cast<float>(look), amount));
            const Fields r = AsFields(LOOK_PRESETS[look]);
            const Fields n = AsFields(LOOK_PRESETS[0]);
            const float t = amount / 100.0f;
            for (int i = 0; i < LOOK_FIELD_COUNT; ++i)
                EXPECT_EQ(FloatBits(a[i]), FloatBits((r[i] - n[i]) * t + n[i])) << look << " " << amount << " " << i;
        }
}
}  // namespace
