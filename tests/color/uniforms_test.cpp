// ComputeUniforms: the B slots and flags and the U slots.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "color/color_science.h"
#include "color/looks.h"
#include "tests/color/color_test_support.h"

namespace
{
using colortest::Compute;
using colortest::NamedSlot;
using colortest::ParamSet;
using colortest::Uniforms;

// ------------------------------------------------------------------------ Flags

enum FlagId
{
    TONE,         // toneEnabled
    COLOUR,       // colourEnabled
    MATRIX,       // matrixEnabled
    LINEAR,       // linearEnabled
    ROLLOFF,      // rolloffEnabled
    GAMUT,        // gamutEnabled
    HSL,          // bandsEnabled
    SKIN,         // skinEnabled
    LOOK_TONE,    // lookToneEnabled
    KNEE,         // kneeEnabled
    BLACK_GAMMA,  // blackGammaEnabled
    PEDESTAL,     // pedestalEnabled
    LGG,          // trimsEnabled
    LUT,          // lutEnabled
    PASSTHROUGH,  // passthrough
    DETAIL,       // detailEnabled
    FLAG_COUNT
};

const char* const FLAG_NAMES[FLAG_COUNT] = {"tone toneEnabled",
                                            "colour colourEnabled",
                                            "matrix matrixEnabled",
                                            "linear linearEnabled",
                                            "rolloff rolloffEnabled",
                                            "gamut gamutEnabled",
                                            "hsl bandsEnabled",
                                            "skin skinEnabled",
                                            "lookTone lookToneEnabled",
                                            "knee kneeEnabled",
                                            "blackGamma blackGammaEnabled",
                                            "pedestal pedestalEnabled",
                                            "lgg trimsEnabled",
                                            "lutNeeded lutEnabled",
                                            "passthrough passthrough",
                                            "detail detailEnabled"};

float FlagValue(const Uniforms& u, FlagId f)
{
    switch (f)
    {
    case TONE: return u.bake.toneEnabled;
    case COLOUR: return u.bake.colourEnabled;
    case MATRIX: return u.bake.matrixEnabled;
    case LINEAR: return u.bake.linearEnabled;
    case ROLLOFF: return u.bake.rolloffEnabled;
    case GAMUT: return u.bake.gamutEnabled;
    case HSL: return u.bake.bandsEnabled;
    case SKIN: return u.bake.skinEnabled;
    case LOOK_TONE: return u.bake.lookToneEnabled;
    case KNEE: return u.bake.kneeEnabled;
    case BLACK_GAMMA: return u.bake.blackGammaEnabled;
    case PEDESTAL: return u.bake.pedestalEnabled;
    case LGG: return u.pixel.trimsEnabled;
    case LUT: return u.pixel.lutEnabled;
    case PASSTHROUGH: return u.pixel.passthrough;
    case DETAIL: return u.pixel.detailEnabled;
    default: return -1.0f;
    }
}

struct FlagCase
{
    const char* what;
    ParamSet params;
    std::vector<FlagId> on;  // every other flag must be 0
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.what; }

class Flags : public testing::TestWithParam<FlagCase>
{
};

TEST_P(Flags, ExactlyTheListedFlagsAreOn)
{
    const FlagCase& c = GetParam();
    const Uniforms u  = Compute(c.params);
    for (int f = 0; f < FLAG_COUNT; ++f)
    {
        bool expected = false;
        for (FlagId on : c.on)
            expected = expected || on == f;
        // Flags are the floats 1.0 and 0.0 exactly.
        EXPECT_EQ(FloatBits(FlagValue(u, static_cast<FlagId>(f))), FloatBits(expected ? 1.0f : 0.0f))
            << c.what << ": " << FLAG_NAMES[f];
    }
}

// Every bake stage switched on by a single control, plus what it implies.
const std::vector<FlagId> BAKE_ONLY = {LUT};
std::vector<FlagId> With(std::vector<FlagId> a, std::vector<FlagId> b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
const std::vector<FlagId> LINEAR_ONLY = {LINEAR, LUT};
const std::vector<FlagId> COLOUR_ONLY = {COLOUR, LINEAR, LUT};

INSTANTIATE_TEST_SUITE_P(
    OnAndOffConditions, Flags,
    testing::Values(
        FlagCase{"defaults", {}, {PASSTHROUGH}},
        // Controls that must not switch any stage on.
        FlagCase{"Contrast Pivot alone", {{PARAM_CONTRAST_PIVOT, 60}}, {PASSTHROUGH}},
        FlagCase{"Skin Protect 0 alone", {{PARAM_SKIN_PROTECT, 0}}, {PASSTHROUGH}},
        FlagCase{"Skin Protect 100 alone", {{PARAM_SKIN_PROTECT, 100}}, {PASSTHROUGH}},
        FlagCase{"Knee Point alone", {{PARAM_KNEE_POINT, 60}}, {PASSTHROUGH}},
        FlagCase{"Knee Sat alone", {{PARAM_KNEE_SAT, 0}}, {PASSTHROUGH}},
        FlagCase{"Saturation 100, Look Off", {{PARAM_SATURATION, 100}}, {PASSTHROUGH}},
        FlagCase{"Exposure 0, Look Off", {{PARAM_EXPOSURE, 0}}, {PASSTHROUGH}},
        FlagCase{"Look Off at amount 50", {{PARAM_LOOK, 0}, {PARAM_LOOK_AMOUNT, 50}}, {PASSTHROUGH}},
        FlagCase{"Film Print at amount 0", {{PARAM_LOOK, 4}, {PARAM_LOOK_AMOUNT, 0}}, {PASSTHROUGH}},
        FlagCase{"Lift Hue alone", {{PARAM_LIFT_HUE, 90}}, {PASSTHROUGH}},
        FlagCase{"all four wheel hues",
                 {{PARAM_LIFT_HUE, 90}, {PARAM_GAMMA_HUE, 180}, {PARAM_GAIN_HUE, 270}, {PARAM_OFFSET_HUE, 45}},
                 {PASSTHROUGH}},
        FlagCase{
            "Sharpen 0, radius and threshold set", {{PARAM_SHARP_RADIUS, 3}, {PARAM_SHARP_THRESH, 100}}, {PASSTHROUGH}},
        FlagCase{
            "Level Depend and Skin Detail alone", {{PARAM_LEVEL_DEPEND, 80}, {PARAM_SKIN_DETAIL, 80}}, {PASSTHROUGH}},
        FlagCase{"Vig Size, Vig Feather, Split Pos, Zebra Level alone",
                 {{PARAM_VIG_SIZE, 0}, {PARAM_VIG_FEATHER, 100}, {PARAM_SPLIT_POS, 10}, {PARAM_ZEBRA_LEVEL, 70}},
                 {PASSTHROUGH}},
        FlagCase{"White Clip 100", {{PARAM_WHITE_CLIP, 100}}, {PASSTHROUGH}},
        // Linear-light block without a flag of its own.
        FlagCase{"Saturation 99", {{PARAM_SATURATION, 99}}, COLOUR_ONLY},
        FlagCase{"Temperature", {{PARAM_TEMPERATURE, 10}}, LINEAR_ONLY},
        FlagCase{"Tint", {{PARAM_TINT, -5}}, LINEAR_ONLY}, FlagCase{"Exposure -4", {{PARAM_EXPOSURE, -4}}, LINEAR_ONLY},
        FlagCase{"R Gain", {{PARAM_R_GAIN, 10}}, LINEAR_ONLY}, FlagCase{"B Gain", {{PARAM_B_GAIN, -10}}, LINEAR_ONLY},
        FlagCase{"Matrix R-G", {{PARAM_MATRIX_R_G, 100}}, With(LINEAR_ONLY, {MATRIX})},
        FlagCase{"Matrix B-G", {{PARAM_MATRIX_B_G, -1}}, With(LINEAR_ONLY, {MATRIX})},
        FlagCase{"Contrast", {{PARAM_CONTRAST, 10}}, With(LINEAR_ONLY, {TONE})},
        FlagCase{"Highlights", {{PARAM_HIGHLIGHTS, -10}}, With(LINEAR_ONLY, {TONE})},
        FlagCase{"Shadows", {{PARAM_SHADOWS, 10}}, With(LINEAR_ONLY, {TONE})},
        FlagCase{"Whites", {{PARAM_WHITES, 10}}, With(LINEAR_ONLY, {TONE})},
        FlagCase{"Blacks", {{PARAM_BLACKS, -10}}, With(LINEAR_ONLY, {TONE})},
        FlagCase{"Hi Rolloff", {{PARAM_HI_ROLLOFF, 50}}, With(LINEAR_ONLY, {ROLLOFF})},
        FlagCase{"Vibrance", {{PARAM_VIBRANCE, 10}}, COLOUR_ONLY},
        FlagCase{"Skin Hue", {{PARAM_SKIN_HUE, 10}}, With(COLOUR_ONLY, {SKIN})},
        FlagCase{"Skin Sat", {{PARAM_SKIN_SAT, -10}}, With(COLOUR_ONLY, {SKIN})},
        FlagCase{"Skin Lum", {{PARAM_SKIN_LUM, 10}}, With(COLOUR_ONLY, {SKIN})},
        FlagCase{"Gamut Protect", {{PARAM_GAMUT_PROTECT, 10}}, With(COLOUR_ONLY, {GAMUT})},
        FlagCase{"Red Sat", {{PARAM_RED_SAT, 10}}, With(COLOUR_ONLY, {HSL})},
        FlagCase{"Magenta Lum", {{PARAM_MAGENTA_LUM, -1}}, With(COLOUR_ONLY, {HSL})},
        // Display-referred bake stages.
        FlagCase{"Knee Slope", {{PARAM_KNEE_SLOPE, 10}}, With(BAKE_ONLY, {KNEE})},
        FlagCase{"Black Gamma", {{PARAM_BLACK_GAMMA, -10}}, With(BAKE_ONLY, {BLACK_GAMMA})},
        FlagCase{"Master Black", {{PARAM_MASTER_BLACK, 10}}, With(BAKE_ONLY, {PEDESTAL})},
        FlagCase{"R Black", {{PARAM_R_BLACK, -10}}, With(BAKE_ONLY, {PEDESTAL})},
        FlagCase{"B Black", {{PARAM_B_BLACK, 10}}, With(BAKE_ONLY, {PEDESTAL})},
        // Per-pixel stages.
        FlagCase{"Lift Level", {{PARAM_LIFT_LEVEL, 10}}, {LGG}},
        FlagCase{"Gamma Color", {{PARAM_GAMMA_COLOR, 10}}, {LGG}},
        FlagCase{"Gain Level", {{PARAM_GAIN_LEVEL, -10}}, {LGG}},
        FlagCase{"Offset Color", {{PARAM_OFFSET_COLOR, 10}}, {LGG}},
        FlagCase{"Sharpen 50", {{PARAM_SHARPEN, 50}}, {DETAIL}}, FlagCase{"Vignette", {{PARAM_VIGNETTE, -50}}, {}},
        FlagCase{"White Clip 99", {{PARAM_WHITE_CLIP, 99}}, {}},
        // Monitoring and amount.
        FlagCase{"View Split Compare", {{PARAM_VIEW, 1}}, {}}, FlagCase{"View Original", {{PARAM_VIEW, 2}}, {}},
        FlagCase{"Zebra", {{PARAM_ZEBRA, 1}}, {}},
        FlagCase{"Amount 0 with everything set",
                 {{PARAM_AMOUNT, 0},
                  {PARAM_SHARPEN, 50},
                  {PARAM_VIGNETTE, 50},
                  {PARAM_WHITE_CLIP, 80},
                  {PARAM_GAIN_LEVEL, 20},
                  {PARAM_KNEE_SLOPE, 20}},
                 {PASSTHROUGH, DETAIL, LGG, KNEE, LUT}},
        FlagCase{"Amount 0 with Split Compare", {{PARAM_AMOUNT, 0}, {PARAM_VIEW, 1}}, {}},
        FlagCase{"Amount 0 with Zebra", {{PARAM_AMOUNT, 0}, {PARAM_ZEBRA, 1}}, {}},
        FlagCase{"Amount 50 alone", {{PARAM_AMOUNT, 50}}, {PASSTHROUGH}},
        // Looks.
        FlagCase{"Cinema Soft 100", {{PARAM_LOOK, 1}}, {COLOUR, GAMUT, HSL, SKIN, LINEAR, LOOK_TONE, LUT}},
        FlagCase{
            "Broadcast HD 100 (no band offsets)", {{PARAM_LOOK, 3}}, {COLOUR, GAMUT, SKIN, LINEAR, LOOK_TONE, LUT}},
        FlagCase{"Natural Skin 100 with its band offsets cancelled",
                 {{PARAM_LOOK, 5},
                  {PARAM_RED_SAT, 10},
                  {PARAM_ORANGE_SAT, 4},
                  {PARAM_ORANGE_LUM, -4},
                  {PARAM_MAGENTA_SAT, 6}},
                 {COLOUR, GAMUT, SKIN, LINEAR, LOOK_TONE, LUT}},
        FlagCase{"Concert LED at amount 1",
                 {{PARAM_LOOK, 6}, {PARAM_LOOK_AMOUNT, 1}},
                 {COLOUR, GAMUT, HSL, SKIN, LINEAR, LOOK_TONE, LUT}},
        FlagCase{"Gamut Protect 100 with Concert LED",
                 {{PARAM_LOOK, 6}, {PARAM_GAMUT_PROTECT, 100}},
                 {COLOUR, GAMUT, HSL, SKIN, LINEAR, LOOK_TONE, LUT}}));

TEST(FlagsOfLooks, AnyLookAboveZeroAmountNeedsTheLutAndStopsPassthrough)
{
    for (int look = 1; look < LOOK_PRESET_COUNT; ++look)
        for (float amount : {0.01f, 1.0f, 50.0f, 100.0f})
        {
            const Uniforms u = Compute(ParamSet{{PARAM_LOOK, float(look)}, {PARAM_LOOK_AMOUNT, amount}});
            EXPECT_EQ(u.pixel.lutEnabled, 1.0f) << look << " " << amount;
            EXPECT_EQ(u.pixel.passthrough, 0.0f) << look << " " << amount;
            EXPECT_EQ(u.bake.colourEnabled, 1.0f) << look << " " << amount;
        }
}

// ------------------------------------------------------------------------ Slot values

enum class Match
{
    Exact,   // bit for bit (flags, constants, values formed without rounding)
    Float4,  // quoted exactly, formed with one or two float roundings: within 4 ulp
    About,   // quoted as "about": one unit in the quoted last digit
};

struct SlotCase
{
    const char* what;
    ParamSet params;
    const char* slot;  // layout name, with component or band where needed
    const char* expected;
    Match match;
};

void PrintTo(const SlotCase& c, std::ostream* os) { *os << c.what << ": " << c.slot; }

class Slots : public testing::TestWithParam<SlotCase>
{
};

TEST_P(Slots, MatchTheWorkedExamples)
{
    const SlotCase& c    = GetParam();
    const float actual   = NamedSlot(Compute(c.params), c.slot);
    const float expected = std::strtof(c.expected, nullptr);
    switch (c.match)
    {
    case Match::Exact: EXPECT_EQ(actual, expected); break;
    case Match::Float4: EXPECT_FLOAT_EQ(actual, expected); break;
    case Match::About: EXPECT_ABOUT(actual, c.expected); break;
    }
}

constexpr Match Exact  = Match::Exact;
constexpr Match Float4 = Match::Float4;
constexpr Match About  = Match::About;

SlotCase SLOT(const char* what, ParamSet params, const char* slot, const char* expected, Match match)
{
    return {what, params, slot, expected, match};
}

INSTANTIATE_TEST_SUITE_P(
    Defaults, Slots,
    testing::Values(
        SLOT("defaults", {}, "exposureGain", "1", Exact), SLOT("defaults", {}, "contrastPivot", "0.4135884", Float4),
        SLOT("defaults", {}, "contrastSlope", "1", Exact), SLOT("defaults", {}, "rolloffStart", "1", Exact),
        SLOT("defaults", {}, "rolloffWidth", "0", Exact), SLOT("defaults", {}, "chromaScale", "1", Exact),
        SLOT("defaults", {}, "skinProtect", "0.5", Exact), SLOT("defaults", {}, "skinHue", "0.889174", About),
        SLOT("defaults", {}, "redGain", "1", Exact), SLOT("defaults", {}, "blueGain", "1", Exact),
        SLOT("defaults", {}, "bakeLatticeSize", "65", Exact), SLOT("defaults", {}, "gamutThreshold", "1", Exact),
        SLOT("defaults", {}, "gamutScale", "1", Exact), SLOT("defaults", {}, "skinChroma", "0.0764302", About),
        SLOT("defaults", {}, "skinHueWidth", "0.35", Exact), SLOT("defaults", {}, "gamutPower", "2", Exact),
        SLOT("defaults", {}, "lookToneKnotX", "0.42", Exact), SLOT("defaults", {}, "lookToneKnotY", "0.42", Exact),
        SLOT("defaults", {}, "lookToneY2", "1", Exact), SLOT("defaults", {}, "lookToneS0", "1", Exact),
        SLOT("defaults", {}, "lookToneK", "1", Exact), SLOT("defaults", {}, "lookToneS1", "1", Exact),
        SLOT("defaults", {}, "kneePoint", "0.85", Exact), SLOT("defaults", {}, "kneeLimit", "1000000", Exact),
        SLOT("defaults", {}, "kneeSaturation", "0.5", Exact), SLOT("defaults", {}, "blackGammaRange", "0.3", Exact)));

INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, Slots,
    testing::Values(SLOT("Saturation 120", {{PARAM_SATURATION, 120}}, "chromaScale", "1.2", Exact),
                    SLOT("Exposure -4", {{PARAM_EXPOSURE, -4}}, "exposureGain", "0.0625", Exact),
                    SLOT("Exposure 4", {{PARAM_EXPOSURE, 4}}, "exposureGain", "16", Exact),
                    SLOT("Matrix R-G 100", {{PARAM_MATRIX_R_G, 100}}, "matrixRed.x", "1.5", Exact),
                    SLOT("Matrix R-G 100", {{PARAM_MATRIX_R_G, 100}}, "matrixRed.y", "-0.5", Exact),
                    SLOT("Matrix R-G 100", {{PARAM_MATRIX_R_G, 100}}, "matrixRed.z", "0", Exact),
                    SLOT("Matrix R-G 100", {{PARAM_MATRIX_R_G, 100}}, "bakeLatticeSize", "65", Exact),
                    SLOT("Knee Slope 100", {{PARAM_KNEE_SLOPE, 100}}, "kneeLimit", "1.0142", About),
                    SLOT("Master Black 100, R Black -100", {{PARAM_MASTER_BLACK, 100}, {PARAM_R_BLACK, -100}},
                         "pedestal.x", "0.04", Float4),
                    SLOT("Master Black 100, R Black -100", {{PARAM_MASTER_BLACK, 100}, {PARAM_R_BLACK, -100}},
                         "pedestal.y", "0.08", Exact),
                    SLOT("Master Black 100, R Black -100", {{PARAM_MASTER_BLACK, 100}, {PARAM_R_BLACK, -100}},
                         "pedestal.z", "0.08", Exact),
                    SLOT("Master Black 100, R Black -100", {{PARAM_MASTER_BLACK, 100}, {PARAM_R_BLACK, -100}},
                         "blackGammaRange", "0.3", Exact),
                    SLOT("Cinema Soft 100", {{PARAM_LOOK, 1}}, "chromaScale", "1.02", Float4),
                    SLOT("Cinema Soft 100", {{PARAM_LOOK, 1}}, "gamutThreshold", "0.865", Float4),
                    SLOT("Cinema Soft 100", {{PARAM_LOOK, 1}}, "bands[3].x", "0.0314159", About),
                    SLOT("Cinema Soft 100", {{PARAM_LOOK, 1}}, "bands[3].y", "-0.18", Float4),
                    SLOT("Cinema Soft 100", {{PARAM_LOOK, 1}}, "bands[3].z", "-0.014", Float4),
                    SLOT("Cinema Soft 100", {{PARAM_LOOK, 1}}, "bands[3].w", "2.4870124", About),
                    SLOT("Gamut Protect 100, Concert LED", {{PARAM_LOOK, 6}, {PARAM_GAMUT_PROTECT, 100}},
                         "gamutThreshold", "0.55", Float4),
                    SLOT("Gamut Protect 100, Concert LED", {{PARAM_LOOK, 6}, {PARAM_GAMUT_PROTECT, 100}}, "gamutScale",
                         "0.1590990", About),
                    SLOT("Gamut Protect 50", {{PARAM_GAMUT_PROTECT, 50}}, "gamutScale", "0.0795495", About),
                    SLOT("Red Sat 100 with Cinema Rich (+6)", {{PARAM_LOOK, 2}, {PARAM_RED_SAT, 100}}, "bands[0].y",
                         "1", Exact),
                    SLOT("Red Sat -100 with Natural Skin (-10)", {{PARAM_LOOK, 5}, {PARAM_RED_SAT, -100}}, "bands[0].y",
                         "-1", Exact),
                    SLOT("Green Sat -100 with Film Print (-22)", {{PARAM_LOOK, 4}, {PARAM_GREEN_SAT, -100}},
                         "bands[3].y", "-1", Exact),
                    SLOT("Green Hue 100 with Film Print (+10)", {{PARAM_LOOK, 4}, {PARAM_GREEN_HUE, 100}}, "bands[3].x",
                         "0.52359879", Exact),
                    SLOT("Blue Lum -100", {{PARAM_BLUE_LUM, -100}}, "bands[5].z", "-0.35", Exact),
                    // U.
                    SLOT("Gain Level 100", {{PARAM_GAIN_LEVEL, 100}}, "gainRgb.x", "2", Exact),
                    SLOT("Gain Level 100", {{PARAM_GAIN_LEVEL, 100}}, "gainRgb.y", "2", Exact),
                    SLOT("Gain Level 100", {{PARAM_GAIN_LEVEL, 100}}, "gainRgb.z", "2", Exact),
                    SLOT("Gamma Level 100", {{PARAM_GAMMA_LEVEL, 100}}, "gammaRgb.x", "0.61557", About),
                    SLOT("Gamma Level 100", {{PARAM_GAMMA_LEVEL, 100}}, "gammaRgb.y", "0.61557", About),
                    SLOT("Gamma Level 100", {{PARAM_GAMMA_LEVEL, 100}}, "gammaRgb.z", "0.61557", About),
                    SLOT("Lift Level 100", {{PARAM_LIFT_LEVEL, 100}}, "liftRgb.x", "0.2", Exact),
                    SLOT("Lift Level 100", {{PARAM_LIFT_LEVEL, 100}}, "liftRgb.z", "0.2", Exact),
                    SLOT("Offset Level -100", {{PARAM_OFFSET_LEVEL, -100}}, "offsetRgb.x", "-0.15", Exact),
                    SLOT("Offset Level -100", {{PARAM_OFFSET_LEVEL, -100}}, "offsetRgb.y", "-0.15", Exact),
                    SLOT("Gain Color 100, Gain Hue 0", {{PARAM_GAIN_COLOR, 100}}, "gainRgb.x", "1.41421", About),
                    SLOT("Gain Color 100, Gain Hue 0", {{PARAM_GAIN_COLOR, 100}}, "gainRgb.y", "0.91067", About),
                    SLOT("Gain Color 100, Gain Hue 0", {{PARAM_GAIN_COLOR, 100}}, "gainRgb.z", "0.91067", About),
                    SLOT("Sharpen 50", {{PARAM_SHARPEN, 50}}, "detailStrength", "1", Exact),
                    SLOT("Sharpen 50", {{PARAM_SHARPEN, 50}}, "detailEnabled", "1", Exact)));

// Every other formula at a limit of its control.
INSTANTIATE_TEST_SUITE_P(
    FormulaLimits, Slots,
    testing::Values(SLOT("Contrast 100", {{PARAM_CONTRAST, 100}}, "contrastSlope", "2", Exact),
                    SLOT("Contrast -100", {{PARAM_CONTRAST, -100}}, "contrastSlope", "0.5", Exact),
                    SLOT("Contrast Pivot 100", {{PARAM_CONTRAST_PIVOT, 100}}, "contrastPivot", "0.5635884", Float4),
                    SLOT("Contrast Pivot -100", {{PARAM_CONTRAST_PIVOT, -100}}, "contrastPivot", "0.2635884", Float4),
                    SLOT("Highlights 100", {{PARAM_HIGHLIGHTS, 100}}, "highlightsLift", "0.06", Exact),
                    SLOT("Shadows -100", {{PARAM_SHADOWS, -100}}, "shadowsLift", "-0.07", Exact),
                    SLOT("Whites 100", {{PARAM_WHITES, 100}}, "whitesLift", "0.06", Exact),
                    SLOT("Blacks -100", {{PARAM_BLACKS, -100}}, "blacksLift", "-0.06", Exact),
                    SLOT("Hi Rolloff 100", {{PARAM_HI_ROLLOFF, 100}}, "rolloffStart", "0.4", Float4),
                    SLOT("Hi Rolloff 100", {{PARAM_HI_ROLLOFF, 100}}, "rolloffWidth", "0.6", Exact),
                    SLOT("Vibrance -100", {{PARAM_VIBRANCE, -100}}, "vibrance", "-1", Exact),
                    SLOT("Skin Protect 100", {{PARAM_SKIN_PROTECT, 100}}, "skinProtect", "1", Exact),
                    SLOT("R Gain 100", {{PARAM_R_GAIN, 100}}, "redGain", "1.41421356", Float4),
                    SLOT("B Gain -100", {{PARAM_B_GAIN, -100}}, "blueGain", "0.707106781", Float4),
                    SLOT("Matrix G-B -100", {{PARAM_MATRIX_G_B, -100}}, "matrixGreen.y", "0.5", Exact),
                    SLOT("Matrix G-B -100", {{PARAM_MATRIX_G_B, -100}}, "matrixGreen.z", "0.5", Exact),
                    SLOT("Matrix B-R 40", {{PARAM_MATRIX_B_R, 40}}, "matrixBlue.x", "-0.2", Exact),
                    SLOT("Matrix B-R 40", {{PARAM_MATRIX_B_R, 40}}, "matrixBlue.z", "1.2", Exact),
                    SLOT("Skin Hue 100", {{PARAM_SKIN_HUE, 100}}, "skinHueShift", "0.34906587", Exact),
                    SLOT("Skin Sat -100", {{PARAM_SKIN_SAT, -100}}, "skinChromaGain", "-0.6", Exact),
                    SLOT("Skin Lum 100", {{PARAM_SKIN_LUM, 100}}, "skinLightnessGain", "0.2", Exact),
                    SLOT("Knee Point 50", {{PARAM_KNEE_POINT, 50}}, "kneePoint", "0.5", Exact),
                    SLOT("Knee Sat 100", {{PARAM_KNEE_SAT, 100}}, "kneeSaturation", "1", Exact),
                    SLOT("Knee Slope 50", {{PARAM_KNEE_SLOPE, 50}}, "kneeLimit", "1.0434984", About),
                    SLOT("Black Gamma -50", {{PARAM_BLACK_GAMMA, -50}}, "blackGamma", "-0.5", Exact),
                    SLOT("B Black 100", {{PARAM_B_BLACK, 100}}, "pedestal.z", "0.04", Exact),
                    SLOT("White Clip 80", {{PARAM_WHITE_CLIP, 80}}, "whiteClip", "0.8", Exact),
                    SLOT("Sharpen 100", {{PARAM_SHARPEN, 100}}, "detailStrength", "2", Exact),
                    SLOT("Sharp Radius 3", {{PARAM_SHARP_RADIUS, 3}}, "detailRadius", "3", Exact),
                    SLOT("Sharp Thresh 100", {{PARAM_SHARP_THRESH, 100}}, "detailThreshold", "0.05", Exact),
                    SLOT("Vignette -100", {{PARAM_VIGNETTE, -100}}, "vignetteAmount", "-1", Exact),
                    SLOT("Vig Size 100", {{PARAM_VIG_SIZE, 100}}, "vignetteRadius", "1.1", Float4),
                    SLOT("Vig Size 0", {{PARAM_VIG_SIZE, 0}}, "vignetteRadius", "0.35", Exact),
                    SLOT("Vig Feather 100", {{PARAM_VIG_FEATHER, 100}}, "vignetteFeather", "1", Exact),
                    SLOT("Vig Feather 0", {{PARAM_VIG_FEATHER, 0}}, "vignetteFeather", "0.05", Exact),
                    SLOT("Split Pos 25", {{PARAM_SPLIT_POS, 25}}, "splitPosition", "0.25", Exact),
                    SLOT("View Original", {{PARAM_VIEW, 2}}, "viewMode", "2", Exact),
                    SLOT("Zebra on", {{PARAM_ZEBRA, 1}}, "zebraEnabled", "1", Exact),
                    SLOT("Zebra Level 70", {{PARAM_ZEBRA_LEVEL, 70}}, "zebraLevel", "0.7", Exact),
                    SLOT("Amount 40", {{PARAM_AMOUNT, 40}}, "amount", "0.4", Exact),
                    SLOT("Level Depend 30", {{PARAM_LEVEL_DEPEND, 30}}, "levelDepend", "0.3", Exact),
                    SLOT("Skin Detail 70", {{PARAM_SKIN_DETAIL, 70}}, "skinDetail", "0.7", Exact)));

// ------------------------------------------------------------------ Whole arrays

TEST(ComputeUniforms, DefaultsGiveTheStatedArrays)
{
    const Uniforms u = Compute(ParamSet{});
    // B: WB identity, every flag 0, the constants of the mapping.
    const Vec3 rows[3] = {u.bake.whiteBalanceRed, u.bake.whiteBalanceGreen, u.bake.whiteBalanceBlue};
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
            EXPECT_EQ((&rows[row].x)[col], row == col ? 1.0f : 0.0f) << row << "," << col;
    for (const char* zero :
         {"skinHueShift", "skinChromaGain", "skinLightnessGain", "skinPull", "skinChromaLimit", "lookDensity",
          "lookClipFade", "lookShadowClean", "lookShadowTint.x", "lookShadowTint.y", "lookHighlightTint.x",
          "lookHighlightTint.y", "lookToneChannelMix", "pedestal.x", "pedestal.y", "pedestal.z"})
        EXPECT_EQ(NamedSlot(u, zero), 0.0f) << zero;
    for (int j = 0; j < HSL_BAND_COUNT; ++j)
    {
        EXPECT_EQ(u.bake.bands[j].x, 0.0f);
        EXPECT_EQ(u.bake.bands[j].y, 0.0f);
        EXPECT_EQ(u.bake.bands[j].z, 0.0f);
    }

    // Every component of the per-pixel uniforms, at the defaults.
    const struct
    {
        const char* slot;
        float value;
    } expectedPixel[] = {{"offsetRgb.x", 0},
                         {"offsetRgb.y", 0},
                         {"offsetRgb.z", 0},
                         {"trimsEnabled", 0},
                         {"liftRgb.x", 0},
                         {"liftRgb.y", 0},
                         {"liftRgb.z", 0},
                         {"lutEnabled", 0},
                         {"gainRgb.x", 1},
                         {"gainRgb.y", 1},
                         {"gainRgb.z", 1},
                         {"whiteClip", 1},
                         {"gammaRgb.x", 1},
                         {"gammaRgb.y", 1},
                         {"gammaRgb.z", 1},
                         {"lutLatticeSize", 65},
                         {"detailStrength", 0},
                         {"detailRadius", 1},
                         {"detailThreshold", 0.01f},
                         {"vignetteAmount", 0},
                         {"vignetteRadius", 0.725f},
                         {"vignetteFeather", 0.525f},
                         {"splitPosition", 0.5f},
                         {"viewMode", 0},
                         {"zebraEnabled", 0},
                         {"zebraLevel", 0.95f},
                         {"amount", 1},
                         {"passthrough", 1},
                         {"contentExtent.x", 0},
                         {"contentExtent.y", 0},
                         {"texelSize.x", 0},
                         {"texelSize.y", 0},
                         {"frameSize.x", 0},
                         {"frameSize.y", 0},
                         {"unusedPixelSlot", 0},
                         {"detailEnabled", 0},
                         {"levelDepend", 0},
                         {"skinDetail", 0},
                         {"skinCbCrDirection.x", -0.605443358f},
                         {"skinCbCrDirection.y", 0.795888364f}};
    static_assert(std::size(expectedPixel) == PIXEL_UNIFORM_VEC4_COUNT * 4, "every component");
    // 0.01, 0.725, 0.525 and 0.95 are formed with one or two roundings: within 4 ulp.
    for (const auto& e : expectedPixel)
        EXPECT_FLOAT_EQ(NamedSlot(u, e.slot), e.value) << e.slot;
}

TEST(ComputeUniforms, OverwritesEveryComponent)
{
    // Arrays full of NaN beforehand give the same bits as arrays full of zeros.
    const ParamSet params{{PARAM_LOOK, 2}, {PARAM_SHARPEN, 30}, {PARAM_GAIN_COLOR, 40}};
    Uniforms fromZero{};
    ComputeUniforms(params.values, fromZero.bake, fromZero.pixel);
    Uniforms fromNan;
    std::memset(&fromNan, 0xff, sizeof fromNan);
    ComputeUniforms(params.values, fromNan.bake, fromNan.pixel);
    EXPECT_EQ(std::memcmp(&fromZero, &fromNan, sizeof fromZero), 0);
}

TEST(ComputeUniforms, LeavesTheRendererSlotsAtZero)
{
    const Uniforms u = Compute(ParamSet{{PARAM_LOOK, 4}, {PARAM_SHARPEN, 100}, {PARAM_VIGNETTE, 50}});
    EXPECT_EQ(u.pixel.contentExtent.x, 0.0f);
    EXPECT_EQ(u.pixel.contentExtent.y, 0.0f);
    EXPECT_EQ(u.pixel.texelSize.x, 0.0f);
    EXPECT_EQ(u.pixel.texelSize.y, 0.0f);
    EXPECT_EQ(u.pixel.frameSize.x, 0.0f);
    EXPECT_EQ(u.pixel.frameSize.y, 0.0f);
    EXPECT_EQ(u.pixel.unusedPixelSlot, 0.0f);
    EXPECT_EQ(u.pixel.lutLatticeSize, 65.0f);
    EXPECT_EQ(u.bake.bakeLatticeSize, 65.0f);
}

TEST(ComputeUniforms, LookOffGivesTheSameArraysAsAnyLookAtAmountZero)
{
    const ParamSet base{{PARAM_CONTRAST, 20}, {PARAM_RED_SAT, 30}};
    const Uniforms off = Compute(base);
    for (int look = 1; look < LOOK_PRESET_COUNT; ++look)
    {
        ParamSet p                  = base;
        p.values[PARAM_LOOK]        = float(look);
        p.values[PARAM_LOOK_AMOUNT] = 0;
        const Uniforms u            = Compute(p);
        EXPECT_EQ(std::memcmp(&u, &off, sizeof u), 0) << look;
    }
}

// ----------------------------------------------------------------- Bands

TEST(Bands, AnglesInTableOrderAndAscending)
{
    const char* const angles[HSL_BAND_COUNT] = {"0.5102278", "0.9211098", "1.9158345", "2.4870124",
                                                "3.3993595", "4.6085773", "5.1273251", "5.7310228"};
    const Uniforms u                         = Compute(ParamSet{});
    for (int j = 0; j < HSL_BAND_COUNT; ++j)
        EXPECT_ABOUT(u.bake.bands[j].w, angles[j]) << "band " << j;
    for (int j = 1; j < HSL_BAND_COUNT; ++j)
        EXPECT_LT(u.bake.bands[j - 1].w, u.bake.bands[j].w);
    EXPECT_EQ(FloatBits(u.bake.lowestBandAngle), FloatBits(u.bake.bands[0].w));
    EXPECT_EQ(BAND_HUES[0], 0.0f);
    EXPECT_EQ(BAND_HUES[7], 300.0f);
}

struct SortCase
{
    const char* what;
    float angle[HSL_BAND_COUNT];
    int order[HSL_BAND_COUNT];
};

void PrintTo(const SortCase& c, std::ostream* os) { *os << c.what; }

class BandSort : public testing::TestWithParam<SortCase>
{
};

TEST_P(BandSort, AscendingAndStable)
{
    int order[HSL_BAND_COUNT];
    SortBandsByAngle(GetParam().angle, order);
    for (int j = 0; j < HSL_BAND_COUNT; ++j)
        EXPECT_EQ(order[j], GetParam().order[j]) << GetParam().what << " position " << j;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BandSort,
    testing::Values(
        SortCase{"already ascending", {0.5f, 0.9f, 1.9f, 2.5f, 3.4f, 4.6f, 5.1f, 5.7f}, {0, 1, 2, 3, 4, 5, 6, 7}},
        SortCase{"descending", {7, 6, 5, 4, 3, 2, 1, 0}, {7, 6, 5, 4, 3, 2, 1, 0}},
        SortCase{"equal angles keep table order", {2, 1, 2, 1, 0, 2, 1, 0}, {4, 7, 1, 3, 6, 0, 2, 5}},
        SortCase{"all equal", {3, 3, 3, 3, 3, 3, 3, 3}, {0, 1, 2, 3, 4, 5, 6, 7}},
        SortCase{"one wrapped band", {6.1f, 0.9f, 1.9f, 2.5f, 3.4f, 4.6f, 5.1f, 5.7f}, {1, 2, 3, 4, 5, 6, 7, 0}}));

TEST(Bands, EachBandCarriesItsOwnParameters)
{
    // Band b's hue, sat and lum parameters land in bands[b] (the angles already ascend).
    for (int b = 0; b < HSL_BAND_COUNT; ++b)
    {
        ParamSet p;
        p.values[PARAM_RED_HUE + 3 * b] = 50;
        p.values[PARAM_RED_SAT + 3 * b] = -40;
        p.values[PARAM_RED_LUM + 3 * b] = 20;
        const Uniforms u                = Compute(p);
        for (int j = 0; j < HSL_BAND_COUNT; ++j)
        {
            const Vec4& s = u.bake.bands[j];
            EXPECT_EQ(s.x, j == b ? 0.5f * 0.52359879f : 0.0f) << b << " " << j;
            EXPECT_EQ(s.y, j == b ? -0.4f : 0.0f) << b << " " << j;
            EXPECT_EQ(s.z, j == b ? 0.2f * 0.35f : 0.0f) << b << " " << j;
        }
    }
}

TEST(Bands, LookOffsetsAreAddedBeforeClamping)
{
    // Cinema Soft's Green offsets (6, -18, -4) at amount 50 are (3, -9, -2).
    const Uniforms u = Compute(ParamSet{{PARAM_LOOK, 1}, {PARAM_LOOK_AMOUNT, 50}, {PARAM_GREEN_SAT, 20}});
    EXPECT_EQ(u.bake.bands[3].x, 0.03f * 0.52359879f);
    EXPECT_EQ(u.bake.bands[3].y, 0.11f);
    EXPECT_EQ(u.bake.bands[3].z, -0.02f * 0.35f);
}

// ----------------------------------------------------------------- Matrix rows

TEST(LinearMatrix, EveryRowSumsToOne)
{
    // A sample of settings (a fixed pseudo-random walk over -100..100 in steps of 5).
    // Each diagonal term (m + 1) + m' is rounded once; the row sum, taken in double, is
    // therefore 1 to within half an ulp of a value below 2, that is 2^-23.
    uint32_t state = 12345;
    auto next      = [&state]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<int>((state >> 16) % 41) * 5 - 100);
    };
    for (int sample = 0; sample < 200; ++sample)
    {
        ParamSet p;
        for (uint32_t i = PARAM_MATRIX_R_G; i <= PARAM_MATRIX_B_G; ++i)
            p.values[i] = next();
        const Uniforms u   = Compute(p);
        const Vec3 rows[3] = {u.bake.matrixRed, u.bake.matrixGreen, u.bake.matrixBlue};
        for (int row = 0; row < 3; ++row)
        {
            const Vec3& r    = rows[row];
            const double sum = double(r.x) + double(r.y) + double(r.z);
            EXPECT_NEAR(sum, 1.0, 0x1p-23) << "sample " << sample << " row " << row;
        }
    }
}

