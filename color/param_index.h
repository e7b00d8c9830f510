#pragma once
// Parameter indices in table order, and the range and scale of each value, made from
// color/params.def. Values travel as float values[PARAM_COUNT] indexed by these.

#include <cstdint>

enum ParamIndex : uint32_t
{
#define PARAM(id, name, group, kind, minimum, maximum, defaultValue, scale, feeds, options) PARAM_##id,
#include "color/params.def"
#undef PARAM
};

constexpr uint32_t PARAM_COUNT = 0
#define PARAM(id, name, group, kind, minimum, maximum, defaultValue, scale, feeds, options) +1
#include "color/params.def"
#undef PARAM
    ;
static_assert(PARAM_COUNT == PARAM_AMOUNT + 1 && PARAM_COUNT == 84);

// The displayed value that the colour maths reads as 1 (100 for a percent control).
constexpr float PARAM_SCALE[PARAM_COUNT] = {
#define PARAM(id, name, group, kind, minimum, maximum, defaultValue, scale, feeds, options) scale,
#include "color/params.def"
#undef PARAM
};

// The range a stored value keeps to.
constexpr float PARAM_MINIMUM[PARAM_COUNT] = {
#define PARAM(id, name, group, kind, minimum, maximum, defaultValue, scale, feeds, options) minimum,
#include "color/params.def"
#undef PARAM
};
constexpr float PARAM_MAXIMUM[PARAM_COUNT] = {
#define PARAM(id, name, group, kind, minimum, maximum, defaultValue, scale, feeds, options) maximum,
#include "color/params.def"
#undef PARAM
};

// A value in the units of the colour maths: "Saturation" 120 is 1.2.
constexpr float ScaledParam(const float* values, ParamIndex index) { return values[index] / PARAM_SCALE[index]; }
