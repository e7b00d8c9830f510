/*
 * Implements the functions of gl/platform.h so that tests can steer and observe how code finds its
 * GL functions. Module exports and driver lookup both hand out the wrappers here first, which
 * forward to real GL unless a fault is switched on in g_fake, and otherwise the real address. The
 * same global collects the queries made and the object names the wrappers generated. Tests reach
 * it through Fake(), and the LiveFake functions ask GL which recorded names still exist, so they
 * need a suitable context current.
 */
#include "harness/fake_platform.h"

#define GL_GLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <GL/glcorearb.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstring>

#include "gl/platform.h"

namespace
{
FakePlatform g_fake;

// ---------------------------------------------------------------------------
// Wrapped GL functions: forward to libOpenGL unless a fault is switched on.
// ---------------------------------------------------------------------------

GLuint FakeCreateShader(GLenum type)
{
    // The switch is read on each call, not when the function is looked up, so a fault can be
    // turned on after the pointers were loaded.
    if (g_fake.createShaderGivesZero)
        return 0;
    GLuint name = glCreateShader(type);
    if (name != 0)
        g_fake.shaders.emplace_back(name, type);
    return name;
}

GLuint FakeCreateProgram()
{
    if (g_fake.createProgramGivesZero)
        return 0;
    GLuint name = glCreateProgram();
    if (name != 0)
        g_fake.programs.push_back(name);
    return name;
}

// On a fault the driver is not called, the caller's n names become 0 and nothing is recorded. A
// negative n is treated as 0 for the fill and the insert, which would otherwise get a reversed
// range, but still reaches the driver unchanged.
void GenNames(void (*generate)(GLsizei, GLuint*), bool givesZero, std::vector<unsigned>& made, GLsizei n, GLuint* names)
{
    if (givesZero)
    {
        std::fill(names, names + std::max(n, 0), 0u);
        return;
    }
    generate(n, names);
    made.insert(made.end(), names, names + std::max(n, 0));
}

void FakeGenTextures(GLsizei n, GLuint* names)
{
    GenNames(glGenTextures, g_fake.genTexturesGivesZero, g_fake.textures, n, names);
}

void FakeGenFramebuffers(GLsizei n, GLuint* names)
{
    GenNames(glGenFramebuffers, g_fake.genFramebuffersGivesZero, g_fake.framebuffers, n, names);
}

void FakeGenVertexArrays(GLsizei n, GLuint* names)
{
    GenNames(glGenVertexArrays, g_fake.genVertexArraysGivesZero, g_fake.vertexArrays, n, names);
}

void FakeGenBuffers(GLsizei n, GLuint* names)
{
    GenNames(glGenBuffers, g_fake.genBuffersGivesZero, g_fake.buffers, n, names);
}

GLenum FakeCheckFramebufferStatus(GLenum target)
{
    if (g_fake.framebufferIncomplete)
        return GL_FRAMEBUFFER_UNSUPPORTED;
    return glCheckFramebufferStatus(target);
}

void FakeGetShaderiv(GLuint shader, GLenum pname, GLint* params)
{
    glGetShaderiv(shader, pname, params);
    if (pname != GL_COMPILE_STATUS)
        return;
    // The stage comes from GL itself, so shaders made outside the wrapper are covered too. If that
    // query fails, stage stays 0, matches neither switch and the driver's answer stands.
    GLint stage = 0;
    glGetShaderiv(shader, GL_SHADER_TYPE, &stage);
    if ((stage == GL_VERTEX_SHADER && g_fake.vertexCompileFails) ||
        (stage == GL_FRAGMENT_SHADER && g_fake.fragmentCompileFails))
        *params = 0;
}

void FakeGetProgramiv(GLuint program, GLenum pname, GLint* params)
{
    glGetProgramiv(program, pname, params);
    if (pname != GL_LINK_STATUS)
        return;
    ++g_fake.linkStatusQueries;
    // linkFailsFrom counts link-status queries from 1, not programs: with 3, two queries give the
    // driver's answer and the third and later ones report failure. 0 turns it off.
    if (g_fake.linkFails || (g_fake.linkFailsFrom > 0 && g_fake.linkStatusQueries >= g_fake.linkFailsFrom))
        *params = 0;
}

// Answers as `mode` says; false when the driver's own log should be read.
bool FakeInfoLogAnswer(FakeInfoLog mode, GLsizei bufSize, GLsizei* length, GLchar* log)
{
    switch (mode)
    {
    case FakeInfoLog::Real: return false;
    case FakeInfoLog::Long:
    {
        const std::string& text = FakeLongInfoLog();
        // Keeps the GL rule that bufSize includes the terminator and the length does not. The text
        // has 2000 characters, so a 512-byte buffer gets 511 and a terminator, with length 511; a
        // bufSize of 0 writes no text and reports 0.
        GLsizei written         = bufSize > 0 ? std::min<GLsizei>(static_cast<GLsizei>(text.size()), bufSize - 1) : 0;
        if (bufSize > 0)
        {
            std::memcpy(log, text.data(), static_cast<size_t>(written));
            log[written] = '\0';
        }
        if (length != nullptr)
            *length = written;
        return true;
    }
    case FakeInfoLog::LengthZero:
        // Length and buffer disagree on purpose: a caller that trusts the buffer instead of the
        // length would show this text. It needs 16 bytes with its terminator; smaller buffers are
        // left untouched.
        if (bufSize > 16)
            std::strcpy(log, "not to be shown");
        if (length != nullptr)
            *length = 0;
        return true;
    }
    return false;
}

void FakeGetShaderInfoLog(GLuint shader, GLsizei bufSize, GLsizei* length, GLchar* log)
{
    if (!FakeInfoLogAnswer(g_fake.shaderInfoLog, bufSize, length, log))
        glGetShaderInfoLog(shader, bufSize, length, log);
}

void FakeGetProgramInfoLog(GLuint program, GLsizei bufSize, GLsizei* length, GLchar* log)
{
    if (!FakeInfoLogAnswer(g_fake.programInfoLog, bufSize, length, log))
        glGetProgramInfoLog(program, bufSize, length, log);
}

struct WrappedFunction
{
    const char* name;
    void* address;
};

// Both lookup routes search this table, so a new wrapper takes effect only once it is listed here
// under its exact GL name.
const WrappedFunction WRAPPED_FUNCTIONS[] = {
    {"glCreateShader", reinterpret_cast<void*>(FakeCreateShader)},
    {"glCreateProgram", reinterpret_cast<void*>(FakeCreateProgram)},
    {"glGenTextures", reinterpret_cast<void*>(FakeGenTextures)},
    {"glGenFramebuffers", reinterpret_cast<void*>(FakeGenFramebuffers)},
    {"glGenVertexArrays", reinterpret_cast<void*>(FakeGenVertexArrays)},
    {"glGenBuffers", reinterpret_cast<void*>(FakeGenBuffers)},
    {"glCheckFramebufferStatus", reinterpret_cast<void*>(FakeCheckFramebufferStatus)},
    {"glGetShaderiv", reinterpret_cast<void*>(FakeGetShaderiv)},
    {"glGetProgramiv", reinterpret_cast<void*>(FakeGetProgramiv)},
    {"glGetShaderInfoLog", reinterpret_cast<void*>(FakeGetShaderInfoLog)},
    {"glGetProgramInfoLog", reinterpret_cast<void*>(FakeGetProgramInfoLog)},
};

void* WrapperOf(const char* name)
{
    for (const WrappedFunction& wrapped : WRAPPED_FUNCTIONS)
        if (std::strcmp(wrapped.name, name) == 0)
            return wrapped.address;
    return nullptr;
}

// ---------------------------------------------------------------------------
// The seam's two functions.
// ---------------------------------------------------------------------------

void* FakeDriverLookup(const char* name)
{
    // Logged before any decision, so refused names are recorded as well. After that a preset
    // answer wins over hiding, and hiding wins over the wrapper.
    g_fake.lookups.emplace_back(name);
    if (auto answer = g_fake.lookupAnswers.find(name); answer != g_fake.lookupAnswers.end())
        return reinterpret_cast<void*>(answer->second);
    if (g_fake.hiddenFromLookup.count(name) != 0)
        return nullptr;
    if (void* wrapper = WrapperOf(name))
        return wrapper;
    return reinterpret_cast<void*>(eglGetProcAddress(name));
}

void* FakeCurrentContext()
{
    ++g_fake.currentContextCalls;
    return g_fake.currentContextNull ? nullptr : eglGetCurrentContext();
}

// Deletions are not tracked in the lists, so each recorded name is put to GL.
template <typename Predicate>
int CountLive(const std::vector<unsigned>& names, Predicate exists)
{
    return static_cast<int>(std::count_if(names.begin(), names.end(), [&](unsigned name) { return exists(name); }));
}
}  // namespace