// ----------------------------------------------------------------- Wheels

TEST(Wheels, ColourAndLevelTerms)
{
    // Each wheel slot against its formula, with the direction from
    // WheelDirection (tested on its own). Expected values are formed in double; the
    // float evaluation differs by a few roundings, so 8 ulp of the value (or 1e-7 near 0).
    const float hue = 200.0f;
    const ParamSet p{{PARAM_LIFT_HUE, hue},   {PARAM_LIFT_COLOR, 60},   {PARAM_LIFT_LEVEL, -30},
                     {PARAM_GAMMA_HUE, hue},  {PARAM_GAMMA_COLOR, 60},  {PARAM_GAMMA_LEVEL, -30},
                     {PARAM_GAIN_HUE, hue},   {PARAM_GAIN_COLOR, 60},   {PARAM_GAIN_LEVEL, -30},
                     {PARAM_OFFSET_HUE, hue}, {PARAM_OFFSET_COLOR, 60}, {PARAM_OFFSET_LEVEL, -30}};
    const Uniforms u    = Compute(p);
    const Vec3 d        = WheelDirection(hue);
    const double dir[3] = {d.x, d.y, d.z};
    for (int c = 0; c < 3; ++c)
    {
        const double offset = dir[c] * (0.08 * 0.6) + (-0.3 * 0.15);
        const double lift   = dir[c] * (0.15 * 0.6) + (-0.3 * 0.2);
        const double gain   = std::exp2(0.6 * 0.5 * dir[c] + -0.3);
        const double gamma  = std::exp2(-(0.4 * 0.6 * dir[c] + -0.3 * 0.7));
        auto tol            = [](double x) { return std::fmax(8 * FLT_EPSILON * std::fabs(x), 1e-7); };
        EXPECT_NEAR((&u.pixel.offsetRgb.x)[c], offset, tol(offset)) << c;
        EXPECT_NEAR((&u.pixel.liftRgb.x)[c], lift, tol(lift)) << c;
        EXPECT_NEAR((&u.pixel.gainRgb.x)[c], gain, tol(gain)) << c;
        EXPECT_NEAR((&u.pixel.gammaRgb.x)[c], gamma, tol(gamma)) << c;
    }
}

TEST(Wheels, NeutralColourAndLevelGiveExactlyOne)
{
    for (float hue : {0.0f, 77.0f, 200.0f, 360.0f})
    {
        const Uniforms u = Compute(ParamSet{{PARAM_GAIN_HUE, hue}, {PARAM_GAMMA_HUE, hue}});
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_EQ((&u.pixel.gainRgb.x)[c], 1.0f);
            EXPECT_EQ((&u.pixel.gammaRgb.x)[c], 1.0f);
        }
    }
}

TEST(Determinism, SameValuesSameBits)
{
    const ParamSet p{{PARAM_LOOK, 6}, {PARAM_TEMPERATURE, 33}, {PARAM_TINT, -12}, {PARAM_GAIN_COLOR, 50}};
    const Uniforms a = Compute(p);
    const Uniforms b = Compute(p);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
}
}  // namespace
