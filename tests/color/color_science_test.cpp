// Colour-science helpers.

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <numbers>

#include "color/color_science.h"
#include "tests/color/color_test_support.h"

namespace
{

constexpr Mat3 IDENTITY = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

Vec3 Times(const Mat3& m, Vec3 v)
{
    return {(m.m[0][0] * v.x + m.m[0][1] * v.y) + m.m[0][2] * v.z,
            (m.m[1][0] * v.x + m.m[1][1] * v.y) + m.m[1][2] * v.z,
            (m.m[2][0] * v.x + m.m[2][1] * v.y) + m.m[2][2] * v.z};
}

float Luma(Vec3 c) { return (LUMA[0] * c.x + LUMA[1] * c.y) + LUMA[2] * c.z; }

void ExpectSameBits(const Mat3& a, const Mat3& b)
{
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(FloatBits(a.m[i][j]), FloatBits(b.m[i][j])) << "element " << i << "," << j;
}

// ---------------------------------------------------------------------------- Mat3Mul

TEST(Mat3Mul, ProductAndAliasing)
{
    const Mat3 a        = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}};
    const Mat3 b        = {{{0.5f, -1, 2}, {3, 0.25f, -4}, {1, 1, 1}}};
    const Mat3 expected = {{{9.5f, 2.5f, -3}, {23, 3.25f, -6}, {37.5f, 5, -8}}};
    Mat3 separate;
    Mat3Mul(a, b, separate);
    ExpectSameBits(separate, expected);

    Mat3 intoA = a;
    Mat3Mul(intoA, b, intoA);
    ExpectSameBits(intoA, separate);

    Mat3 intoB = b;
    Mat3Mul(a, intoB, intoB);
    ExpectSameBits(intoB, separate);
}

TEST(Mat3Mul, SumsTheFirstTwoTermsFirst)
{
    // (1 + 1e8) - 1e8 is 0 in float; 1 + (1e8 - 1e8) would be 1.
    const Mat3 a    = {{{1, 1e8f, -1e8f}, {0, 0, 0}, {0, 0, 0}}};
    const Mat3 ones = {{{1, 0, 0}, {1, 0, 0}, {1, 0, 0}}};
    Mat3 out;
    Mat3Mul(a, ones, out);
    EXPECT_EQ(out.m[0][0], 0.0f);
}

// ------------------------------------------------------------- Planckian locus, white

TEST(PlanckianUv, At6504K)
{
    const Uv uv = PlanckianUv(6504.0f);
    EXPECT_ABOUT(uv.u, "0.2004741");
    EXPECT_ABOUT(uv.v, "0.3102956");
}

TEST(PlanckianUv, FallsAsTemperatureRises)
{
    for (float t = 4000.0f; t < 15000.0f; t += 500.0f)
    {
        const Uv a = PlanckianUv(t);
        const Uv b = PlanckianUv(t + 10.0f);
        EXPECT_LT(b.u, a.u) << t;
        EXPECT_LT(b.v, a.v) << t;
    }
}

TEST(WhiteFromTemperatureTint, At6504KNoTint)
{
    const Vec3 w = WhiteFromTemperatureTint(6504.0f, 0.0f);
    EXPECT_ABOUT(w.x, "0.969112");
    EXPECT_EQ(w.y, 1.0f);
    EXPECT_ABOUT(w.z, "1.122430");
}

TEST(WhiteFromTemperatureTint, PositiveTintMovesTowardsGreen)
{
    // Greener white: v rises, so relative to Y both X and Z fall.
    const Vec3 onLocus = WhiteFromTemperatureTint(6504.0f, 0.0f);
    const Vec3 green   = WhiteFromTemperatureTint(6504.0f, 0.01f);
    EXPECT_LT(green.x, onLocus.x);
    EXPECT_LT(green.z, onLocus.z);
}

// --------------------------------------------------------------------- White balance

TEST(WhiteBalanceMatrix, NeutralIsTheExactIdentity) { ExpectSameBits(WhiteBalanceMatrix(0.0f, 0.0f), IDENTITY); }

