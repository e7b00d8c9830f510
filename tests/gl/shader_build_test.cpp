// Shader building on Mesa through the fault-injecting platform: what is logged for
// each failure, how info logs are cut, and that no shader or program object is left.

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gl/gl_functions.h"
#include "gl/shader_build.h"
#include "host/log.h"
#include "host/exports.h"
#include "shaders/shader_sources.h"
#include "harness/egl_context.h"
#include "harness/fake_platform.h"

namespace
{
// Neither a valid location nor the -1 of a missing uniform, so a location still at -7 shows that
// BuildProgram did not write it.
constexpr GLint UNTOUCHED  = -7;
constexpr size_t LOG_LIMIT = SHADER_INFO_LOG_SIZE - 2;  // 766 characters of log

// Reads Values[0] so that the linker keeps the array and a location exists, and takes vUV as the
// vec2 that the vertex stage writes.
const char* const GOOD_FRAGMENT = R"(#version 410 core
in vec2 vUV;
uniform vec4 Values[10];
out vec4 FragColor;
void main() { FragColor = Values[0] + vec4( vUV, 0.0, 0.0 ); }
)";

// The semicolon after vec4( 1.0 ) is missing.
const char* const SYNTAX_ERROR_FRAGMENT = R"(#version 410 core
out vec4 FragColor;
void main() { FragColor = vec4( 1.0 ) }
)";

// Compiles and links, but the linker drops the array nobody reads.
const char* const UNREAD_ARRAY_FRAGMENT = R"(#version 410 core
uniform vec4 Values[10];
out vec4 FragColor;
void main() { FragColor = vec4( 1.0 ); }
)";

// Compiles alone; the vertex stage's vUV is a vec2, so the link fails.
const char* const MISMATCHED_INPUT_FRAGMENT = R"(#version 410 core
in vec3 vUV;
uniform vec4 Values[10];
out vec4 FragColor;
void main() { FragColor = Values[0] + vec4( vUV, 0.0 ); }
)";

// Enough errors for a driver log longer than the buffer.
std::string ManyErrorsFragment()
{
    std::string source = "#version 410 core\nout vec4 FragColor;\nvoid main()\n{\n    FragColor = vec4( 0.0 );\n";
    // 60 undeclared names need just 13 characters of log each to pass the limit, 60 x 13 = 780
    // against 766.
    for (int i = 0; i < 60; ++i)
        source += "    FragColor.x += undeclaredValue" + std::to_string(i) + ";\n";
    return source + "}\n";
}

std::vector<std::string> g_messages;

// The callback receives nothing but the text, so the messages go to a global. The text is copied,
// so the pointer need not outlive the call.
void CaptureMessage(const char* message) { g_messages.emplace_back(message); }

// The whole info log of a shader or program, however long.
template <typename GetParameter, typename GetInfoLog>
std::string FullInfoLog(GetParameter getParameter, GetInfoLog getInfoLog, GLuint object)
{
    GLint length = 0;
    getParameter(object, GL_INFO_LOG_LENGTH, &length);
    // GL_INFO_LOG_LENGTH counts the terminator and is 0 when there is no log. At least one byte is
    // kept, so the buffer has room for a terminator in that case too.
    std::string log(static_cast<size_t>(length > 0 ? length : 1), '\0');
    getInfoLog(object, static_cast<GLsizei>(log.size()), nullptr, log.data());
    // Going through a C string drops the terminator from the size: a log of 10 characters gives a
    // buffer of 11 and a result of 10, which can then be compared with a logged message.
    return log.c_str();
}

// Returns the shader whether or not it compiled, since the callers want the log of a failure, and
// they have to delete it. The null length array means the source is read up to its terminator.
GLuint CompiledShader(GLenum stage, const char* source)
{
    const GLuint shader = gl.CreateShader(stage);
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    return shader;
}

