/*
 * Computes one output pixel on the CPU from the settings, the input image and the lattice atlas,
 * which are only read. ModelPixel picks the frame texel under a window pixel, divides out its
 * alpha, then runs the optional detail step, the optional lattice lookup and ModelColourSteps.
 * View mode, stripes and the multiplication by alpha come last. Texel reads go through Raw, which
 * clamps indices, and are sanitised before use.
 */
#include "harness/model/pixel_model.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "color/shared_constants.h"
#include "harness/model/model_math.h"

namespace
{
using C3 = model::Rgb3;
using model::Luma;
using model::On;
using model::Ramp;
using model::Smooth;

float Finite(float x) { return NonFiniteBits(x) ? 0.0f : x; }

struct Texel
{
    float r, g, b, a;
};

// The clamp is to the allocated size, not the content size, so keeping out of the padding is up to
// the caller.
Texel Raw(const ModelImage& im, int x, int y)
{
    x              = std::clamp(x, 0, im.allocWidth - 1);
    y              = std::clamp(y, 0, im.allocHeight - 1);
    const float* t = &im.rgba[(static_cast<size_t>(y) * im.allocWidth + x) * 4];
    return {t[0], t[1], t[2], t[3]};
}

Texel Sanitized(const Texel& t) { return {Finite(t.r), Finite(t.g), Finite(t.b), Finite(t.a)}; }

Texel Fetch(const ModelImage& im, int x, int y) { return Sanitized(Raw(im, x, y)); }

// A filtered read with clamp-to-edge wrapping, nearest or bilinear as the texture is
// set, sanitised after filtering as the program does.
Texel Sample(const ModelImage& im, float u, float v)
{
    float x = u * static_cast<float>(im.allocWidth), y = v * static_cast<float>(im.allocHeight);
    // Nearest takes the texel containing the point. Bilinear first shifts by half a texel because
    // centres lie at half-integers: u = 0.25 on 32 texels gives 7.5, an even blend of texels 7 and
    // 8, where nearest reads texel 8.
    if (!im.linearFilter)
        return Fetch(im, static_cast<int>(std::floor(x)), static_cast<int>(std::floor(y)));
    x -= 0.5f;
    y -= 0.5f;
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    float fx = x - std::floor(x), fy = y - std::floor(y);
    // The corners are read raw, so a NaN in one survives the blend even at weight 0, and the whole
    // filtered channel then becomes 0.
    Texel t00 = Raw(im, x0, y0), t10 = Raw(im, x0 + 1, y0);
    Texel t01 = Raw(im, x0, y0 + 1), t11 = Raw(im, x0 + 1, y0 + 1);
    auto lerp2 = [&](float a, float b, float c, float d) {
        return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
    };
    return Sanitized({lerp2(t00.r, t10.r, t01.r, t11.r), lerp2(t00.g, t10.g, t01.g, t11.g),
                      lerp2(t00.b, t10.b, t01.b, t11.b), lerp2(t00.a, t10.a, t01.a, t11.a)});
}

// Straight colour, each channel clamped to 0..1; black when alpha is not above `minAlpha`.
bool Straight(const Texel& t, float minAlpha, C3& out)
{
    // Returning false leaves `out` untouched: ModelPixel presets it to black, and Detail
    // substitutes the centre colour. The strict comparison also rules out a division by zero when
    // minAlpha is 0.
    if (!(t.a > minAlpha))
        return false;
    out = {{std::clamp(t.r / t.a, 0.0f, 1.0f), std::clamp(t.g / t.a, 0.0f, 1.0f), std::clamp(t.b / t.a, 0.0f, 1.0f)}};
    return true;
}

// Skin weight round the skin line of the BT.709 (Cb, Cr) plane.
float SkinWeight(const PixelUniforms& p, const C3& c)
{
    float y     = Luma(c);
    float cb    = (c[2] - y) / CB_SCALE;
    float cr    = (c[0] - y) / CR_SCALE;
    float along = cb * p.skinCbCrDirection.x + cr * p.skinCbCrDirection.y;
    float perp  = cb * p.skinCbCrDirection.y - cr * p.skinCbCrDirection.x;
    float band  = Ramp(SKIN_MASK_RISE_RAMP, along) * (1.0f - Ramp(SKIN_MASK_FALL_RAMP, along));
    // The ratio measures the angle away from the skin direction; the floor keeps the divisor from
    // reaching zero or going negative for colours on the far side. Its sign is lost in the square
    // below.
    float t     = perp / std::max(along, SKIN_MASK_ALONG_FLOOR);
    return band * std::exp(-t * t / (SKIN_HUE_WIDTH * SKIN_HUE_WIDTH));
}

// Sharpens luma against the mean of four neighbours and adds one common step to all channels, so
// their differences change only where the final clamp cuts in.
C3 Detail(const PixelUniforms& p, const ModelImage& im, int ix, int iy, const C3& c)
{
    float cu = (static_cast<float>(ix) + 0.5f) * p.texelSize.x;
    float cv = (static_cast<float>(iy) + 0.5f) * p.texelSize.y;
    float ox = p.texelSize.x * p.detailRadius, oy = p.texelSize.y * p.detailRadius;
    const float offsets[4][2] = {{ox, 0.0f}, {-ox, 0.0f}, {0.0f, oy}, {0.0f, -oy}};
    float sum                 = 0.0f;
    for (const auto& o : offsets)
    {
        // Staying half a texel inside the content gives a bilinear read no weight in the padding.
        // With an extent of 24/32, u stops at 23.5/32, which is exactly the centre of texel 23.
        float u = std::clamp(cu + o[0], 0.5f * p.texelSize.x, p.contentExtent.x - 0.5f * p.texelSize.x);
        float v = std::clamp(cv + o[1], 0.5f * p.texelSize.y, p.contentExtent.y - 0.5f * p.texelSize.y);
        C3 q;
        if (!Straight(Sample(im, u, v), DETAIL_NEIGHBOUR_MIN_ALPHA, q))
            q = c;
        sum += Luma(q);
    }
    float y  = Luma(c);
    float d  = y - 0.25f * sum;
    // Soft threshold: with a threshold of 0.02, a difference of 0.05 becomes 0.03 and -0.05
    // becomes -0.03, so there is no jump at the edge. The last factor forces zero for d = 0, where
    // copysign would still pick a sign.
    float dd = std::copysign(std::max(std::fabs(d) - p.detailThreshold, 0.0f), d) * (d != 0.0f);
    float k  = p.detailStrength;
    if (p.levelDepend > 0.0f)
        k = k * (1.0f + (Ramp(LEVEL_DEPEND_LUMA_RAMP, y) - 1.0f) * p.levelDepend);
    if (p.skinDetail > 0.0f)
        k = k * (1.0f - p.skinDetail * SkinWeight(p, c));
    float add = std::clamp(dd * k, -DETAIL_STEP_LIMIT, DETAIL_STEP_LIMIT);
    C3 out;
    for (int i = 0; i < 3; ++i)
        out[i] = std::clamp(c[i] + add, 0.0f, 1.0f);
    return out;
}

}  // namespace

