// The LUT bake program drawn on llvmpipe, every lattice point compared with the CPU model.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "color/uniforms.h"
#include "effect/params.h"
#include "harness/model/bake_model.h"
#include "tests/shaders/gl_rig.h"

namespace
{

// Allowed difference between a baked channel and the model's 32-bit value V, for a
// graded colour whose largest channel magnitude is `peak` (encoded).
//  - Storage: converting to the RGBA16F atlas may give either half neighbour of the
//    value (GL leaves the rounding to the implementation; llvmpipe rounds toward zero),
//    so up to one unit in the last place: |V| * 2^-10 (2^-24 for subnormal halves,
//    inside the floor below). Round-to-nearest hardware would need only half of it.
//  - Per-channel arithmetic, GLSL 4.10 bounds: exp2(x) 3 + 2|x| ULP, log2 3 ULP (2^-21
//    absolute on [0.5, 2]), pow as exp2(y * log2(x)), division 2.5 ULP. The decode
//    pow(t, 2.4) for t >= 0.05 is within 2^-18 relative; the tone stage's exp2 of up to
//    18.3 adds 40 ULP and its contrast slope of up to 2 doubles what comes in (2^-17);
//    the encode pow(x, 1/2.4) divides relative error by 2.4; the encoded-domain curves
//    (look tone, knee, black gamma) have slopes up to 2: about 2^-13 of |V| in all.
//  - Channel mixing: the white-balance and camera matrices and the OKLab round trip
//    (cube roots, hue by atan, cos and sin, cubes, matrices with rows up to 7.6 in
//    magnitude) spread the error of the largest channel into the others: 2^-16 of the
//    largest linear channel (cube roots and cubes 2^-19, the matrices' cancellation
//    2^3, the trigonometry taken as 2^-22 radian since GLSL states no bound for it),
//    multiplied by the encode's steepest slope, 12.92 on its toe.
//  - Floor: 2^-16 absolute for the near-zero values where relative bounds vanish.
float BakeTolerance(float v, float peak)
{
    float peakLinear = std::pow(std::fabs(peak), SRGB_GAMMA);
    return std::fabs(v) * (0x1p-10f + 0x1p-13f) + SRGB_TOE_SLOPE * 0x1p-16f * peakLinear + 0x1p-16f;
}

float Peak(float r, float g, float b) { return std::max(std::fabs(r), std::max(std::fabs(g), std::fabs(b))); }

struct Mismatches
{
    int count = 0;
    std::string first;
};

// Compares the baked region of `atlas` (n*n x n) with the model, channel by channel.
Mismatches CompareWithModel(const BakeUniforms& bake, int n, const std::vector<float>& atlas)
{
    BakeUniforms b    = bake;
    b.bakeLatticeSize = static_cast<float>(n);
    Mismatches m;
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n * n; ++column)
        {
            const float* t          = &atlas[(static_cast<size_t>(row) * ATLAS_WIDTH + column) * 4];
            ModelRgb want           = ModelBakeTexel(b, column, row);
            const float expected[4] = {want.r, want.g, want.b, 1.0f};
            float peak              = Peak(want.r, want.g, want.b);
            for (int ch = 0; ch < 4; ++ch)
            {
                float tol = ch == 3 ? 0.0f : BakeTolerance(expected[ch], peak);
                if (std::fabs(t[ch] - expected[ch]) <= tol)
                    continue;
                if (m.count++ < 8)
                {
                    ModelRgb c = ModelLatticeColour(column, row, n);
                    char line[200];
                    std::snprintf(line, sizeof line, "texel (%d, %d) input (%g, %g, %g) channel %d: %.8g, model %.8g\n",
                                  column, row, c.r, c.g, c.b, ch, t[ch], expected[ch]);
                    m.first += line;
                }
            }
        }
    return m;
}

std::vector<float> DefaultValues()
{
    std::vector<float> values(PARAM_COUNT);
    for (uint32_t i = 0; i < PARAM_COUNT; ++i)
        values[i] = PARAM_TABLE[i].defaultValue;
    return values;
}