struct WhiteBalanceCase
{
    float temperature, tint;
    const char* r;  // the matrix applied to (1, 1, 1), as the documented example quotes it
    const char* g;
    const char* b;
};
// Test names show the case's settings (the default prints raw bytes, pointers included).
void PrintTo(const WhiteBalanceCase& c, std::ostream* os)
{
    *os << "temperature " << c.temperature << " tint " << c.tint;
}

class WhiteBalanceOnWhite : public testing::TestWithParam<WhiteBalanceCase>
{
};

TEST_P(WhiteBalanceOnWhite, MatchesThePublishedExamples)
{
    const WhiteBalanceCase& c = GetParam();
    const Vec3 out            = Times(WhiteBalanceMatrix(c.temperature, c.tint), {1, 1, 1});
    EXPECT_ABOUT(out.x, c.r);
    EXPECT_ABOUT(out.y, c.g);
    EXPECT_ABOUT(out.z, c.b);
}

INSTANTIATE_TEST_SUITE_P(PublishedExamples, WhiteBalanceOnWhite,
                         testing::Values(WhiteBalanceCase{100, 0, "1.263", "0.984", "0.594"},
                                         WhiteBalanceCase{0, 100, "1.326", "0.883", "1.340"},
                                         WhiteBalanceCase{-100, 0, "0.688", "1.046", "1.728"}));

TEST(WhiteBalanceMatrix, SmallTintIsCloseToButNotTheIdentity)
{
    const Mat3 m = WhiteBalanceMatrix(0.0f, 1.0f);
    bool differs = false;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            EXPECT_NEAR(m.m[i][j], IDENTITY.m[i][j], 0.005f) << i << "," << j;
            differs = differs || m.m[i][j] != IDENTITY.m[i][j];
        }
    EXPECT_TRUE(differs);
}

// The white balance derived again in double, from published inputs rather than the
// plug-in's float tables: sRGB from its primaries and Lindbloom's D65 white, Lam's Bradford
// matrix, each inverse by cofactors. Only the scene and reference whites come from the code
// (WhiteFromTemperatureTint has its own tests against the published locus).
using Mat3d = std::array<std::array<double, 3>, 3>;
using Vec3d = std::array<double, 3>;

Mat3d Product(const Mat3d& a, const Mat3d& b)
{
    Mat3d p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                p[i][j] += a[i][k] * b[k][j];
    return p;
}

Vec3d Apply(const Mat3d& m, const Vec3d& v)
{
    Vec3d r{};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 3; ++k)
            r[i] += m[i][k] * v[k];
    return r;
}

Mat3d Inverse(const Mat3d& m)
{
    Mat3d c;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
        {
            const int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
            c[j][i] = m[i1][j1] * m[i2][j2] - m[i1][j2] * m[i2][j1];  // adjugate: transposed cofactors
        }
    const double det = m[0][0] * c[0][0] + m[0][1] * c[1][0] + m[0][2] * c[2][0];
    for (auto& row : c)
        for (double& x : row)
            x /= det;
    return c;
}

// Columns: the XYZ of each sRGB primary (IEC 61966-2-1 chromaticities), scaled so that
// RGB (1, 1, 1) is D65 as Lindbloom tabulates it.
Mat3d SrgbToXyzFromPrimaries()
{
    const double primaries[3][2] = {{0.64, 0.33}, {0.30, 0.60}, {0.15, 0.06}};
    const Vec3d d65              = {0.95047, 1.0, 1.08883};
    Mat3d unscaled;
    for (int j = 0; j < 3; ++j)
    {
        const double x = primaries[j][0], y = primaries[j][1];
        unscaled[0][j] = x / y;
        unscaled[1][j] = 1.0;
        unscaled[2][j] = (1.0 - x - y) / y;
    }
    const Vec3d scale = Apply(Inverse(unscaled), d65);
    Mat3d m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m[i][j] = unscaled[i][j] * scale[j];
    return m;
}

