/*
 * Makes and tears down windowless OpenGL contexts on one EGL display shared by the whole process.
 * Both creators go through CreateContext, which fetches the display, binds the wanted API and
 * stores display and context in the caller's struct. Creating does not make a context current;
 * that is a separate step, joined to creation only in CreateCurrentTestGlContext. A failed
 * creation returns false and leaves the struct empty, while a successful one must be ended with
 * DestroyTestGlContext.
 */
#include "harness/egl_context.h"

#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>

namespace
{
EGLDisplay g_display = EGL_NO_DISPLAY;
bool g_tried         = false;
}  // namespace

EGLDisplay TestEglDisplay()
{
    if (g_tried)
        return g_display;
    // Set before the first attempt, so a failure is remembered too: later calls return
    // EGL_NO_DISPLAY without trying or printing again.
    g_tried = true;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay)
    {
        std::fprintf(stderr, "EGL: eglGetPlatformDisplayEXT is missing\n");
        return EGL_NO_DISPLAY;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
    {
        std::fprintf(stderr, "EGL: no surfaceless display (error 0x%x)\n", eglGetError());
        return EGL_NO_DISPLAY;
    }
    g_display = display;
    return g_display;
}

static bool CreateContext(TestGlContext& out, EGLenum api, const EGLint* attributes, EGLContext shareWith)
{
    // Overwrites the old handles without destroying them, so a context still held in `out` must be
    // destroyed beforehand.
    out                = TestGlContext{};
    EGLDisplay display = TestEglDisplay();
    if (display == EGL_NO_DISPLAY)
        return false;
    // eglCreateContext makes a context for whichever API is bound, so the binding has to come
    // first.
    if (!eglBindAPI(api))
    {
        std::fprintf(stderr, "EGL: eglBindAPI failed (0x%x)\n", eglGetError());
        return false;
    }
    EGLContext context = eglCreateContext(display, EGL_NO_CONFIG_KHR, shareWith, attributes);
    if (context == EGL_NO_CONTEXT)
    {
        std::fprintf(stderr, "EGL: eglCreateContext failed (0x%x)\n", eglGetError());
        return false;
    }
    out.display = display;
    out.context = context;
    return true;
}

bool CreateTestGlContext(TestGlContext& out, EGLContext shareWith)
{
    const EGLint attributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,           4,       EGL_CONTEXT_MINOR_VERSION, 1, EGL_CONTEXT_OPENGL_PROFILE_MASK,
        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT, EGL_NONE};
    return CreateContext(out, EGL_OPENGL_API, attributes, shareWith);
}

bool CreateTestGlesContext(TestGlContext& out)
{
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_NONE};
    bool made                 = CreateContext(out, EGL_OPENGL_ES_API, attributes, EGL_NO_CONTEXT);
    // The binding outlasts this call on the thread, so desktop GL is bound again whether or not
    // creation worked.
    eglBindAPI(EGL_OPENGL_API);
    return made;
}

bool MakeTestGlContextCurrent(const TestGlContext& context)
{
    if (context.context == EGL_NO_CONTEXT)
        return false;
    if (!eglMakeCurrent(context.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context.context))
    {
        std::fprintf(stderr, "EGL: eglMakeCurrent failed (0x%x)\n", eglGetError());
        return false;
    }
    return true;
}

bool CreateCurrentTestGlContext(TestGlContext& out)
{
    if (!CreateTestGlContext(out))
        return false;
    if (MakeTestGlContextCurrent(out))
        return true;
    DestroyTestGlContext(out);
    return false;
}

void ReleaseTestGlContext()
{
    EGLDisplay display = TestEglDisplay();
    if (display != EGL_NO_DISPLAY)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void DestroyTestGlContext(TestGlContext& context)
{
    if (context.context != EGL_NO_CONTEXT)
    {
        // EGL puts off destroying a context while it is current, so it is released first.
        if (eglGetCurrentContext() == context.context)
            ReleaseTestGlContext();
        eglDestroyContext(context.display, context.context);
    }
    // With the handles cleared, a second call does nothing.
    context = TestGlContext{};
}