ModelRgb ModelLutLookup(const PixelUniforms& pixel, const std::vector<float>& atlas, ModelRgb in)
{
    int n      = static_cast<int>(pixel.lutLatticeSize + 0.5f);
    float top  = static_cast<float>(n - 1);
    float c[3] = {in.r, in.g, in.b};
    int base[3];
    float f[3];
    for (int i = 0; i < 3; ++i)
    {
        float u  = std::clamp(c[i], 0.0f, 1.0f) * top;
        // An input of 1 must use the last cell with fraction 1: for n = 65, u = 64 gives base 63.
        // A base of 64 would put the upper corner outside the lattice.
        float i0 = std::min(std::floor(u), top - 1.0f);
        base[i]  = static_cast<int>(i0);
        f[i]     = u - i0;
    }
    // The six tetrahedra (Kasson, Nin, Plouffe, Hafner 1995); ties go red, green, blue.
    int order[3];
    auto set = [&](int a, int b, int c2) { order[0] = a, order[1] = b, order[2] = c2; };
    if (f[0] >= f[1] && f[1] >= f[2])
        set(0, 1, 2);
    else if (f[0] >= f[2] && f[2] > f[1])
        set(0, 2, 1);
    else if (f[1] > f[0] && f[0] >= f[2])
        set(1, 0, 2);
    else if (f[1] >= f[2] && f[2] > f[0])
        set(1, 2, 0);
    else if (f[2] > f[0] && f[0] >= f[1])
        set(2, 0, 1);
    else
        set(2, 1, 0);

    // Blue slices lie side by side: the column is red + blue * n and the row is green. The row
    // stride stays MODEL_ATLAS_WIDTH even for a smaller n.
    auto at = [&](const int idx[3], int ch) {
        size_t col = static_cast<size_t>(idx[0] + idx[2] * n);
        return atlas[(static_cast<size_t>(idx[1]) * MODEL_ATLAS_WIDTH + col) * 4 + ch];
    };
    int p0[3] = {base[0], base[1], base[2]};
    int p1[3] = {base[0], base[1], base[2]};
    p1[order[0]] += 1;
    int p2[3] = {p1[0], p1[1], p1[2]};
    p2[order[1]] += 1;
    int p3[3] = {base[0] + 1, base[1] + 1, base[2] + 1};
    float fa = f[order[0]], fb = f[order[1]], fc = f[order[2]];
    float out[3];
    // The path from p0 to p3 steps along the largest fraction first, so the weights are
    // non-negative and sum to 1. Fractions (0.5, 0.2, 0.7) give the order blue, red, green and
    // weights 0.3, 0.2, 0.3, 0.2.
    for (int ch = 0; ch < 3; ++ch)
        out[ch] = (1.0f - fa) * at(p0, ch) + (fa - fb) * at(p1, ch) + (fb - fc) * at(p2, ch) + fc * at(p3, ch);
    return {out[0], out[1], out[2]};
}