Mat3d BradfordAdaptationInDouble(Vec3 sceneWhite, Vec3 referenceWhite)
{
    const Mat3d lam      = {{{0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}}};
    const Vec3d cn       = Apply(lam, {sceneWhite.x, sceneWhite.y, sceneWhite.z});
    const Vec3d cr       = Apply(lam, {referenceWhite.x, referenceWhite.y, referenceWhite.z});
    const Mat3d gains    = {{{cr[0] / cn[0], 0, 0}, {0, cr[1] / cn[1], 0}, {0, 0, cr[2] / cn[2]}}};
    const Mat3d toXyz    = SrgbToXyzFromPrimaries();
    const Mat3d adaptXyz = Product(Inverse(lam), Product(gains, lam));
    return Product(Inverse(toXyz), Product(adaptXyz, toXyz));
}

struct WhiteBalanceSetting
{
    float temperature, tint;
};
void PrintTo(const WhiteBalanceSetting& c, std::ostream* os)
{
    *os << "temperature " << c.temperature << " tint " << c.tint;
}

class WhiteBalanceInDouble : public testing::TestWithParam<WhiteBalanceSetting>
{
};

TEST_P(WhiteBalanceInDouble, AgreesWithTheBradfordAdaptationDerivedAgain)
{
    const WhiteBalanceSetting& c = GetParam();
    // The control's documented reading: 85 mired each way about 6504 K, tint 0.025 (u, v) at 100.
    const double kelvin  = 1e6 / (153.75154 - c.temperature / 100.0 * 85.0);
    const Vec3 scene     = WhiteFromTemperatureTint(static_cast<float>(kelvin), c.tint / 100.0f * 0.025f);
    const Mat3d expected = BradfordAdaptationInDouble(scene, WhiteFromTemperatureTint(REFERENCE_CCT, 0.0f));
    // The float tables are quoted to 7 decimals (5e-8 an entry); a slip in an entry of one
    // of the five factors reaches an element through rows whose magnitudes sum to at most
    // 5.5 (XYZ_TO_SRGB): 5 x 5.5 x 5e-8 = 1.4e-6. Four float 3x3 products, each element
    // five roundings of 2^-24 on terms up to 4: 4 x 5 x 4 x 2^-24 = 4.8e-6.
    const double tolerance = 1.4e-6 + 4.8e-6;
    const Mat3 actual      = WhiteBalanceMatrix(c.temperature, c.tint);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(actual.m[i][j], expected[i][j], tolerance) << "element " << i << "," << j;
}

INSTANTIATE_TEST_SUITE_P(AcrossBothControls, WhiteBalanceInDouble,
                         testing::Values(WhiteBalanceSetting{100, 0}, WhiteBalanceSetting{-100, 0},
                                         WhiteBalanceSetting{0, 100}, WhiteBalanceSetting{0, -100},
                                         WhiteBalanceSetting{0, 1}, WhiteBalanceSetting{37, -12},
                                         WhiteBalanceSetting{-55, 80}, WhiteBalanceSetting{100, 100}));

TEST(WhiteBalanceMatrix, TemperatureZeroIsExactly6504K) { EXPECT_EQ(1000000.0f / 153.75154f, 6504.0f); }

TEST(WhiteBalanceMatrix, DirectionOfTheCorrection)
{
    const Mat3 warm = WhiteBalanceMatrix(100.0f, 0.0f);
    const Vec3 w    = Times(warm, {1, 1, 1});
    EXPECT_GT(w.x, 1.0f);
    EXPECT_LT(w.z, 1.0f);
    const Vec3 magenta = Times(WhiteBalanceMatrix(0.0f, 100.0f), {1, 1, 1});
    EXPECT_GT(magenta.x, 1.0f);
    EXPECT_LT(magenta.y, 1.0f);
    EXPECT_GT(magenta.z, 1.0f);
}

// ------------------------------------------------------------------------- Hue wheel

struct HueCase
{
    float degrees;
    Vec3 rgb;
};
void PrintTo(const HueCase& c, std::ostream* os) { *os << c.degrees << " degrees"; }

class HueWheel : public testing::TestWithParam<HueCase>
{
};

