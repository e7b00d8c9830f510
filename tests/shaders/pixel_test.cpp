// The per-pixel program drawn on llvmpipe over a photograph and small synthetic
// frames, compared with the CPU model pixel by pixel, plus its exact cases.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "color/uniforms.h"
#include "effect/params.h"
#include "effect/pixel_variant.h"
#include "harness/model/pixel_model.h"
#include "harness/model/test_photo.h"
#include "tests/shaders/gl_rig.h"

namespace
{

const float INF  = std::numeric_limits<float>::infinity();
const float NAN_ = std::numeric_limits<float>::quiet_NaN();

// Allowed difference between a drawn channel (RGBA32F target, 0..1) and the model.
// Every step is exact or a few operations of GLSL's stated precision on values in 0..1:
// the lookup's four products and sums read exact atlas texels (a few ULP of at most 1,
// 2^-21); division by alpha 2.5 ULP; pow for the gamma wheel inherits exp2(y*log2(x))
// with log2 within 3 ULP of |log2 x| <= 24 and y <= 1.7, which is 2^-17 relative;
// the skin mask's exp and the detail sums perturb the colour by a few 2^-24 before a
// lookup whose slope stays below 8 (2^-18). Together below 2^-16.
constexpr float PIXEL_TOLERANCE = 0x1p-16f;

std::vector<float> DefaultValues()
{
    std::vector<float> values(PARAM_COUNT);
    for (uint32_t i = 0; i < PARAM_COUNT; ++i)
        values[i] = PARAM_TABLE[i].defaultValue;
    return values;
}

using Values = std::vector<std::pair<uint32_t, float>>;

// Answers the stages in use, as ComputeUniforms does.
uint32_t Uniforms(const Values& changes, BakeUniforms& bake, PixelUniforms& pixel)
{
    std::vector<float> values = DefaultValues();
    for (const auto& [index, value] : changes)
        values[index] = value;
    return ComputeUniforms(values.data(), bake, pixel);
}

class PixelTest : public GlRigTest
{
protected:
    unsigned Upload(const ModelImage& im, bool linear = false)
    {
        return rig.MakeTexture(PixelFormat::Rgba32F, im.allocWidth, im.allocHeight, im.rgba.data(), linear);
    }

