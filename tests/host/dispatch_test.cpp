// plugMain as a host sees it: the built library loaded with dlopen.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "host/plugin_interface.h"
#include "harness/plugin_library.h"
#include "harness/float_bits.h"

namespace
{
// A failed call must give exactly this 64-bit value: low half all ones, upper half zero. The
// comparisons use the full width, so a -1 widened with its sign to 64 ones would not match.
constexpr uint64_t FAILURE = 0x00000000FFFFFFFFull;
// Hosts fill only the low half of a number; the upper half is stale union content.
constexpr uint64_t DIRTY_UPPER = 0x0000000200000000ull;

// The tests drive the library through one call, `plugin(code, input, instance)`, and read the
// 64-bit result as a number, as float bits or as an address, depending on the code. Input and
// instance may be left out. GoogleTest builds a new fixture for each test, so `fakeInstance`
// starts zeroed each time.
class Dispatch : public ::testing::Test
{
protected:
    PluginLibrary plugin{TINCTORA_PLUGIN_PATH};
    // Stands in for an instance handle in codes that never read the instance.
    alignas(16) unsigned char fakeInstance[64] = {};

    // The library is opened while the member is constructed, before this runs. A fatal failure
    // here keeps the test body from calling into a library that did not load.
    void SetUp() override { ASSERT_TRUE(plugin.Loaded()) << dlerror(); }
};

}  // namespace

TEST_F(Dispatch, AnswersEveryCodeAsItsTableSays)
{
    // One call and its full 64-bit answer. `withInstance` chooses between `fakeInstance` and null,
    // which is how the table pins down the codes that refuse to work without an instance.
    struct Case
    {
        uint32_t code;
        uint64_t input;
        bool withInstance;
        uint64_t expected;
    };
    // All rows that pass `rec` share this record, and calls may write to it. The code 51 row
    // expects failure because the 32-bit field at offset 16 is zero, so nothing before that row
    // may leave a non-zero value there.
    unsigned char record[32] = {};
    const uint64_t rec       = FromPointer(record);
    // clang-format off
    const std::vector<Case> cases = {
        {1, 0, false, FAILURE},  {3, 0, false, FAILURE},  {11, 0, false, FAILURE}, {12, 0, true, FAILURE},
        {14, 0, false, FAILURE}, {48, 0, false, FAILURE}, {49, 0, false, FAILURE}, {52, 0, false, FAILURE},
        {100, 0, false, FAILURE}, {0xFFFFFFFFu, 0, true, FAILURE},
        {2, 0, false, 0},        {4, 0, false, 84},       {4, DIRTY_UPPER, false, 84},
        // Capabilities: 10 and 11 (input frames) only.
        {10, 10, false, 1}, {10, 11, false, 1}, {10, 11 | DIRTY_UPPER, false, 1},
        {10, 0, false, 0},  {10, 4, false, 0},  {10, 5, false, 0}, {10, 9, false, 0}, {10, 12, false, 0},
        {6, 84, false, FAILURE}, {15, 84, false, FAILURE}, {15, 0, false, 11}, {15, 81, false, 0},
        {15, 4 | DIRTY_UPPER, false, 10}, {5, 84, false, 0},
        // Input status: channel 0 only, and only with an instance.
        {16, 0, true, 1}, {16, 1, true, FAILURE}, {16, 0, false, FAILURE}, {16, DIRTY_UPPER, true, 1},
        {7, 0, false, 0}, {8, rec, false, FAILURE}, {8, 0, true, FAILURE}, {9, 0, false, FAILURE},
        {17, 0, false, FAILURE}, {18, 0, false, FAILURE}, {19, 0, false, FAILURE},
        {20, rec, true, 0}, {20, 0, true, FAILURE}, {20, rec, false, FAILURE},
        {21, 0, true, 0}, {22, 0, true, 0}, {23, 0, true, 0},
        {21, 0, false, FAILURE}, {22, 0, false, FAILURE}, {23, 0, false, FAILURE},
        {24, 0, true, FAILURE}, {27, rec, true, FAILURE}, {30, 0, true, FAILURE},
        {31, 0, false, 7}, {31, 79, false, 3}, {31, 83, false, 1}, {31, 81, false, 1}, {31, 84, false, FAILURE},
        {31, 79 | DIRTY_UPPER, false, 3},
        {32, 0, false, 0}, {32, 83, false, 0}, {32, 84, false, FAILURE},
        {34, 0, false, 0}, {35, 0, false, 0}, {36, 0, false, FAILURE},
        {37, 0, true, 0}, {37, 0, false, FAILURE}, {40, 0, true, 0}, {40, 0, false, FAILURE},
        {38, rec, true, 0}, {38, 0, true, FAILURE}, {39, rec, true, 0}, {39, rec, false, FAILURE},
        {41, 0, false, FAILURE}, {42, 0, false, FAILURE}, {43, 0, false, 0}, {44, 0, false, 0},
        {45, 0, false, 1}, {45, 83, false, 1}, {45, 84, false, FAILURE}, {46, 0, true, FAILURE},
        {46, rec, false, FAILURE}, {47, 0, false, 0}, {50, 0, false, FAILURE},
        {51, rec, true, FAILURE}, {51, 0, true, FAILURE},
    };
    // clang-format on
    for (const Case& c : cases)
    {
        // The instance is 64 zero bytes and not a real one, so a row may set `withInstance` only
        // for a code that does not look inside it.
        void* instance = c.withInstance ? fakeInstance : nullptr;
        // A non-fatal check, so one run reports all the rows that differ. The code is printed
        // before `std::hex` takes effect and stays decimal; the input after it is hexadecimal.
        EXPECT_EQ(plugin(c.code, c.input, instance), c.expected)
            << "code " << c.code << " input 0x" << std::hex << c.input << (c.withInstance ? " with" : " without")
            << " instance";
    }
}

