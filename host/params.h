#pragma once
// The 84 parameters: their constant table and the operations on an instance's values.

#include <cstdint>

struct EffectInstance;

enum ParamType : uint32_t
{
    PARAM_TYPE_BOOLEAN  = 0,
    PARAM_TYPE_STANDARD = 10,
    PARAM_TYPE_OPTION   = 11,
};

// One constant row of the parameter table. Values travel in the parameter's own units.
struct ParamInfo
{
    const char* name;
    const char* group;
    uint32_t type;
    float minimum;
    float maximum;
    float defaultValue;
};

constexpr uint32_t PARAM_COUNT = 84;

// Parameter indices, in table order.
enum ParamIndex : uint32_t
{
    PARAM_LOOK, PARAM_LOOK_AMOUNT,
    PARAM_TEMPERATURE, PARAM_TINT,
    PARAM_EXPOSURE, PARAM_CONTRAST, PARAM_CONTRAST_PIVOT, PARAM_HIGHLIGHTS, PARAM_SHADOWS,
    PARAM_WHITES, PARAM_BLACKS, PARAM_HI_ROLLOFF,
    PARAM_SATURATION, PARAM_VIBRANCE, PARAM_SKIN_PROTECT, PARAM_GAMUT_PROTECT,
    PARAM_MASTER_BLACK, PARAM_R_BLACK, PARAM_B_BLACK, PARAM_R_GAIN, PARAM_B_GAIN, PARAM_BLACK_GAMMA,
    PARAM_KNEE_POINT, PARAM_KNEE_SLOPE, PARAM_KNEE_SAT, PARAM_WHITE_CLIP,
    PARAM_MATRIX_R_G, PARAM_MATRIX_R_B, PARAM_MATRIX_G_R, PARAM_MATRIX_G_B, PARAM_MATRIX_B_R, PARAM_MATRIX_B_G,
    PARAM_SKIN_HUE, PARAM_SKIN_SAT, PARAM_SKIN_LUM,
    PARAM_LIFT_HUE, PARAM_LIFT_COLOR, PARAM_LIFT_LEVEL,
    PARAM_GAMMA_HUE, PARAM_GAMMA_COLOR, PARAM_GAMMA_LEVEL,
    PARAM_GAIN_HUE, PARAM_GAIN_COLOR, PARAM_GAIN_LEVEL,
    PARAM_OFFSET_HUE, PARAM_OFFSET_COLOR, PARAM_OFFSET_LEVEL,
    PARAM_RED_HUE, PARAM_RED_SAT, PARAM_RED_LUM,  // band b owns PARAM_RED_HUE + 3b .. + 3b + 2
    PARAM_ORANGE_HUE, PARAM_ORANGE_SAT, PARAM_ORANGE_LUM,
    PARAM_YELLOW_HUE, PARAM_YELLOW_SAT, PARAM_YELLOW_LUM,
    PARAM_GREEN_HUE, PARAM_GREEN_SAT, PARAM_GREEN_LUM,
    PARAM_AQUA_HUE, PARAM_AQUA_SAT, PARAM_AQUA_LUM,
    PARAM_BLUE_HUE, PARAM_BLUE_SAT, PARAM_BLUE_LUM,
    PARAM_PURPLE_HUE, PARAM_PURPLE_SAT, PARAM_PURPLE_LUM,
    PARAM_MAGENTA_HUE, PARAM_MAGENTA_SAT, PARAM_MAGENTA_LUM,
    PARAM_SHARPEN, PARAM_SHARP_RADIUS, PARAM_SHARP_THRESH, PARAM_LEVEL_DEPEND, PARAM_SKIN_DETAIL,
    PARAM_VIGNETTE, PARAM_VIG_SIZE, PARAM_VIG_FEATHER,
    PARAM_VIEW, PARAM_SPLIT_POS, PARAM_ZEBRA, PARAM_ZEBRA_LEVEL, PARAM_AMOUNT,
};
static_assert(PARAM_AMOUNT + 1 == PARAM_COUNT, "one enumerator per table row");

extern const ParamInfo PARAM_TABLE[PARAM_COUNT];

constexpr uint32_t LOOK_OPTION_COUNT = 7;
constexpr uint32_t VIEW_OPTION_COUNT = 3;
extern const char* const LOOK_OPTION_NAMES[LOOK_OPTION_COUNT];
extern const char* const VIEW_OPTION_NAMES[VIEW_OPTION_COUNT];

// The value a set stores: non-finite values keep `stored`; booleans snap to 0/1;
// options round half up; standard and option values clamp to the row's range.
float ClampParamValue(uint32_t index, float newValue, float stored);

// Whether the parameter is baked into the LUT (58 of them); false for any index above 83.
bool ParamFeedsLut(uint32_t index);

// Formats the value of parameter `index` into a 32-byte buffer (at most 31 characters).
void FormatParamDisplay(uint32_t index, float value, char out[32]);

// Stores `newValue` through ClampParamValue and raises the instance's flags on change.
void SetParamValue(EffectInstance& instance, uint32_t index, float newValue);

// Option names of the pair (parameter, element), or null when the pair names no option.
const char* ParamOptionName(uint32_t index, uint32_t element);