    // Draws `im` with `pixel` at the image's own size and compares every pixel with
    // the model; returns the number of channels outside `tolerance`.
    int DrawAndCompare(PixelUniforms pixel, const ModelImage& im, const std::vector<float>& atlas, int viewWidth = 0,
                       int viewHeight = 0)
    {
        viewWidth  = viewWidth ? viewWidth : im.width;
        viewHeight = viewHeight ? viewHeight : im.height;
        SetInputSize(pixel, im.width, im.height, im.allocWidth, im.allocHeight);
        std::vector<float> out = rig.DrawPixel(pixel, Upload(im, im.linearFilter), viewWidth, viewHeight);
        const float tolerance  = PIXEL_TOLERANCE;
        int bad                = 0;
        for (int y = 0; y < viewHeight; ++y)
            for (int x = 0; x < viewWidth; ++x)
            {
                ModelRgba want   = ModelPixel(pixel, im, atlas, x, y, viewWidth, viewHeight);
                const float* got = &out[(static_cast<size_t>(y) * viewWidth + x) * 4];
                const float w[4] = {want.r, want.g, want.b, want.a};
                for (int c = 0; c < 4; ++c)
                {
                    bool ok = std::fabs(got[c] - w[c]) <= tolerance || FloatBits(got[c]) == FloatBits(w[c]);
                    if (!ok && bad++ < 6)
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << c << ": " << got[c]
                                      << ", model " << w[c];
                }
            }
        return bad;
    }
};

struct PixelCase
{
    const char* name;
    Values values;
    bool linearFilter = false;
};

// Test names carry the case; the parameter itself needs no printing.
void PrintTo(const PixelCase& c, std::ostream* out) { *out << c.name; }

const PixelCase PIXEL_CASES[] = {
    {"Defaults", {}},
    {"LookFilmPrint", {{PARAM_LOOK, 4}}},
    {"LookNaturalSkinHalfCoarse", {{PARAM_LOOK, 5}, {PARAM_LOOK_AMOUNT, 50}}},
    {"DetailOnly", {{PARAM_SHARPEN, 100}, {PARAM_SHARP_RADIUS, 1}, {PARAM_SHARP_THRESH, 0}}},
    {"DetailWideWithThreshold", {{PARAM_SHARPEN, 80}, {PARAM_SHARP_RADIUS, 3}, {PARAM_SHARP_THRESH, 60}}},
    {"DetailLevelDepend", {{PARAM_SHARPEN, 100}, {PARAM_SHARP_THRESH, 0}, {PARAM_LEVEL_DEPEND, 100}}},
    {"DetailSkin", {{PARAM_SHARPEN, 100}, {PARAM_SHARP_THRESH, 0}, {PARAM_SKIN_DETAIL, 100}}},
    {"DetailLinearFilter", {{PARAM_SHARPEN, 100}, {PARAM_SHARP_RADIUS, 1.5f}, {PARAM_SHARP_THRESH, 0}}, true},
    {"DetailWholeRadiusLinearFilter", {{PARAM_SHARPEN, 100}, {PARAM_SHARP_RADIUS, 2}, {PARAM_SHARP_THRESH, 0}}, true},
    // clang-format off
    {"Wheels",
     {{PARAM_LIFT_HUE, 200}, {PARAM_LIFT_COLOR, 60}, {PARAM_LIFT_LEVEL, -40}, {PARAM_GAMMA_HUE, 30},
      {PARAM_GAMMA_COLOR, 80}, {PARAM_GAMMA_LEVEL, 100}, {PARAM_GAIN_HUE, 120}, {PARAM_GAIN_COLOR, 50},
      {PARAM_GAIN_LEVEL, 60}, {PARAM_OFFSET_HUE, 300}, {PARAM_OFFSET_COLOR, 40}, {PARAM_OFFSET_LEVEL, -30}}},
    {"WheelsDarkGamma", {{PARAM_GAMMA_LEVEL, -100}, {PARAM_OFFSET_LEVEL, -100}, {PARAM_GAIN_LEVEL, -100}}},
    {"WhiteClip", {{PARAM_WHITE_CLIP, 80}, {PARAM_GAIN_LEVEL, 100}}},
    {"VignetteDark", {{PARAM_VIGNETTE, -100}, {PARAM_VIG_SIZE, 30}, {PARAM_VIG_FEATHER, 80}}},
    {"VignetteLight", {{PARAM_VIGNETTE, 100}, {PARAM_VIG_SIZE, 100}, {PARAM_VIG_FEATHER, 0}}},
    {"AmountHalf", {{PARAM_LOOK, 1}, {PARAM_SATURATION, 180}, {PARAM_AMOUNT, 50}}},
    {"AmountZeroWithZebra", {{PARAM_LOOK, 6}, {PARAM_AMOUNT, 0}, {PARAM_ZEBRA, 1}, {PARAM_ZEBRA_LEVEL, 70}}},
    {"ViewOriginal", {{PARAM_LOOK, 2}, {PARAM_VIEW, 2}}},
    {"ViewSplit", {{PARAM_LOOK, 3}, {PARAM_VIEW, 1}, {PARAM_SPLIT_POS, 30}}},
    {"Everything",
     {{PARAM_LOOK, 4},         {PARAM_TEMPERATURE, 30}, {PARAM_CONTRAST, 30},     {PARAM_SATURATION, 140},
      {PARAM_SHARPEN, 60},     {PARAM_SHARP_RADIUS, 2}, {PARAM_LEVEL_DEPEND, 50}, {PARAM_SKIN_DETAIL, 50},
      {PARAM_LIFT_LEVEL, 20},  {PARAM_GAMMA_LEVEL, -30}, {PARAM_GAIN_COLOR, 40},  {PARAM_WHITE_CLIP, 90},
      {PARAM_VIGNETTE, -60},   {PARAM_AMOUNT, 80},      {PARAM_VIEW, 1},          {PARAM_SPLIT_POS, 60}}},
};
// clang-format on

class PixelCaseTest : public PixelTest, public ::testing::WithParamInterface<PixelCase>
{
};

// The settings drawn over the photograph and the synthetic frame, with an atlas from
// a real bake of the same settings (65 points; the "Coarse" case on 33), by the full
// program and by the build a frame of these settings is given.
TEST_P(PixelCaseTest, MatchesModel)
{
    const PixelCase& c = GetParam();
    BakeUniforms bake{};
    PixelUniforms pixel{};
    const PixelVariant chosen = ChoosePixelVariant(Uniforms(c.values, bake, pixel));
    int n = std::string(c.name).find("Coarse") != std::string::npos ? 33 : 65;
    rig.ClearAtlas(0.0f);
    rig.Bake(bake, n);
    pixel.lutLatticeSize     = static_cast<float>(n);
    std::vector<float> atlas = rig.ReadAtlas();

    ModelImage photo = LoadTestPhoto();
    ASSERT_GT(photo.width, 0) << "tests/data/astronaut_face.ppm unreadable";
    ModelImage synthetic = SyntheticTestFrame(!c.linearFilter);
    photo.linearFilter = synthetic.linearFilter = c.linearFilter;
    for (const unsigned build : {unsigned(PIXEL_VARIANT_Full), unsigned(chosen)})
    {
        SCOPED_TRACE(PIXEL_VARIANT_NAMES[build]);
        rig.drawVariant = build;
        EXPECT_EQ(DrawAndCompare(pixel, photo, atlas), 0) << "photograph";
        EXPECT_EQ(DrawAndCompare(pixel, synthetic, atlas), 0) << "synthetic frame";
        // A viewport of another size maps the content onto it by nearest pixel; 40 x 32
        // puts no fragment centre exactly on an edge between input pixels.
        EXPECT_EQ(DrawAndCompare(pixel, synthetic, atlas, 40, 32), 0) << "synthetic frame, 40 x 32 viewport";
    }
}

INSTANTIATE_TEST_SUITE_P(Pixel, PixelCaseTest, ::testing::ValuesIn(PIXEL_CASES),
                         [](const ::testing::TestParamInfo<PixelCase>& info) { return std::string(info.param.name); });

// A flat opaque frame of one colour, W x H, in a texture of the same size.
ModelImage Flat(int width, int height, float r, float g, float b)
{
    ModelImage im;
    im.width = im.allocWidth = width;
    im.height = im.allocHeight = height;
    for (int i = 0; i < width * height; ++i)
        im.rgba.insert(im.rgba.end(), {r, g, b, 1.0f});
    return im;
}

const float* At(const std::vector<float>& out, int width, int x, int y)
{
    return &out[(static_cast<size_t>(y) * width + x) * 4];
}

// Every control neutral: the input texel is written unchanged, bit for bit, values
// above 1 and colour above alpha included; only NaN and infinity become 0.
TEST_F(PixelTest, PassthroughIsBitExact)
{
    BakeUniforms bake{};
    PixelUniforms pixel{};
    Uniforms({}, bake, pixel);
    ASSERT_GT(pixel.passthrough, 0.5f);

    ModelImage im = SyntheticTestFrame();
    SetInputSize(pixel, im.width, im.height, im.allocWidth, im.allocHeight);
    std::vector<float> out = rig.DrawPixel(pixel, Upload(im), im.width, im.height);
    int bad                = 0;
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            for (int c = 0; c < 4; ++c)
            {
                float in   = im.rgba[(static_cast<size_t>(y) * im.allocWidth + x) * 4 + c];
                float want = std::isfinite(in) ? in : 0.0f;
                bad += FloatBits(At(out, im.width, x, y)[c]) != FloatBits(want);
            }
    EXPECT_EQ(bad, 0);

    // 8-bit input into an 8-bit target: the same bytes.
    const int w = 7, h = 5;
    std::vector<uint8_t> bytes(w * h * 4);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i * 37 + 11) % 256);
    SetInputSize(pixel, w, h, w, h);
    std::vector<uint8_t> drawn =
        rig.DrawPixelBytes(pixel, rig.MakeTexture(PixelFormat::Rgba8, w, h, bytes.data(), false), w, h);
    EXPECT_EQ(drawn, bytes);
}