TEST_P(HueWheel, CornersAndMidpointsAreExact)
{
    const HueCase& c = GetParam();
    const Vec3 out   = HueToRgb(c.degrees);
    EXPECT_EQ(out.x, c.rgb.x);
    EXPECT_EQ(out.y, c.rgb.y);
    EXPECT_EQ(out.z, c.rgb.z);
}

INSTANTIATE_TEST_SUITE_P(PublishedExamples, HueWheel,
                         testing::Values(HueCase{0, {1, 0, 0}}, HueCase{60, {1, 1, 0}}, HueCase{120, {0, 1, 0}},
                                         HueCase{180, {0, 1, 1}}, HueCase{240, {0, 0, 1}}, HueCase{300, {1, 0, 1}},
                                         HueCase{30, {1, 0.5f, 0}}, HueCase{270, {0.5f, 0, 1}}, HueCase{360, {1, 0, 0}},
                                         HueCase{-60, {1, 0, 1}}, HueCase{720, {1, 0, 0}}));

TEST(HueToRgb, EveryWholeDegreeHasOneFullAndOneEmptyChannel)
{
    for (int d = 0; d <= 360; ++d)
    {
        const Vec3 c = HueToRgb(static_cast<float>(d));
        for (float ch : {c.x, c.y, c.z})
        {
            EXPECT_GE(ch, 0.0f) << d;
            EXPECT_LE(ch, 1.0f) << d;
        }
        EXPECT_EQ(std::fmax(std::fmax(c.x, c.y), c.z), 1.0f) << d;
        EXPECT_EQ(std::fmin(std::fmin(c.x, c.y), c.z), 0.0f) << d;
    }
}

TEST(HueToRgb, FirstSixthRampsGreen)
{
    // (1, h, 0) with h = degrees / 60; green is formed as 1 - (1 - h) after 3 + h is
    // rounded, so it can be off by about ulp(3) = 2.4e-7.
    for (float d = 0.0f; d < 60.0f; d += 0.75f)
    {
        const Vec3 c = HueToRgb(d);
        EXPECT_EQ(c.x, 1.0f) << d;
        EXPECT_NEAR(c.y, d / 60.0f, 5e-7f) << d;
        EXPECT_EQ(c.z, 0.0f) << d;
    }
}

TEST(WheelDirection, PublishedExamples)
{
    const Vec3 red = WheelDirection(0.0f);
    EXPECT_EQ(red.x, 1.0f);
    EXPECT_ABOUT(red.y, "-0.2700025");
    EXPECT_ABOUT(red.z, "-0.2700025");
    const Vec3 yellow = WheelDirection(60.0f);
    EXPECT_ABOUT(yellow.x, "0.0778185");
    EXPECT_ABOUT(yellow.y, "0.0778185");
    EXPECT_EQ(yellow.z, -1.0f);
}

TEST(WheelDirection, EveryWholeDegreeIsLumaFreeWithUnitPeak)
{
    for (int d = 0; d <= 360; ++d)
    {
        const Vec3 e = WheelDirection(static_cast<float>(d));
        // Components are at most 1 in magnitude; the luma sum rounds three products and
        // two additions at 2^-24 relative each, so it stays well below 4 FLT_EPSILON.
        EXPECT_NEAR(Luma(e), 0.0f, 4 * FLT_EPSILON) << d;
        EXPECT_EQ(std::fmax(std::fmax(std::fabs(e.x), std::fabs(e.y)), std::fabs(e.z)), 1.0f) << d;
    }
}

// ------------------------------------------------------------------- sRGB and OKLab

TEST(SrgbToLinear, SegmentsAndPrecisionRule)
{
    EXPECT_EQ(SrgbToLinear(0.0f), 0.0f);
    EXPECT_EQ(SrgbToLinear(0.04045f), 0.04045f / 12.92f);
    EXPECT_EQ(SrgbToLinear(1.0f), 1.0f);
    // The power is taken in double on the float base with the exponent (double)2.4f.
    for (float x : {0.05f, 0.2f, 0.5f, 0.85f, 0.999f})
    {
        const float expected =
            static_cast<float>(std::pow(static_cast<double>((x + 0.055f) / 1.055f), static_cast<double>(2.4f)));
        EXPECT_EQ(FloatBits(SrgbToLinear(x)), FloatBits(expected)) << x;
    }
}