// The driver's full compile log for `source`; leaves no shader object.
std::string DriverCompileLog(GLenum stage, const char* source)
{
    const GLuint shader   = CompiledShader(stage, source);
    const std::string log = FullInfoLog(gl.GetShaderiv, gl.GetShaderInfoLog, shader);
    gl.DeleteShader(shader);
    return log;
}

// The driver's full link log for the shared vertex stage with `fragment`; leaves no object.
std::string DriverLinkLog(const char* fragment)
{
    const GLuint program = gl.CreateProgram();
    for (GLuint shader :
         {CompiledShader(GL_VERTEX_SHADER, FULLSCREEN_VERT), CompiledShader(GL_FRAGMENT_SHADER, fragment)})
    {
        gl.AttachShader(program, shader);
        // Deleting an attached shader just marks it. The driver frees it when the program is
        // deleted, so the link below still works.
        gl.DeleteShader(shader);
    }
    gl.LinkProgram(program);
    const std::string log = FullInfoLog(gl.GetProgramiv, gl.GetProgramInfoLog, program);
    gl.DeleteProgram(program);
    return log;
}

class ShaderBuild : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Fake().Reset();
        g_messages.clear();
        SetLogCallback(CaptureMessage);
        ASSERT_TRUE(CreateCurrentTestGlContext(context_));
        // Has to follow context creation, because the driver lookup gives no addresses without a
        // current context. The helpers above call through gl and need this load too.
        ASSERT_EQ(LoadGlFunctions(), 1);
    }
    void TearDown() override
    {
        SetLogCallback(nullptr);
        DestroyTestGlContext(context_);
    }

    TestGlContext context_;
};

TEST_F(ShaderBuild, SharedVertexShaderCompiles)
{
    // Pins the exact length of the shared source, so an edit to that shader has to change this
    // number as well.
    EXPECT_EQ(std::strlen(FULLSCREEN_VERT), 226u);
    const GLuint shader = CompileShader(GL_VERTEX_SHADER, FULLSCREEN_VERT, LogMessage);
    EXPECT_NE(shader, 0u);
    EXPECT_TRUE(g_messages.empty());
    gl.DeleteShader(shader);
}

TEST_F(ShaderBuild, ProgramOwnsNoShadersAndGivesTheArrayLocation)
{
    GLint location       = UNTOUCHED;
    const GLuint program = BuildProgram(GOOD_FRAGMENT, "Values", &location, LogMessage);
    ASSERT_NE(program, 0u);
    EXPECT_TRUE(g_messages.empty());
    EXPECT_EQ(location, gl.GetUniformLocation(program, "Values"));
    EXPECT_GE(location, 0);

    GLint attached = -1;
    gl.GetProgramiv(program, GL_ATTACHED_SHADERS, &attached);
    // Zero means that both shaders were detached. Deleting alone would leave them alive, attached
    // to the program, until the program goes.
    EXPECT_EQ(attached, 0);
    // Counts the shaders made, one for each stage, while LiveFakeShaders counts those that still
    // exist.
    EXPECT_EQ(Fake().shaders.size(), 2u);
    EXPECT_EQ(LiveFakeShaders(), 0);

    // A second program compiles its own vertex shader again.
    GLint secondLocation = UNTOUCHED;
    const GLuint second  = BuildProgram(GOOD_FRAGMENT, "Values", &secondLocation, LogMessage);
    EXPECT_NE(second, 0u);
    EXPECT_EQ(Fake().shaders.size(), 4u);
    EXPECT_EQ(LiveFakeShaders(), 0);
    gl.DeleteProgram(program);
    gl.DeleteProgram(second);
}

struct FailureCase
{
    std::string label;
    std::string fragment;
    // Applied after Reset and before the build. Cases that pass none rely on a real failure by the
    // driver.
    std::function<void(FakePlatform&)> fault;
    std::string message;  // after "Qelvo Tinctora: "
};