// Outside the passthrough a pixel of alpha 0 (or of NaN alpha) is written as (0, 0, 0, 0).
TEST_F(PixelTest, TransparentPixelsGiveZero)
{
    BakeUniforms bake{};
    PixelUniforms pixel{};
    Uniforms({{PARAM_LOOK, 1}, {PARAM_LIFT_LEVEL, 50}, {PARAM_VIGNETTE, 50}}, bake, pixel);
    rig.Bake(bake, 65);
    ModelImage im = SyntheticTestFrame();
    SetInputSize(pixel, im.width, im.height, im.allocWidth, im.allocHeight);
    std::vector<float> out     = rig.DrawPixel(pixel, Upload(im), im.width, im.height);
    const int transparent[][2] = {{8, 6}, {11, 9}, {22, 14}};
    for (const auto& p : transparent)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(FloatBits(At(out, im.width, p[0], p[1])[c]), 0u) << p[0] << ", " << p[1];
}

// Detail on a flat frame adds nothing: at the frame edges the reads clamp to the edge
// texels, and transparent neighbours count as the centre colour.
TEST_F(PixelTest, DetailAddsNothingAtEdgesAndBesideTransparentPixels)
{
    BakeUniforms bake{};
    PixelUniforms pixel{};
    Uniforms({{PARAM_SHARPEN, 100}, {PARAM_SHARP_RADIUS, 3}, {PARAM_SHARP_THRESH, 0}}, bake, pixel);
    ASSERT_LT(pixel.lutEnabled, 0.5f);
    ModelImage im = Flat(12, 9, 0.5f, 0.25f, 0.75f);
    for (int y = 0; y < im.height; ++y)  // a transparent column
        std::fill_n(&im.rgba[(static_cast<size_t>(y) * im.width + 6) * 4], 4, 0.0f);
    SetInputSize(pixel, im.width, im.height, im.width, im.height);
    std::vector<float> out = rig.DrawPixel(pixel, Upload(im), im.width, im.height);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
        {
            const float* p   = At(out, im.width, x, y);
            bool transparent = x == 6;
            bool unchanged   = p[0] == 0.5f && p[1] == 0.25f && p[2] == 0.75f && p[3] == 1.0f;
            EXPECT_TRUE(transparent ? p[3] == 0.0f : unchanged)
                << "pixel (" << x << ", " << y << "): " << p[0] << ", " << p[1] << ", " << p[2];
        }
}

