#pragma once
// Small, pure colour-science helpers run on the CPU by ComputeUniforms:
// 3x3 products, the Planckian locus, Bradford white balance, the hue wheel, the sRGB
// decode and OKLab. Everything is 32-bit float; every power (cube root, sRGB 2.4) is
// evaluated in double on the float argument and rounded back to float.

#include "color/shared_constants.h"

// Three floats: a linear or encoded RGB colour, or a CIE XYZ triple.
struct Vec3
{
    float x, y, z;
};

// A colour in OKLab: lightness L and the opponent axes a, b.
struct Oklab
{
    float L, a, b;
};

// A chromaticity in CIE 1960 UCS.
struct Uv
{
    float u, v;
};

// Nine floats, row-major. Acts on column vectors: v'_i = m[i][0] v0 + m[i][1] v1 + m[i][2] v2.
struct Mat3
{
    float m[3][3];
};

constexpr Mat3 MatrixOfRows(const float (&r0)[3], const float (&r1)[3], const float (&r2)[3])
{
    return {{{r0[0], r0[1], r0[2]}, {r1[0], r1[1], r1[2]}, {r2[0], r2[1], r2[2]}}};
}

// Linear sRGB (D65) to CIE XYZ, and back.
extern const Mat3 SRGB_TO_XYZ;
extern const Mat3 XYZ_TO_SRGB;
// CIE XYZ to Bradford cone response, and back.
extern const Mat3 BRADFORD;
extern const Mat3 BRADFORD_INV;
// Ottosson's OKLab matrices in single precision: linear sRGB to LMS, and cube-rooted LMS to Lab.
extern const Mat3 OKLAB_M1;
extern const Mat3 OKLAB_M2;

// Reference white of the white balance: the point on the fitted locus at 6504 K.
constexpr float REFERENCE_CCT = 6504.0f;
// Skin reference colour: linear sRGB of the encoded colour (0.85, 0.64, 0.52).
constexpr Vec3 SKIN_LINEAR = {0.6920712f, 0.3672465f, 0.23302203f};
// Unit direction of the encoded skin colour in the BT.709 (Cb, Cr) plane.
constexpr float SKIN_CBCR_DIR[2] = {-0.605443358f, 0.795888364f};

// out = a b, each element summed (a[i][0] b[0][j] + a[i][1] b[1][j]) + a[i][2] b[2][j].
// out may be the storage of a or of b.
void Mat3Mul(const Mat3& a, const Mat3& b, Mat3& out);

// Krystek's rational fit of the Planckian locus in CIE 1960 (u, v); T in kelvin.
Uv PlanckianUv(float kelvin);

// White point (X, 1, Z) at temperature T moved tintOffset (u, v units) along the locus
// normal; positive offsets move towards green.
Vec3 WhiteFromTemperatureTint(float kelvin, float tintOffset);

// Bradford adaptation, on linear sRGB, from the white given by the "Temperature" and
// "Tint" parameters (-100..100) to the reference white. Exact identity at (0, 0).
Mat3 WhiteBalanceMatrix(float temperature, float tint);

// HSV hue wheel at saturation and value 1: each component 0..1.
Vec3 HueToRgb(float degrees);

// Luma-free direction of a hue: BT.709 luma 0, largest component magnitude exactly 1.
Vec3 WheelDirection(float degrees);

// The sRGB decode.
float SrgbToLinear(float x);

// Linear sRGB to OKLab; negative inputs keep their sign through the cube root.
Oklab LinearToOklab(float r, float g, float b);

// atan2(b, a) brought into [0, 2 pi); (0, 0) gives 0.
float OklabHue(float a, float b);

// OKLab hue angle of SKIN_LINEAR, about 0.889174 rad.
float SkinHueAngle();
