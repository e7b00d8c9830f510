#pragma once
// The 84 parameters: their constant table and the operations on one value.

#include <cstdint>

#include "color/param_index.h"

// What kind of value a parameter holds; the host sees it as the interface's type code.
enum class ParamKind : uint8_t
{
    BOOLEAN,
    STANDARD,
    OPTION,
};

// One constant row of the parameter table (color/params.def). Values travel in the
// parameter's own units.
struct ParamInfo
{
    const char* name;
    const char* group;
    ParamKind kind;
    float minimum;
    float maximum;
    float defaultValue;
    bool feedsLut;                   // baked into the LUT, not read per pixel
    const char* const* optionNames;  // an OPTION parameter's names, by value; null otherwise
    uint32_t optionCount;
};

extern const ParamInfo PARAM_TABLE[PARAM_COUNT];

#define PARAM_OPTIONS(list, ...)                                        \
    inline constexpr const char* list##_OPTION_NAMES[] = {__VA_ARGS__}; \
    constexpr uint32_t list##_OPTION_COUNT             = sizeof(list##_OPTION_NAMES) / sizeof(const char*);
#include "color/params.def"
#undef PARAM_OPTIONS

// The value a set stores: non-finite values keep `stored`; booleans snap to 0/1;
// options round half up; standard and option values clamp to the row's range.
float ClampParamValue(uint32_t index, float newValue, float stored);

// Whether the parameter is baked into the LUT (58 of them); false for any index above 83.
bool ParamFeedsLut(uint32_t index);

// How many elements the host may ask of a parameter: its options, or 1.
uint32_t ParamElementCount(uint32_t index);

// Formats the value of parameter `index` into a 32-byte buffer (at most 31 characters).
void FormatParamDisplay(uint32_t index, float value, char out[32]);

// Option names of the pair (parameter, element), or null when the pair names no option.
const char* ParamOptionName(uint32_t index, uint32_t element);
