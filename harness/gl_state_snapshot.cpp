/*
 * Fills a snapshot from the current context through the entry points the caller passes in. GL
 * reports a texture binding for the active unit only, so the read steps through the units and then
 * puts the host's unit back. The error-taking variant empties GL's error flags first, then runs
 * the same reads.
 */
#include "harness/gl_state_snapshot.h"

// The names only: every call goes through the entry points handed in.
#include <GL/glcorearb.h>

GlStateSnapshot GlStateSnapshot::Capture(const GlStateReads& gl)
{
    GlStateSnapshot s;
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    gl.GetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
    gl.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
    gl.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFramebuffer);
    gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFramebuffer);
    gl.GetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
    GLint units = 0;
    gl.GetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    // A driver with 192 units gives 16 here, so the loop stays inside texture2d.
    s.unitCount = units < MAX_UNITS ? units : MAX_UNITS;
    for (int unit = 0; unit < s.unitCount; ++unit)
    {
        gl.ActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        gl.GetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture2d[unit]);
    }
    gl.ActiveTexture(static_cast<GLenum>(s.activeTexture));
    gl.GetIntegerv(GL_VIEWPORT, s.viewport);
    gl.GetIntegerv(GL_SCISSOR_BOX, s.scissorBox);
    s.scissorTest = gl.IsEnabled(GL_SCISSOR_TEST);
    s.blend       = gl.IsEnabled(GL_BLEND);
    gl.GetIntegerv(GL_BLEND_SRC_RGB, &s.blendSource);
    gl.GetIntegerv(GL_BLEND_DST_RGB, &s.blendDestination);
    gl.GetIntegerv(GL_PACK_ALIGNMENT, &s.packAlignment);
    gl.GetIntegerv(GL_UNPACK_ALIGNMENT, &s.unpackAlignment);
    return s;
}

GlStateSnapshot GlStateSnapshot::CaptureTakingError(const GlStateReads& gl)
{
    const GLenum error = gl.GetError();
    // GL can hold several error flags, and each glGetError call clears one.
    while (gl.GetError() != GL_NO_ERROR)
    {
    }
    GlStateSnapshot s = Capture(gl);
    // Set last, because Capture returns a fresh snapshot whose error is 0.
    s.error           = error;
    return s;
}
