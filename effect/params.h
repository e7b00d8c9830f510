#pragma once
// The 84 parameters: their constant table and the operations on one value.

#include <cstdint>

#include "color/param_index.h"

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

// Option names of the pair (parameter, element), or null when the pair names no option.
const char* ParamOptionName(uint32_t index, uint32_t element);
