// The log channel: composition, the 1023-character cut, and callback replacement.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/exports.h"
#include "gl/failure_report.h"
#include "host/log.h"

namespace
{
// Records what the log channel sends and compares it with whole expected strings. Each test
// installs a capture callback with SetLogCallback, sends texts through LogMessage, reads the
// vector that callback fills, and ends by switching the callback back to null. The prefix "Qelvo
// Tinctora: " takes 16 characters and counts towards the cut.
std::vector<std::string> g_first, g_second;

// emplace_back builds a std::string from the text, so the checks do not depend on the pointer
// staying valid after the callback returns.
void CaptureFirst(const char* text) { g_first.emplace_back(text); }
void CaptureSecond(const char* text) { g_second.emplace_back(text); }
}  // namespace

TEST(Log, ComposesPrefixAndBothTextsOncePerMessage)
{
    SetLogCallback(CaptureFirst);
    LogMessage("link failed: ", "error C0000");
    LogMessage("", MSG_LUT_FRAMEBUFFER);
    LogMessage(MSG_VERTEX_SHADER_FAILED, nullptr);
    // A null text counts as an empty one; with both null the bare prefix is still sent.
    LogMessage(nullptr, nullptr);
    ASSERT_EQ(g_first.size(), 4u);
    EXPECT_EQ(g_first[0], "Qelvo Tinctora: link failed: error C0000");
    EXPECT_EQ(g_first[1], "Qelvo Tinctora: LUT framebuffer incomplete");
    EXPECT_EQ(g_first[2], "Qelvo Tinctora: vertex shader failed: ");
    EXPECT_EQ(g_first[3], "Qelvo Tinctora: ");
    SetLogCallback(nullptr);
}

TEST(Log, CutsAtTenTwentyThreeCharacters)
{
    SetLogCallback(CaptureFirst);
    const std::string second(2000, 'x');
    LogMessage("first ", second.c_str());
    ASSERT_EQ(g_first.size(), 1u);
    // Prefix (16) and "first " (6) leave room for 1001 of the 2000 x's.
    EXPECT_EQ(g_first[0].size(), 1023u);
    EXPECT_EQ(g_first[0], ("Qelvo Tinctora: first " + second).substr(0, 1023));

    // The first text alone overflowing drops the second text entirely.
    const std::string longFirst(1500, 'a');
    LogMessage(longFirst.c_str(), "tail");
    // Here 1007 of the 1500 a's fit after the prefix, so nothing of "tail" can follow.
    EXPECT_EQ(g_first[1], ("Qelvo Tinctora: " + longFirst).substr(0, 1023));
    SetLogCallback(nullptr);
}

TEST(Log, NullCallbackSilencesAndANewOneReplacesTheOld)
{
    LogMessage("", "before any callback");  // composed, not sent
    SetLogCallback(CaptureFirst);
    SetLogCallback(nullptr);
    LogMessage("", "while switched off");
    EXPECT_TRUE(g_first.empty());

    SetLogCallback(CaptureFirst);
    SetLogCallback(CaptureSecond);
    LogMessage("", MSG_GL_NOT_AVAILABLE);
    EXPECT_TRUE(g_first.empty());
    ASSERT_EQ(g_second.size(), 1u);
    EXPECT_EQ(g_second[0], "Qelvo Tinctora: OpenGL 4.1 entry points not available");
    SetLogCallback(nullptr);
}
