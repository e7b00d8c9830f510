// Calls that the plugMain fuzzer found answered wrongly, kept as cases.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/exports.h"
#include "host/plugin_interface.h"

// The group-name query looks at the index before the buffer: an index out of range
// answers success with nothing written, even with no buffer or a size of 0.
TEST(FuzzFindings, GroupNameOfAnIndexOutOfRangeSucceedsWhateverTheBuffer)
{
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    struct Case
    {
        uint32_t index;
        char* buffer;
        uint32_t size;
        uint64_t answer;
    };
    const Case cases[] = {
        {84, nullptr, 8, 0},           {84, buffer, 0, 0}, {0xFFFFFFFF, nullptr, 0, 0}, {83, nullptr, 8, PLUG_FAILURE},
        {83, buffer, 0, PLUG_FAILURE}, {83, buffer, 3, 0},
    };
    for (const Case& c : cases)
    {
        ParamGroupRecord record{c.index, c.buffer, c.size};
        EXPECT_EQ(plugMain(CODE_GET_PARAMETER_GROUP, FromPointer(&record), nullptr), c.answer)
            << "index " << c.index << " size " << c.size;
    }
    EXPECT_EQ(std::string(buffer, 8), "Out#####");  // only the valid call with a buffer wrote
}
