/*
 * Computes on the CPU the colour grade stored in a LUT atlas. For each lattice point the texel
 * position is turned into an input colour, graded, and written to the atlas. The grade decodes to
 * linear light, runs the linear stages, encodes again and then applies the curves that work on
 * encoded values. Uniform switches turn stages on or off, and each stage takes the previous one's
 * output, so their order is part of the result. Nothing is kept between calls: the result depends
 * on the arguments alone.
 */
#include "harness/model/bake_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "color/shared_constants.h"
#include "harness/model/model_math.h"

namespace
{
using V3 = model::Rgb3;
using model::Luma;
using model::On;
using model::Ramp;

float Row(const Vec3& row, const V3& c) { return row.x * c[0] + row.y * c[1] + row.z * c[2]; }

V3 Apply(const Vec3& r0, const Vec3& r1, const Vec3& r2, const V3& c) { return {{Row(r0, c), Row(r1, c), Row(r2, c)}}; }

float Min3(const V3& c) { return std::min(c[0], std::min(c[1], c[2])); }
float Max3(const V3& c) { return std::max(c[0], std::max(c[1], c[2])); }

// sRGB transfer functions; the encode keeps its linear toe for negatives.
float SrgbDecode(float x)
{
    // Negative inputs take the linear branch, so pow never gets a negative base.
    return x <= SRGB_DECODE_BREAK ? x / SRGB_TOE_SLOPE : std::pow((x + SRGB_OFFSET) / SRGB_SCALE, SRGB_GAMMA);
}
float SrgbEncode(float x)
{
    return x <= SRGB_ENCODE_BREAK ? SRGB_TOE_SLOPE * x : SRGB_SCALE * std::pow(x, 1.0f / SRGB_GAMMA) - SRGB_OFFSET;
}

// ACEScct (S-2016-001), decode clamped.
float AcesCct(float x)
{
    return x <= ACESCCT_LINEAR_BREAK ? ACESCCT_TOE_SLOPE * x + ACESCCT_TOE_OFFSET
                                     : (std::log2(x) + ACESCCT_LOG_OFFSET) / ACESCCT_LOG_SCALE;
}
float AcesCctInverse(float y)
{
    if (y <= ACESCCT_CODE_BREAK)
        return (y - ACESCCT_TOE_OFFSET) / ACESCCT_TOE_SLOPE;
    // The cap on y bounds the exponent, so a steep contrast slope cannot drive exp2 to infinity.
    return std::exp2(std::min(y, ACESCCT_DECODE_LIMIT) * ACESCCT_LOG_SCALE - ACESCCT_LOG_OFFSET);
}

// The edges of a tone zone's ramp: ACEScct code values from mid grey.
float Zone(const float (&zone)[2], float ly)
{
    const float edges[2] = {CCT_MID_GREY + zone[0], CCT_MID_GREY + zone[1]};
    return Ramp(edges, ly);
}

// pow gives NaN for a negative base with a fractional exponent, so the sign is taken off and put
// back: -8 gives -2.
float SignedCbrt(float x) { return x < 0.0f ? -std::pow(-x, 1.0f / 3.0f) : std::pow(x, 1.0f / 3.0f); }

// OKLab, Ottosson 2020 (linear sRGB).
V3 ToOklab(const V3& c)
{
    const float* const M1[3] = {OKLAB_M1_ROW0, OKLAB_M1_ROW1, OKLAB_M1_ROW2};
    const float* const M2[3] = {OKLAB_M2_ROW0, OKLAB_M2_ROW1, OKLAB_M2_ROW2};
    V3 lms, lab;
    for (int i = 0; i < 3; ++i)
        lms[i] = SignedCbrt(M1[i][0] * c[0] + M1[i][1] * c[1] + M1[i][2] * c[2]);
    for (int i = 0; i < 3; ++i)
        lab[i] = M2[i][0] * lms[0] + M2[i][1] * lms[1] + M2[i][2] * lms[2];
    return lab;
}

V3 FromOklab(const V3& lab)
{
    const float* const M2I[3] = {OKLAB_M2_INVERSE_ROW0, OKLAB_M2_INVERSE_ROW1, OKLAB_M2_INVERSE_ROW2};
    const float* const M1I[3] = {OKLAB_M1_INVERSE_ROW0, OKLAB_M1_INVERSE_ROW1, OKLAB_M1_INVERSE_ROW2};
    V3 q, out;
    for (int i = 0; i < 3; ++i)
    {
        float x = M2I[i][0] * lab[0] + M2I[i][1] * lab[1] + M2I[i][2] * lab[2];
        // Cubing undoes SignedCbrt and keeps the sign.
        q[i]    = x * x * x;
    }
    for (int i = 0; i < 3; ++i)
        out[i] = M1I[i][0] * q[0] + M1I[i][1] * q[1] + M1I[i][2] * q[2];
    return out;
}

// GLSL mod: never negative for a positive divisor.
float FloorMod(float a, float b) { return a - b * std::floor(a / b); }

// The zone lifts move the luma's ACEScct code, and the total shift is added to all three channels.
// Each zone is weighed at the code the earlier lifts have already moved, so swapping them changes
// the result. Contrast then turns about the pivot: with slope 1.5 and pivot 0.4, code 0.6 becomes
// 0.7.
V3 Tone(const BakeUniforms& u, V3 lin)
{
    float ly0   = AcesCct(std::max(Luma(lin), 0.0f));
    float ly    = ly0;
    ly          = ly + u.blacksLift * (1.0f - Zone(BLACKS_ZONE_RAMP, ly));
    ly          = ly + u.shadowsLift * (1.0f - Zone(SHADOWS_ZONE_RAMP, ly));
    ly          = ly + u.highlightsLift * Zone(HIGHLIGHTS_ZONE_RAMP, ly);
    ly          = ly + u.whitesLift * Zone(WHITES_ZONE_RAMP, ly);
    float pivot = u.contrastPivot;
    for (int i = 0; i < 3; ++i)
        lin[i] = AcesCctInverse((AcesCct(lin[i]) + (ly - ly0) - pivot) * u.contrastSlope + pivot);
    return lin;
}

// Values up to start pass unchanged; the excess bends towards headroom without reaching it. With
// start 0.8 and headroom 0.2, an input of 1.0 has excess 0.2, which shrinks to 0.1 and gives 0.9.
// The slope is 1 at start, so there is no visible corner.
V3 Rolloff(const BakeUniforms& u, V3 lin)
{
    float start = u.rolloffStart, headroom = u.rolloffWidth;
    for (int i = 0; i < 3; ++i)
    {
        float x = std::max(lin[i] - start, 0.0f);
        lin[i]  = std::min(lin[i], start) + x / (1.0f + x / headroom);
    }
    return lin;
}

// Band values (hue shift, chroma change, lightness change) at hue h.
V3 Bands(const BakeUniforms& u, float h)
{
    // A hue below the first band moves up one turn and so falls in the last segment, which runs
    // from band 7 to band 0 plus TAU. This relies on the band angles rising with the index.
    float hh = h < u.lowestBandAngle ? h + TAU : h;
    // Band 0's values remain the answer if no segment contains the hue.
    V3 bp    = {{u.bands[0].x, u.bands[0].y, u.bands[0].z}};
    for (int i = 0; i < 8; ++i)
    {
        float lo = u.bands[i].w;
        float hi = i < 7 ? u.bands[i + 1].w : u.bands[0].w + TAU;
        if (!(lo <= hh && hh < hi))
            continue;
        float t       = (hh - lo) / std::max(hi - lo, BAND_SPAN_FLOOR);
        // Smoothstep flattens the blend at both bands: 0.25 becomes about 0.156, and 0.5 stays
        // 0.5.
        t             = t * t * (3.0f - 2.0f * t);
        const Vec4& a = u.bands[i];
        const Vec4& b = u.bands[(i + 1) % 8];
        bp            = {{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t}};
    }
    return bp;
}

// ACES 1.3 reference gamut compression curve, applied to the distance from grey.
V3 CompressGamut(const BakeUniforms& u, const V3& o)
{
    float Y   = std::max(Luma(o), GAMUT_GREY_FLOOR);
    // Distance from grey: 0 for a neutral, 1 when the lowest channel is 0, and more when it is
    // negative. Y = 0.5 with a lowest channel of -0.1 gives 1.2.
    float s   = (Y - Min3(o)) / Y;
    float thr = u.gamutThreshold, scale = u.gamutScale, p = u.gamutPower;
    if (s <= thr)
        return o;
    float x  = (s - thr) / scale;
    // Starts at the threshold with slope 1 and levels off towards thr + scale.
    float s2 = thr + scale * x / std::pow(1.0f + std::pow(x, p), 1.0f / p);
    V3 r;
    for (int i = 0; i < 3; ++i)
        r[i] = Y + (o[i] - Y) * (s2 / s);
    return r;
}

V3 FitGamut(const V3& o)
{
    const float W = GAMUT_FIT_CORNER;
    float Y       = std::max(Luma(o), 0.0f);
    // The factor that brings the lowest channel to zero when colours shrink towards Y: for Y = 0.2
    // and a lowest channel of -0.2 it is 0.5. Colours with no negative channel give 1 or more and
    // stay as they are.
    float tn      = Y / std::max(Y - Min3(o), GAMUT_GREY_FLOOR);
    float t;
    if (tn >= 1.0f)
        t = 1.0f;
    else if (tn >= 1.0f - 2.0f * W)
        t = 1.0f - (1.0f - tn) * (1.0f - tn) / (4.0f * W);
    else
        t = tn + W;
    t = std::clamp(t, 0.0f, 1.0f);
    V3 r;
    for (int i = 0; i < 3; ++i)
        r[i] = Y + t * (o[i] - Y);
    return r;
}

// Works in OKLab as lightness, chroma and hue. Each adjustment reads the values left by the ones
// before it, so bands act before the global chroma scale, and vibrance and the skin step see the
// scaled chroma.
V3 ColourStage(const BakeUniforms& u, const V3& lin)
{
    float mx = Max3(lin);
    V3 lab   = ToOklab({{std::max(lin[0], 0.0f), std::max(lin[1], 0.0f), std::max(lin[2], 0.0f)}});
    float C  = std::sqrt(lab[1] * lab[1] + lab[2] * lab[2]);
    // Close to grey, atan2 would return a hue made of rounding noise, so a fixed 0 is used.
    float h  = C > OKLAB_HUE_CHROMA_FLOOR ? std::atan2(lab[2], lab[1]) : 0.0f;
    if (h < 0.0f)
        h += TAU;

    V3 bp    = On(u.bandsEnabled) ? Bands(u, h) : V3{{0.0f, 0.0f, 0.0f}};
    float w  = Ramp(BAND_CHROMA_RAMP, C);
    h        = h + bp[0] * w;
    // Held at zero, because a negative chroma would flip the colour to the opposite hue.
    float Cn = C * std::max(0.0f, 1.0f + bp[1] * w);
    float Ln = lab[0] * (1.0f + bp[2] * w);

    Cn = Cn * u.chromaScale;

    if (u.vibrance != 0.0f)
    {
        // Adding PI before the modulo and taking it off afterwards gives the shorter way round the
        // circle: hue 6.2 against 0.1 is about 0.18 apart, not 6.1.
        float dh   = std::fabs(FloorMod(h - u.skinHue + PI, TAU) - PI);
        float skin = std::exp(-dh * dh / (SKIN_HUE_WIDTH * SKIN_HUE_WIDTH)) * u.skinProtect;
        float vw   = (1.0f - Ramp(VIBRANCE_CHROMA_RAMP, Cn)) * (1.0f - skin);
        Cn         = Cn * std::max(0.0f, 1.0f + u.vibrance * vw);
    }

    if (On(u.skinEnabled))
    {
        // The sign is kept here, since the pull needs a direction: with full weight, a pull of 1
        // and no shift, the hue lands on skinHue.
        float dh = FloorMod(h - u.skinHue + PI, TAU) - PI;
        float ws = std::exp(-dh * dh / (u.skinHueWidth * u.skinHueWidth)) * Ramp(SKIN_CHROMA_RISE_RAMP, Cn) *
                   (1.0f - Ramp(SKIN_CHROMA_FALL_RAMP, Cn));
        h       = h + ws * (u.skinHueShift - u.skinPull * dh);
        Cn      = Cn * (1.0f + ws * u.skinChromaGain);
        float e = Cn - u.skinChroma;
        // A smooth form of max(e, 0): chroma well above skinChroma is drawn back towards it, while
        // chroma well below hardly changes.
        Cn      = Cn - u.skinChromaLimit * ws * 0.5f * (e + std::sqrt(e * e + SKIN_CHROMA_LIMIT_SOFTNESS));
        Ln      = Ln * (1.0f + ws * u.skinLightnessGain);
    }

    Ln = Ln * (1.0f - u.lookDensity * Ramp(DENSITY_CHROMA_RAMP, Cn));
    // Uses the peak of the stage's linear input, but the lightness already lowered by density.
    Cn = Cn * (1.0f - u.lookClipFade * Ramp(CLIP_FADE_LEVEL_RAMP, mx) * Ramp(CLIP_FADE_LIGHTNESS_RAMP, Ln));
    Cn = Cn * (1.0f - u.lookShadowClean * (1.0f - Ramp(SHADOW_CLEAN_LIGHTNESS_RAMP, Ln)));

    float shadow = 1.0f - Ramp(SHADOW_TINT_LIGHTNESS_RAMP, Ln);
    float light  = Ramp(HIGHLIGHT_TINT_LIGHTNESS_RAMP, Ln);
    // Tints are added as offsets after the polar conversion, so a grey with zero chroma picks them
    // up too.
    V3 o         = FromOklab({{Ln, Cn * std::cos(h) + u.lookShadowTint.x * shadow + u.lookHighlightTint.x * light,
                               Cn * std::sin(h) + u.lookShadowTint.y * shadow + u.lookHighlightTint.y * light}});
    if (On(u.gamutEnabled))
        o = CompressGamut(u, o);
    return FitGamut(o);
}

// Cubic Hermite segments through (0, y0), (px, py), (1, y2); lines outside 0..1.
float Hermite(const BakeUniforms& u, float x)
{
    float y0 = u.lookToneY0, px = u.lookToneKnotX, py = u.lookToneKnotY, y2 = u.lookToneY2;
    float s0 = u.lookToneS0, k = u.lookToneK, s1 = u.lookToneS1;
    if (x <= 0.0f)
        return y0 + s0 * x;
    if (x >= 1.0f)
        return y2 + s1 * (x - 1.0f);
    // The slopes are per unit of x while t runs from 0 to 1, so they are multiplied by the segment
    // width d. Both segments use k at the knot, which keeps the join smooth.
    auto segment = [](float t, float p0, float p1, float m0, float m1, float d) {
        float h00 = 2 * t * t * t - 3 * t * t + 1, h10 = t * t * t - 2 * t * t + t;
        float h01 = -2 * t * t * t + 3 * t * t, h11 = t * t * t - t * t;
        return h00 * p0 + h10 * d * m0 + h01 * p1 + h11 * d * m1;
    };
    if (x < px)
        return segment(x / px, y0, py, s0, k, px);
    float d = 1.0f - px;
    return segment((x - px) / d, py, y2, k, s1, d);
}

// Blends two versions of the curve: one scales all channels by the luma's gain, the other runs
// each channel through the curve. y0 is left out of the gain and added afterwards, so a lifted
// black is not magnified by dividing by a small Y.
V3 LookTone(const BakeUniforms& u, const V3& v)
{
    float Y     = std::max(Luma(v), LOOK_TONE_LUMA_FLOOR);
    float y0    = u.lookToneY0;
    float scale = (Hermite(u, Y) - y0) / Y;
    float mixw  = u.lookToneChannelMix;
    V3 r;
    for (int i = 0; i < 3; ++i)
    {
        float lum = v[i] * scale + y0;
        r[i]      = lum + (Hermite(u, v[i]) - lum) * mixw;
    }
    return r;
}

float KneeCurve(const BakeUniforms& u, float x)
{
    float kp = u.kneePoint;
    if (x <= kp)
        return x;
    float w = std::max(1.0f - kp, KNEE_MIN_WIDTH);
    float d = (x - kp) / w;
    float q = d / u.kneeLimit;
    return kp + w * d / std::sqrt(1.0f + q * q);
}

V3 Knee(const BakeUniforms& u, const V3& v)
{
    float m     = Max3(v);
    // One common ratio keeps the proportions between channels. kneeSaturation goes from the
    // per-channel curve at 0 to this ratio at 1.
    float ratio = m > u.kneePoint ? KneeCurve(u, m) / m : 1.0f;
    V3 r;
    for (int i = 0; i < 3; ++i)
    {
        float pc = KneeCurve(u, v[i]);
        r[i]     = pc + (v[i] * ratio - pc) * u.kneeSaturation;
    }
    return r;
}

// Adds a bump that vanishes at 0 and at range. Its slope at 0 is 1 + a, matching the line used for
// negatives. With range 0.3 and a = 0.5, an input of 0.1 becomes about 0.122. A zero range never
// reaches the division.
float BlackGamma(const BakeUniforms& u, float x)
{
    float a = u.blackGamma, range = u.blackGammaRange;
    if (x >= range)
        return x;
    if (x <= 0.0f)
        return x * (1.0f + a);
    float t = x / range;
    return x + a * range * t * (1.0f - t) * (1.0f - t);
}

}  // namespace

