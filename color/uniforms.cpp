// ComputeUniforms: the 84 parameter values to the bake uniforms and the per-pixel
// uniforms, one small function per stage in pipeline order, each writing its named slots.
// A percent control x reads as x / 100 (its scale in color/params.def); x/100 * c is
// evaluated as (x / 100) * c and x * c / 100 as (x * c) / 100.

#include "color/uniforms.h"

#include <math.h>

#include "color/color_science.h"
#include "color/looks.h"
#include "color/param_index.h"

const float BAND_HUES[HSL_BAND_COUNT] = {0.0f, 30.0f, 60.0f, 120.0f, 180.0f, 240.0f, 270.0f, 300.0f};

void SortBandsByAngle(const float angle[HSL_BAND_COUNT], int order[HSL_BAND_COUNT])
{
    for (int b = 0; b < HSL_BAND_COUNT; ++b)
        order[b] = b;
    for (int i = 1; i < HSL_BAND_COUNT; ++i)
    {
        const int entry = order[i];
        int j           = i;
        while (j > 0 && angle[order[j - 1]] > angle[entry])
        {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = entry;
    }
}

namespace
{
// Largest band hue shift (pi/6) and skin hue shift (pi/9), radians.
constexpr float BAND_HUE_RANGE = 0.52359879f;
constexpr float SKIN_HUE_RANGE = 0.34906587f;
// Knot of the look tone curve, the same for every look.
constexpr float LOOK_TONE_KNOT = 0.42f;
// Gamut compression: threshold falls 0.45 F below 1, the gamut edge lands 0.15 F above it.
constexpr float GAMUT_THRESHOLD_DEPTH = 0.45f;
constexpr float GAMUT_EDGE_TARGET     = 0.15f;
constexpr float GAMUT_POWER           = 2.0f;
// Knee limit when the knee is off.
constexpr float KNEE_LIMIT_OFF = 1000000.0f;
// Lattice size before the renderer puts in the size actually baked.
constexpr float DEFAULT_LATTICE_SIZE = static_cast<float>(LATTICE_FINE);

float Flag(bool on) { return on ? 1.0f : 0.0f; }

float Clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// The OKLab hue of a band's centre: hue wheel, sRGB decode, OKLab, angle.
float BandAngle(float degrees)
{
    const Vec3 c    = HueToRgb(degrees);
    const Oklab lab = LinearToOklab(SrgbToLinear(c.x), SrgbToLinear(c.y), SrgbToLinear(c.z));
    return OklabHue(lab.a, lab.b);
}

// Gamut compression scale: the gamut edge (distance thr + 0.45 F) lands on thr + 0.15 F.
float GamutScale(float f)
{
    if (!(f > 0.0f))
        return 1.0f;
    const float depth = GAMUT_THRESHOLD_DEPTH * f;
    const float ratio = depth / (GAMUT_EDGE_TARGET * f);
    return depth / sqrtf(ratio * ratio - 1.0f);
}

// Knee compression limit S = W / sqrt(W^2 - 1), W = 5V + 1.
float KneeLimit(float slope)
{
    if (!(slope > 0.0f))
        return KNEE_LIMIT_OFF;
    const float w = 5.0f * slope + 1.0f;
    return w / sqrtf(w * w - 1.0f);
}

// Whether each stage is in use; filled as the stages are written, read by later ones.
struct StageFlags
{
    bool wb, exposure, gain, matrix, tone, rolloff, colour, linear;
    bool lookTone, knee, blackGamma, pedestal, lutNeeded;
    bool trims, detail, detailFiltered, finish, monitor, passthrough;
};

// White balance rows and exposure.
void WriteWhiteBalanceAndExposure(const float* v, const CameraLookPreset& L, BakeUniforms& bake, StageFlags& on)
{
    on.wb                     = v[PARAM_TEMPERATURE] != 0.0f || v[PARAM_TINT] != 0.0f;
    const Mat3 wb             = WhiteBalanceMatrix(v[PARAM_TEMPERATURE], v[PARAM_TINT]);
    const float exposureStops = v[PARAM_EXPOSURE] + L.exposure;
    on.exposure               = exposureStops != 0.0f;
    Vec3* const rows[3]       = {&bake.whiteBalanceRed, &bake.whiteBalanceGreen, &bake.whiteBalanceBlue};
    for (int row = 0; row < 3; ++row)
        *rows[row] = {wb.m[row][0], wb.m[row][1], wb.m[row][2]};
    bake.exposureGain = exp2f(exposureStops);
}

// Red and blue gain, the camera linear matrix (rows sum to 1) and the lattice size.
void WriteGainAndMatrix(const float* v, BakeUniforms& bake, StageFlags& on)
{
    on.gain         = v[PARAM_R_GAIN] != 0.0f || v[PARAM_B_GAIN] != 0.0f;
    bake.redGain    = exp2f((v[PARAM_R_GAIN] * 0.5f) / PARAM_SCALE[PARAM_R_GAIN]);
    bake.blueGain   = exp2f((0.5f * v[PARAM_B_GAIN]) / PARAM_SCALE[PARAM_B_GAIN]);
    const float mRG = (v[PARAM_MATRIX_R_G] * 0.5f) / PARAM_SCALE[PARAM_MATRIX_R_G];
    const float mRB = (v[PARAM_MATRIX_R_B] * 0.5f) / PARAM_SCALE[PARAM_MATRIX_R_B];
    const float mGR = (v[PARAM_MATRIX_G_R] * 0.5f) / PARAM_SCALE[PARAM_MATRIX_G_R];
    const float mGB = (v[PARAM_MATRIX_G_B] * 0.5f) / PARAM_SCALE[PARAM_MATRIX_G_B];
    const float mBR = (v[PARAM_MATRIX_B_R] * 0.5f) / PARAM_SCALE[PARAM_MATRIX_B_R];
    const float mBG = (v[PARAM_MATRIX_B_G] * 0.5f) / PARAM_SCALE[PARAM_MATRIX_B_G];
    on.matrix       = mRG != 0.0f || mRB != 0.0f || mGR != 0.0f || mGB != 0.0f || mBR != 0.0f || mBG != 0.0f;
    // Off-diagonal terms are written as -m literally, so a zero coefficient is -0.0 (the
    // shader cannot tell it from 0).
    bake.matrixRed       = {(mRG + 1.0f) + mRB, -mRG, -mRB};
    bake.bakeLatticeSize = DEFAULT_LATTICE_SIZE;
    bake.matrixGreen     = {-mGR, (mGR + 1.0f) + mGB, -mGB};
    bake.matrixBlue      = {-mBR, -mBG, (mBR + 1.0f) + mBG};
    bake.matrixEnabled   = Flag(on.matrix);
}

// Tone (log domain) and the highlight roll-off. "Contrast Pivot" alone does not count.
void WriteToneAndRolloff(const float* v, BakeUniforms& bake, StageFlags& on)
{
    on.tone = v[PARAM_CONTRAST] != 0.0f || v[PARAM_HIGHLIGHTS] != 0.0f || v[PARAM_SHADOWS] != 0.0f ||
              v[PARAM_WHITES] != 0.0f || v[PARAM_BLACKS] != 0.0f;
    bake.toneEnabled    = Flag(on.tone);
    bake.contrastPivot  = ScaledParam(v, PARAM_CONTRAST_PIVOT) * 0.15f + CCT_MID_GREY;
    bake.contrastSlope  = exp2f(ScaledParam(v, PARAM_CONTRAST));
    bake.highlightsLift = ScaledParam(v, PARAM_HIGHLIGHTS) * 0.06f;
    bake.shadowsLift    = ScaledParam(v, PARAM_SHADOWS) * 0.07f;
    bake.whitesLift     = ScaledParam(v, PARAM_WHITES) * 0.06f;
    bake.blacksLift     = ScaledParam(v, PARAM_BLACKS) * 0.06f;
    const float hr      = ScaledParam(v, PARAM_HI_ROLLOFF);
    on.rolloff          = hr > 0.0f;
    bake.rolloffStart   = 1.0f - 0.6f * hr;
    bake.rolloffWidth   = 0.6f * hr;
    bake.rolloffEnabled = Flag(on.rolloff);
}

// Saturation, the colour-stage flag, the bands on the OKLab hue circle in ascending
// angle, gamut compression (ACES reference curve, power 2), skin tone and the look's
// colour fields.
void WriteColourStage(const float* v, const CameraLookPreset& L, BakeUniforms& bake, StageFlags& on)
{
    // Band values: user parameter plus look offset, clamped to the parameter's range; a
    // clamped value counts as set.
    float band[HSL_BAND_COUNT * 3];
    bool hslActive = false;
    for (int i = 0; i < HSL_BAND_COUNT * 3; ++i)
    {
        const uint32_t index = PARAM_RED_HUE + i;
        band[i]              = Clamp(v[index] + L.bandOffsets[i], PARAM_MINIMUM[index], PARAM_MAXIMUM[index]);
        hslActive            = hslActive || band[i] != 0.0f;
    }

    const float sat             = ScaledParam(v, PARAM_SATURATION) * (1.0f + L.saturation);
    const bool skinUserActive   = v[PARAM_SKIN_HUE] != 0.0f || v[PARAM_SKIN_SAT] != 0.0f || v[PARAM_SKIN_LUM] != 0.0f;
    const bool lookColourActive = L.clipFade != 0.0f || L.shadowClean != 0.0f || L.skinPull != 0.0f ||
                                  L.skinChromaLimit != 0.0f || L.density != 0.0f || L.shadowTintA != 0.0f ||
                                  L.shadowTintB != 0.0f || L.highlightTintA != 0.0f || L.highlightTintB != 0.0f;
    const float gamutAmount = Clamp(ScaledParam(v, PARAM_GAMUT_PROTECT) + L.gamutProtect, 0.0f, 1.0f);
    const bool gamutActive  = gamutAmount > 0.0f;
    // "Skin Protect" alone does not count.
    on.colour =
        sat != 1.0f || v[PARAM_VIBRANCE] != 0.0f || skinUserActive || hslActive || lookColourActive || gamutActive;
    const bool skinStageActive = L.skinPull != 0.0f || skinUserActive || L.skinChromaLimit != 0.0f;
    bake.colourEnabled         = Flag(on.colour);
    bake.chromaScale           = sat;
    bake.vibrance              = ScaledParam(v, PARAM_VIBRANCE);
    bake.skinProtect           = ScaledParam(v, PARAM_SKIN_PROTECT);
    bake.skinHue               = SkinHueAngle();

    constexpr float BAND_SCALE = PARAM_SCALE[PARAM_RED_HUE];
    float angle[HSL_BAND_COUNT];
    for (int b = 0; b < HSL_BAND_COUNT; ++b)
        angle[b] = BandAngle(BAND_HUES[b]);
    int order[HSL_BAND_COUNT];
    SortBandsByAngle(angle, order);
    for (int j = 0; j < HSL_BAND_COUNT; ++j)
    {
        const float* bv = &band[3 * order[j]];
        bake.bands[j]   = {(bv[0] / BAND_SCALE) * BAND_HUE_RANGE, bv[1] / BAND_SCALE, (bv[2] / BAND_SCALE) * 0.35f,
                           angle[order[j]]};
    }
    bake.lowestBandAngle = bake.bands[0].w;
    bake.bandsEnabled    = Flag(hslActive);

    bake.gamutEnabled   = Flag(gamutActive);
    bake.gamutThreshold = 1.0f - GAMUT_THRESHOLD_DEPTH * gamutAmount;
    bake.gamutScale     = GamutScale(gamutAmount);
    bake.gamutPower     = GAMUT_POWER;

    const Oklab skin       = LinearToOklab(SKIN_LINEAR.x, SKIN_LINEAR.y, SKIN_LINEAR.z);
    bake.skinEnabled       = Flag(skinStageActive);
    bake.skinChroma        = sqrtf(skin.a * skin.a + skin.b * skin.b);
    bake.skinHueWidth      = SKIN_HUE_WIDTH;
    bake.skinHueShift      = ScaledParam(v, PARAM_SKIN_HUE) * SKIN_HUE_RANGE;
    bake.skinChromaGain    = ScaledParam(v, PARAM_SKIN_SAT) * 0.6f;
    bake.skinLightnessGain = ScaledParam(v, PARAM_SKIN_LUM) * 0.2f;
    bake.skinPull          = L.skinPull;
    bake.skinChromaLimit   = L.skinChromaLimit;
    bake.lookDensity       = L.density;
    bake.lookClipFade      = L.clipFade;
    bake.lookShadowClean   = L.shadowClean;
    bake.lookShadowTint    = {L.shadowTintA, L.shadowTintB};
    bake.lookHighlightTint = {L.highlightTintA, L.highlightTintB};
}

// The linear-light block is on when any of its stages is.
void WriteLinearBlock(BakeUniforms& bake, StageFlags& on)
{
    on.linear          = on.exposure || on.matrix || on.rolloff || on.wb || on.gain || on.tone || on.colour;
    bake.linearEnabled = Flag(on.linear);
}

// Look tone curve (channel mix alone does not count), knee, black gamma and pedestal,
// then whether the LUT is used at all.
void WriteEncodedStages(const float* v, const CameraLookPreset& L, BakeUniforms& bake, StageFlags& on)
{
    on.lookTone = L.toneY0 != 0.0f || L.tonePy != LOOK_TONE_KNOT || L.toneY2 != 1.0f || L.toneS0 != 1.0f ||
                  L.toneK != 1.0f || L.toneS1 != 1.0f;
    bake.lookToneY0         = L.toneY0;
    bake.lookToneKnotX      = LOOK_TONE_KNOT;
    bake.lookToneKnotY      = L.tonePy;
    bake.lookToneY2         = L.toneY2;
    bake.lookToneS0         = L.toneS0;
    bake.lookToneK          = L.toneK;
    bake.lookToneS1         = L.toneS1;
    bake.lookToneChannelMix = L.toneChannelMix;
    bake.lookToneEnabled    = Flag(on.lookTone);

    const float kneeSlope = ScaledParam(v, PARAM_KNEE_SLOPE);
    on.knee               = kneeSlope > 0.0f;
    bake.kneePoint        = ScaledParam(v, PARAM_KNEE_POINT);
    bake.kneeLimit        = KneeLimit(kneeSlope);
    bake.kneeSaturation   = ScaledParam(v, PARAM_KNEE_SAT);
    bake.kneeEnabled      = Flag(on.knee);

    const float blackGamma = ScaledParam(v, PARAM_BLACK_GAMMA);
    on.blackGamma          = blackGamma != 0.0f;
    bake.blackGamma        = blackGamma;
    bake.blackGammaRange   = 0.3f;
    bake.blackGammaEnabled = Flag(on.blackGamma);

    on.pedestal          = v[PARAM_MASTER_BLACK] != 0.0f || v[PARAM_R_BLACK] != 0.0f || v[PARAM_B_BLACK] != 0.0f;
    const float mb       = ScaledParam(v, PARAM_MASTER_BLACK) * 0.08f;
    bake.pedestal        = {ScaledParam(v, PARAM_R_BLACK) * 0.04f + mb, mb, ScaledParam(v, PARAM_B_BLACK) * 0.04f + mb};
    bake.pedestalEnabled = Flag(on.pedestal);

    on.lutNeeded = on.linear || on.lookTone || on.knee || on.blackGamma || on.pedestal;
}

// One wheel per channel: its colour term along the luma-free direction of its hue,
// plus its level.
Vec3 WheelTerms(float hue, float colour, float level)
{
    const Vec3 d = WheelDirection(hue);
    return {colour * d.x + level, colour * d.y + level, colour * d.z + level};
}

// Lift, gamma, gain and offset: a colour term along the wheel's luma-free direction
// plus a level; gain and gamma as powers of 2. Wheel colour terms read c * "x"/100 as c * (x / 100). The four hue
// parameters alone do not count.
void WriteTrims(const float* v, PixelUniforms& pixel, StageFlags& on)
{
    on.trims = v[PARAM_LIFT_COLOR] != 0.0f || v[PARAM_LIFT_LEVEL] != 0.0f || v[PARAM_GAMMA_COLOR] != 0.0f ||
               v[PARAM_GAMMA_LEVEL] != 0.0f || v[PARAM_GAIN_COLOR] != 0.0f || v[PARAM_GAIN_LEVEL] != 0.0f ||
               v[PARAM_OFFSET_COLOR] != 0.0f || v[PARAM_OFFSET_LEVEL] != 0.0f;

    pixel.liftRgb    = WheelTerms(v[PARAM_LIFT_HUE], 0.15f * ScaledParam(v, PARAM_LIFT_COLOR),
                                  ScaledParam(v, PARAM_LIFT_LEVEL) * 0.2f);
    pixel.lutEnabled = Flag(on.lutNeeded);

    const Vec3 gamma     = WheelTerms(v[PARAM_GAMMA_HUE], 0.4f * ScaledParam(v, PARAM_GAMMA_COLOR),
                                      ScaledParam(v, PARAM_GAMMA_LEVEL) * 0.7f);
    pixel.gammaRgb       = {exp2f(-gamma.x), exp2f(-gamma.y), exp2f(-gamma.z)};
    pixel.lutLatticeSize = DEFAULT_LATTICE_SIZE;

    const Vec3 gain =
        WheelTerms(v[PARAM_GAIN_HUE], ScaledParam(v, PARAM_GAIN_COLOR) * 0.5f, ScaledParam(v, PARAM_GAIN_LEVEL));
    pixel.gainRgb   = {exp2f(gain.x), exp2f(gain.y), exp2f(gain.z)};
    pixel.whiteClip = ScaledParam(v, PARAM_WHITE_CLIP);

    pixel.offsetRgb    = WheelTerms(v[PARAM_OFFSET_HUE], 0.08f * ScaledParam(v, PARAM_OFFSET_COLOR),
                                    ScaledParam(v, PARAM_OFFSET_LEVEL) * 0.15f);
    pixel.trimsEnabled = Flag(on.trims);
}

// Detail, vignette and the views. The size slots stay 0: the renderer fills them every frame.
void WriteDetailVignetteAndViews(const float* v, PixelUniforms& pixel, StageFlags& on)
{
    const float sharpen     = ScaledParam(v, PARAM_SHARPEN) * 2.0f;
    on.detail               = sharpen > 0.0f;
    pixel.detailStrength    = sharpen;
    pixel.detailRadius      = v[PARAM_SHARP_RADIUS];
    on.detailFiltered       = on.detail && !(pixel.detailRadius == floorf(pixel.detailRadius));
    pixel.detailThreshold   = ScaledParam(v, PARAM_SHARP_THRESH) * 0.05f;
    pixel.vignetteAmount    = ScaledParam(v, PARAM_VIGNETTE);
    pixel.vignetteRadius    = ScaledParam(v, PARAM_VIG_SIZE) * 0.75f + 0.35f;
    pixel.vignetteFeather   = ScaledParam(v, PARAM_VIG_FEATHER) * 0.95f + 0.05f;
    pixel.splitPosition     = ScaledParam(v, PARAM_SPLIT_POS);
    pixel.viewMode          = v[PARAM_VIEW];
    pixel.detailEnabled     = Flag(on.detail);
    pixel.levelDepend       = ScaledParam(v, PARAM_LEVEL_DEPEND);
    pixel.skinDetail        = ScaledParam(v, PARAM_SKIN_DETAIL);
    pixel.skinCbCrDirection = {SKIN_CBCR_DIR[0], SKIN_CBCR_DIR[1]};
}

// Exact passthrough, decided last: monitoring off, then no amount or every stage idle.
// The finish and monitor stages are tested as the per-pixel program tests them, so that
// a NaN vignette counts as in use.
void WriteZebraAmountAndPassthrough(const float* v, PixelUniforms& pixel, StageFlags& on)
{
    on.finish  = on.trims || pixel.whiteClip < 1.0f || pixel.vignetteAmount != 0.0f;
    on.monitor = v[PARAM_VIEW] > 0.5f || v[PARAM_ZEBRA] > 0.5f;
    const bool everyStageIdle =
        !on.detail && pixel.vignetteAmount == 0.0f && !on.lutNeeded && !on.trims && !(pixel.whiteClip < 1.0f);
    on.passthrough     = v[PARAM_VIEW] == 0.0f && v[PARAM_ZEBRA] == 0.0f && (v[PARAM_AMOUNT] <= 0.0f || everyStageIdle);
    pixel.zebraEnabled = v[PARAM_ZEBRA];
    pixel.zebraLevel   = ScaledParam(v, PARAM_ZEBRA_LEVEL);
    pixel.amount       = ScaledParam(v, PARAM_AMOUNT);
    pixel.passthrough  = Flag(on.passthrough);
}

// A passthrough frame returns before any other stage runs.
uint32_t StagesInUse(const StageFlags& on)
{
    if (on.passthrough)
        return STAGE_PASSTHROUGH;
    return (on.detail ? STAGE_DETAIL : 0u) | (on.detailFiltered ? STAGE_DETAIL_FILTERED : 0u) |
           (on.lutNeeded ? STAGE_LUT : 0u) | (on.finish ? STAGE_FINISH : 0u) |
           (on.monitor ? STAGE_MONITOR : 0u);
}
}  // namespace

uint32_t ComputeUniforms(const float values[PARAM_COUNT], BakeUniforms& bake, PixelUniforms& pixel)
{
    // Every component starts at 0.
    bake                        = {};
    pixel                       = {};
    const CameraLookPreset look = BlendLook(values[PARAM_LOOK], values[PARAM_LOOK_AMOUNT]);
    StageFlags on{};
    WriteWhiteBalanceAndExposure(values, look, bake, on);
    WriteGainAndMatrix(values, bake, on);
    WriteToneAndRolloff(values, bake, on);
    WriteColourStage(values, look, bake, on);
    WriteLinearBlock(bake, on);
    WriteEncodedStages(values, look, bake, on);
    WriteTrims(values, pixel, on);
    WriteDetailVignetteAndViews(values, pixel, on);
    WriteZebraAmountAndPassthrough(values, pixel, on);
    return StagesInUse(on);
}
