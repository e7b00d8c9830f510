#include "effect/params.h"

#include <cmath>
#include <cstring>

#include "color/looks.h"


namespace
{
constexpr uint32_t B = PARAM_TYPE_BOOLEAN;
constexpr uint32_t S = PARAM_TYPE_STANDARD;
constexpr uint32_t O = PARAM_TYPE_OPTION;

constexpr const char* LIFT   = "Lift (Shadows)";
constexpr const char* GAMMA  = "Gamma (Mids)";
constexpr const char* GAIN   = "Gain (Highs)";
constexpr const char* OFFSET = "Offset (All)";
}  // namespace

const ParamInfo PARAM_TABLE[PARAM_COUNT] = {
    {"Look", "Camera Look", O, 0, 6, 0},
    {"Look Amount", "Camera Look", S, 0, 100, 100},
    {"Temperature", "White Balance", S, -100, 100, 0},
    {"Tint", "White Balance", S, -100, 100, 0},
    {"Exposure", "Tone", S, -4, 4, 0},
    {"Contrast", "Tone", S, -100, 100, 0},
    {"Contrast Pivot", "Tone", S, -100, 100, 0},
    {"Highlights", "Tone", S, -100, 100, 0},
    {"Shadows", "Tone", S, -100, 100, 0},
    {"Whites", "Tone", S, -100, 100, 0},
    {"Blacks", "Tone", S, -100, 100, 0},
    {"Hi Rolloff", "Tone", S, 0, 100, 0},
    {"Saturation", "Color", S, 0, 200, 100},
    {"Vibrance", "Color", S, -100, 100, 0},
    {"Skin Protect", "Color", S, 0, 100, 50},
    {"Gamut Protect", "Color", S, 0, 100, 0},
    {"Master Black", "Camera Paint", S, -100, 100, 0},
    {"R Black", "Camera Paint", S, -100, 100, 0},
    {"B Black", "Camera Paint", S, -100, 100, 0},
    {"R Gain", "Camera Paint", S, -100, 100, 0},
    {"B Gain", "Camera Paint", S, -100, 100, 0},
    {"Black Gamma", "Camera Paint", S, -100, 100, 0},
    {"Knee Point", "Camera Paint", S, 50, 100, 85},
    {"Knee Slope", "Camera Paint", S, 0, 100, 0},
    {"Knee Sat", "Camera Paint", S, 0, 100, 50},
    {"White Clip", "Camera Paint", S, 80, 100, 100},
    {"Matrix R-G", "Matrix", S, -100, 100, 0},
    {"Matrix R-B", "Matrix", S, -100, 100, 0},
    {"Matrix G-R", "Matrix", S, -100, 100, 0},
    {"Matrix G-B", "Matrix", S, -100, 100, 0},
    {"Matrix B-R", "Matrix", S, -100, 100, 0},
    {"Matrix B-G", "Matrix", S, -100, 100, 0},
    {"Skin Hue", "Skin Tone", S, -100, 100, 0},
    {"Skin Sat", "Skin Tone", S, -100, 100, 0},
    {"Skin Lum", "Skin Tone", S, -100, 100, 0},
    {"Lift Hue", LIFT, S, 0, 360, 0},
    {"Lift Color", LIFT, S, 0, 100, 0},
    {"Lift Level", LIFT, S, -100, 100, 0},
    {"Gamma Hue", GAMMA, S, 0, 360, 0},
    {"Gamma Color", GAMMA, S, 0, 100, 0},
    {"Gamma Level", GAMMA, S, -100, 100, 0},
    {"Gain Hue", GAIN, S, 0, 360, 0},
    {"Gain Color", GAIN, S, 0, 100, 0},
    {"Gain Level", GAIN, S, -100, 100, 0},
    {"Offset Hue", OFFSET, S, 0, 360, 0},
    {"Offset Color", OFFSET, S, 0, 100, 0},
    {"Offset Level", OFFSET, S, -100, 100, 0},
    {"Red Hue", "HSL Red", S, -100, 100, 0},
    {"Red Sat", "HSL Red", S, -100, 100, 0},
    {"Red Lum", "HSL Red", S, -100, 100, 0},
    {"Orange Hue", "HSL Orange", S, -100, 100, 0},
    {"Orange Sat", "HSL Orange", S, -100, 100, 0},
    {"Orange Lum", "HSL Orange", S, -100, 100, 0},
    {"Yellow Hue", "HSL Yellow", S, -100, 100, 0},
    {"Yellow Sat", "HSL Yellow", S, -100, 100, 0},
    {"Yellow Lum", "HSL Yellow", S, -100, 100, 0},
    {"Green Hue", "HSL Green", S, -100, 100, 0},
    {"Green Sat", "HSL Green", S, -100, 100, 0},
    {"Green Lum", "HSL Green", S, -100, 100, 0},
    {"Aqua Hue", "HSL Aqua", S, -100, 100, 0},
    {"Aqua Sat", "HSL Aqua", S, -100, 100, 0},
    {"Aqua Lum", "HSL Aqua", S, -100, 100, 0},
    {"Blue Hue", "HSL Blue", S, -100, 100, 0},
    {"Blue Sat", "HSL Blue", S, -100, 100, 0},
    {"Blue Lum", "HSL Blue", S, -100, 100, 0},
    {"Purple Hue", "HSL Purple", S, -100, 100, 0},
    {"Purple Sat", "HSL Purple", S, -100, 100, 0},
    {"Purple Lum", "HSL Purple", S, -100, 100, 0},
    {"Magenta Hue", "HSL Magenta", S, -100, 100, 0},
    {"Magenta Sat", "HSL Magenta", S, -100, 100, 0},
    {"Magenta Lum", "HSL Magenta", S, -100, 100, 0},
    {"Sharpen", "Detail", S, 0, 100, 0},
    {"Sharp Radius", "Detail", S, 0.5f, 3, 1},
    {"Sharp Thresh", "Detail", S, 0, 100, 20},
    {"Level Depend", "Detail", S, 0, 100, 0},
    {"Skin Detail", "Detail", S, 0, 100, 0},
    {"Vignette", "Vignette", S, -100, 100, 0},
    {"Vig Size", "Vignette", S, 0, 100, 50},
    {"Vig Feather", "Vignette", S, 0, 100, 50},
    {"View", "Output", O, 0, 2, 0},
    {"Split Pos", "Output", S, 0, 100, 50},
    {"Zebra", "Output", B, 0, 1, 0},
    {"Zebra Level", "Output", S, 70, 100, 95},
    {"Amount", "Output", S, 0, 100, 100},
};

