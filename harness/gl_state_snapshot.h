#pragma once
// A snapshot of the GL state a host relies on around a plug-in call.

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

struct GlStateSnapshot
{
    static constexpr int MAX_UNITS = 16;  // units checked; more than any pass uses

    GLint program = 0, vertexArray = 0, arrayBuffer = 0;
    GLint drawFramebuffer = 0, readFramebuffer = 0;
    GLint activeTexture = 0;
    int unitCount = 0;                 // min(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, MAX_UNITS)
    GLint texture2d[MAX_UNITS] = {};   // GL_TEXTURE_BINDING_2D per unit
    GLint viewport[4] = {}, scissorBox[4] = {};
    GLboolean scissorTest = 0, blend = 0;
    GLint packAlignment = 0, unpackAlignment = 0;
    GLenum error = 0;                  // first pending GL error; CaptureTakingError only

    // Reads everything above but the error with the current context; the active unit
    // is put back and pending GL errors stay pending.
    static GlStateSnapshot Capture();
    // The same after taking (and clearing) the pending GL errors.
    static GlStateSnapshot CaptureTakingError();
};

// A host's own trivial program (a point at the origin in white), so that a host can
// have a program of its own in use around the plug-in's calls.
GLuint LinkHostProgram();
