/*
 * Holds the parameter table, built from color/params.def, and the functions that look things up in
 * it by index. Static assertions check the table while compiling, so the functions rely on sound
 * ranges and option counts without testing them again. An index outside the table is tolerated
 * throughout and gets a neutral answer, such as the stored value, a null name or an empty text.
 */
#include "effect/params.h"

#include <cmath>
#include <cstring>

#include "color/looks.h"

namespace
{
// The PARAM macro below pastes its arguments into names: NONE in the options column selects these
// two constants, and LUT or PIXEL in the feeds column selects one of the two flags.
constexpr const char* const* NONE_OPTION_NAMES = nullptr;
constexpr uint32_t NONE_OPTION_COUNT           = 0;
constexpr bool FEEDS_LUT                       = true;
constexpr bool FEEDS_PIXEL                     = false;
}  // namespace

constexpr ParamInfo PARAM_TABLE[PARAM_COUNT] = {
// clang-format off
#define PARAM(id, name, group, kind, minimum, maximum, defaultValue, scale, feeds, options) \
    {name, group, ParamKind::kind, minimum, maximum, defaultValue, FEEDS_##feeds, options##_OPTION_NAMES, options##_OPTION_COUNT},
#include "color/params.def"
#undef PARAM
};
// clang-format on

namespace
{
// Every row keeps its default inside its range; an option parameter has a name for each
// whole value of its range and only option parameters have names.
constexpr bool RowIsConsistent(const ParamInfo& row)
{
    // Written as a negated range test so that a NaN in the row fails it too.
    if (!(row.minimum <= row.defaultValue && row.defaultValue <= row.maximum))
        return false;
    if (row.kind == ParamKind::BOOLEAN)
        return row.minimum == 0.0f && row.maximum == 1.0f && row.optionCount == 0;
    // A range of 0..3 needs exactly 4 names, so each whole value can index the list directly.
    if (row.kind == ParamKind::OPTION)
        return row.minimum == 0.0f && row.maximum + 1.0f == static_cast<float>(row.optionCount);
    return row.optionCount == 0;
}

constexpr bool EveryRowIsConsistent()
{
    for (const ParamInfo& row : PARAM_TABLE)
        if (!RowIsConsistent(row))
            return false;
    return true;
}
static_assert(EveryRowIsConsistent(), "a row of color/params.def contradicts itself");

constexpr uint32_t LutParamCount()
{
    uint32_t count = 0;
    for (const ParamInfo& row : PARAM_TABLE)
        count += row.feedsLut ? 1 : 0;
    return count;
}
// Moving a row between LUT and PIXEL, or adding a LUT row, stops the build here until the number
// is updated.
static_assert(LutParamCount() == 58, "58 parameters are baked into the LUT");
}  // namespace

static_assert(LOOK_OPTION_COUNT == LOOK_PRESET_COUNT, "every option of Look has its row of the look table");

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

// Appends the decimal digits of n (no leading zeros, "0" for zero).
char* AppendDigits(char* out, uint32_t n)
{
    // Ten places suffice for the largest uint32_t, 4294967295. Digits come out lowest first and
    // are then copied backwards.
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
    // Answering with the stored value makes SetParamValue see no change, so a NaN or an infinity
    // never reaches the uniforms.
    if (index >= PARAM_COUNT || IsNonFinite(newValue))
        return stored;
    const ParamInfo& row = PARAM_TABLE[index];
    if (row.kind == ParamKind::BOOLEAN)
        return newValue > 0.5f ? 1.0f : 0.0f;
    float value = newValue;
    // Rounds to the nearest option before the range test: 1.6 becomes 2, and 2.5 becomes 3.
    if (row.kind == ParamKind::OPTION)
        value = std::floor(value + 0.5f);
    if (value < row.minimum)
        return row.minimum;
    if (value > row.maximum)
        return row.maximum;
    return value;
}

bool ParamFeedsLut(uint32_t index) { return index < PARAM_COUNT && PARAM_TABLE[index].feedsLut; }

uint32_t ParamElementCount(uint32_t index)
{
    // Parameters without options count as a single element, so the answer is at least 1.
    return index < PARAM_COUNT && PARAM_TABLE[index].optionCount > 0 ? PARAM_TABLE[index].optionCount : 1;
}

const char* ParamOptionName(uint32_t index, uint32_t element)
{
    // Rows without options have a count of 0, so this test also keeps their null name list from
    // being read.
    if (index >= PARAM_COUNT || element >= PARAM_TABLE[index].optionCount)
        return nullptr;
    return PARAM_TABLE[index].optionNames[element];
}

void FormatParamDisplay(uint32_t index, float value, char out[32])
{
    out[0] = '\0';
    if (index >= PARAM_COUNT)
        return;
    const ParamInfo& row = PARAM_TABLE[index];
    if (row.kind == ParamKind::BOOLEAN)
    {
        std::strcpy(out, value > 0.5f ? "On" : "Off");
        return;
    }
    if (row.kind == ParamKind::OPTION)
    {
        const uint32_t count     = row.optionCount;
        const char* const* names = row.optionNames;
        // Truncate toward zero, then keep within the list (NaN-proof: compare first).
        int32_t k = 0;
        // A value of 2.9 shows name 2, whereas ClampParamValue would round it to 3. NaN fails both
        // comparisons and shows the first name.
        if (value >= static_cast<float>(count - 1))
            k = static_cast<int32_t>(count - 1);
        else if (value > 0.0f)
            k = static_cast<int32_t>(value);
        // strncpy writes no terminator when the name fills the 31 characters, hence the explicit
        // one after it.
        std::strncpy(out, names[k], 31);
        out[31] = '\0';
        return;
    }

    // Standard: two decimals for narrow ranges, otherwise a whole number.
    const bool twoDecimals = row.maximum - row.minimum <= 10.0f;
    const float magnitude  = std::fabs(value);
    // Rounded before the sign is chosen, so -0.004 becomes 0 and shows as 0.00 without a minus.
    uint32_t rounded =
        twoDecimals ? static_cast<uint32_t>(magnitude * 100.0f + 0.5f) : static_cast<uint32_t>(magnitude + 0.5f);
    char* p = out;
    if (rounded != 0)
    {
        // The plus appears only where the range includes negative values, to tell the two
        // directions apart.
        if (value < 0.0f)
            *p++ = '-';
        else if (row.minimum < 0.0f)
            *p++ = '+';
    }
    if (twoDecimals)
    {
        // 1.256 was rounded to 126 hundredths: 126 / 100 gives the 1, and the remainder 26 gives
        // the digits 2 and 6.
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