// Zebra darkens the pixel (x, y) to 20 % when floor((x + y + 1) / 6) is odd.
TEST_F(PixelTest, ZebraStripesRunDiagonally)
{
    BakeUniforms bake{};
    PixelUniforms pixel{};
    Uniforms({{PARAM_ZEBRA, 1}, {PARAM_ZEBRA_LEVEL, 70}}, bake, pixel);
    ModelImage im = Flat(16, 16, 0.9f, 0.9f, 0.9f);
    SetInputSize(pixel, im.width, im.height, im.width, im.height);
    std::vector<float> out = rig.DrawPixel(pixel, Upload(im), im.width, im.height);
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
        {
            bool dark = ((x + y + 1) / 6) % 2 == 1;
            if (x + y <= 4)
            {
                EXPECT_FALSE(dark);
            }
            if (x + y >= 5 && x + y <= 10)
            {
                EXPECT_TRUE(dark);
            }
            float want = dark ? 0.9f * 0.2f : 0.9f;
            EXPECT_NEAR(At(out, im.width, x, y)[1], want, PIXEL_TOLERANCE) << "pixel (" << x << ", " << y << ")";
        }
    // Below the level nothing is striped.
    ModelImage dim           = Flat(16, 16, 0.6f, 0.6f, 0.6f);
    std::vector<float> plain = rig.DrawPixel(pixel, Upload(dim), dim.width, dim.height);
    for (int i = 0; i < 16 * 16; ++i)
        EXPECT_NEAR(plain[i * 4 + 1], 0.6f, PIXEL_TOLERANCE);
}

