#include "color/color_science.h"

#include <math.h>

const Mat3 SRGB_TO_XYZ = {{
    {0.4124564f, 0.3575761f, 0.1804375f},
    {0.2126729f, 0.7151522f, 0.072175f},
    {0.0193339f, 0.119192f, 0.9503041f},
}};

const Mat3 XYZ_TO_SRGB = {{
    {3.2404542f, -1.5371385f, -0.4985314f},
    {-0.969266f, 1.8760108f, 0.041556f},
    {0.0556434f, -0.2040259f, 1.0572252f},
}};

// Bradford cone response (Lam 1985), as used in Lindbloom's chromatic adaptation tables.
const Mat3 BRADFORD = {{
    {0.8951f, 0.2664f, -0.1614f},
    {-0.7502f, 1.7135f, 0.0367f},
    {0.0389f, -0.0685f, 1.0296f},
}};

const Mat3 BRADFORD_INV = {{
    {0.9869929f, -0.1470543f, 0.1599627f},
    {0.4323053f, 0.5183603f, 0.0492912f},
    {-0.0085287f, 0.0400428f, 0.9684867f},
}};

// OKLab (Ottosson 2020), the rows the fragment programs use.
const Mat3 OKLAB_M1 = MatrixOfRows(OKLAB_M1_ROW0, OKLAB_M1_ROW1, OKLAB_M1_ROW2);
const Mat3 OKLAB_M2 = MatrixOfRows(OKLAB_M2_ROW0, OKLAB_M2_ROW1, OKLAB_M2_ROW2);

namespace
{
// Exponents as float constants widened to double: 0.3333333432674408 and 2.4000000953674316.
constexpr double ONE_THIRD         = static_cast<double>(1.0f / 3.0f);
constexpr double SRGB_DECODE_POWER = static_cast<double>(SRGB_GAMMA);

// x^e in double on the float argument, rounded back to float.
float PowF(float x, double e) { return static_cast<float>(pow(static_cast<double>(x), e)); }

float SignedCbrt(float x) { return x < 0.0f ? -PowF(-x, ONE_THIRD) : PowF(x, ONE_THIRD); }

// m v, each component summed left to right.
Vec3 Apply(const Mat3& m, Vec3 v)
{
    return {(m.m[0][0] * v.x + m.m[0][1] * v.y) + m.m[0][2] * v.z,
            (m.m[1][0] * v.x + m.m[1][1] * v.y) + m.m[1][2] * v.z,
            (m.m[2][0] * v.x + m.m[2][1] * v.y) + m.m[2][2] * v.z};
}

// x - 6 floor(x / 6): brings a hue in sixths of a turn into [0, 6).
float WrapSixths(float x) { return x - 6.0f * floorf(x / 6.0f); }

// One channel of the HSV wheel: n = 5, 3, 1 for red, green, blue.
float HueChannel(float n, float h)
{
    const float k = WrapSixths(n + h);
    const float t = fminf(k, 4.0f - k);
    if (t > 1.0f)
        return 0.0f;
    if (t < 0.0f)
        return 1.0f;
    return 1.0f - t;
}
}  // namespace

void Mat3Mul(const Mat3& a, const Mat3& b, Mat3& out)
{
    Mat3 product;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            product.m[i][j] = (a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j]) + a.m[i][2] * b.m[2][j];
    out = product;
}

// Krystek, "An algorithm to calculate correlated colour temperature", Color Res. Appl. 10 (1985).
Uv PlanckianUv(float kelvin)
{
    const float t  = kelvin;
    const float t2 = t * t;
    const float u =
        ((0.86011773f + 0.00015411826f * t) + 1.2864122e-7f * t2) / ((1.0f + 0.0008424202f * t) + 7.0814514e-7f * t2);
    const float v =
        ((0.31739873f + 4.2280626e-5f * t) + 4.2048168e-8f * t2) / ((1.0f - 2.8974182e-5f * t) + 1.6145606e-7f * t2);
    return {u, v};
}

