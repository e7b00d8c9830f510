// The real Linux platform layer under EGL on Mesa: what the host has loaded is found
// and left as it was, the lookup and the context identity follow the current context,
// and all 45 entry points load.

#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <EGL/egl.h>
#include <dlfcn.h>

#include "gl/gl_functions.h"
#include "gl/platform.h"
#include "gl/shader_build.h"
#include "host/log.h"
#include "shaders/shader_sources.h"
#include "harness/egl_context.h"

namespace
{
bool IsLoaded(const char* soname)
{
    void* handle = dlopen(soname, RTLD_NOLOAD | RTLD_LAZY);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
}

TEST(LinuxPlatform, LoadsAllFortyFiveFromMesaUnderEgl)
{
    TestGlContext context;
    ASSERT_TRUE(CreateCurrentTestGlContext(context));

    ASSERT_EQ(LoadGlFunctions(), 1);
    EXPECT_EQ(gl.loaded, 1);
#define TEST_GL_FIELD(ret, name, args) EXPECT_NE(reinterpret_cast<void*>(gl.name), nullptr) << "gl" #name;
    TINCTORA_GL_FUNCTION_LIST(TEST_GL_FIELD)
#undef TEST_GL_FIELD
    // Taken through the EGL lookup, as the context is an EGL one.
    EXPECT_EQ(reinterpret_cast<void*>(gl.CreateShader), reinterpret_cast<void*>(eglGetProcAddress("glCreateShader")));

    const GLuint shader = CompileShader(GL_VERTEX_SHADER, FULLSCREEN_VERT, LogMessage);
    EXPECT_NE(shader, 0u);
    gl.DeleteShader(shader);
    DestroyTestGlContext(context);
}

TEST(LinuxPlatform, ContextIdentityAndLookupFollowTheCurrentEglContext)
{
    void* module = PlatformFindGlModule();
    ASSERT_NE(module, nullptr);
    CurrentContextFunction currentContext = PlatformCurrentContextFunction(module);
    DriverLookupFunction lookup           = PlatformDriverLookup(module);
    ASSERT_NE(currentContext, nullptr);
    ASSERT_NE(lookup, nullptr);

    // Like wglGetCurrentContext and wglGetProcAddress without a context: null.
    EXPECT_EQ(currentContext(), nullptr);
    EXPECT_EQ(lookup("glCreateShader"), nullptr);

    TestGlContext first, second;
    ASSERT_TRUE(CreateTestGlContext(first));
    ASSERT_TRUE(CreateTestGlContext(second));
    ASSERT_TRUE(MakeTestGlContextCurrent(first));
    EXPECT_EQ(currentContext(), first.context);
    EXPECT_EQ(currentContext(), currentContext());
    EXPECT_EQ(lookup("glCreateShader"), reinterpret_cast<void*>(eglGetProcAddress("glCreateShader")));
    ASSERT_TRUE(MakeTestGlContextCurrent(second));
    EXPECT_EQ(currentContext(), second.context);

    ReleaseTestGlContext();
    EXPECT_EQ(currentContext(), nullptr);
    DestroyTestGlContext(first);
    DestroyTestGlContext(second);
}

TEST(LinuxPlatform, ModuleExportsComeFromTheLoadedGlLibrary)
{
    // A program that reaches GL through EGL alone: libEGL is the whole module, with no GL
    // exports. (Some builds, the sanitizer one among them, keep libOpenGL linked in.)
    void* module = PlatformFindGlModule();
    ASSERT_NE(module, nullptr);
    if (!IsLoaded("libOpenGL.so.0") && !IsLoaded("libGL.so.1"))
    {
        EXPECT_EQ(PlatformModuleExport(module, "glCreateShader"), nullptr);
    }

    // A host linked against libOpenGL: its exports are the module's.
    void* openGl = dlopen("libOpenGL.so.0", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(openGl, nullptr);
    module = PlatformFindGlModule();
    ASSERT_NE(module, nullptr);
    EXPECT_NE(PlatformModuleExport(module, "glCreateShader"), nullptr);
    EXPECT_EQ(PlatformModuleExport(module, "glCreateShader"), dlsym(openGl, "glCreateShader"));
    EXPECT_EQ(PlatformModuleExport(module, "glNoSuchFunction"), nullptr);
    EXPECT_EQ(PlatformModuleExport(nullptr, "glCreateShader"), nullptr);
    dlclose(openGl);
}

TEST(LinuxPlatform, FindingTheModuleNeitherLoadsNorPinsALibrary)
{
    // libGLX is not needed by this EGL program, so its presence shows what the search does.
    if (IsLoaded("libGLX.so.0"))
        GTEST_SKIP() << "libGLX.so.0 is already loaded in this process";

    ASSERT_NE(PlatformFindGlModule(), nullptr);
    EXPECT_FALSE(IsLoaded("libGLX.so.0"));
    EXPECT_FALSE(IsLoaded("libGL.so.1"));

    // A host that loads GLX and later lets it go: the search keeps no reference.
    void* glx = dlopen("libGLX.so.0", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(glx, nullptr);
    ASSERT_NE(PlatformFindGlModule(), nullptr);
    ASSERT_EQ(dlclose(glx), 0);
    EXPECT_FALSE(IsLoaded("libGLX.so.0"));
    PlatformFindGlModule();  // refreshes what it found, so nothing of libGLX is kept
}
}  // namespace