struct Setting
{
    const char* name;
    int n;
    std::vector<std::pair<uint32_t, float>> values;
};

// Test names carry the case; the parameter itself needs no printing.
void PrintTo(const Setting& c, std::ostream* out) { *out << c.name; }

std::vector<std::pair<uint32_t, float>> AllBands(float hue, float sat, float lum)
{
    std::vector<std::pair<uint32_t, float>> v;
    for (uint32_t b = 0; b < 8; ++b)
    {
        float sign = (b % 2 == 0 || hue == sat) ? 1.0f : -1.0f;  // alternate when asked for mixed signs
        v.push_back({PARAM_RED_HUE + 3 * b, hue * sign});
        v.push_back({PARAM_RED_SAT + 3 * b, sat * sign});
        v.push_back({PARAM_RED_LUM + 3 * b, lum * sign});
    }
    return v;
}

std::vector<Setting> Settings()
{
    std::vector<Setting> s = {
        {"Defaults65", 65, {}},
        {"Defaults33", 33, {}},
        {"WarmWhiteBalance", 33, {{PARAM_TEMPERATURE, 100}, {PARAM_TINT, 100}}},
        {"CoolWhiteBalance", 33, {{PARAM_TEMPERATURE, -100}, {PARAM_TINT, -100}}},
        {"ExposureUp", 33, {{PARAM_EXPOSURE, 4}}},
        {"ExposureDown", 33, {{PARAM_EXPOSURE, -4}}},
        {"ContrastHighLowPivot", 33, {{PARAM_CONTRAST, 100}, {PARAM_CONTRAST_PIVOT, -100}}},
        {"ContrastLowHighPivot", 33, {{PARAM_CONTRAST, -100}, {PARAM_CONTRAST_PIVOT, 100}}},
        {"ToneZonesUp", 33, {{PARAM_HIGHLIGHTS, 100}, {PARAM_SHADOWS, 100}, {PARAM_WHITES, 100}, {PARAM_BLACKS, 100}}},
        {"ToneZonesDown",
         33,
         {{PARAM_HIGHLIGHTS, -100}, {PARAM_SHADOWS, -100}, {PARAM_WHITES, -100}, {PARAM_BLACKS, -100}}},
        {"HighlightRolloff", 33, {{PARAM_HI_ROLLOFF, 100}, {PARAM_EXPOSURE, 2}}},
        {"SaturationMax", 33, {{PARAM_SATURATION, 200}}},
        {"SaturationZero", 33, {{PARAM_SATURATION, 0}}},
        {"VibranceUp", 33, {{PARAM_VIBRANCE, 100}, {PARAM_SKIN_PROTECT, 0}}},
        {"VibranceDownSkinProtected", 33, {{PARAM_VIBRANCE, -100}, {PARAM_SKIN_PROTECT, 100}}},
        {"GamutProtect", 33, {{PARAM_GAMUT_PROTECT, 100}, {PARAM_SATURATION, 200}}},
        {"CameraGains", 33, {{PARAM_R_GAIN, 100}, {PARAM_B_GAIN, -100}}},
        {"PedestalUp", 33, {{PARAM_MASTER_BLACK, 100}, {PARAM_R_BLACK, -100}, {PARAM_B_BLACK, 100}}},
        {"PedestalDown", 33, {{PARAM_MASTER_BLACK, -100}, {PARAM_R_BLACK, 100}, {PARAM_B_BLACK, -100}}},
        {"BlackGammaUp", 33, {{PARAM_BLACK_GAMMA, 100}}},
        {"BlackGammaDown", 33, {{PARAM_BLACK_GAMMA, -100}}},
        {"KneePerChannel", 33, {{PARAM_KNEE_POINT, 50}, {PARAM_KNEE_SLOPE, 100}, {PARAM_KNEE_SAT, 0}}},
        {"KneeKeepsHue", 33, {{PARAM_KNEE_POINT, 50}, {PARAM_KNEE_SLOPE, 100}, {PARAM_KNEE_SAT, 100}}},
        {"MatrixA", 33, {{PARAM_MATRIX_R_G, 100}, {PARAM_MATRIX_G_B, -100}, {PARAM_MATRIX_B_R, 100}}},
        {"MatrixB", 33, {{PARAM_MATRIX_R_B, -100}, {PARAM_MATRIX_G_R, 100}, {PARAM_MATRIX_B_G, -100}}},
        {"SkinUp", 33, {{PARAM_SKIN_HUE, 100}, {PARAM_SKIN_SAT, 100}, {PARAM_SKIN_LUM, 100}}},
        {"SkinDown", 33, {{PARAM_SKIN_HUE, -100}, {PARAM_SKIN_SAT, -100}, {PARAM_SKIN_LUM, -100}}},
        {"BandsUp", 33, AllBands(100, 100, 100)},
        {"BandsDown", 33, AllBands(-100, -100, -100)},
        {"BandsAlternating", 33, AllBands(100, -100, 100)},
        {"EverythingAtOnce",
         65,
         {{PARAM_LOOK, 4},         {PARAM_TEMPERATURE, 40},     {PARAM_TINT, -20},        {PARAM_EXPOSURE, 0.5f},
          {PARAM_CONTRAST, 40},    {PARAM_CONTRAST_PIVOT, -20}, {PARAM_HIGHLIGHTS, -50},  {PARAM_SHADOWS, 30},
          {PARAM_WHITES, 20},      {PARAM_BLACKS, -20},         {PARAM_HI_ROLLOFF, 60},   {PARAM_SATURATION, 130},
          {PARAM_VIBRANCE, 40},    {PARAM_GAMUT_PROTECT, 50},   {PARAM_MASTER_BLACK, 10}, {PARAM_R_BLACK, 20},
          {PARAM_B_BLACK, -10},    {PARAM_R_GAIN, 30},          {PARAM_B_GAIN, -20},      {PARAM_BLACK_GAMMA, 30},
          {PARAM_KNEE_POINT, 75},  {PARAM_KNEE_SLOPE, 60},      {PARAM_KNEE_SAT, 70},     {PARAM_MATRIX_R_G, 20},
          {PARAM_MATRIX_B_G, -30}, {PARAM_SKIN_HUE, 30},        {PARAM_SKIN_SAT, 20},     {PARAM_SKIN_LUM, -10},
          {PARAM_ORANGE_SAT, 40},  {PARAM_BLUE_HUE, -50},       {PARAM_GREEN_LUM, 30},    {PARAM_MAGENTA_SAT, -60}}},
    };
    const char* looks[] = {"CinemaSoft", "CinemaRich", "BroadcastHd", "FilmPrint", "NaturalSkin", "ConcertLed"};
    static std::vector<std::string> names;  // the settings keep pointers into it
    names.reserve(12);
    for (int look = 1; look <= 6; ++look)
    {
        names.push_back(std::string(looks[look - 1]) + "Full");
        s.push_back({names.back().c_str(), 65, {{PARAM_LOOK, static_cast<float>(look)}, {PARAM_LOOK_AMOUNT, 100}}});
        names.push_back(std::string(looks[look - 1]) + "Half");
        s.push_back({names.back().c_str(), 33, {{PARAM_LOOK, static_cast<float>(look)}, {PARAM_LOOK_AMOUNT, 50}}});
    }
    return s;
}