TEST_F(Dispatch, IdentityRecordsHoldTheirExactBytes)
{
    // The result is the address of a record inside the library, so it must be read while the
    // fixture still holds the library.
    const uint64_t info = plugin(0);
    ASSERT_NE(info, 0u);
    EXPECT_EQ(plugin(0, 0, fakeInstance), info);  // same pointer with or without an instance
    auto* bytes = reinterpret_cast<const unsigned char*>(static_cast<uintptr_t>(info));
    // The 32 bytes are two numbers at offsets 0 and 4, a four-byte tag at 8, a 16-byte name at 12
    // and a last number at 28, which is `words[7]`. Copying them out avoids reading the record
    // through a pointer of another type.
    uint32_t words[8];
    std::memcpy(words, bytes, 32);
    EXPECT_EQ(words[0], 2u);
    EXPECT_EQ(words[1], 1u);
    EXPECT_EQ(std::memcmp(bytes + 8, "QTN1", 4), 0);
    // The name has 14 characters, so comparing 16 bytes also proves that the rest of its field is
    // zero. A string comparison would stop at the first zero.
    EXPECT_EQ(std::memcmp(bytes + 12, "Qelvo Tinctora\0\0", 16), 0);
    EXPECT_EQ(words[7], 0u);

    const uint64_t extended = plugin(13);
    EXPECT_EQ(plugin(13, 0, fakeInstance), extended);
    auto* ext = reinterpret_cast<const PluginExtendedInfo*>(static_cast<uintptr_t>(extended));
    EXPECT_EQ(ext->pluginMajorVersion, 1u);
    EXPECT_EQ(ext->pluginMinorVersion, 1u);
    EXPECT_STREQ(ext->description,
                 "Qelvo Tinctora: camera colour grading like a high-end camera - camera looks, RCP-style paint "
                 "(black, gain, black gamma, knee, white clip, matrix), white balance, exposure, tone, "
                 "lift/gamma/gain, 8-band HSL, skin tone, detail, vignette, split compare and zebra.");
    const std::string about = ext->about;
    EXPECT_NE(about.find("Qelvo Tinctora"), std::string::npos);
    EXPECT_NE(about.find("1.1"), std::string::npos);
    // The about text has to be a single line.
    EXPECT_EQ(about.find('\n'), std::string::npos);
    EXPECT_EQ(ext->extendedDataSize, 0u);
    EXPECT_EQ(ext->extendedData, nullptr);
    uint32_t padding;
    // Bytes 28 to 31 are read by offset and not through a member, so a change to the struct's
    // layout changes what this checks.
    std::memcpy(&padding, reinterpret_cast<const unsigned char*>(ext) + 28, 4);
    EXPECT_EQ(padding, 0u);

    const uint64_t shortName = plugin(33);
    EXPECT_EQ(plugin(33, 0, fakeInstance), shortName);
    EXPECT_STREQ(reinterpret_cast<const char*>(static_cast<uintptr_t>(shortName)), "Tinctora");
}

