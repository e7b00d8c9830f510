// The entry-point loader against the fault-injecting platform: odd driver answers,
// missing lookups and exports, the all-or-nothing table and its one-time cost.

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <string>
#include <vector>

#include "gl/gl_functions.h"
#include "gl/platform.h"
#include "harness/egl_context.h"
#include "harness/fake_platform.h"

namespace
{
// Puts "gl" before each entry of the function list, so the names match what the loader asks the
// platform for. The result keeps the list's order, and the tests compare the recorded lookups and
// exports with it directly.
std::vector<std::string> TableNames()
{
    std::vector<std::string> names;
#define TEST_GL_NAME(ret, name, args) names.push_back("gl" #name);
    TINCTORA_GL_FUNCTION_LIST(TEST_GL_NAME)
#undef TEST_GL_NAME
    return names;
}

// Copies the pointers held in gl at the time of the call, in the same order as TableNames, so
// index i of both vectors belongs to one function. Call it after the load being checked.
std::vector<void*> TableAddresses()
{
    std::vector<void*> addresses;
#define TEST_GL_ADDRESS(ret, name, args) addresses.push_back(reinterpret_cast<void*>(gl.name));
    TINCTORA_GL_FUNCTION_LIST(TEST_GL_ADDRESS)
#undef TEST_GL_ADDRESS
    return addresses;
}

// The export the loader should fall back to, asked without leaving a trace.
void* ExportOf(const std::string& name)
{
    void* address = PlatformModuleExport(PlatformFindGlModule(), name.c_str());
    // This also wipes what the load under test recorded, so a test has to check the recorded
    // exports before its first call of ExportOf.
    Fake().ClearCounters();
    return address;
}

class GlLoader : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Fake().Reset();
        ASSERT_TRUE(CreateCurrentTestGlContext(context_));
    }
    void TearDown() override { DestroyTestGlContext(context_); }

    TestGlContext context_;
};

TEST_F(GlLoader, TableHasFortyFiveNamesInOrder)
{
    const std::vector<std::string> names = TableNames();
    // Fatal, because names[19] below would read past the end of a shorter list. That middle check
    // catches a shift: one entry inserted ahead of it would move glGenVertexArrays to index 20.
    ASSERT_EQ(names.size(), static_cast<size_t>(GL_FUNCTION_COUNT));
    EXPECT_EQ(names.front(), "glCreateShader");
    EXPECT_EQ(names[19], "glGenVertexArrays");
    EXPECT_EQ(names.back(), "glDisable");
}

// The driver's "no such function" answers send the name to the module's exports.
class GlLoaderNoFunctionAnswer : public GlLoader, public ::testing::WithParamInterface<intptr_t>
{
};

TEST_P(GlLoaderNoFunctionAnswer, TakesTheModuleExport)
{
    // Kept in table order, because the recorded exports are compared with this vector as a whole.
    // The other names still resolve through the driver and so must not appear there.
    const std::vector<std::string> odd = {"glCreateShader", "glViewport", "glDisable"};
    for (const std::string& name : odd)
        Fake().lookupAnswers[name] = GetParam();

    ASSERT_EQ(LoadGlFunctions(), 1);
    EXPECT_EQ(Fake().exports, odd);
    EXPECT_EQ(reinterpret_cast<void*>(gl.CreateShader), ExportOf("glCreateShader"));
    EXPECT_EQ(reinterpret_cast<void*>(gl.Viewport), ExportOf("glViewport"));
    EXPECT_EQ(reinterpret_cast<void*>(gl.Disable), ExportOf("glDisable"));
}

// wglGetProcAddress is known to report failure not just with null but also with 1, 2, 3 or -1, so
// a plain null check would store a pointer that cannot be called.
INSTANTIATE_TEST_SUITE_P(Answers, GlLoaderNoFunctionAnswer, ::testing::Values(0, 1, 2, 3, -1));

TEST_F(GlLoader, OnlyTheNoFunctionAnswersAskTheExports)
{
    struct Case
    {
        intptr_t answer;
        bool fromExports;
    };
    // -2 and 4 sit just outside the failure answers and must come back as addresses, while -1, 0
    // and 3 must not. A condition such as answer <= 3 would wrongly reject -2.
    for (const Case& c : {Case{-2, false}, Case{-1, true}, Case{0, true}, Case{3, true}, Case{4, false}})
    {
        SCOPED_TRACE(c.answer);
        Fake().lookupAnswers["glViewport"] = c.answer;
        Fake().ClearCounters();
        void* resolved = ResolveGlFunction("glViewport");
        if (c.fromExports)
        {
            EXPECT_EQ(resolved, ExportOf("glViewport"));
        }
        else
        {
            EXPECT_EQ(resolved, reinterpret_cast<void*>(c.answer));
            EXPECT_TRUE(Fake().exports.empty());
        }
    }
}

TEST_F(GlLoader, NameOnlyInTheExportsIsTakenFromThem)
{
    Fake().hiddenFromLookup = {"glCreateProgram", "glTexImage2D"};
    ASSERT_EQ(LoadGlFunctions(), 1);
    EXPECT_EQ(Fake().exports, (std::vector<std::string>{"glCreateProgram", "glTexImage2D"}));
    EXPECT_EQ(reinterpret_cast<void*>(gl.CreateProgram), ExportOf("glCreateProgram"));
    EXPECT_EQ(reinterpret_cast<void*>(gl.TexImage2D), ExportOf("glTexImage2D"));
}