TEST_F(ShaderBuild, EachFailureLogsOnceAndLeavesNoObject)
{
    const std::string longLog       = FakeLongInfoLog().substr(0, LOG_LIMIT);
    const std::string manyErrors    = ManyErrorsFragment();
    // The real driver logs are collected while the cases are built, before a fault is set and
    // before the loop resets the record, so the helpers' own shaders do not enter the counts.
    const std::string manyErrorsLog = DriverCompileLog(GL_FRAGMENT_SHADER, manyErrors.c_str());
    // With a shorter log, substr would return it whole and the cutting would go untested.
    ASSERT_GT(manyErrorsLog.size(), LOG_LIMIT) << "the driver's log is too short to be cut";
    const auto none = [](FakePlatform&) {};

    const std::vector<FailureCase> cases = {
        {"syntax error", SYNTAX_ERROR_FRAGMENT, none,
         "fragment shader failed: " + DriverCompileLog(GL_FRAGMENT_SHADER, SYNTAX_ERROR_FRAGMENT)},
        {"driver log cut to 766", manyErrors, none, "fragment shader failed: " + manyErrorsLog.substr(0, LOG_LIMIT)},
        {"array dropped by the linker", UNREAD_ARRAY_FRAGMENT, none, "uniform block not found"},
        {"link error", MISMATCHED_INPUT_FRAGMENT, none, "link failed: " + DriverLinkLog(MISMATCHED_INPUT_FRAGMENT)},
        {"long vertex log", GOOD_FRAGMENT,
         [](FakePlatform& f) {
             f.vertexCompileFails = true;
             f.shaderInfoLog      = FakeInfoLog::Long;
         },
         "vertex shader failed: " + longLog},
        {"long fragment log", GOOD_FRAGMENT,
         [](FakePlatform& f) {
             f.fragmentCompileFails = true;
             f.shaderInfoLog        = FakeInfoLog::Long;
         },
         "fragment shader failed: " + longLog},
        {"long link log", GOOD_FRAGMENT,
         [](FakePlatform& f) {
             f.linkFails      = true;
             f.programInfoLog = FakeInfoLog::Long;
         },
         "link failed: " + longLog},
        {"empty vertex log", GOOD_FRAGMENT,
         [](FakePlatform& f) {
             // With no log text the message still goes out and ends right after the prefix, so the
             // check for exactly one message holds here as well.
             f.vertexCompileFails = true;
             f.shaderInfoLog      = FakeInfoLog::LengthZero;
         },
         "vertex shader failed: "},
        {"empty fragment log", GOOD_FRAGMENT,
         [](FakePlatform& f) {
             f.fragmentCompileFails = true;
             f.shaderInfoLog        = FakeInfoLog::LengthZero;
         },
         "fragment shader failed: "},
        {"empty link log", GOOD_FRAGMENT,
         [](FakePlatform& f) {
             f.linkFails      = true;
             f.programInfoLog = FakeInfoLog::LengthZero;
         },
         "link failed: "},
    };

    for (const FailureCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        Fake().Reset();
        c.fault(Fake());
        g_messages.clear();

        GLint location = UNTOUCHED;
        EXPECT_EQ(BuildProgram(c.fragment.c_str(), "Values", &location, LogMessage), 0u);
        EXPECT_EQ(location, UNTOUCHED);
        ASSERT_EQ(g_messages.size(), 1u);
        EXPECT_EQ(g_messages[0], "Qelvo Tinctora: " + c.message);
        // Shows that shaders really were made, so a live count of 0 means cleanup and not an early
        // exit.
        EXPECT_FALSE(Fake().shaders.empty());
        EXPECT_EQ(LiveFakeShaders(), 0);
        EXPECT_EQ(LiveFakePrograms(), 0);
    }
}