class BakeTest : public GlRigTest
{
};

class BakeSettingTest : public BakeTest, public ::testing::WithParamInterface<Setting>
{
};

TEST_P(BakeSettingTest, MatchesModelAtEveryLatticePoint)
{
    const Setting& setting    = GetParam();
    std::vector<float> values = DefaultValues();
    for (const auto& [index, value] : setting.values)
        values[index] = value;
    BakeUniforms bake{};
    PixelUniforms pixel{};
    ComputeUniforms(values.data(), bake, pixel);

    rig.ClearAtlas(-2.0f);
    rig.Bake(bake, setting.n);
    Mismatches m = CompareWithModel(bake, setting.n, rig.ReadAtlas());
    EXPECT_EQ(m.count, 0) << m.first;
}

INSTANTIATE_TEST_SUITE_P(Bake, BakeSettingTest, ::testing::ValuesIn(Settings()),
                         [](const ::testing::TestParamInfo<Setting>& info) { return std::string(info.param.name); });

// Every flag off: each texel holds its lattice colour exactly, alpha 1, at the
// addresses (x + z*n, y) -- the corners named explicitly.
TEST_F(BakeTest, FlagsOffHoldsTheLatticeExactly)
{
    for (int n : {65, 33})
    {
        rig.ClearAtlas(-2.0f);
        rig.Bake(BakeUniforms{}, n);
        std::vector<float> atlas = rig.ReadAtlas();
        auto texel = [&](int column, int row) { return &atlas[(static_cast<size_t>(row) * ATLAS_WIDTH + column) * 4]; };
        int mismatches = 0;
        for (int row = 0; row < n; ++row)
            for (int column = 0; column < n * n; ++column)
            {
                ModelRgb c     = ModelLatticeColour(column, row, n);
                const float* t = texel(column, row);
                mismatches += t[0] != c.r || t[1] != c.g || t[2] != c.b || t[3] != 1.0f;
            }
        EXPECT_EQ(mismatches, 0) << "n = " << n;

        float step = 1.0f / static_cast<float>(n - 1);
        const struct
        {
            int column, row;
            float r, g, b;
        } corners[] = {
            {0, 0, 0, 0, 0}, {n - 1, 0, 1, 0, 0}, {n, 0, 0, 0, step}, {0, n - 1, 0, 1, 0}, {n * n - 1, n - 1, 1, 1, 1}};
        for (const auto& c : corners)
        {
            const float* t = texel(c.column, c.row);
            EXPECT_EQ(t[0], c.r) << "n " << n << " texel (" << c.column << ", " << c.row << ")";
            EXPECT_EQ(t[1], c.g) << "n " << n << " texel (" << c.column << ", " << c.row << ")";
            EXPECT_EQ(t[2], c.b) << "n " << n << " texel (" << c.column << ", " << c.row << ")";
        }
    }
}