ModelRgb ModelGrade(const BakeUniforms& u, ModelRgb in)
{
    V3 v = {{in.r, in.g, in.b}};
    // With this switch off the input skips both decode and encode, so the later curves get encoded
    // values either way.
    if (On(u.linearEnabled))
    {
        V3 lin = {{SrgbDecode(v[0]), SrgbDecode(v[1]), SrgbDecode(v[2])}};
        lin    = Apply(u.whiteBalanceRed, u.whiteBalanceGreen, u.whiteBalanceBlue, lin);
        for (int i = 0; i < 3; ++i)
            lin[i] = lin[i] * u.exposureGain;
        lin[0] = lin[0] * u.redGain;
        lin[2] = lin[2] * u.blueGain;
        if (On(u.matrixEnabled))
            lin = Apply(u.matrixRed, u.matrixGreen, u.matrixBlue, lin);
        if (On(u.toneEnabled))
            lin = Tone(u, lin);
        if (On(u.rolloffEnabled))
            lin = Rolloff(u, lin);
        if (On(u.colourEnabled))
            lin = ColourStage(u, lin);
        for (int i = 0; i < 3; ++i)
            v[i] = SrgbEncode(lin[i]);
    }
    if (On(u.lookToneEnabled))
        v = LookTone(u, v);
    if (On(u.kneeEnabled))
        v = Knee(u, v);
    if (On(u.blackGammaEnabled))
        for (int i = 0; i < 3; ++i)
            v[i] = BlackGamma(u, v[i]);
    if (On(u.pedestalEnabled))
    {
        v[0] = v[0] + u.pedestal.x;
        v[1] = v[1] + u.pedestal.y;
        v[2] = v[2] + u.pedestal.z;
    }
    return {v[0], v[1], v[2]};
}

