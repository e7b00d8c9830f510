// Golden record of ComputeUniforms: every named value of the B and U arrays (keyed by
// its name in color/uniform_layout.def, so moving a field within the arrays changes no
// line) for a handful of varied parameter sets, checked in as tests/color/golden_uniforms.txt.
//
// Comparison is bit for bit (-0 and 0 included). ComputeUniforms is deterministic for a
// given C runtime: plain 32-bit float arithmetic built with -ffp-contract=off and no
// fast-math, plus pow, exp2f, atan2f and sqrtf. Any difference, even one ulp, therefore
// means an expression, an order of operations or a constant changed, which is exactly
// what the record is meant to catch. %.9g round-trips every float, so the text is exact.
//
// To regenerate after an intended change (then review the diff against the documented values):
//   TINCTORA_REGENERATE_GOLDEN=1 <build>/tests/color/color_tests --gtest_filter='Golden.*'
// which rewrites the file in the source tree.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/color/color_test_support.h"

namespace
{
using colortest::Compute;
using colortest::ParamSet;
using colortest::Uniforms;

const char* const GOLDEN_PATH = TINCTORA_SOURCE_DIR "/tests/color/golden_uniforms.txt";

struct GoldenCase
{
    std::string name;
    ParamSet params;
};

std::vector<GoldenCase> GoldenCases()
{
    std::vector<GoldenCase> cases;
    cases.push_back({"defaults", {}});
    for (int look = 1; look <= 6; ++look)
        for (float amount : {100.0f, 50.0f})
            cases.push_back({"look-" + std::to_string(look) + "-amount-" + std::to_string(int(amount)),
                             ParamSet{{PARAM_LOOK, float(look)}, {PARAM_LOOK_AMOUNT, amount}}});
    cases.push_back(
        {"tone-and-paint",
         {{PARAM_TEMPERATURE, 35},     {PARAM_TINT, -20},         {PARAM_EXPOSURE, 1.5f},   {PARAM_CONTRAST, 30},
          {PARAM_CONTRAST_PIVOT, -20}, {PARAM_HIGHLIGHTS, -40},   {PARAM_SHADOWS, 25},      {PARAM_WHITES, 15},
          {PARAM_BLACKS, -10},         {PARAM_HI_ROLLOFF, 60},    {PARAM_SATURATION, 130},  {PARAM_VIBRANCE, 40},
          {PARAM_SKIN_PROTECT, 80},    {PARAM_GAMUT_PROTECT, 45}, {PARAM_MASTER_BLACK, 10}, {PARAM_R_BLACK, -20},
          {PARAM_B_BLACK, 15},         {PARAM_R_GAIN, 30},        {PARAM_B_GAIN, -25},      {PARAM_BLACK_GAMMA, 40},
          {PARAM_KNEE_POINT, 75},      {PARAM_KNEE_SLOPE, 60},    {PARAM_KNEE_SAT, 20},     {PARAM_WHITE_CLIP, 95},
          {PARAM_MATRIX_R_G, 20},      {PARAM_MATRIX_R_B, -10},   {PARAM_MATRIX_G_R, 15},   {PARAM_MATRIX_G_B, 5},
          {PARAM_MATRIX_B_R, -30},     {PARAM_MATRIX_B_G, 25},    {PARAM_SKIN_HUE, 20},     {PARAM_SKIN_SAT, -30},
          {PARAM_SKIN_LUM, 10}}});
    // Bands with a look at 75 %: offsets add, and Green Sat clamps (-95 - 16.5).
    cases.push_back(
        {"bands-with-film-print-75",
         {{PARAM_LOOK, 4},         {PARAM_LOOK_AMOUNT, 75},  {PARAM_RED_HUE, 10},     {PARAM_RED_SAT, 20},
          {PARAM_RED_LUM, -5},     {PARAM_ORANGE_HUE, -15},  {PARAM_ORANGE_SAT, 35},  {PARAM_ORANGE_LUM, 8},
          {PARAM_YELLOW_HUE, 40},  {PARAM_YELLOW_SAT, -60},  {PARAM_YELLOW_LUM, 12},  {PARAM_GREEN_HUE, -25},
          {PARAM_GREEN_SAT, -95},  {PARAM_GREEN_LUM, -30},   {PARAM_AQUA_HUE, 55},    {PARAM_AQUA_SAT, 15},
          {PARAM_AQUA_LUM, 20},    {PARAM_BLUE_HUE, -70},    {PARAM_BLUE_SAT, 80},    {PARAM_BLUE_LUM, -45},
          {PARAM_PURPLE_HUE, 100}, {PARAM_PURPLE_SAT, -100}, {PARAM_PURPLE_LUM, 100}, {PARAM_MAGENTA_HUE, -100},
          {PARAM_MAGENTA_SAT, 5},  {PARAM_MAGENTA_LUM, -100}}});
    cases.push_back(
        {"wheels-detail-vignette-output",
         {{PARAM_LIFT_HUE, 200},   {PARAM_LIFT_COLOR, 40},     {PARAM_LIFT_LEVEL, -20},  {PARAM_GAMMA_HUE, 45},
          {PARAM_GAMMA_COLOR, 70}, {PARAM_GAMMA_LEVEL, 30},    {PARAM_GAIN_HUE, 330},    {PARAM_GAIN_COLOR, 55},
          {PARAM_GAIN_LEVEL, -35}, {PARAM_OFFSET_HUE, 120},    {PARAM_OFFSET_COLOR, 25}, {PARAM_OFFSET_LEVEL, 10},
          {PARAM_SHARPEN, 60},     {PARAM_SHARP_RADIUS, 1.7f}, {PARAM_SHARP_THRESH, 35}, {PARAM_LEVEL_DEPEND, 40},
          {PARAM_SKIN_DETAIL, 65}, {PARAM_VIGNETTE, -45},      {PARAM_VIG_SIZE, 30},     {PARAM_VIG_FEATHER, 80},
          {PARAM_VIEW, 1},         {PARAM_SPLIT_POS, 33},      {PARAM_ZEBRA, 1},         {PARAM_ZEBRA_LEVEL, 88},
          {PARAM_AMOUNT, 75}}});
    ParamSet lowest;
    ParamSet highest;
    for (uint32_t i = 0; i < PARAM_COUNT; ++i)
    {
        lowest.values[i]  = PARAM_TABLE[i].minimum;
        highest.values[i] = PARAM_TABLE[i].maximum;
    }
    cases.push_back({"every-parameter-at-its-minimum", lowest});
    cases.push_back({"every-parameter-at-its-maximum", highest});
    return cases;
}

std::string Format(float x)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(x));
    return text;
}

