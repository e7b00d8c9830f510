#pragma once
// The GL objects of one instance and the two passes drawn with them. Needs the
// instance's GL context current; takes plain inputs and knows nothing of host records.

#include <cstdint>

#include "color/uniforms.h"
#include "gl/failure_report.h"
#include "gl/gl_api.h"

struct InstanceGl
{
    GLuint pixelProgram;
    GLuint bakeProgram;
    GLuint vertexArray;
    GLuint vertexBuffer;
    GLuint lutTexture;
    GLuint lutFramebuffer;
    GLint pixelUniformLocation;  // location of the per-pixel uniforms in pixelProgram
    GLint bakeUniformLocation;   // location of the bake uniforms in bakeProgram
    int32_t contextSlot;         // 0..7: shared programs of that slot; -1: own programs
};

// Loads the GL entry points once per process, takes the context's shared programs or
// builds them, and creates the triangle and the LUT atlas with its framebuffer. `res`
// must be zero-filled with contextSlot -1. On failure reports at most one message,
// releases whatever it made and answers false. The host's framebuffers stay bound.
bool CreateInstanceGl(InstanceGl& res, FailureReport report);

// Deletes the GL objects and gives up the share of the programs; every name ends up 0,
// so a second call does nothing. Does nothing before the entry points are loaded.
void ReleaseInstanceGl(InstanceGl& res);

// Both programs exist.
bool InstanceGlReady(const InstanceGl& res);

// Renders the LUT atlas on an n-point lattice (bake.bakeLatticeSize = n), then
// rebinds the host's framebuffer and restores viewport, blending and scissor.
void BakeLut(const InstanceGl& res, const BakeUniforms& bake, GLuint hostFramebuffer, int n);

// Draws the graded frame into the bound framebuffer: the input on unit 0, the atlas
// on unit 1 when the LUT is in use. Leaves program, vertex array and both units unbound.
void DrawFrame(const InstanceGl& res, const PixelUniforms& pixel, GLuint inputTexture, bool lutInUse);