// Red runs fastest along the columns, blue steps once every n columns, and green follows the row.
// With n = 33, column 34 gives red 1/32 and blue 1/32. n must be at least 2, or top is zero.
ModelRgb ModelLatticeColour(int column, int row, int n)
{
    float top = static_cast<float>(n - 1);
    return {static_cast<float>(column % n) / top, static_cast<float>(row) / top, static_cast<float>(column / n) / top};
}

ModelRgb ModelBakeTexel(const BakeUniforms& bake, int column, int row)
{
    // Adding 0.5 before the cast rounds to nearest, so 32.999 still gives 33.
    int n      = static_cast<int>(bake.bakeLatticeSize + 0.5f);
    ModelRgb c = ModelLatticeColour(column, row, n);
    ModelRgb v = ModelGrade(bake, c);
    // The fallback is per channel: one NaN takes that channel's ungraded value and leaves the
    // other two graded.
    return {NonFiniteBits(v.r) ? c.r : v.r, NonFiniteBits(v.g) ? c.g : v.g, NonFiniteBits(v.b) ? c.b : v.b};
}

std::vector<float> ModelBakeAtlas(const BakeUniforms& bake, float outside)
{
    int n = static_cast<int>(bake.bakeLatticeSize + 0.5f);
    // Texels beyond the n * n by n block keep the outside value in all four channels. The block
    // has to fit the atlas, since the loops write without a bounds check.
    std::vector<float> atlas(static_cast<size_t>(MODEL_ATLAS_WIDTH) * MODEL_ATLAS_HEIGHT * 4, outside);
    for (int row = 0; row < n; ++row)
        for (int column = 0; column < n * n; ++column)
        {
            ModelRgb v = ModelBakeTexel(bake, column, row);
            float* t   = &atlas[(static_cast<size_t>(row) * MODEL_ATLAS_WIDTH + column) * 4];
            t[0]       = v.r;
            t[1]       = v.g;
            t[2]       = v.b;
            t[3]       = 1.0f;
        }
    return atlas;
}
