#pragma once
// Snapshots of the GL state a host relies on, taken before and after a plug-in call,
// and the differences that the call is not allowed to leave behind.

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <string>
#include <vector>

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
    GLenum error = 0;                  // first pending GL error, consumed by the capture

    // Reads everything above with the current context; the active unit is put back.
    static GlStateSnapshot Capture();
};

enum class GlCall
{
    InstantiateGl,    // code 18 that reached the GL (non-null record)
    ProcessOpenGl,    // code 17 whose preconditions held
    DeinstantiateGl,  // code 19 with an instance
    Other,            // every other call, and calls refused before any GL work
};

struct GlCallOutcome
{
    GlCall call = GlCall::Other;
    bool baked = false;            // process: the LUT atlas was baked in this call
    GLuint hostFramebuffer = 0;    // process: the framebuffer named in the record
};

// Every difference between `before` and `after` that the call may not cause, one line
// each; empty when the host finds its state as the call is allowed to leave it.
// A GL error pending after the call is reported too.
std::vector<std::string> GlStateDifferences(const GlStateSnapshot& before, const GlStateSnapshot& after,
                                            const GlCallOutcome& outcome);

// The differences joined into one text, for test messages.
std::string JoinLines(const std::vector<std::string>& lines);
