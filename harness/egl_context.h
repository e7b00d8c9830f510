#pragma once
// Real OpenGL 4.1 core contexts for tests: Mesa llvmpipe through EGL surfaceless.

#include <EGL/egl.h>

struct TestGlContext
{
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};

// The surfaceless display, initialised once per process; EGL_NO_DISPLAY on failure.
EGLDisplay TestEglDisplay();

// A configless 4.1 core-profile context, sharing objects with `shareWith` when given.
// Returns false (with a reason on stderr) when the driver cannot make one.
bool CreateTestGlContext(TestGlContext& out, EGLContext shareWith = EGL_NO_CONTEXT);

// An OpenGL ES 3 context (no desktop GLSL 4.10): for tests of contexts the plug-in rejects.
bool CreateTestGlesContext(TestGlContext& out);

bool MakeTestGlContextCurrent(const TestGlContext& context);

// CreateTestGlContext followed by MakeTestGlContextCurrent; false when either fails.
bool CreateCurrentTestGlContext(TestGlContext& out);
void ReleaseTestGlContext();  // no context current on this thread
void DestroyTestGlContext(TestGlContext& context);
