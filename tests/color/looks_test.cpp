// Camera look presets and their blend.

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>

#include "color/looks.h"
#include "tests/color/color_test_support.h"

namespace
{
using Fields = std::array<float, LOOK_FIELD_COUNT>;

Fields AsFields(const CameraLookPreset& p) { return std::bit_cast<Fields>(p); }

// Whether the cubic Hermite segment from (0, y0) to (1, y1) with end slopes m0, m1 (per
// unit of the segment) never falls: Fritsch and Carlson's sufficient condition.
bool SegmentRises(float y0, float y1, float m0, float m1)
{
    const float secant = y1 - y0;
    if (!(secant > 0.0f) || m0 < 0.0f || m1 < 0.0f)
        return false;
    const float a = m0 / secant, b = m1 / secant;
    return a * a + b * b <= 9.0f;
}

TEST(LookPresets, EveryLookKeepsItsValuesWhereTheyMeanSomething)
{
    // The neutral row's curve is the identity, so its knot's y is the knot's x.
    const float knotX = LOOK_PRESETS[0].tonePy;
    for (int look = 0; look < LOOK_PRESET_COUNT; ++look)
    {
        const CameraLookPreset& p = LOOK_PRESETS[look];
        // Fractions of an effect.
        const float fractions[] = {p.clipFade, p.shadowClean,  p.skinPull,      p.skinChromaLimit,
                                   p.density,  p.gamutProtect, p.toneChannelMix};
        for (float fraction : fractions)
        {
            EXPECT_GE(fraction, 0.0f) << "look " << look;
            EXPECT_LE(fraction, 1.0f) << "look " << look;
        }
        EXPECT_GT(p.saturation, -1.0f) << "look " << look;  // chroma keeps its sign
        for (float offset : p.bandOffsets)
            EXPECT_LE(std::fabs(offset), 100.0f) << "look " << look;  // within a band control's range
        // The tone curve rises from black to white through its knot, on both segments.
        EXPECT_GE(p.toneY0, 0.0f) << "look " << look;
        EXPECT_LE(p.toneY2, 1.0f) << "look " << look;
        EXPECT_TRUE(SegmentRises(p.toneY0, p.tonePy, p.toneS0 * knotX, p.toneK * knotX)) << "look " << look;
        EXPECT_TRUE(SegmentRises(p.tonePy, p.toneY2, p.toneK * (1.0f - knotX), p.toneS1 * (1.0f - knotX)))
            << "look " << look;
        EXPECT_GT(p.toneS0, 0.0f) << "look " << look;  // and keeps rising outside 0..1
        EXPECT_GT(p.toneS1, 0.0f) << "look " << look;
    }
}

TEST(LookPresets, FieldOrder)
{
    const CameraLookPreset& film = LOOK_PRESETS[4];
    const Fields f               = AsFields(film);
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
    const Fields f              = AsFields(off);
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
void PrintTo(const NeutralCase& c, std::ostream* os) { *os << "look " << c.look << " amount " << c.amount; }

class BlendLookNeutral : public testing::TestWithParam<NeutralCase>
{
};

TEST_P(BlendLookNeutral, GivesRowZeroExactly) { ExpectRow(BlendLook(GetParam().look, GetParam().amount), 0); }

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
            const float t  = amount / 100.0f;
            for (int i = 0; i < LOOK_FIELD_COUNT; ++i)
                EXPECT_EQ(FloatBits(a[i]), FloatBits((r[i] - n[i]) * t + n[i])) << look << " " << amount << " " << i;
        }
}
}  // namespace