// The parameters that differ from their defaults, as "index=value".
std::string SetLine(const ParamSet& p)
{
    std::string line = "set";
    for (uint32_t i = 0; i < PARAM_COUNT; ++i)
        if (FloatBits(p.values[i]) != FloatBits(PARAM_TABLE[i].defaultValue))
            line += " " + std::to_string(i) + "=" + Format(p.values[i]);
    return line;
}

// Every named value of both arrays, in layout order, with its number of floats; an
// array of vec4 is one entry per element ("bands[3]").
struct RecordedField
{
    std::string name;
    bool bake;
    size_t offset;  // bytes into its record
    size_t floats;
};

std::vector<RecordedField> RecordedFields()
{
    std::vector<RecordedField> fields;
#define BAKE_UNIFORM(slot, components, type, name) \
    fields.push_back({#name, true, offsetof(BakeUniforms, name), sizeof(#components) - 1});
#define BAKE_UNIFORM_ARRAY(first, count, type, name)                                      \
    for (size_t element = 0; element < (count); ++element)                                \
        fields.push_back({std::string(#name) + "[" + std::to_string(element) + "]", true, \
                          offsetof(BakeUniforms, name) + element * sizeof(type), sizeof(type) / sizeof(float)});
#define PIXEL_UNIFORM(slot, components, type, name) \
    fields.push_back({#name, false, offsetof(PixelUniforms, name), sizeof(#components) - 1});
#include "color/uniform_layout.def"
#undef BAKE_UNIFORM
#undef BAKE_UNIFORM_ARRAY
#undef PIXEL_UNIFORM
    return fields;
}

// One named value as recorded: "liftRgb x y z".
std::string FieldLine(const RecordedField& field, const Uniforms& u)
{
    const float* base = field.bake ? UniformFloats(u.bake) : UniformFloats(u.pixel);
    std::string line  = field.name;
    for (size_t k = 0; k < field.floats; ++k)
        line += " " + Format(base[field.offset / sizeof(float) + k]);
    return line;
}

// Lines of one case: "case <name>", "set ...", then every named value of both arrays.
std::vector<std::string> CaseLines(const GoldenCase& c)
{
    const Uniforms u               = Compute(c.params);
    std::vector<std::string> lines = {"case " + c.name, SetLine(c.params)};
    for (const RecordedField& field : RecordedFields())
        lines.push_back(FieldLine(field, u));
    return lines;
}

// Recorded cases by name, each the lines after its "case" line.
std::map<std::string, std::vector<std::string>> ReadGolden(std::istream& in)
{
    std::map<std::string, std::vector<std::string>> cases;
    std::vector<std::string>* current = nullptr;
    std::string line;
    while (std::getline(in, line))
    {
        if (line.empty() || line[0] == '#')
            continue;
        if (line.rfind("case ", 0) == 0)
            current = &cases[line.substr(5)];
        else if (current != nullptr)
            current->push_back(line);
    }
    return cases;
}

// The same name and the same floats, compared as the bit patterns of strtof of the text.
bool SameBits(const std::string& recorded, const std::string& actual)
{
    std::istringstream a(recorded), b(actual);
    std::string nameA, nameB;
    a >> nameA;
    b >> nameB;
    if (nameA != nameB)
        return false;
    for (std::string x, y;;)
    {
        const bool moreA = static_cast<bool>(a >> x), moreB = static_cast<bool>(b >> y);
        if (moreA != moreB)
            return false;
        if (!moreA)
            return true;
        if (FloatBits(std::strtof(x.c_str(), nullptr)) != FloatBits(std::strtof(y.c_str(), nullptr)))
            return false;
    }
}

TEST(Golden, UniformArraysMatchTheRecordBitForBit)
{
    const std::vector<GoldenCase> cases = GoldenCases();
    const char* regenerate              = std::getenv("TINCTORA_REGENERATE_GOLDEN");
    if (regenerate != nullptr && *regenerate != '\0')
    {
        std::ofstream out(GOLDEN_PATH);
        ASSERT_TRUE(out) << GOLDEN_PATH;
        out << "# Golden record of ComputeUniforms: every named value of B and U per parameter set.\n"
               "# \"set\" lists parameter index=value pairs that differ from the defaults.\n"
               "# Values are %.9g (exact for float) and compared bit for bit by tests/color/golden_test.cpp.\n"
               "# Regenerate: TINCTORA_REGENERATE_GOLDEN=1 <build>/tests/color/color_tests "
               "--gtest_filter='Golden.*'\n";
        for (const GoldenCase& c : cases)
        {
            out << "\n";
            for (const std::string& line : CaseLines(c))
                out << line << "\n";
        }
        GTEST_SKIP() << "rewrote " << GOLDEN_PATH;
    }

    std::ifstream in(GOLDEN_PATH);
    ASSERT_TRUE(in) << "missing " << GOLDEN_PATH;
    const auto recorded = ReadGolden(in);
    EXPECT_EQ(recorded.size(), cases.size());
    for (const GoldenCase& c : cases)
    {
        const auto found = recorded.find(c.name);
        ASSERT_NE(found, recorded.end()) << "case " << c.name << " not recorded";
        const std::vector<std::string> actual = CaseLines(c);
        const std::vector<std::string>& lines = found->second;
        ASSERT_EQ(lines.size(), actual.size() - 1) << c.name;
        EXPECT_EQ(lines[0], actual[1]) << c.name << ": parameter set differs from the record";
        for (size_t i = 1; i < lines.size(); ++i)
            EXPECT_TRUE(SameBits(lines[i], actual[i + 1]))
                << c.name << "\n  recorded: " << lines[i] << "\n  computed: " << actual[i + 1];
    }
}
}  // namespace