// The linear-light block on with identity white balance and unit factors; every
// other stage off.
BakeUniforms LinearBlockAlone()
{
    BakeUniforms bake{};
    bake.whiteBalanceRed   = {1, 0, 0};
    bake.whiteBalanceGreen = {0, 1, 0};
    bake.whiteBalanceBlue  = {0, 0, 1};
    bake.exposureGain      = 1;
    bake.redGain           = 1;
    bake.blueGain          = 1;
    bake.linearEnabled     = 1;
    return bake;
}

// The linear-light block alone (identity matrices, unit factors): the sRGB decode
// and encode round trip, within the bake tolerance of the lattice colour itself.
TEST_F(BakeTest, LinearBlockAloneRoundTripsTheLattice)
{
    BakeUniforms bake = LinearBlockAlone();
    bake.matrixRed    = {1, 0, 0};
    bake.matrixGreen  = {0, 1, 0};
    bake.matrixBlue   = {0, 0, 1};
    const int n       = 65;
    rig.Bake(bake, n);
    std::vector<float> atlas = rig.ReadAtlas();
    int mismatches           = 0;
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n * n; ++column)
        {
            ModelRgb c          = ModelLatticeColour(column, row, n);
            const float* t      = &atlas[(static_cast<size_t>(row) * ATLAS_WIDTH + column) * 4];
            const float want[3] = {c.r, c.g, c.b};
            for (int ch = 0; ch < 3; ++ch)
                mismatches += std::fabs(t[ch] - want[ch]) > BakeTolerance(want[ch], Peak(c.r, c.g, c.b));
        }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(CompareWithModel(bake, n, atlas).count, 0);
}

