// Every build of the per-pixel program against the full program, bit for bit: for
// each setting, the build a frame is given and every other build whose stages cover
// the stages in use draw exactly what the full program draws, into float and 8-bit
// targets, over the photograph and the synthetic frame (NaN, infinities, alpha ramps,
// values above 1, padding), at their own size and into a viewport smaller than them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "effect/params.h"
#include "effect/pixel_variant.h"
#include "harness/model/test_photo.h"
#include "tests/shaders/gl_rig.h"

namespace
{

using Values = std::vector<std::pair<uint32_t, float>>;

struct VariantCase
{
    const char* name;
    Values values;
    PixelVariant chosen;  // the build these settings must be given
};

void PrintTo(const VariantCase& c, std::ostream* out) { *out << c.name; }

const VariantCase CASES[] = {
    {"Defaults", {}, PIXEL_VARIANT_Passthrough},
    {"AmountZeroWithEveryStage",
     {{PARAM_AMOUNT, 0}, {PARAM_LOOK, 4}, {PARAM_SHARPEN, 50}, {PARAM_GAIN_LEVEL, 30}, {PARAM_VIGNETTE, 40}},
     PIXEL_VARIANT_Passthrough},
    {"LookFilmPrint", {{PARAM_LOOK, 4}}, PIXEL_VARIANT_Lut},
    {"SaturationAndAmount", {{PARAM_SATURATION, 160}, {PARAM_AMOUNT, 70}}, PIXEL_VARIANT_Lut},
    {"KneeOnly", {{PARAM_KNEE_SLOPE, 80}, {PARAM_KNEE_POINT, 60}}, PIXEL_VARIANT_Lut},
    {"WheelsWithoutLut",
     {{PARAM_LIFT_LEVEL, 30}, {PARAM_GAMMA_COLOR, 60}, {PARAM_OFFSET_LEVEL, -20}},
     PIXEL_VARIANT_LutFinish},
    {"WhiteClip", {{PARAM_WHITE_CLIP, 85}, {PARAM_GAIN_LEVEL, 80}}, PIXEL_VARIANT_LutFinish},
    {"LookWheelsVignette",
     {{PARAM_LOOK, 2}, {PARAM_GAIN_COLOR, 50}, {PARAM_GAIN_HUE, 40}, {PARAM_VIGNETTE, -70}, {PARAM_VIG_SIZE, 20}},
     PIXEL_VARIANT_LutFinish},
    {"Detail", {{PARAM_SHARPEN, 100}, {PARAM_SHARP_THRESH, 0}, {PARAM_SKIN_DETAIL, 60}}, PIXEL_VARIANT_WholeRadius},
    {"DetailWideRadius", {{PARAM_SHARPEN, 80}, {PARAM_SHARP_RADIUS, 3}, {PARAM_SHARP_THRESH, 10}}, PIXEL_VARIANT_WholeRadius},
    {"DetailBetweenPixels", {{PARAM_SHARPEN, 80}, {PARAM_SHARP_RADIUS, 1.5f}, {PARAM_LOOK, 2}}, PIXEL_VARIANT_Full},
    {"SplitCompare", {{PARAM_LOOK, 3}, {PARAM_VIEW, 1}, {PARAM_SPLIT_POS, 40}}, PIXEL_VARIANT_WholeRadius},
    {"OriginalView", {{PARAM_LOOK, 1}, {PARAM_VIEW, 2}}, PIXEL_VARIANT_WholeRadius},
    {"ZebraOnly", {{PARAM_ZEBRA, 1}, {PARAM_ZEBRA_LEVEL, 70}}, PIXEL_VARIANT_WholeRadius},
    // clang-format off
    {"Everything",
     {{PARAM_LOOK, 4}, {PARAM_CONTRAST, 30}, {PARAM_SHARPEN, 60}, {PARAM_LEVEL_DEPEND, 50}, {PARAM_LIFT_LEVEL, 20},
      {PARAM_WHITE_CLIP, 90}, {PARAM_VIGNETTE, -60}, {PARAM_AMOUNT, 80}, {PARAM_VIEW, 1}, {PARAM_ZEBRA, 1}},
     PIXEL_VARIANT_WholeRadius},
};
// clang-format on

class VariantTest : public GlRigTest, public ::testing::WithParamInterface<VariantCase>
{
};

// The builds that may draw a frame whose uniforms switch on `inUse`.
bool Covers(unsigned variant, uint32_t inUse)
{
    const uint32_t kept = PIXEL_VARIANT_STAGES[variant];
    const bool grades   = (kept & ~STAGE_PASSTHROUGH) != 0;
    return (kept & inUse) == inUse && (inUse == STAGE_PASSTHROUGH || grades);
}

TEST_P(VariantTest, EveryCoveringBuildDrawsWhatTheFullProgramDraws)
{
    const VariantCase& c = GetParam();
    std::vector<float> values(PARAM_COUNT);
    for (uint32_t i = 0; i < PARAM_COUNT; ++i)
        values[i] = PARAM_TABLE[i].defaultValue;
    for (const auto& [index, value] : c.values)
        values[index] = value;
    BakeUniforms bake{};
    PixelUniforms pixel{};
    const uint32_t inUse = ComputeUniforms(values.data(), bake, pixel);
    ASSERT_EQ(ChoosePixelVariant(inUse), c.chosen) << PIXEL_VARIANT_NAMES[ChoosePixelVariant(inUse)];
    rig.ClearAtlas(0.0f);
    rig.Bake(bake, 65);
    pixel.lutLatticeSize = 65.0f;

    const ModelImage photo     = LoadTestPhoto();
    const ModelImage synthetic = SyntheticTestFrame();
    ASSERT_GT(photo.width, 0);
    const struct
    {
        const char* what;
        const ModelImage& image;
        int viewWidth, viewHeight;
    } frames[] = {
        {"photograph", photo, photo.width, photo.height},
        {"synthetic frame", synthetic, synthetic.width, synthetic.height},
        {"synthetic frame into a smaller viewport", synthetic, synthetic.width - 7, synthetic.height - 5},
    };
    int compared = 0;
    for (const auto& f : frames)
    {
        PixelUniforms framePixel = pixel;
        SetInputSize(framePixel, f.image.width, f.image.height, f.image.allocWidth, f.image.allocHeight);
        const unsigned input =
            rig.MakeTexture(PixelFormat::Rgba32F, f.image.allocWidth, f.image.allocHeight, f.image.rgba.data(), false);
        rig.drawVariant                      = PIXEL_VARIANT_Full;
        const std::vector<float> full        = rig.DrawPixel(framePixel, input, f.viewWidth, f.viewHeight);
        const std::vector<uint8_t> fullBytes = rig.DrawPixelBytes(framePixel, input, f.viewWidth, f.viewHeight);
        for (unsigned v = 0; v + 1 < PIXEL_VARIANT_COUNT; ++v)
        {
            if (!Covers(v, inUse))
                continue;
            rig.drawVariant                       = v;
            const std::vector<float> drawn        = rig.DrawPixel(framePixel, input, f.viewWidth, f.viewHeight);
            const std::vector<uint8_t> drawnBytes = rig.DrawPixelBytes(framePixel, input, f.viewWidth, f.viewHeight);
            ASSERT_EQ(drawn.size(), full.size());
            EXPECT_EQ(std::memcmp(drawn.data(), full.data(), full.size() * sizeof(float)), 0)
                << PIXEL_VARIANT_NAMES[v] << ", RGBA32F, " << f.what;
            EXPECT_EQ(drawnBytes, fullBytes) << PIXEL_VARIANT_NAMES[v] << ", RGBA8, " << f.what;
            ++compared;
        }
    }
    // The full program is its own reference; any other build chosen was compared.
    if (c.chosen != PIXEL_VARIANT_Full)
    {
        EXPECT_GT(compared, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Settings, VariantTest, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<VariantCase>& info) { return info.param.name; });

// The choice itself, stage by stage, without GL: a stage the settings put to work is
// never left out, a NaN included, and with no amount every stage but the monitor
// yields to the passthrough build.
TEST(ChoosePixelVariant, NeverLeavesOutAStageInUse)
{
    const struct
    {
        const char* what;
        ParamIndex index;
        float value;
        uint32_t stage;
    } stages[] = {
        {"detail", PARAM_SHARPEN, 50.0f, STAGE_DETAIL},     {"LUT", PARAM_SATURATION, 120.0f, STAGE_LUT},
        {"trims", PARAM_LIFT_LEVEL, 10.0f, STAGE_FINISH},   {"white clip", PARAM_WHITE_CLIP, 90.0f, STAGE_FINISH},
        {"vignette", PARAM_VIGNETTE, -10.0f, STAGE_FINISH}, {"vignette NaN", PARAM_VIGNETTE, NAN, STAGE_FINISH},
        {"split compare", PARAM_VIEW, 1.0f, STAGE_MONITOR}, {"original view", PARAM_VIEW, 2.0f, STAGE_MONITOR},
        {"zebra", PARAM_ZEBRA, 1.0f, STAGE_MONITOR},
    };
    for (const auto& s : stages)
    {
        float values[PARAM_COUNT];
        for (uint32_t i = 0; i < PARAM_COUNT; ++i)
            values[i] = PARAM_TABLE[i].defaultValue;
        values[s.index] = s.value;
        BakeUniforms bake{};
        PixelUniforms pixel{};
        const PixelVariant chosen = ChoosePixelVariant(ComputeUniforms(values, bake, pixel));
        EXPECT_NE(PIXEL_VARIANT_STAGES[chosen] & s.stage, 0u) << s.what << ": " << PIXEL_VARIANT_NAMES[chosen];
        if (s.stage == STAGE_MONITOR)
            continue;
        values[PARAM_AMOUNT] = 0.0f;  // a passthrough frame returns before every stage
        EXPECT_EQ(ChoosePixelVariant(ComputeUniforms(values, bake, pixel)), PIXEL_VARIANT_Passthrough) << s.what;
    }
}
}  // namespace
