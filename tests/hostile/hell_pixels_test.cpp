// Pixels from hell through every view and stage: NaN, infinities, negative values,
// values far above 1, alpha 0, tiny, negative and above 1, denormals, with NaN
// padding around the content. Outside the exact passthrough every output pixel is
// finite, keeps the (sanitised) input alpha and has its colour between 0 and that
// alpha, so within 0..1 for every alpha within 0..1; inside the passthrough it is
// exactly the input with each non-finite component replaced by 0.

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "harness/instance_fixture.h"
#include "harness/float_bits.h"

namespace
{
// Draws one frame of extreme pixels with many parameter settings and checks every output pixel.
// HellFrame builds the content, FillPaddingWithNaN poisons the rest of the texture, and Settings
// lists the parameter sets with whether each should be a passthrough. A single instance is reused,
// so the test restores the defaults before it applies each setting, then draws twice. The
// instance's own passthrough value selects which of the two rules the pixels must meet.
constexpr float INF      = std::numeric_limits<float>::infinity();
constexpr float QNAN     = std::numeric_limits<float>::quiet_NaN();
// Below the smallest normal float, about 1.18e-38, so it is stored as a denormal.
constexpr float DENORMAL = 1e-40f;

// 12 by 8 gives 96 pixels, of which 32 are ordinary colours and 64 take values from the tables
// below.
constexpr int W = 12, H = 8;     // content
constexpr int HW = 16, HH = 10;  // allocation; the rest is NaN

const float COLOURS[] = {QNAN, INF, -INF, -1.0f, -1e30f, 1e30f, 5.0f, 0.5f, 1e-30f, DENORMAL, 0.0f, 0.25f, 0.8f};
const float ALPHAS[]  = {QNAN, INF, -INF, 0.0f, -0.5f, 1e-30f, DENORMAL, 0.5f, 1.0f, 4.0f, 1e30f, 0.75f, 1.0f};

// The expected side of the comparison: NaN and both infinities become 0, while finite values stay
// as they are, however large or small.
float Sanitised(float value) { return NonFiniteBits(value) ? 0.0f : value; }

// Every third pixel is an ordinary colour, so that detail finds sane neighbours too.
std::vector<float> HellFrame()
{
    std::vector<float> rgba(static_cast<size_t>(W) * H * 4);
    const size_t n = std::size(COLOURS), m = std::size(ALPHAS);
    for (size_t i = 0; i < rgba.size() / 4; ++i)
    {
        float* p = &rgba[i * 4];
        if (i % 3 == 2)
        {
            // Alpha runs through 0.2, 0.4, 0.6, 0.8 and 1, and the colours are multiplied by it,
            // so none exceeds it. Pixel 2 gets alpha 0.6 and colour 0.2, 0.4, 0.36.
            const float a = 0.2f + 0.8f * static_cast<float>(i % 5) / 4.0f;
            p[0]          = a * static_cast<float>(i % 7) / 6.0f;
            p[1]          = a * static_cast<float>(i % 4) / 3.0f;
            p[2]          = a * 0.6f;
            p[3]          = a;
            continue;
        }
        // Different steps through the 13 entries give each channel its own sequence, so bad values
        // meet good ones within a pixel. Pixel 3 takes entries 3, 3 and 11, which are -1, -1 and
        // 0.25, with alpha entry 1, infinity.
        p[0] = COLOURS[i % n];
        p[1] = COLOURS[(i * 5 + 1) % n];
        p[2] = COLOURS[(i * 7 + 3) % n];
        p[3] = ALPHAS[(i / 2) % m];
    }
    return rgba;
}

void FillPaddingWithNaN(GLuint texture)
{
    // Sized for the whole 16 by 10 texture, which is more than either upload below reads.
    const std::vector<float> nan(static_cast<size_t>(HW) * HH * 4, QNAN);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Two rectangles cover the padding without touching the content: 4 by 10 to the right of it,
    // then 12 by 2 beyond its last row. Together they are the 64 texels left of 160. A stage that
    // samples past the content meets NaN there.
    glTexSubImage2D(GL_TEXTURE_2D, 0, W, 0, HW - W, HH, GL_RGBA, GL_FLOAT, nan.data());
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, H, W, HH - H, GL_RGBA, GL_FLOAT, nan.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

struct Setting
{
    const char* name;
    std::vector<std::pair<uint32_t, float>> values;  // on top of the defaults
    // Also true for amount 0 over a grade, as nothing of the grade is left. Amount 0 with zebra is
    // not a passthrough, because zebra still marks the picture.
    bool passthrough = false;                        // every control neutral
};

// Pushes many controls to an end of their range at once. It is used alone and as the base of the
// "everything at once" setting.
const std::vector<std::pair<uint32_t, float>> STRONG_GRADE = {
    {PARAM_EXPOSURE, 4},        {PARAM_CONTRAST, 100},  {PARAM_SATURATION, 200},   {PARAM_VIBRANCE, 100},
    {PARAM_TEMPERATURE, -100},  {PARAM_TINT, 100},      {PARAM_BLACK_GAMMA, -100}, {PARAM_KNEE_SLOPE, 100},
    {PARAM_MATRIX_R_G, 100},    {PARAM_SKIN_HUE, -100}, {PARAM_RED_SAT, 100},      {PARAM_BLUE_LUM, -100},
    {PARAM_GAMUT_PROTECT, 100}, {PARAM_HI_ROLLOFF, 100}};

std::vector<Setting> Settings()
{
    // clang-format off
    std::vector<Setting> settings = {
        {"defaults: exact passthrough", {}, true},
        {"lift, gamma, gain and offset wheels",
         {{PARAM_LIFT_HUE, 30}, {PARAM_LIFT_COLOR, 100}, {PARAM_LIFT_LEVEL, -100}, {PARAM_GAMMA_HUE, 200},
          {PARAM_GAMMA_COLOR, 100}, {PARAM_GAMMA_LEVEL, 100}, {PARAM_GAIN_HUE, 359}, {PARAM_GAIN_COLOR, 100},
          {PARAM_GAIN_LEVEL, 100}, {PARAM_OFFSET_HUE, 90}, {PARAM_OFFSET_COLOR, 100}, {PARAM_OFFSET_LEVEL, -100}}},
        {"wheels at the other extreme",
         {{PARAM_LIFT_LEVEL, 100}, {PARAM_GAMMA_LEVEL, -100}, {PARAM_GAIN_LEVEL, -100}, {PARAM_OFFSET_LEVEL, 100}}},
        {"detail with level depend and skin detail",
         {{PARAM_SHARPEN, 100}, {PARAM_SHARP_RADIUS, 3}, {PARAM_SHARP_THRESH, 0}, {PARAM_LEVEL_DEPEND, 100},
          {PARAM_SKIN_DETAIL, 100}}},
        {"detail at the smallest radius", {{PARAM_SHARPEN, 100}, {PARAM_SHARP_RADIUS, 0.5f}, {PARAM_SHARP_THRESH, 0}}},
        {"dark vignette", {{PARAM_VIGNETTE, -100}, {PARAM_VIG_SIZE, 0}, {PARAM_VIG_FEATHER, 100}}},
        {"light vignette", {{PARAM_VIGNETTE, 100}, {PARAM_VIG_SIZE, 100}, {PARAM_VIG_FEATHER, 0}}},
        {"split compare with zebra", {{PARAM_VIEW, 1}, {PARAM_SPLIT_POS, 37}, {PARAM_ZEBRA, 1}, {PARAM_EXPOSURE, 2}}},
        {"split at the left edge", {{PARAM_VIEW, 1}, {PARAM_SPLIT_POS, 0}}},
        {"original view of a grade", {{PARAM_VIEW, 2}, {PARAM_LOOK, 3}, {PARAM_EXPOSURE, -4}}},
        {"zebra at its lowest level", {{PARAM_ZEBRA, 1}, {PARAM_ZEBRA_LEVEL, 70}}},
        {"amount 0 of a grade", {{PARAM_AMOUNT, 0}, {PARAM_LOOK, 6}}, true},
        {"amount 0 with zebra", {{PARAM_AMOUNT, 0}, {PARAM_ZEBRA, 1}, {PARAM_ZEBRA_LEVEL, 70}}},
        {"amount 50 of a grade", {{PARAM_AMOUNT, 50}, {PARAM_LOOK, 2}, {PARAM_SATURATION, 0}}},
        {"white clip 80", {{PARAM_WHITE_CLIP, 80}}},
        {"strong grade", STRONG_GRADE},
    };
    // clang-format on
    for (int look = 1; look <= 6; ++look)
        settings.push_back({"look", {{PARAM_LOOK, static_cast<float>(look)}, {PARAM_LOOK_AMOUNT, 100}}});
    // Starts from a copy of STRONG_GRADE, so appending leaves the constant unchanged.
    Setting everything{"everything at once", STRONG_GRADE};
    // Index 1 is the wheels entry and index 3 below is the detail entry with skin detail.
    // Inserting or reordering entries above would silently change what this setting combines.
    for (const auto& extra : settings[1].values)
        everything.values.push_back(extra);
    for (const auto& extra : settings[3].values)
        everything.values.push_back(extra);
    everything.values.insert(everything.values.end(), {{PARAM_LOOK, 5},
                                                       {PARAM_VIGNETTE, -70},
                                                       {PARAM_WHITE_CLIP, 85},
                                                       {PARAM_ZEBRA, 1},
                                                       {PARAM_AMOUNT, 80},
                                                       {PARAM_VIEW, 1}});
    settings.push_back(everything);
    return settings;
}
}  // namespace

using HellPixels = GlInstanceTest;

TEST_F(HellPixels, EveryViewAndStageWritesSoundPixels)
{
    EffectInstance* instance = Instantiate();
    ASSERT_NE(instance, nullptr);
    const std::vector<float> input = HellFrame();
    TestFrame frame;
    frame.Create(W, H, input, HW, HH);
    FillPaddingWithNaN(frame.inputTexture);

    for (const Setting& setting : Settings())
    {
        // Without this, values from the previous setting would remain and mix with the new ones.
        for (uint32_t i = 0; i < PARAM_COUNT; ++i)
            Set(instance, i, PARAM_TABLE[i].defaultValue);
        for (const auto& [index, value] : setting.values)
            Set(instance, index, value);
        for (int repeat = 0; repeat < 2; ++repeat)  // the bake's frame and a frame after it
        {
            ASSERT_EQ(Process(instance, frame), 0u) << setting.name;
            // The value is a float used as a switch, hence the threshold. It is read after Process
            // and compared with the expectation, so a setting that takes the wrong path is
            // reported even if its pixels look right.
            const bool passthrough = instance->effect.pixel.passthrough > 0.5f;
            EXPECT_EQ(passthrough, setting.passthrough) << setting.name;
            const std::vector<float> output = frame.ReadOutputFloat();
            for (size_t p = 0; p < output.size() / 4; ++p)
            {
                // Input and output both hold the 12 by 8 content row by row, so one index finds
                // the same pixel in each.
                const float* in   = &input[p * 4];
                const float* out  = &output[p * 4];
                const float alpha = Sanitised(in[3]);
                ::testing::Message where;
                where << setting.name << ", pixel (" << p % W << ", " << p / W << "), input " << in[0] << " " << in[1]
                      << " " << in[2] << " " << in[3] << ", output " << out[0] << " " << out[1] << " " << out[2] << " "
                      << out[3];
                for (int c = 0; c < 4; ++c)
                {
                    ASSERT_FALSE(NonFiniteBits(out[c])) << where;
                    if (passthrough)
                    {
                        // Exact equality: 1e30, negative colours and the denormal must all come
                        // back unchanged, with no clamping to alpha.
                        ASSERT_EQ(out[c], Sanitised(in[c])) << where;
                    }
                }
                if (passthrough)
                    continue;
                // Alpha is never clamped to 0..1: an input alpha of 4 or -0.5 must come out the
                // same, and a NaN one as 0.
                ASSERT_EQ(out[3], alpha) << where;
                // fmin and fmax order the limits for either sign: alpha 4 allows 0 to 4, alpha
                // -0.5 allows -0.5 to 0, and a NaN alpha, taken as 0, forces the colour to 0.
                for (int c = 0; c < 3; ++c)
                    ASSERT_TRUE(out[c] >= std::fmin(alpha, 0.0f) && out[c] <= std::fmax(alpha, 0.0f)) << where;
            }
        }
    }
    frame.Destroy();
    Deinstantiate(instance);
}