// ---------------------------------------------------------------------------
// gl/platform.h
// ---------------------------------------------------------------------------

void* PlatformFindGlModule()
{
    ++g_fake.moduleQueries;
    if (g_fake.moduleMissing)
        return nullptr;
    // Linked into every test program through tinctora_test_support, so always loaded.
    void* module = dlopen("libOpenGL.so.0", RTLD_NOLOAD | RTLD_LAZY);
    // RTLD_NOLOAD still adds a reference when the library is loaded; this gives it back. The
    // handle stays usable because the program itself keeps the library loaded, and callers have
    // nothing to close.
    if (module != nullptr)
        dlclose(module);
    return module;
}

void* PlatformModuleExport(void* module, const char* name)
{
    // Hiding here is separate from hiding in the driver lookup: a name missing from the exports
    // can still be found by the other route, which lets a test force a fallback.
    g_fake.exports.emplace_back(name);
    if (module == nullptr || g_fake.hiddenFromExports.count(name) != 0)
        return nullptr;
    if (void* wrapper = WrapperOf(name))
        return wrapper;
    return dlsym(module, name);
}

DriverLookupFunction PlatformDriverLookup(void* module)
{
    ++g_fake.driverLookupQueries;
    if (module == nullptr || g_fake.driverLookupMissing)
        return nullptr;
    return FakeDriverLookup;
}

