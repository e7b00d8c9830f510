// ComputeUniforms: the 84 parameter values to the bake uniforms B and
// the per-pixel uniforms U. Slot comments name the shader slot written.
// A term x/100 * c is evaluated as (x / 100) * c and x * c / 100 as (x * c) / 100.

#include "color/uniforms.h"

#include <math.h>

#include "color/color_science.h"
#include "color/looks.h"
#include "host/params.h"

const float BAND_HUES[HSL_BAND_COUNT] = {0.0f, 30.0f, 60.0f, 120.0f, 180.0f, 240.0f, 270.0f, 300.0f};

void SortBandsByAngle(const float angle[HSL_BAND_COUNT], int order[HSL_BAND_COUNT])
{
    for (int b = 0; b < HSL_BAND_COUNT; ++b)
        order[b] = b;
    for (int i = 1; i < HSL_BAND_COUNT; ++i)
    {
        const int entry = order[i];
        int j = i;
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
// Contrast pivot offset: the ACEScct code value of linear 0.18.
constexpr float CCT_MID_GREY = 0.4135884f;
// Largest band hue shift (pi/6) and skin hue shift (pi/9), radians.
constexpr float BAND_HUE_RANGE = 0.52359879f;
constexpr float SKIN_HUE_RANGE = 0.34906587f;
// Knot of the look tone curve, the same for every look.
constexpr float LOOK_TONE_KNOT = 0.42f;
// Gamut compression: threshold falls 0.45 F below 1, the gamut edge lands 0.15 F above it.
constexpr float GAMUT_THRESHOLD_DEPTH = 0.45f;
constexpr float GAMUT_EDGE_TARGET = 0.15f;
constexpr float GAMUT_POWER = 2.0f;
// Knee limit when the knee is off.
constexpr float KNEE_LIMIT_OFF = 1000000.0f;
// Lattice size before the renderer puts in the size actually baked.
constexpr float DEFAULT_LATTICE_SIZE = 65.0f;

float Flag(bool on) { return on ? 1.0f : 0.0f; }

float Clamp(float x, float lo, float hi) { return x < lo ? lo : (x > hi ? hi : x); }

// The OKLab hue of a band's centre: hue wheel, sRGB decode, OKLab, angle.
float BandAngle(float degrees)
{
    const Vec3 c = HueToRgb(degrees);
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

// One wheel per slot of U[0..3]: colour term along the luma-free direction plus level.
Vec4 OffsetSlot(const float* v, float active)
{
    const Vec3 d = WheelDirection(v[PARAM_OFFSET_HUE]);
    const float colour = 0.08f * (v[PARAM_OFFSET_COLOR] / 100.0f);
    const float level = (v[PARAM_OFFSET_LEVEL] / 100.0f) * 0.15f;
    return {d.x * colour + level, d.y * colour + level, d.z * colour + level, active};
}

Vec4 LiftSlot(const float* v, float lutNeeded)
{
    const Vec3 d = WheelDirection(v[PARAM_LIFT_HUE]);
    const float colour = 0.15f * (v[PARAM_LIFT_COLOR] / 100.0f);
    const float level = (v[PARAM_LIFT_LEVEL] / 100.0f) * 0.2f;
    return {d.x * colour + level, d.y * colour + level, d.z * colour + level, lutNeeded};
}

Vec4 GainSlot(const float* v, float whiteClip)
{
    const Vec3 d = WheelDirection(v[PARAM_GAIN_HUE]);
    const float colour = (v[PARAM_GAIN_COLOR] / 100.0f) * 0.5f;
    const float level = v[PARAM_GAIN_LEVEL] / 100.0f;
    return {exp2f(colour * d.x + level), exp2f(colour * d.y + level), exp2f(colour * d.z + level), whiteClip};
}

Vec4 GammaSlot(const float* v, float latticeSize)
{
    const Vec3 d = WheelDirection(v[PARAM_GAMMA_HUE]);
    const float colour = 0.4f * (v[PARAM_GAMMA_COLOR] / 100.0f);
    const float level = (v[PARAM_GAMMA_LEVEL] / 100.0f) * 0.7f;
    return {exp2f(-(colour * d.x + level)), exp2f(-(colour * d.y + level)), exp2f(-(colour * d.z + level)),
            latticeSize};
}
}  // namespace

void ComputeUniforms(const float values[84], BakeUniforms& bake, PixelUniforms& pixel)
{
    const float* v = values;
    Vec4* B = bake.B;
    Vec4* U = pixel.U;

    // 1. Every component starts at 0.
    for (Vec4& slot : bake.B)
        slot = {0.0f, 0.0f, 0.0f, 0.0f};
    for (Vec4& slot : pixel.U)
        slot = {0.0f, 0.0f, 0.0f, 0.0f};

    // 2. The blended camera look.
    const CameraLookPreset L = BlendLook(v[PARAM_LOOK], v[PARAM_LOOK_AMOUNT]);

    // 3. White balance rows and exposure.
    const bool wbActive = v[PARAM_TEMPERATURE] != 0.0f || v[PARAM_TINT] != 0.0f;
    const Mat3 wb = WhiteBalanceMatrix(v[PARAM_TEMPERATURE], v[PARAM_TINT]);
    const float exposureStops = v[PARAM_EXPOSURE] + L.exposure;
    const bool exposureActive = exposureStops != 0.0f;
    for (int row = 0; row < 3; ++row)
    {
        B[row].x = wb.m[row][0];
        B[row].y = wb.m[row][1];
        B[row].z = wb.m[row][2];
    }
    B[0].w = exp2f(exposureStops);

    // 4. Red and blue gain, the camera linear matrix (rows sum to 1), lattice size.
    const bool gainActive = v[PARAM_R_GAIN] != 0.0f || v[PARAM_B_GAIN] != 0.0f;
    B[6].x = exp2f((v[PARAM_R_GAIN] * 0.5f) / 100.0f);
    B[6].y = exp2f((0.5f * v[PARAM_B_GAIN]) / 100.0f);
    const float mRG = (v[PARAM_MATRIX_R_G] * 0.5f) / 100.0f;
    const float mRB = (v[PARAM_MATRIX_R_B] * 0.5f) / 100.0f;
    const float mGR = (v[PARAM_MATRIX_G_R] * 0.5f) / 100.0f;
    const float mGB = (v[PARAM_MATRIX_G_B] * 0.5f) / 100.0f;
    const float mBR = (v[PARAM_MATRIX_B_R] * 0.5f) / 100.0f;
    const float mBG = (v[PARAM_MATRIX_B_G] * 0.5f) / 100.0f;
    const bool matrixActive =
        mRG != 0.0f || mRB != 0.0f || mGR != 0.0f || mGB != 0.0f || mBR != 0.0f || mBG != 0.0f;
    // Off-diagonal terms are written as -m literally, so a zero coefficient is -0.0 (the
    // shader cannot tell it from 0).
    B[7] = {(mRG + 1.0f) + mRB, -mRG, -mRB, DEFAULT_LATTICE_SIZE};
    B[8].x = -mGR;
    B[8].y = (mGR + 1.0f) + mGB;
    B[8].z = -mGB;
    B[9].x = -mBR;
    B[9].y = -mBG;
    B[9].z = (mBR + 1.0f) + mBG;
    B[6].z = Flag(matrixActive);

    // 5. Tone (log domain) and the highlight roll-off. "Contrast Pivot" alone does not count.
    const bool toneActive = v[PARAM_CONTRAST] != 0.0f || v[PARAM_HIGHLIGHTS] != 0.0f ||
                            v[PARAM_SHADOWS] != 0.0f || v[PARAM_WHITES] != 0.0f || v[PARAM_BLACKS] != 0.0f;
    B[1].w = Flag(toneActive);
    B[3].x = (v[PARAM_CONTRAST_PIVOT] / 100.0f) * 0.15f + CCT_MID_GREY;
    B[3].y = exp2f(v[PARAM_CONTRAST] / 100.0f);
    B[3].z = (v[PARAM_HIGHLIGHTS] / 100.0f) * 0.06f;
    B[3].w = (v[PARAM_SHADOWS] / 100.0f) * 0.07f;
    B[4].x = (v[PARAM_WHITES] / 100.0f) * 0.06f;
    B[4].y = (v[PARAM_BLACKS] / 100.0f) * 0.06f;
    const float hr = v[PARAM_HI_ROLLOFF] / 100.0f;
    const bool rolloffActive = hr > 0.0f;
    B[4].z = 1.0f - 0.6f * hr;
    B[4].w = 0.6f * hr;
    B[8].w = Flag(rolloffActive);

    // 6. Band values: user parameter plus look offset, clamped; a clamped value counts as set.
    float band[HSL_BAND_COUNT * 3];
    bool hslActive = false;
    for (int i = 0; i < HSL_BAND_COUNT * 3; ++i)
    {
        band[i] = Clamp(v[PARAM_RED_HUE + i] + L.bandOffsets[i], -100.0f, 100.0f);
        hslActive = hslActive || band[i] != 0.0f;
    }

    // 7. Saturation, the colour-stage flags and the gamut amount F.
    const float sat = (v[PARAM_SATURATION] / 100.0f) * (1.0f + L.saturation);
    const bool skinUserActive =
        v[PARAM_SKIN_HUE] != 0.0f || v[PARAM_SKIN_SAT] != 0.0f || v[PARAM_SKIN_LUM] != 0.0f;
    const bool lookColourActive = L.clipFade != 0.0f || L.shadowClean != 0.0f || L.skinPull != 0.0f ||
                                  L.skinChromaLimit != 0.0f || L.density != 0.0f || L.shadowTintA != 0.0f ||
                                  L.shadowTintB != 0.0f || L.highlightTintA != 0.0f ||
                                  L.highlightTintB != 0.0f;
    const float gamutAmount = Clamp(v[PARAM_GAMUT_PROTECT] / 100.0f + L.gamutProtect, 0.0f, 1.0f);
    const bool gamutActive = gamutAmount > 0.0f;
    // "Skin Protect" alone does not count.
    const bool colourActive = sat != 1.0f || v[PARAM_VIBRANCE] != 0.0f || skinUserActive || hslActive ||
                              lookColourActive || gamutActive;
    const bool skinStageActive = L.skinPull != 0.0f || skinUserActive || L.skinChromaLimit != 0.0f;
    B[2].w = Flag(colourActive);
    B[5] = {sat, v[PARAM_VIBRANCE] / 100.0f, v[PARAM_SKIN_PROTECT] / 100.0f, SkinHueAngle()};

    // 8. Bands on the OKLab hue circle, in ascending angle.
    float angle[HSL_BAND_COUNT];
    for (int b = 0; b < HSL_BAND_COUNT; ++b)
        angle[b] = BandAngle(BAND_HUES[b]);
    int order[HSL_BAND_COUNT];
    SortBandsByAngle(angle, order);
    for (int j = 0; j < HSL_BAND_COUNT; ++j)
    {
        const float* bv = &band[3 * order[j]];
        B[12 + j] = {(bv[0] / 100.0f) * BAND_HUE_RANGE, bv[1] / 100.0f, (bv[2] / 100.0f) * 0.35f, angle[order[j]]};
    }
    B[10].x = B[12].w;
    B[10].y = Flag(hslActive);

    // 9. Gamut compression (ACES reference gamut compression curve, power 2).
    B[9].w = Flag(gamutActive);
    B[10].z = 1.0f - GAMUT_THRESHOLD_DEPTH * gamutAmount;
    B[10].w = GamutScale(gamutAmount);
    B[11].w = GAMUT_POWER;

    // 10. Skin tone and the look's colour fields.
    const Oklab skin = LinearToOklab(SKIN_LINEAR.x, SKIN_LINEAR.y, SKIN_LINEAR.z);
    B[11].x = Flag(skinStageActive);
    B[11].y = sqrtf(skin.a * skin.a + skin.b * skin.b);
    B[11].z = 0.35f;
    B[20] = {(v[PARAM_SKIN_HUE] / 100.0f) * SKIN_HUE_RANGE, (v[PARAM_SKIN_SAT] / 100.0f) * 0.6f,
             (v[PARAM_SKIN_LUM] / 100.0f) * 0.2f, L.skinPull};
    B[21] = {L.skinChromaLimit, L.density, L.clipFade, L.shadowClean};
    B[22] = {L.shadowTintA, L.shadowTintB, L.highlightTintA, L.highlightTintB};

    // 11. The linear-light block.
    const bool linearActive = exposureActive || matrixActive || rolloffActive || wbActive || gainActive ||
                              toneActive || colourActive;
    B[6].w = Flag(linearActive);

    // 12. Look tone curve (channel mix alone does not count), knee, black gamma, pedestal.
    const bool lookToneActive = L.toneY0 != 0.0f || L.tonePy != LOOK_TONE_KNOT || L.toneY2 != 1.0f ||
                                L.toneS0 != 1.0f || L.toneK != 1.0f || L.toneS1 != 1.0f;
    B[23] = {L.toneY0, LOOK_TONE_KNOT, L.tonePy, L.toneY2};
    B[24] = {L.toneS0, L.toneK, L.toneS1, L.toneChannelMix};
    B[25].x = Flag(lookToneActive);

    const float kneeSlope = v[PARAM_KNEE_SLOPE] / 100.0f;
    const bool kneeActive = kneeSlope > 0.0f;
    B[26].x = v[PARAM_KNEE_POINT] / 100.0f;
    B[26].y = KneeLimit(kneeSlope);
    B[26].z = v[PARAM_KNEE_SAT] / 100.0f;
    B[25].y = Flag(kneeActive);

    const float blackGamma = v[PARAM_BLACK_GAMMA] / 100.0f;
    const bool blackGammaActive = blackGamma != 0.0f;
    B[26].w = blackGamma;
    B[27].w = 0.3f;
    B[25].z = Flag(blackGammaActive);

    const bool pedestalActive =
        v[PARAM_MASTER_BLACK] != 0.0f || v[PARAM_R_BLACK] != 0.0f || v[PARAM_B_BLACK] != 0.0f;
    const float mb = (v[PARAM_MASTER_BLACK] / 100.0f) * 0.08f;
    B[27].x = (v[PARAM_R_BLACK] / 100.0f) * 0.04f + mb;
    B[27].y = mb;
    B[27].z = (v[PARAM_B_BLACK] / 100.0f) * 0.04f + mb;
    B[25].w = Flag(pedestalActive);

    // 13. Whether the LUT is used at all.
    const bool lutNeeded = linearActive || lookToneActive || kneeActive || blackGammaActive || pedestalActive;

    // 14. U. Wheel colour terms read c * "x"/100 as c * (x / 100). The four
    // hue parameters alone do not count.
    const bool lggActive = v[PARAM_LIFT_COLOR] != 0.0f || v[PARAM_LIFT_LEVEL] != 0.0f ||
                           v[PARAM_GAMMA_COLOR] != 0.0f || v[PARAM_GAMMA_LEVEL] != 0.0f ||
                           v[PARAM_GAIN_COLOR] != 0.0f || v[PARAM_GAIN_LEVEL] != 0.0f ||
                           v[PARAM_OFFSET_COLOR] != 0.0f || v[PARAM_OFFSET_LEVEL] != 0.0f;
    U[1] = LiftSlot(v, Flag(lutNeeded));
    U[3] = GammaSlot(v, DEFAULT_LATTICE_SIZE);
    U[2] = GainSlot(v, v[PARAM_WHITE_CLIP] / 100.0f);
    U[0] = OffsetSlot(v, Flag(lggActive));

    const float sharpen = (v[PARAM_SHARPEN] / 100.0f) * 2.0f;
    const bool detailActive = sharpen > 0.0f;
    U[4] = {sharpen, v[PARAM_SHARP_RADIUS], (v[PARAM_SHARP_THRESH] / 100.0f) * 0.05f, v[PARAM_VIGNETTE] / 100.0f};
    U[5] = {(v[PARAM_VIG_SIZE] / 100.0f) * 0.75f + 0.35f, (v[PARAM_VIG_FEATHER] / 100.0f) * 0.95f + 0.05f,
            v[PARAM_SPLIT_POS] / 100.0f, v[PARAM_VIEW]};
    // U[7] and U[8].xy stay 0: the renderer fills them every frame.
    U[8].w = Flag(detailActive);
    U[9] = {v[PARAM_LEVEL_DEPEND] / 100.0f, v[PARAM_SKIN_DETAIL] / 100.0f, SKIN_CBCR_DIR[0], SKIN_CBCR_DIR[1]};

    // Exact passthrough, tested last: monitoring off, then no amount or every stage idle.
    const bool everyStageIdle = !detailActive && U[4].w == 0.0f && !lutNeeded && !lggActive && !(U[2].w < 1.0f);
    const bool passthrough =
        v[PARAM_VIEW] == 0.0f && v[PARAM_ZEBRA] == 0.0f && (v[PARAM_AMOUNT] <= 0.0f || everyStageIdle);
    U[6] = {v[PARAM_ZEBRA], v[PARAM_ZEBRA_LEVEL] / 100.0f, v[PARAM_AMOUNT] / 100.0f, Flag(passthrough)};
}