TEST_F(Dispatch, ParameterTableAsTheHostReadsIt)
{
    // What the host should read for one parameter. The texts are plain pointers, so whatever they
    // point to must outlive the checking loop at the end.
    struct Row
    {
        const char* name;
        const char* group;
        uint32_t type;
        float minimum, maximum, defaultValue;
    };
    // Rows in index order; the grouping of names mirrors the published table.
    std::vector<Row> rows = {{"Look", "Camera Look", 11, 0, 6, 0},
                             {"Look Amount", "Camera Look", 10, 0, 100, 100},
                             {"Temperature", "White Balance", 10, -100, 100, 0},
                             {"Tint", "White Balance", 10, -100, 100, 0},
                             {"Exposure", "Tone", 10, -4, 4, 0}};
    for (const char* n : {"Contrast", "Contrast Pivot", "Highlights", "Shadows", "Whites", "Blacks"})
        rows.push_back({n, "Tone", 10, -100, 100, 0});
    rows.push_back({"Hi Rolloff", "Tone", 10, 0, 100, 0});
    rows.push_back({"Saturation", "Color", 10, 0, 200, 100});
    rows.push_back({"Vibrance", "Color", 10, -100, 100, 0});
    rows.push_back({"Skin Protect", "Color", 10, 0, 100, 50});
    rows.push_back({"Gamut Protect", "Color", 10, 0, 100, 0});
    for (const char* n : {"Master Black", "R Black", "B Black", "R Gain", "B Gain", "Black Gamma"})
        rows.push_back({n, "Camera Paint", 10, -100, 100, 0});
    rows.push_back({"Knee Point", "Camera Paint", 10, 50, 100, 85});
    rows.push_back({"Knee Slope", "Camera Paint", 10, 0, 100, 0});
    rows.push_back({"Knee Sat", "Camera Paint", 10, 0, 100, 50});
    rows.push_back({"White Clip", "Camera Paint", 10, 80, 100, 100});
    for (const char* n : {"Matrix R-G", "Matrix R-B", "Matrix G-R", "Matrix G-B", "Matrix B-R", "Matrix B-G"})
        rows.push_back({n, "Matrix", 10, -100, 100, 0});
    for (const char* n : {"Skin Hue", "Skin Sat", "Skin Lum"})
        rows.push_back({n, "Skin Tone", 10, -100, 100, 0});
    const std::pair<const char*, const char*> wheels[] = {
        {"Lift", "Lift (Shadows)"}, {"Gamma", "Gamma (Mids)"}, {"Gain", "Gain (Highs)"}, {"Offset", "Offset (All)"}};
    std::vector<std::string> names;  // keeps composed names alive
    // Rows keep `c_str()` pointers into these strings. If the vector grew, it would move the
    // strings, and short ones usually hold their characters inside the object, so the pointers
    // would dangle. The wheels add 12 names and the bands 24, 36 in all, which fits in 64.
    names.reserve(64);
    // Three rows for each wheel, at indices 35 to 46. Lift Level lands on 37, the index the group
    // edge test uses.
    for (auto [wheel, group] : wheels)
    {
        names.push_back(std::string(wheel) + " Hue");
        rows.push_back({names.back().c_str(), group, 10, 0, 360, 0});
        names.push_back(std::string(wheel) + " Color");
        rows.push_back({names.back().c_str(), group, 10, 0, 100, 0});
        names.push_back(std::string(wheel) + " Level");
        rows.push_back({names.back().c_str(), group, 10, -100, 100, 0});
    }
    std::vector<std::string> groups;
    // Exactly one place for each of the eight bands. Another band needs a larger reserve, for the
    // same reason as with `names`.
    groups.reserve(8);
    // Eight bands of three rows fill indices 47 to 70. The three rows of a band share one group
    // text.
    for (const char* band : {"Red", "Orange", "Yellow", "Green", "Aqua", "Blue", "Purple", "Magenta"})
    {
        groups.push_back(std::string("HSL ") + band);
        for (const char* part : {" Hue", " Sat", " Lum"})
        {
            names.push_back(std::string(band) + part);
            rows.push_back({names.back().c_str(), groups.back().c_str(), 10, -100, 100, 0});
        }
    }
    rows.push_back({"Sharpen", "Detail", 10, 0, 100, 0});
    rows.push_back({"Sharp Radius", "Detail", 10, 0.5f, 3, 1});
    rows.push_back({"Sharp Thresh", "Detail", 10, 0, 100, 20});
    rows.push_back({"Level Depend", "Detail", 10, 0, 100, 0});
    rows.push_back({"Skin Detail", "Detail", 10, 0, 100, 0});
    rows.push_back({"Vignette", "Vignette", 10, -100, 100, 0});
    rows.push_back({"Vig Size", "Vignette", 10, 0, 100, 50});
    rows.push_back({"Vig Feather", "Vignette", 10, 0, 100, 50});
    rows.push_back({"View", "Output", 11, 0, 2, 0});
    rows.push_back({"Split Pos", "Output", 10, 0, 100, 50});
    rows.push_back({"Zebra", "Output", 0, 0, 1, 0});
    rows.push_back({"Zebra Level", "Output", 10, 70, 100, 95});
    rows.push_back({"Amount", "Output", 10, 0, 100, 100});
    // A row's position is its parameter index, so a row missing or added in the middle shifts all
    // those after it. Checking the count first stops the test before the loop reports a long run
    // of mismatches.
    ASSERT_EQ(rows.size(), 84u);

    for (uint32_t i = 0; i < rows.size(); ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(row.name);
        // The stale upper half must be ignored here too. Read as 64 bits, index 4 would become
        // 8589934596, far outside the table.
        auto* name = reinterpret_cast<const char*>(static_cast<uintptr_t>(plugin(5, i | DIRTY_UPPER)));
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, row.name);
        EXPECT_EQ(plugin(15, i), row.type);
        // Floats come back as their bit pattern in the low half, not converted to an integer: a
        // default of 100 is 0x42C80000.
        EXPECT_EQ(plugin(6, i), FloatBits(row.defaultValue));

        // No row has -1 as a bound, so a call that reports success without filling the record is
        // caught.
        ParamRangeRecord range{i, -1, -1};
        EXPECT_EQ(plugin(41, FromPointer(&range)), 0u);
        // Only type 10 reports its own range; the others answer 0 to 1. Look, listed above with 0
        // to 6, is therefore expected to give 0 and 1.
        const bool standard = row.type == 10;
        EXPECT_EQ(range.minimum, standard ? row.minimum : 0.0f);
        EXPECT_EQ(range.maximum, standard ? row.maximum : 1.0f);

        // Zeroed and longer than any group name, so the text is terminated even if the call copies
        // just the characters.
        char buffer[64] = {};
        ParamGroupRecord group{i, buffer, sizeof buffer};
        EXPECT_EQ(plugin(50, FromPointer(&group)), 0u);
        EXPECT_STREQ(buffer, row.group);
    }
}