TEST(SrgbToLinear, SkinReferenceIsTheDecodedSkinColour)
{
    // SKIN_LINEAR is quoted to 7-8 digits; the decode agrees to within 4 ulp.
    EXPECT_FLOAT_EQ(SrgbToLinear(0.85f), SKIN_LINEAR.x);
    EXPECT_FLOAT_EQ(SrgbToLinear(0.64f), SKIN_LINEAR.y);
    EXPECT_FLOAT_EQ(SrgbToLinear(0.52f), SKIN_LINEAR.z);
}

TEST(LinearToOklab, BlackIsZeroWithHueZero)
{
    const Oklab lab = LinearToOklab(0, 0, 0);
    EXPECT_EQ(lab.L, 0.0f);
    EXPECT_EQ(lab.a, 0.0f);
    EXPECT_EQ(lab.b, 0.0f);
    EXPECT_EQ(OklabHue(lab.a, lab.b), 0.0f);
}

TEST(LinearToOklab, WhiteHasLightnessOneAndNoChroma)
{
    // Ottosson's single-precision matrices map white to L = 1, a = b = 0 to about 1e-4.
    const Oklab lab = LinearToOklab(1, 1, 1);
    EXPECT_NEAR(lab.L, 1.0f, 1e-4f);
    EXPECT_NEAR(lab.a, 0.0f, 1e-4f);
    EXPECT_NEAR(lab.b, 0.0f, 1e-4f);
}

TEST(LinearToOklab, NegativeInputsKeepTheirSign)
{
    // Negation is exact through both matrices and the signed cube root, so the
    // transform is exactly odd.
    for (Vec3 c : {Vec3{0.3f, 0.2f, 0.1f}, Vec3{0.05f, 0.6f, 0.9f}, Vec3{1, 0, 0}})
    {
        const Oklab pos = LinearToOklab(c.x, c.y, c.z);
        const Oklab neg = LinearToOklab(-c.x, -c.y, -c.z);
        EXPECT_EQ(FloatBits(neg.L), FloatBits(-pos.L));
        EXPECT_EQ(FloatBits(neg.a), FloatBits(-pos.a));
        EXPECT_EQ(FloatBits(neg.b), FloatBits(-pos.b));
    }
    const Oklab oneNegative = LinearToOklab(-0.05f, 0.0f, 0.0f);
    EXPECT_TRUE(std::isfinite(oneNegative.L) && std::isfinite(oneNegative.a) && std::isfinite(oneNegative.b));
    EXPECT_LT(oneNegative.L, 0.0f);
}

TEST(LinearToOklab, CubeRootPrecisionRule)
{
    // Grey (g, g, g): l = m = s up to the matrix rounding; the cube root is the double
    // power with exponent (double)(1.0f / 3.0f) = 0.3333333432674408.
    EXPECT_EQ(static_cast<double>(1.0f / 3.0f), 0.3333333432674408);
    const Oklab lab = LinearToOklab(0.0f, 0.0f, 1.0f);
    const float l   = (0.41222146f * 0.0f + 0.53633255f * 0.0f) + 0.051445995f * 1.0f;
    const float m   = (0.2119035f * 0.0f + 0.6806995f * 0.0f) + 0.10739696f * 1.0f;
    const float s   = (0.08830246f * 0.0f + 0.28171885f * 0.0f) + 0.6299787f * 1.0f;
    auto cbrt       = [](float x) { return static_cast<float>(std::pow(static_cast<double>(x), 0.3333333432674408)); };
    const float expectedL = (0.21045426f * cbrt(l) + 0.7936178f * cbrt(m)) + -0.004072047f * cbrt(s);
    EXPECT_EQ(FloatBits(lab.L), FloatBits(expectedL));
}

