#pragma once
// A test fixture with a fresh folder of its own under /tmp, removed with everything in
// it when the test ends.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

class ScratchFolder : public ::testing::Test
{
protected:
    std::string dir;  // empty when SetUp did not get that far (a skipped test)

    void SetUp() override
    {
        char pattern[] = "/tmp/tinctora-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override
    {
        if (!dir.empty())
            std::filesystem::remove_all(dir);
    }

    std::string Path(const std::string& name) const { return dir + "/" + name; }
};