TEST_F(Dispatch, ElementQueriesNameTheOptions)
{
    // Code 35 answers with an address, so a missing element shows as null and not as `FAILURE`,
    // unlike code 36 below.
    auto name = [&](uint32_t index, uint32_t element) {
        ParamElementRecord record{index, element};
        return reinterpret_cast<const char*>(static_cast<uintptr_t>(plugin(35, FromPointer(&record))));
    };
    auto value = [&](uint32_t index, uint32_t element) {
        ParamElementRecord record{index, element};
        return plugin(36, FromPointer(&record));
    };
    const char* looks[] = {"Off",        "Cinema Soft",  "Cinema Rich", "Broadcast HD",
                           "Film Print", "Natural Skin", "Concert LED"};
    for (uint32_t e = 0; e < 7; ++e)
    {
        EXPECT_STREQ(name(0, e), looks[e]);
        // An option's value is its position as a float, so element 3 gives the bits of 3.0.
        EXPECT_EQ(value(0, e), FloatBits(static_cast<float>(e)));
    }
    const char* views[] = {"Graded", "Split Compare", "Original"};
    for (uint32_t e = 0; e < 3; ++e)
        EXPECT_STREQ(name(79, e), views[e]);
    EXPECT_EQ(value(79, 2), FloatBits(2.0f));

    EXPECT_EQ(name(0, 7), nullptr);
    EXPECT_EQ(value(79, 3), FAILURE);
    EXPECT_STREQ(name(83, 0), "");  // "Amount" has no options: element 0 is an empty text
    EXPECT_EQ(name(83, 1), nullptr);
    // Zero here is a success, the bits of 0.0, and matches the empty text of element 0. Element 1
    // is the first to fail.
    EXPECT_EQ(value(83, 0), 0u);
    EXPECT_EQ(value(83, 1), FAILURE);
    // 84 is the first index past the table.
    EXPECT_EQ(name(84, 0), nullptr);
    EXPECT_EQ(value(84, 0), FAILURE);
}