// Split compare: source on the left, graded on the right, and a white line over the
// pixels less than one input pixel from the split: two columns, or one when the split
// falls on a pixel centre.
TEST_F(PixelTest, SplitCompareLine)
{
    BakeUniforms bake{};
    PixelUniforms pixel{};
    Uniforms({{PARAM_VIEW, 1}, {PARAM_GAIN_LEVEL, 100}}, bake, pixel);  // graded = twice the source
    ModelImage im = Flat(64, 4, 0.25f, 0.25f, 0.25f);
    SetInputSize(pixel, im.width, im.height, im.width, im.height);
    const struct
    {
        float split;
        int first, last;  // white columns
    } cases[] = {{0.5f, 31, 32}, {31.5f / 64.0f, 31, 31}, {0.0f, 0, 0}, {1.0f, 63, 63}};
    for (const auto& c : cases)
    {
        pixel.splitPosition    = c.split;
        std::vector<float> out = rig.DrawPixel(pixel, Upload(im), im.width, im.height);
        for (int x = 0; x < im.width; ++x)
        {
            float want = x >= c.first && x <= c.last ? 1.0f : (x < c.first ? 0.25f : 0.5f);
            EXPECT_NEAR(At(out, im.width, x, 2)[0], want, PIXEL_TOLERANCE) << "split " << c.split << " column " << x;
        }
    }
}

// The vignette is nothing at the centre and full in the corners.
TEST_F(PixelTest, VignetteCentreAndCorners)
{
    for (float amount : {-100.0f, 100.0f})
    {
        BakeUniforms bake{};
        PixelUniforms pixel{};
        Uniforms({{PARAM_VIGNETTE, amount}, {PARAM_VIG_SIZE, 80}, {PARAM_VIG_FEATHER, 20}}, bake, pixel);
        ModelImage im = Flat(65, 33, 0.5f, 0.5f, 0.5f);
        SetInputSize(pixel, im.width, im.height, im.width, im.height);
        std::vector<float> out = rig.DrawPixel(pixel, Upload(im), im.width, im.height);
        EXPECT_EQ(At(out, im.width, 32, 16)[0], 0.5f) << "centre";
        float corner = amount < 0 ? 0.0f : 1.0f;
        for (const auto& p : {std::pair{0, 0}, std::pair{64, 0}, std::pair{0, 32}, std::pair{64, 32}})
            EXPECT_NEAR(At(out, im.width, p.first, p.second)[0], corner, PIXEL_TOLERANCE) << amount;
    }
}