TEST_F(GlLoader, WithoutDriverLookupEveryNameComesFromTheExports)
{
    Fake().driverLookupMissing = true;
    ASSERT_EQ(LoadGlFunctions(), 1);
    EXPECT_EQ(Fake().exports, TableNames());
    EXPECT_TRUE(Fake().lookups.empty());
    // With no lookup to keep, it is asked for again before every name.
    EXPECT_EQ(Fake().driverLookupQueries, GL_FUNCTION_COUNT);

    const std::vector<std::string> names = TableNames();
    const std::vector<void*> addresses   = TableAddresses();
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(addresses[i], ExportOf(names[i])) << names[i];
}

TEST_F(GlLoader, WithoutDriverLookupAMissingExportFailsTheLoad)
{
    Fake().driverLookupMissing = true;
    Fake().hiddenFromExports   = {"glGetIntegerv"};
    EXPECT_EQ(LoadGlFunctions(), 0);
    EXPECT_EQ(gl.loaded, 0);
    // The miss does not end the pass: the names after glGetIntegerv are asked for too, so the
    // record holds the full list.
    EXPECT_EQ(Fake().exports, TableNames());
}

TEST_F(GlLoader, DriverLookupThatAppearsLaterIsUsedFromThen)
{
    Fake().driverLookupMissing = true;
    EXPECT_NE(ResolveGlFunction("glEnable"), nullptr);
    Fake().driverLookupMissing = false;
    Fake().ClearCounters();
    ASSERT_EQ(LoadGlFunctions(), 1);
    EXPECT_EQ(Fake().lookups, TableNames());
    // One query serves all 45 names, since a lookup is kept once it has been found.
    EXPECT_EQ(Fake().driverLookupQueries, 1);
}

TEST_F(GlLoader, NameMissingEverywhereLeavesTableUntouchedAndRetriesAll)
{
    // The first name missing: every later name must still be asked for.
    Fake().hiddenFromLookup  = {"glCreateShader"};
    Fake().hiddenFromExports = {"glCreateShader"};
    EXPECT_EQ(LoadGlFunctions(), 0);
    EXPECT_EQ(Fake().lookups, TableNames());
    EXPECT_EQ(gl.loaded, 0);
    // The other names did resolve, yet none of them may be stored: the table is filled when the
    // whole pass has succeeded.
    for (void* address : TableAddresses())
        EXPECT_EQ(address, nullptr);

    Fake().hiddenFromLookup.clear();
    Fake().hiddenFromExports.clear();
    Fake().ClearCounters();
    ASSERT_EQ(LoadGlFunctions(), 1);
    EXPECT_EQ(Fake().lookups, TableNames());
    EXPECT_EQ(gl.loaded, 1);
    for (void* address : TableAddresses())
        EXPECT_NE(address, nullptr);
}

TEST_F(GlLoader, LastNameMissingFailsTheWholeLoad)
{
    Fake().hiddenFromLookup  = {"glDisable"};
    Fake().hiddenFromExports = {"glDisable"};
    EXPECT_EQ(LoadGlFunctions(), 0);
    EXPECT_EQ(gl.CreateShader, nullptr);
    EXPECT_EQ(LoadGlFunctions(), 0);
    // Both failed loads go through the full list, 2 x 45 = 90 lookups, so neither the failure nor
    // the addresses already found are remembered.
    EXPECT_EQ(Fake().lookups.size(), 2u * GL_FUNCTION_COUNT);
}

TEST_F(GlLoader, MissingModuleFailsAndIsAskedForAgain)
{
    Fake().moduleMissing = true;
    EXPECT_EQ(LoadGlFunctions(), 0);
    // Without a module, resolving stops before the lookup and the exports, and the search is
    // repeated for each name, giving 45 queries.
    EXPECT_EQ(Fake().moduleQueries, GL_FUNCTION_COUNT);
    EXPECT_TRUE(Fake().lookups.empty());
    EXPECT_TRUE(Fake().exports.empty());

    Fake().moduleMissing = false;
    Fake().ClearCounters();
    EXPECT_EQ(LoadGlFunctions(), 1);
    EXPECT_EQ(Fake().moduleQueries, 1);
}

TEST_F(GlLoader, SuccessResolvesEachNameOnceAndNeverAgain)
{
    ASSERT_EQ(LoadGlFunctions(), 1);
    EXPECT_EQ(Fake().moduleQueries, 1);
    EXPECT_EQ(Fake().driverLookupQueries, 1);
    EXPECT_EQ(Fake().lookups, TableNames());
    EXPECT_TRUE(Fake().exports.empty());

    // A later context, even one whose lookup would now fail, costs nothing.
    TestGlContext second;
    ASSERT_TRUE(CreateCurrentTestGlContext(second));
    Fake().ClearCounters();
    // If the second load searched at all, it would now find no module and return 0. Returning 1
    // without a query shows that the loaded table answers for it.
    Fake().moduleMissing = true;
    EXPECT_EQ(LoadGlFunctions(), 1);
    EXPECT_EQ(Fake().PlatformQueries(), 0);
    DestroyTestGlContext(second);
}

TEST_F(GlLoader, LoadedTableCallsIntoTheDriver)
{
    ASSERT_EQ(LoadGlFunctions(), 1);
    const GLuint shader = gl.CreateShader(GL_VERTEX_SHADER);
    EXPECT_NE(shader, 0u);
    gl.DeleteShader(shader);
    // Prefilled with -1, so the check on viewport[0] passes only if the driver really wrote the
    // origin, which is 0 in a new context.
    GLint viewport[4] = {-1, -1, -1, -1};
    gl.GetIntegerv(GL_VIEWPORT, viewport);
    EXPECT_EQ(viewport[0], 0);
}
}  // namespace
