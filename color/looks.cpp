#include "color/looks.h"

#include <array>
#include <bit>

#include "color/param_index.h"

// Field order per row: exposure, saturation, clipFade, shadowClean, skinPull,
// skinChromaLimit, density, gamutProtect; shadow tint a, b; highlight tint a, b;
// band offsets (hue, sat, lum) for Red, Orange, Yellow, Green, Aqua, Blue, Purple, Magenta;
// tone y0, py, y2, s0, k, s1, channel mix.
// clang-format off
const CameraLookPreset LOOK_PRESETS[LOOK_PRESET_COUNT] = {
    // 0 "Off": the neutral row.
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
     0.0f, 0.0f, 0.0f, 0.0f,
     {0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0},
     0.0f, 0.42f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f},
    // 1 "Cinema Soft"
    {0.0f, 0.02f, 0.5f, 0.18f, 0.25f, 0.18f, 0.03f, 0.3f,
     -0.004f, -0.006f, 0.002f, 0.006f,
     {0, 0, 0,  0, 0, 0,  0, -5, 0,  6, -18, -4,  0, -10, 0,  0, -6, 0,  0, -4, 0,  0, -6, 0},
     0.0f, 0.405f, 1.0f, 0.78f, 1.12f, 0.3f, 0.7f},
    // 2 "Cinema Rich"
    {0.0f, 0.08f, 0.4f, 0.12f, 0.25f, 0.15f, 0.06f, 0.35f,
     -0.003f, -0.004f, 0.002f, 0.004f,
     {0, 6, 0,  0, 0, 0,  0, 0, 0,  4, -8, -3,  0, -4, 0,  0, 6, 0,  0, 0, 0,  0, -4, 0},
     0.0f, 0.39f, 1.0f, 0.62f, 1.26f, 0.28f, 0.8f},
    // 3 "Broadcast HD"
    {0.0f, 0.06f, 0.3f, 0.06f, 0.15f, 0.06f, 0.0f, 0.25f,
     0.0f, 0.0f, 0.0f, 0.0f,
     {0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0},
     0.0f, 0.42f, 1.0f, 0.95f, 1.08f, 0.45f, 0.5f},
    // 4 "Film Print"
    {0.0f, -0.02f, 0.55f, 0.22f, 0.2f, 0.15f, 0.08f, 0.3f,
     -0.012f, -0.012f, 0.006f, 0.016f,
     {0, 0, 0,  0, 5, 0,  0, -6, 0,  10, -22, -6,  -6, -10, 0,  0, -10, 0,  0, -6, 0,  0, -6, 0},
     0.025f, 0.38f, 0.96f, 0.5f, 1.34f, 0.25f, 0.85f},
    // 5 "Natural Skin"
    {0.0f, -0.03f, 0.45f, 0.1f, 0.55f, 0.3f, 0.0f, 0.25f,
     0.0f, 0.0f, 0.0f, 0.0f,
     {0, -10, 0,  0, -4, 4,  0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0,  0, 0, 0,  0, -6, 0},
     0.0f, 0.435f, 1.0f, 0.86f, 1.05f, 0.38f, 0.5f},
    // 6 "Concert LED"
    {0.0f, 0.04f, 0.6f, 0.2f, 0.3f, 0.2f, 0.04f, 0.6f,
     0.0f, 0.0f, 0.0f, 0.0f,
     {0, -4, 0,  0, 0, 0,  0, 0, 0,  0, -6, 0,  0, -6, 0,  0, -10, 4,  0, -10, 2,  0, -8, 0},
     0.0f, 0.41f, 1.0f, 0.7f, 1.15f, 0.3f, 0.6f},
};
// clang-format on

CameraLookPreset BlendLook(float lookValue, float lookAmountValue)
{
    // Truncation towards zero; anything outside 0..6 (or NaN) selects row 0.
    const int row =
        (lookValue > -1.0f && lookValue < static_cast<float>(LOOK_PRESET_COUNT)) ? static_cast<int>(lookValue) : 0;
    if (row == 0 || !(lookAmountValue > 0.0f))
        return LOOK_PRESETS[0];

    using Fields         = std::array<float, LOOK_FIELD_COUNT>;
    const Fields neutral = std::bit_cast<Fields>(LOOK_PRESETS[0]);
    const Fields chosen  = std::bit_cast<Fields>(LOOK_PRESETS[row]);
    const float amount   = lookAmountValue / PARAM_SCALE[PARAM_LOOK_AMOUNT];
    Fields blended;
    for (int i = 0; i < LOOK_FIELD_COUNT; ++i)
        blended[i] = (chosen[i] - neutral[i]) * amount + neutral[i];
    return std::bit_cast<CameraLookPreset>(blended);
}
