#pragma once
// Helpers shared by the colour tests: tolerances derived from the quoted digits of documented values,
// and parameter sets built from the table defaults.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

#include "color/uniforms.h"
#include "harness/float_bits.h"
#include "effect/params.h"

namespace colortest
{
// One unit in the last digit of a decimal literal such as "1.263" (0.001) or "0.2004741" (1e-7).
inline double LastDigitUnit(const char* text)
{
    const char* dot = std::strchr(text, '.');
    if (dot == nullptr)
        return 1.0;
    int decimals = 0;
    for (const char* p = dot + 1; *p >= '0' && *p <= '9'; ++p)
        ++decimals;
    return std::pow(10.0, -decimals);
}

// The tolerance for a value documented as "about <text>": one unit in its last digit.
// The documented values' last digits are not always correctly rounded (the 6504 K white's Z computes
// to 1.1224294 in double and is quoted 1.122430), so half a unit would be too tight;
// a few float ulps of our own rounding are added on top.
inline double AboutTolerance(const char* text)
{
    const double expected = std::strtod(text, nullptr);
    return LastDigitUnit(text) + 4.0 * FLT_EPSILON * std::fabs(expected);
}

#define EXPECT_ABOUT(actual, text) \
    EXPECT_NEAR((actual), std::strtod((text), nullptr), colortest::AboutTolerance(text)) << "quoted " << (text)

struct ParamSet
{
    float values[PARAM_COUNT];

    ParamSet()
    {
        for (uint32_t i = 0; i < PARAM_COUNT; ++i)
            values[i] = PARAM_TABLE[i].defaultValue;
    }
    ParamSet(std::initializer_list<std::pair<ParamIndex, float>> changes) : ParamSet()
    {
        for (const auto& [index, value] : changes)
            values[index] = value;
    }
};

struct Uniforms
{
    BakeUniforms bake;
    PixelUniforms pixel;
};

// One float of the uniforms by its layout name: "exposureGain", "liftRgb.y", "bands[3].w".
// Fails the test (and answers NaN) for a name the layout does not have.
inline float NamedSlot(const Uniforms& u, const std::string& path)
{
    struct Field
    {
        const char* name;
        bool bake;
        size_t offset;
    };
    static const Field FIELDS[] = {
#define BAKE_UNIFORM(slot, components, type, name) {#name, true, offsetof(BakeUniforms, name)},
#define BAKE_UNIFORM_ARRAY(first, count, type, name) {#name, true, offsetof(BakeUniforms, name)},
#define PIXEL_UNIFORM(slot, components, type, name) {#name, false, offsetof(PixelUniforms, name)},
#include "color/uniform_layout.def"
#undef BAKE_UNIFORM
#undef BAKE_UNIFORM_ARRAY
#undef PIXEL_UNIFORM
    };
    const size_t nameEnd   = path.find_first_of("[.");
    const std::string name = path.substr(0, nameEnd);
    size_t offset          = 0;
    size_t rest            = nameEnd;
    if (rest != std::string::npos && path[rest] == '[')
    {
        offset += 16 * std::stoul(path.substr(rest + 1));
        rest = path.find('.', rest);
    }
    if (rest != std::string::npos)
        offset += 4 * uniform_layout::ComponentIndex(path[rest + 1]);
    for (const Field& f : FIELDS)
        if (name == f.name)
        {
            const float* base = f.bake ? UniformFloats(u.bake) : UniformFloats(u.pixel);
            return base[(f.offset + offset) / 4];
        }
    ADD_FAILURE() << "no uniform named " << path;
    return NAN;
}

inline Uniforms Compute(const ParamSet& params)
{
    Uniforms out;
    ComputeUniforms(params.values, out.bake, out.pixel);
    return out;
}
}  // namespace colortest
