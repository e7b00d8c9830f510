#pragma once
// A snapshot of the GL state a host relies on around a plug-in call. It reads GL only
// through the entry points it is handed, so that the tests (GL linked in) and the
// Windows test host (entry points loaded from opengl32) take the same snapshot.

#include "gl/gl_api.h"

// The GL entry points a snapshot reads with.
struct GlStateReads
{
    void(TINCTORA_GL_API* GetIntegerv)(GLenum name, GLint* data) = nullptr;
    GLboolean(TINCTORA_GL_API* IsEnabled)(GLenum capability)     = nullptr;
    void(TINCTORA_GL_API* ActiveTexture)(GLenum unit)            = nullptr;
    GLenum(TINCTORA_GL_API* GetError)()                          = nullptr;
};

struct GlStateSnapshot
{
    static constexpr int MAX_UNITS = 16;  // units checked; more than any pass uses

    GLint program = 0, vertexArray = 0, arrayBuffer = 0;
    GLint drawFramebuffer = 0, readFramebuffer = 0;
    GLint activeTexture        = 0;
    int unitCount              = 0;   // min(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, MAX_UNITS)
    GLint texture2d[MAX_UNITS] = {};  // GL_TEXTURE_BINDING_2D per unit
    GLint viewport[4] = {}, scissorBox[4] = {};
    GLboolean scissorTest = 0, blend = 0;
    GLint blendSource = 0, blendDestination = 0;  // GL_BLEND_SRC_RGB, GL_BLEND_DST_RGB
    GLint packAlignment = 0, unpackAlignment = 0;
    GLenum error = 0;  // first pending GL error; CaptureTakingError only

    // Reads everything above but the error with the current context; the active unit
    // is put back and pending GL errors stay pending.
    static GlStateSnapshot Capture(const GlStateReads& gl);
    // The same after taking (and clearing) the pending GL errors.
    static GlStateSnapshot CaptureTakingError(const GlStateReads& gl);

    // Both through the GL the program links (not in the Windows host).
    static GlStateSnapshot Capture();
    static GlStateSnapshot CaptureTakingError();
};

// A host's own trivial program (a point at the origin in white), so that a host can
// have a program of its own in use around the plug-in's calls. Through the GL the
// program links.
GLuint LinkHostProgram();