Vec3 WhiteFromTemperatureTint(float kelvin, float tintOffset)
{
    // The locus tangent over a 10 K step; the tint moves along its normal (dv, -du) / len.
    const Uv a      = PlanckianUv(kelvin);
    const Uv b      = PlanckianUv(kelvin + 10.0f);
    const float du  = b.u - a.u;
    const float dv  = b.v - a.v;
    const float len = sqrtf(du * du + dv * dv);
    float u         = a.u;
    float v         = a.v;
    if (len > 0.0f)
    {
        u = a.u + tintOffset * dv / len;
        v = a.v - tintOffset * du / len;
    }
    // CIE 1960 (u, v) to CIE 1931 (x, y), then to XYZ with Y = 1.
    const float d = (2.0f * u - 8.0f * v) + 4.0f;
    const float x = 3.0f * u / d;
    const float y = 2.0f * v / d;
    return {x / y, 1.0f, (1.0f - x - y) / y};
}

Mat3 WhiteBalanceMatrix(float temperature, float tint)
{
    if (temperature == 0.0f && tint == 0.0f)
        return {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};

    // Linear in mired, 85 mired each way about 153.75154 mired (6504 K).
    const float kelvin        = 1000000.0f / (153.75154f - (temperature / 100.0f) * 85.0f);
    const float tintOffset    = (tint / 100.0f) * 0.025f;
    const Vec3 sceneWhite     = WhiteFromTemperatureTint(kelvin, tintOffset);
    const Vec3 referenceWhite = WhiteFromTemperatureTint(REFERENCE_CCT, 0.0f);

    // Bradford von Kries adaptation from the scene white to the reference white.
    const Vec3 cn = Apply(BRADFORD, sceneWhite);
    const Vec3 cr = Apply(BRADFORD, referenceWhite);
    const Mat3 d  = {{{cr.x / cn.x, 0.0f, 0.0f}, {0.0f, cr.y / cn.y, 0.0f}, {0.0f, 0.0f, cr.z / cn.z}}};
    Mat3 p;
    Mat3Mul(d, BRADFORD, p);
    Mat3Mul(BRADFORD_INV, p, p);
    Mat3Mul(p, SRGB_TO_XYZ, p);
    Mat3Mul(XYZ_TO_SRGB, p, p);
    return p;
}

Vec3 HueToRgb(float degrees)
{
    const float h = WrapSixths(degrees / 60.0f);
    return {HueChannel(5.0f, h), HueChannel(3.0f, h), HueChannel(1.0f, h)};
}

Vec3 WheelDirection(float degrees)
{
    const Vec3 c     = HueToRgb(degrees);
    const float luma = (LUMA[0] * c.x + LUMA[1] * c.y) + LUMA[2] * c.z;
    const Vec3 e     = {c.x - luma, c.y - luma, c.z - luma};
    float largest    = 0.0f;
    largest          = fmaxf(largest, fabsf(e.x));
    largest          = fmaxf(largest, fabsf(e.y));
    largest          = fmaxf(largest, fabsf(e.z));
    if (largest < 1e-6f)
        largest = 1.0f;  // a colourless direction stays as it is
    return {e.x / largest, e.y / largest, e.z / largest};
}

// IEC 61966-2-1 sRGB decode.
float SrgbToLinear(float x)
{
    if (x <= SRGB_DECODE_BREAK)
        return x / SRGB_TOE_SLOPE;
    return PowF((x + SRGB_OFFSET) / SRGB_SCALE, SRGB_DECODE_POWER);
}

Oklab LinearToOklab(float r, float g, float b)
{
    const Vec3 lms = Apply(OKLAB_M1, {r, g, b});
    const Vec3 lab = Apply(OKLAB_M2, {SignedCbrt(lms.x), SignedCbrt(lms.y), SignedCbrt(lms.z)});
    return {lab.x, lab.y, lab.z};
}

float OklabHue(float a, float b)
{
    float h = atan2f(b, a);
    if (h < 0.0f)
        h += TAU;
    return h;
}

float SkinHueAngle()
{
    const Oklab skin = LinearToOklab(SKIN_LINEAR.x, SKIN_LINEAR.y, SKIN_LINEAR.z);
    return OklabHue(skin.a, skin.b);
}