TEST_F(ShaderBuild, FailedVertexStageNeverCompilesTheFragment)
{
    Fake().vertexCompileFails = true;
    GLint location            = UNTOUCHED;
    // This fragment is broken too, so compiling it would add a second shader to the record and
    // could add a second message.
    EXPECT_EQ(BuildProgram(SYNTAX_ERROR_FRAGMENT, "Values", &location, LogMessage), 0u);
    ASSERT_EQ(g_messages.size(), 1u);
    // rfind with start 0 can match just at the beginning, so a result of 0 means that the message
    // has this prefix.
    EXPECT_EQ(g_messages[0].rfind("Qelvo Tinctora: vertex shader failed: ", 0), 0u);
    ASSERT_EQ(Fake().shaders.size(), 1u);
    EXPECT_EQ(Fake().shaders[0].second, GL_VERTEX_SHADER);
    EXPECT_TRUE(Fake().programs.empty());
    EXPECT_EQ(LiveFakeShaders(), 0);
}

TEST_F(ShaderBuild, NoObjectNameFailsSilently)
{
    struct Case
    {
        const char* label;
        bool FakePlatform::*fault;
        size_t shadersMade;
    };
    // A failed first creation records no shader, whereas the program is requested after both
    // stages have compiled, so by then 2 shaders exist and must be deleted.
    for (const Case& c : {Case{"glCreateShader gives 0", &FakePlatform::createShaderGivesZero, 0},
                          Case{"glCreateProgram gives 0", &FakePlatform::createProgramGivesZero, 2}})
    {
        SCOPED_TRACE(c.label);
        Fake().Reset();
        Fake().*c.fault = true;
        GLint location  = UNTOUCHED;
        EXPECT_EQ(BuildProgram(GOOD_FRAGMENT, "Values", &location, LogMessage), 0u);
        EXPECT_EQ(location, UNTOUCHED);
        EXPECT_TRUE(g_messages.empty());
        EXPECT_EQ(Fake().shaders.size(), c.shadersMade);
        EXPECT_EQ(LiveFakeShaders(), 0);
    }
    Fake().Reset();
    Fake().createShaderGivesZero = true;
    EXPECT_EQ(CompileShader(GL_FRAGMENT_SHADER, GOOD_FRAGMENT, LogMessage), 0u);
    EXPECT_TRUE(g_messages.empty());
}

// An OpenGL ES 3 context offers every entry point but not "#version 410 core".
TEST(ShaderBuildEs, ContextWithoutGlsl410FailsAtTheVertexShader)
{
    // Mesa's on-disk shader cache keys a compile by its source alone and would answer
    // "compiled" for the vertex shader that earlier desktop runs cached.
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    // There is no fixture here, so the test sets up and takes down the log callback and the
    // context itself.
    Fake().Reset();
    g_messages.clear();
    SetLogCallback(CaptureMessage);
    TestGlContext context;
    ASSERT_TRUE(CreateTestGlesContext(context));
    ASSERT_TRUE(MakeTestGlContextCurrent(context));
    ASSERT_EQ(LoadGlFunctions(), 1);
    // Taken before the second Reset, which drops this helper's shader from the record. The single
    // shader counted further down is then the one BuildProgram made.
    const std::string driverLog = DriverCompileLog(GL_VERTEX_SHADER, FULLSCREEN_VERT);
    ASSERT_FALSE(driverLog.empty());
    Fake().Reset();

    GLint location = UNTOUCHED;
    EXPECT_EQ(BuildProgram(GOOD_FRAGMENT, "Values", &location, LogMessage), 0u);
    EXPECT_EQ(location, UNTOUCHED);
    ASSERT_EQ(g_messages.size(), 1u);
    EXPECT_EQ(g_messages[0], "Qelvo Tinctora: vertex shader failed: " + driverLog);
    ASSERT_EQ(Fake().shaders.size(), 1u);
    EXPECT_EQ(Fake().shaders[0].second, GL_VERTEX_SHADER);
    EXPECT_EQ(LiveFakeShaders(), 0);

    SetLogCallback(nullptr);
    DestroyTestGlContext(context);
}
}  // namespace