TEST_F(Dispatch, RangeAndGroupQueriesAtTheirEdges)
{
    // An index outside the table still succeeds and gets the default range. The -5 values show
    // that both fields were really written.
    ParamRangeRecord range{200, -5, -5};
    EXPECT_EQ(plugin(41, FromPointer(&range)), 0u);
    EXPECT_EQ(range.minimum, 0.0f);
    EXPECT_EQ(range.maximum, 1.0f);

    // A 4-byte buffer receives exactly "Lift" and nothing beyond it.
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    // Index 37 is Lift Level, whose group is "Lift (Shadows)". The four bytes take the first four
    // characters and leave no room for a terminator, so the buffer is compared below by explicit
    // length.
    ParamGroupRecord group{37, buffer, 4};
    EXPECT_EQ(plugin(50, FromPointer(&group)), 0u);
    EXPECT_EQ(std::string(buffer, 8), "Lift####");

    // Out-of-range index: success, nothing written. Null buffer or size 0: failure.
    std::memset(buffer, '#', sizeof buffer);
    ParamGroupRecord outside{84, buffer, 8};
    EXPECT_EQ(plugin(50, FromPointer(&outside)), 0u);
    EXPECT_EQ(std::string(buffer, 8), "########");
    // Index 0 is valid, so the missing buffer alone causes the failure. The next record does the
    // same for the size.
    ParamGroupRecord noBuffer{0, nullptr, 8};
    EXPECT_EQ(plugin(50, FromPointer(&noBuffer)), FAILURE);
    ParamGroupRecord noSize{0, buffer, 0};
    EXPECT_EQ(plugin(50, FromPointer(&noSize)), FAILURE);
}

TEST_F(Dispatch, RecordsWrittenByNotificationCodes)
{
    // 42 zeroes the 8 bytes it is given and still fails.
    uint64_t eight = ~0ull;
    uint32_t after = 0xABCDEF01u;
    // The guard sits directly behind the eight bytes, so a write that runs past them changes it.
    struct
    {
        uint64_t target;
        uint32_t guard;
    } area{eight, after};
    EXPECT_EQ(plugin(42, FromPointer(&area.target)), FAILURE);
    EXPECT_EQ(area.target, 0u);
    EXPECT_EQ(area.guard, 0xABCDEF01u);

    // 46 clears only the first 32-bit field.
    uint32_t fields[2] = {0xFFFFFFFFu, 0x12345678u};
    // This succeeds because both a record and an instance are given; the table above expects
    // failure when either is missing.
    EXPECT_EQ(plugin(46, FromPointer(fields), fakeInstance), 0u);
    EXPECT_EQ(fields[0], 0u);
    EXPECT_EQ(fields[1], 0x12345678u);

    // 51 needs a non-zero 32-bit field at offset 16, and reads nothing else.
    uint32_t request[6] = {};
    EXPECT_EQ(plugin(51, FromPointer(request), fakeInstance), FAILURE);
    // Element 4 of a `uint32_t` array is the field at offset 16. The other fields stay zero, which
    // shows that the call does not depend on them.
    request[4] = 1;
    EXPECT_EQ(plugin(51, FromPointer(request), fakeInstance), 0u);
}

TEST_F(Dispatch, DeinitialiseNeverTouchesLiveState)
{
    // Called twice without an instance: a repeat must succeed as well, and the parameter count and
    // the default of Look Amount must still be answered afterwards.
    EXPECT_EQ(plugin(2), 0u);
    EXPECT_EQ(plugin(2), 0u);
    EXPECT_EQ(plugin(4), 84u);
    EXPECT_EQ(FloatOfResult(plugin(6, 1)), 100.0f);
}