// A 33-point bake writes the 1089 x 33 corner only; every other texel keeps what it held.
TEST_F(BakeTest, CoarseLatticeWritesOnlyItsRegion)
{
    rig.ClearAtlas(-2.0f);
    rig.Bake(BakeUniforms{}, 33);
    std::vector<float> atlas = rig.ReadAtlas();
    int inside = 0, outside = 0;
    for (int row = 0; row < ATLAS_HEIGHT; ++row)
        for (int column = 0; column < ATLAS_WIDTH; ++column)
        {
            bool untouched = atlas[(static_cast<size_t>(row) * ATLAS_WIDTH + column) * 4 + 3] == -2.0f;
            bool inRegion  = column < 33 * 33 && row < 33;
            inside += inRegion && untouched;
            outside += !inRegion && !untouched;
        }
    EXPECT_EQ(inside, 0) << "texels of the 33-point region left unwritten";
    EXPECT_EQ(outside, 0) << "texels outside the 33-point region overwritten";
}

// A channel that grades to NaN or infinity takes the lattice input of that channel;
// the other two keep their graded values.
TEST_F(BakeTest, NonFiniteChannelFallsBackToTheInputAlone)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* what;
        Vec3 pedestal;
    } cases[]   = {{"red infinite", {inf, 0.25f, -0.5f}},
                   {"green NaN", {0.125f, nan, 0.0f}},
                   {"blue minus infinity", {-0.25f, 0.5f, -inf}}};
    const int n = 33;
    for (const auto& c : cases)
    {
        BakeUniforms bake{};
        bake.pedestalEnabled = 1.0f;
        bake.pedestal        = c.pedestal;
        bake.blackGammaRange = 0.3f;
        rig.Bake(bake, n);
        std::vector<float> atlas = rig.ReadAtlas();
        const float add[3]       = {c.pedestal.x, c.pedestal.y, c.pedestal.z};
        int mismatches           = 0;
        for (int row = 0; row < n; ++row)
            for (int column = 0; column < n * n; ++column)
            {
                ModelRgb lattice  = ModelLatticeColour(column, row, n);
                const float in[3] = {lattice.r, lattice.g, lattice.b};
                const float* t    = &atlas[(static_cast<size_t>(row) * ATLAS_WIDTH + column) * 4];
                for (int ch = 0; ch < 3; ++ch)
                {
                    float want = std::isfinite(add[ch]) ? in[ch] + add[ch] : in[ch];
                    mismatches += std::fabs(t[ch] - want) > BakeTolerance(want, 0.0f);
                }
            }
        EXPECT_EQ(mismatches, 0) << c.what;
    }

    // Through the linear block: a white-balance red row of (inf, 0, 0) makes red
    // infinite wherever the input red is above 0, while green (scaled by 0.25) and
    // blue stay graded. Red 0 would give inf * 0, a NaN, and GLSL leaves arithmetic on
    // NaN undefined (llvmpipe's pow turns it into a number), so those points are skipped.
    BakeUniforms bake      = LinearBlockAlone();
    bake.whiteBalanceRed   = {inf, 0, 0};
    bake.whiteBalanceGreen = {0, 0.25f, 0};
    bake.bakeLatticeSize   = static_cast<float>(n);
    rig.Bake(bake, n);
    std::vector<float> atlas = rig.ReadAtlas();
    int mismatches = 0, checked = 0;
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n * n; ++column)
        {
            if (column % n == 0)
                continue;
            ModelRgb c     = ModelLatticeColour(column, row, n);
            ModelRgb want  = ModelBakeTexel(bake, column, row);
            const float* t = &atlas[(static_cast<size_t>(row) * ATLAS_WIDTH + column) * 4];
            ++checked;
            mismatches += t[0] != c.r;
            mismatches += std::fabs(t[1] - want.g) > BakeTolerance(want.g, 1.0f);
            mismatches += std::fabs(t[2] - want.b) > BakeTolerance(want.b, 1.0f);
        }
    EXPECT_EQ(checked, (n - 1) * n * n);
    EXPECT_EQ(mismatches, 0);
    const float* white = &atlas[(static_cast<size_t>(n - 1) * ATLAS_WIDTH + n * n - 1) * 4];  // input (1, 1, 1)
    EXPECT_EQ(white[0], 1.0f);
    EXPECT_NEAR(white[1], 0.5370987f, BakeTolerance(0.5370987f, 1.0f));  // encode of linear 0.25
}

}  // namespace