TEST(OklabHue, Quadrants)
{
    EXPECT_EQ(OklabHue(0, 0), 0.0f);
    EXPECT_EQ(OklabHue(1, 0), 0.0f);
    EXPECT_EQ(OklabHue(0, 1), atan2f(1, 0));
    EXPECT_EQ(OklabHue(-1, 0), atan2f(0, -1));
    EXPECT_EQ(OklabHue(0, -1), atan2f(-1, 0) + 6.2831855f);
    for (int d = 0; d < 360; d += 7)
    {
        const float h = OklabHue(std::cos(d * 0.017453292f), std::sin(d * 0.017453292f));
        EXPECT_GE(h, 0.0f) << d;
        EXPECT_LT(h, 6.2831855f) << d;
    }
}

TEST(SkinHueAngle, HueAndChromaOfTheSkinReference)
{
    EXPECT_ABOUT(SkinHueAngle(), "0.889174");
    const Oklab skin = LinearToOklab(SKIN_LINEAR.x, SKIN_LINEAR.y, SKIN_LINEAR.z);
    EXPECT_ABOUT(std::sqrt(skin.a * skin.a + skin.b * skin.b), "0.0764302");
    EXPECT_EQ(SkinHueAngle(), OklabHue(skin.a, skin.b));
}

TEST(SkinCbCrDirection, IsTheUnitDirectionOfTheEncodedSkinColour)
{
    // Recomputed in double from (0.85, 0.64, 0.52) with the shaders' weights and scales; the
    // stored constant is quoted to 9 digits from a slightly different derivation, so it
    // agrees to about 5e-8.
    const double y   = double{LUMA[0]} * 0.85 + double{LUMA[1]} * 0.64 + double{LUMA[2]} * 0.52;
    const double cb  = (0.52 - y) / double{CB_SCALE};
    const double cr  = (0.85 - y) / double{CR_SCALE};
    const double len = std::sqrt(cb * cb + cr * cr);
    EXPECT_NEAR(SKIN_CBCR_DIR[0], cb / len, 1e-7);
    EXPECT_NEAR(SKIN_CBCR_DIR[1], cr / len, 1e-7);
    EXPECT_EQ(SKIN_CBCR_DIR[0], -0.605443358f);
    EXPECT_EQ(SKIN_CBCR_DIR[1], 0.795888364f);
}

// The numbers shared with the shaders are written once, so a slip there would reach the
// plug-in, the shaders and the model alike: they are checked here against what they stand for.
TEST(SharedConstants, LumaWeightsAndColourDifferenceScalesAreBt709)
{
    // Each weight is within 2^-24 relative of its decimal, and the decimals sum to 1.
    EXPECT_NEAR(double{LUMA[0]} + double{LUMA[1]} + double{LUMA[2]}, 1.0, 1e-7);
    // Cb and Cr span -0.5..0.5: B - Y spans 2 (1 - Kb), R - Y spans 2 (1 - Kr).
    EXPECT_NEAR(CB_SCALE, 2.0 * (1.0 - double{LUMA[2]}), 2e-7);
    EXPECT_NEAR(CR_SCALE, 2.0 * (1.0 - double{LUMA[0]}), 2e-7);
}

TEST(SharedConstants, SrgbPiecesMeetAtTheirBreaks)
{
    const double slope = SRGB_TOE_SLOPE, scale = SRGB_SCALE, offset = SRGB_OFFSET, gamma = SRGB_GAMMA;
    const double decodeBreak = SRGB_DECODE_BREAK, encodeBreak = SRGB_ENCODE_BREAK;
    // The standard's own pieces differ by 2.3e-9 at the break; the float constants move
    // them by under 2e-9 more.
    EXPECT_NEAR(decodeBreak / slope, std::pow((decodeBreak + offset) / scale, gamma), 5e-9);
    // The encode's break is the decode's, quoted to 7 decimals.
    EXPECT_NEAR(encodeBreak, decodeBreak / slope, 5e-8 + 1e-9);
}