ModelRgb ModelColourSteps(const PixelUniforms& pixel, ModelRgb looked, ModelRgb source, float uvx, float uvy)
{
    C3 v          = {{std::max(looked.r, 0.0f), std::max(looked.g, 0.0f), std::max(looked.b, 0.0f)}};
    const C3 orig = {{source.r, source.g, source.b}};

    if (On(pixel.trimsEnabled))
    {
        const Vec3& o         = pixel.offsetRgb;
        const Vec3& l         = pixel.liftRgb;
        const Vec3& g         = pixel.gainRgb;
        const Vec3& e         = pixel.gammaRgb;
        const float offset[3] = {o.x, o.y, o.z}, lift[3] = {l.x, l.y, l.z};
        const float gain[3] = {g.x, g.y, g.z}, gamma[3] = {e.x, e.y, e.z};
        for (int i = 0; i < 3; ++i)
        {
            float t = v[i] + offset[i];
            // Lift raises dark values most and leaves 1 fixed: 0.5 with lift 0.1 gives 0.55, and
            // gain 1.2 then makes 0.66. The floor at 0 before pow matters because a negative base
            // with a fractional exponent gives NaN.
            t       = t + lift[i] * (1.0f - t);
            t       = t * gain[i];
            v[i]    = std::pow(std::max(t, 0.0f), gamma[i]);
        }
    }
    if (pixel.whiteClip < 1.0f)
        for (int i = 0; i < 3; ++i)
            v[i] = std::min(v[i], pixel.whiteClip);

    if (pixel.vignetteAmount != 0.0f)
    {
        float dx = (uvx - 0.5f) * 2.0f, dy = (uvy - 0.5f) * 2.0f;
        float r  = std::sqrt(dx * dx + dy * dy) * VIGNETTE_RADIUS_SCALE;
        float m  = Smooth(pixel.vignetteRadius - pixel.vignetteFeather, pixel.vignetteRadius, r);
        float va = pixel.vignetteAmount;
        // A negative amount scales towards black, a positive one blends towards white. With m =
        // 0.5, -0.4 multiplies by 0.8, while +0.4 takes 0.3 to 0.44.
        for (int i = 0; i < 3; ++i)
            v[i] = va < 0.0f ? v[i] * (1.0f + va * m) : v[i] + (1.0f - v[i]) * (va * m);
    }

    for (int i = 0; i < 3; ++i)
    {
        v[i] = orig[i] + (v[i] - orig[i]) * pixel.amount;
        // Tested before the clamp, which would turn an infinity into an ordinary 0 or 1.
        if (NonFiniteBits(v[i]))
            v[i] = orig[i];
        v[i] = std::clamp(v[i], 0.0f, 1.0f);
    }
    return {v[0], v[1], v[2]};
}

ModelRgba ModelPixel(const PixelUniforms& pixel, const ModelImage& im, const std::vector<float>& atlas, int x, int y,
                     int viewWidth, int viewHeight)
{
    float uvx = (static_cast<float>(x) + 0.5f) / static_cast<float>(viewWidth);
    float uvy = (static_cast<float>(y) + 0.5f) / static_cast<float>(viewHeight);
    // Pixel centres are mapped through the viewport, so its size may differ from the frame's: x =
    // 10 of 48 on a 24-wide frame gives 5.25, texel 5.
    int ix    = std::clamp(static_cast<int>(uvx * pixel.frameSize.x), 0, static_cast<int>(pixel.frameSize.x) - 1);
    int iy    = std::clamp(static_cast<int>(uvy * pixel.frameSize.y), 0, static_cast<int>(pixel.frameSize.y) - 1);
    Texel src = Fetch(im, ix, iy);
    if (On(pixel.passthrough))
        return {src.r, src.g, src.b, src.a};

    C3 orig = {{0.0f, 0.0f, 0.0f}};
    Straight(src, 0.0f, orig);
    C3 c = orig;
    if (On(pixel.detailEnabled))
        c = Detail(pixel, im, ix, iy, c);

    ModelRgb looked = {c[0], c[1], c[2]};
    if (On(pixel.lutEnabled))
        looked = ModelLutLookup(pixel, atlas, looked);
    const ModelRgb stepped = ModelColourSteps(pixel, looked, {orig[0], orig[1], orig[2]}, uvx, uvy);
    C3 v                   = {{stepped.r, stepped.g, stepped.b}};

    if (pixel.viewMode > 1.5f)
        v = orig;
    else if (pixel.viewMode > 0.5f)
    {
        if (uvx < pixel.splitPosition)
            v = orig;
        // Drawn after the source side so that it covers both. For a split of 0.5 with frame and
        // viewport 24 wide, the centres 11.5 and 12.5 qualify, giving two white columns.
        if (std::fabs(uvx - pixel.splitPosition) * pixel.frameSize.x < 1.0f)
            v = {{1.0f, 1.0f, 1.0f}};
    }

    // Diagonal stripes; fragment centres sit at half-integers.
    if (On(pixel.zebraEnabled) && Luma(v) >= pixel.zebraLevel && ((x + y + 1) / ZEBRA_STRIPE_WIDTH) % 2 == 1)
        for (int i = 0; i < 3; ++i)
            v[i] = v[i] * ZEBRA_DIM;

    float a = src.a;
    return {v[0] * a, v[1] * a, v[2] * a, a};
}