static_assert(LOOK_OPTION_COUNT == LOOK_PRESET_COUNT, "every option of Look has its row of the look table");

const char* const LOOK_OPTION_NAMES[LOOK_OPTION_COUNT] = {
    "Off", "Cinema Soft", "Cinema Rich", "Broadcast HD", "Film Print", "Natural Skin", "Concert LED"};
const char* const VIEW_OPTION_NAMES[VIEW_OPTION_COUNT] = {"Graded", "Split Compare", "Original"};

namespace
{
// NaN and the infinities have every exponent bit set; tested on the bits so that
// no compiler setting can remove the test.
bool IsNonFinite(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7f800000u) == 0x7f800000u;
}

// The option names of a parameter, or null for a boolean or standard one.
const char* const* OptionNames(uint32_t index, uint32_t& count)
{
    if (index == PARAM_LOOK)
    {
        count = LOOK_OPTION_COUNT;
        return LOOK_OPTION_NAMES;
    }
    if (index == PARAM_VIEW)
    {
        count = VIEW_OPTION_COUNT;
        return VIEW_OPTION_NAMES;
    }
    count = 0;
    return nullptr;
}

// Appends the decimal digits of n (no leading zeros, "0" for zero).
char* AppendDigits(char* out, uint32_t n)
{
    char reversed[10];
    int count = 0;
    do
    {
        reversed[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0)
        *out++ = reversed[--count];
    return out;
}
}  // namespace

float ClampParamValue(uint32_t index, float newValue, float stored)
{
    if (index >= PARAM_COUNT || IsNonFinite(newValue))
        return stored;
    const ParamInfo& row = PARAM_TABLE[index];
    if (row.type == PARAM_TYPE_BOOLEAN)
        return newValue > 0.5f ? 1.0f : 0.0f;
    float value = newValue;
    if (row.type == PARAM_TYPE_OPTION)
        value = std::floor(value + 0.5f);
    if (value < row.minimum)
        return row.minimum;
    if (value > row.maximum)
        return row.maximum;
    return value;
}

bool ParamFeedsLut(uint32_t index)
{
    return index <= PARAM_KNEE_SAT || (index >= PARAM_MATRIX_R_G && index <= PARAM_SKIN_LUM) ||
           (index >= PARAM_RED_HUE && index <= PARAM_MAGENTA_LUM);
}

const char* ParamOptionName(uint32_t index, uint32_t element)
{
    uint32_t count;
    const char* const* names = OptionNames(index, count);
    return names != nullptr && element < count ? names[element] : nullptr;
}

void FormatParamDisplay(uint32_t index, float value, char out[32])
{
    out[0] = '\0';
    if (index >= PARAM_COUNT)
        return;
    const ParamInfo& row = PARAM_TABLE[index];
    if (row.type == PARAM_TYPE_BOOLEAN)
    {
        std::strcpy(out, value > 0.5f ? "On" : "Off");
        return;
    }
    if (row.type == PARAM_TYPE_OPTION)
    {
        uint32_t count;
        const char* const* names = OptionNames(index, count);
        // Truncate toward zero, then keep within the list (NaN-proof: compare first).
        int32_t k = 0;
        if (value >= static_cast<float>(count - 1))
            k = static_cast<int32_t>(count - 1);
        else if (value > 0.0f)
            k = static_cast<int32_t>(value);
        std::strncpy(out, names[k], 31);
        out[31] = '\0';
        return;
    }

    // Standard: two decimals for narrow ranges, otherwise a whole number.
    const bool twoDecimals = row.maximum - row.minimum <= 10.0f;
    const float magnitude  = std::fabs(value);
    uint32_t rounded = twoDecimals ? static_cast<uint32_t>(magnitude * 100.0f + 0.5f)
                                   : static_cast<uint32_t>(magnitude + 0.5f);
    char* p = out;
    if (rounded != 0)
    {
        if (value < 0.0f)
            *p++ = '-';
        else if (row.minimum < 0.0f)
            *p++ = '+';
    }
    if (twoDecimals)
    {
        p    = AppendDigits(p, rounded / 100);
        *p++ = '.';
        *p++ = static_cast<char>('0' + rounded % 100 / 10);
        *p++ = static_cast<char>('0' + rounded % 10);
    }
    else
    {
        p = AppendDigits(p, rounded);
    }
    *p = '\0';
}