CurrentContextFunction PlatformCurrentContextFunction(void* module)
{
    ++g_fake.currentContextFunctionQueries;
    if (module == nullptr || g_fake.currentContextFunctionMissing)
        return nullptr;
    return FakeCurrentContext;
}

// ---------------------------------------------------------------------------
// Test interface.
// ---------------------------------------------------------------------------

int FakePlatform::PlatformQueries() const
{
    // linkStatusQueries is left out, since it counts GL calls rather than questions to the
    // platform.
    return moduleQueries + driverLookupQueries + currentContextFunctionQueries + currentContextCalls +
           static_cast<int>(lookups.size() + exports.size());
}

void FakePlatform::ClearCounters()
{
    // Fault switches and recorded object names survive, so a later phase can be measured under the
    // same faults. Zeroing linkStatusQueries also restarts the count that linkFailsFrom is
    // compared with.
    moduleQueries                 = 0;
    driverLookupQueries           = 0;
    currentContextFunctionQueries = 0;
    currentContextCalls           = 0;
    linkStatusQueries             = 0;
    lookups.clear();
    exports.clear();
}

// Forgets the recorded names without deleting the GL objects, so live counts start again from
// nothing. References from Fake() stay valid, as the object is assigned in place.
void FakePlatform::Reset() { *this = FakePlatform{}; }

FakePlatform& Fake() { return g_fake; }

const std::string& FakeLongInfoLog()
{
    static const std::string text = [] {
        std::string log;
        for (int i = 0; log.size() < 2000; ++i)
            log += "0:" + std::to_string(i) + "(1): error: long driver log line\n";
        log.resize(2000);
        return log;
    }();
    return text;
}

int LiveFakeShaders()
{
    // GL still reports a deleted shader as existing while it is attached to a program, so such a
    // shader counts until it is detached or the program goes.
    return static_cast<int>(std::count_if(g_fake.shaders.begin(), g_fake.shaders.end(),
                                          [](const auto& shader) { return glIsShader(shader.first) == GL_TRUE; }));
}

// Names from glGen* count only once bound: GL does not know an unbound name as an object.
int LiveFakePrograms()
{
    return CountLive(g_fake.programs, [](unsigned n) { return glIsProgram(n) == GL_TRUE; });
}
int LiveFakeTextures()
{
    return CountLive(g_fake.textures, [](unsigned n) { return glIsTexture(n) == GL_TRUE; });
}
// Framebuffers and vertex arrays are not shared between contexts, so these two counts need the
// context that made the objects to be current; for the other kinds a sharing context will do.
int LiveFakeFramebuffers()
{
    return CountLive(g_fake.framebuffers, [](unsigned n) { return glIsFramebuffer(n) == GL_TRUE; });
}
int LiveFakeVertexArrays()
{
    return CountLive(g_fake.vertexArrays, [](unsigned n) { return glIsVertexArray(n) == GL_TRUE; });
}
int LiveFakeBuffers()
{
    return CountLive(g_fake.buffers, [](unsigned n) { return glIsBuffer(n) == GL_TRUE; });
}