TEST(SharedConstants, AcesCctPiecesMeetAndMidGreyIsTheCodeOf018)
{
    const double logOffset = ACESCCT_LOG_OFFSET, logScale = ACESCCT_LOG_SCALE;
    const double linearBreak = ACESCCT_LINEAR_BREAK;
    const auto logPiece      = [&](double x) { return (std::log2(x) + logOffset) / logScale; };
    // Each constant is within 2^-24 relative of its decimal; the code values are below 0.5.
    const double tolerance = 1e-7;
    EXPECT_NEAR(double{ACESCCT_TOE_SLOPE} * linearBreak + double{ACESCCT_TOE_OFFSET}, logPiece(linearBreak), tolerance);
    EXPECT_NEAR(ACESCCT_CODE_BREAK, logPiece(linearBreak), tolerance);
    EXPECT_NEAR(CCT_MID_GREY, logPiece(0.18), 5e-8 + tolerance);  // quoted to 7 decimals
    // The decode's input limit lies on the log piece (above the break) and below infinity in float.
    EXPECT_GT(ACESCCT_DECODE_LIMIT, ACESCCT_CODE_BREAK);
    EXPECT_LT(std::exp2(double{ACESCCT_DECODE_LIMIT} * logScale - logOffset), double{FLT_MAX});
}

TEST(SharedConstants, CircleAndVignetteCorner)
{
    EXPECT_EQ(PI, static_cast<float>(std::numbers::pi));
    EXPECT_EQ(TAU, static_cast<float>(2.0 * std::numbers::pi));
    EXPECT_NEAR(VIGNETTE_RADIUS_SCALE, 1.0 / std::sqrt(2.0), 1e-8 + 0x1p-24);
}

TEST(SharedConstants, EveryRampRisesAndTheToneZonesClimbFromBlacksToWhites)
{
#define SHARED_INT(name, value)
#define SHARED_FLOAT(name, value)
#define SHARED_VEC3(name, x, y, z)
#define SHARED_VEC2(name, x, y) EXPECT_LT(name[0], name[1]) << #name;
#include "color/shared_constants.def"
#undef SHARED_INT
#undef SHARED_FLOAT
#undef SHARED_VEC2
#undef SHARED_VEC3
    EXPECT_LT(BLACKS_ZONE_RAMP[0], SHADOWS_ZONE_RAMP[0]);
    EXPECT_LT(SHADOWS_ZONE_RAMP[0], HIGHLIGHTS_ZONE_RAMP[0]);
    EXPECT_LT(HIGHLIGHTS_ZONE_RAMP[0], WHITES_ZONE_RAMP[0]);
    EXPECT_LT(BLACKS_ZONE_RAMP[1], SHADOWS_ZONE_RAMP[1]);
    EXPECT_LT(SHADOWS_ZONE_RAMP[1], HIGHLIGHTS_ZONE_RAMP[1]);
    EXPECT_LT(HIGHLIGHTS_ZONE_RAMP[1], WHITES_ZONE_RAMP[1]);
}

TEST(SharedConstants, TheCoarseLatticeIsEveryOtherPointOfTheFine)
{
    EXPECT_EQ(LATTICE_FINE - 1, 2 * (LATTICE_COARSE - 1));
}

TEST(Constants, MatricesAsPublished)
{
    EXPECT_EQ(SRGB_TO_XYZ.m[1][1], 0.7151522f);
    EXPECT_EQ(XYZ_TO_SRGB.m[0][0], 3.2404542f);
    EXPECT_EQ(BRADFORD.m[2][2], 1.0296f);
    EXPECT_EQ(BRADFORD_INV.m[1][0], 0.4323053f);
    EXPECT_EQ(OKLAB_M1.m[0][2], 0.051445995f);
    EXPECT_EQ(OKLAB_M2.m[2][2], -0.80867577f);
    EXPECT_EQ(REFERENCE_CCT, 6504.0f);
    // Products of each pair of inverses are the identity to the 7 digits published.
    Mat3 p;
    Mat3Mul(XYZ_TO_SRGB, SRGB_TO_XYZ, p);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(p.m[i][j], IDENTITY.m[i][j], 2e-6f);
    Mat3Mul(BRADFORD_INV, BRADFORD, p);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(p.m[i][j], IDENTITY.m[i][j], 2e-6f);
}
}  // namespace