// Lattice points read their atlas texel exactly; greys blend only the two grey lattice
// points around them; every other colour follows the six-tetrahedron rule of the model.
TEST_F(PixelTest, LookupIsExactOnTheLatticeAndTheGreyAxis)
{
    // A synthetic atlas: grey lattice points hold greys, every other point a colour far
    // from them, so any weight leaking off the grey axis shows.
    std::vector<float> atlas(static_cast<size_t>(ATLAS_WIDTH) * ATLAS_HEIGHT * 4);
    for (int row = 0; row < ATLAS_HEIGHT; ++row)
        for (int column = 0; column < ATLAS_WIDTH; ++column)
        {
            float* t = &atlas[(static_cast<size_t>(row) * ATLAS_WIDTH + column) * 4];
            float h  = static_cast<float>((column * 7919 + row * 104729) % 997) / 996.0f;
            t[0] = h, t[1] = 1.0f - h, t[2] = 0.5f * h + 0.25f, t[3] = 1.0f;
        }
    for (int n : {65, 33})
        for (int i = 0; i < n; ++i)
        {
            float* t = &atlas[(static_cast<size_t>(i) * ATLAS_WIDTH + i + i * n) * 4];
            t[0] = t[1] = t[2] = static_cast<float>(i) / static_cast<float>(n - 1) * 0.5f + 0.1f;
        }
    rig.UploadAtlas(atlas);
    // Half-float storage of the texels: compare with what the texture holds.
    atlas = rig.ReadAtlas();
    ASSERT_FALSE(atlas.empty());

    for (int n : {65, 33})
    {
        PixelUniforms pixel{};
        pixel.lutEnabled     = 1.0f;  // lookup on, everything else neutral
        pixel.whiteClip      = 1.0f;
        pixel.lutLatticeSize = static_cast<float>(n);
        pixel.amount         = 1.0f;
        float top            = static_cast<float>(n - 1);

        std::vector<ModelRgb> colours;
        for (int i = 0; i < 40; ++i)  // lattice points
            colours.push_back({static_cast<float>((i * 7) % n) / top, static_cast<float>((i * 13) % n) / top,
                               static_cast<float>((i * 29 + 3) % n) / top});
        colours.push_back({0, 0, 0});
        colours.push_back({1, 1, 1});
        size_t lattice = colours.size();
        for (int i = 0; i < 40; ++i)  // greys between lattice points
        {
            float g = (static_cast<float>(i) * 0.6180339f - std::floor(static_cast<float>(i) * 0.6180339f));
            colours.push_back({g, g, g});
        }
        size_t greys = colours.size();
        float a = 10.25f / top, b = 10.75f / top;  // equal fractions in every arrangement
        for (ModelRgb c : {ModelRgb{a, a, b}, ModelRgb{a, b, a}, ModelRgb{b, a, a}, ModelRgb{b, b, a},
                           ModelRgb{b, a, b}, ModelRgb{a, b, b}, ModelRgb{0.3f, 0.7f, 0.3f}, ModelRgb{1, 0.5f, 1}})
            colours.push_back(c);

        ModelImage im;
        im.width = im.allocWidth = static_cast<int>(colours.size());
        im.height = im.allocHeight = 1;
        for (const ModelRgb& c : colours)
            im.rgba.insert(im.rgba.end(), {c.r, c.g, c.b, 1.0f});
        SetInputSize(pixel, im.width, 1, im.width, 1);
        std::vector<float> out = rig.DrawPixel(pixel, Upload(im), im.width, 1);

        for (size_t i = 0; i < colours.size(); ++i)
        {
            const ModelRgb& c = colours[i];
            const float* got  = At(out, im.width, static_cast<int>(i), 0);
            ModelRgb want     = ModelLutLookup(pixel, atlas, c);
            const float w[3]  = {want.r, want.g, want.b};
            if (i < lattice)
            {
                int x = static_cast<int>(c.r * top + 0.5f), y = static_cast<int>(c.g * top + 0.5f);
                int z          = static_cast<int>(c.b * top + 0.5f);
                const float* t = &atlas[(static_cast<size_t>(y) * ATLAS_WIDTH + x + z * n) * 4];
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_EQ(got[ch], t[ch]) << "n " << n << " lattice colour " << i;
            }
            else if (i < greys)
            {
                float u  = c.r * top;
                int b0   = std::min(static_cast<int>(std::floor(u)), n - 2);
                float f  = u - static_cast<float>(b0);
                float l0 = atlas[(static_cast<size_t>(b0) * ATLAS_WIDTH + b0 + b0 * n) * 4];
                float l1 = atlas[(static_cast<size_t>(b0 + 1) * ATLAS_WIDTH + (b0 + 1) * (n + 1)) * 4];
                for (int ch = 0; ch < 3; ++ch)
                    EXPECT_NEAR(got[ch], (1 - f) * l0 + f * l1, 0x1p-22f) << "n " << n << " grey " << c.r;
            }
            for (int ch = 0; ch < 3; ++ch)
                EXPECT_NEAR(got[ch], w[ch], 0x1p-22f) << "n " << n << " colour " << i;
        }
    }
}

}  // namespace
