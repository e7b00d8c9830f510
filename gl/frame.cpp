// The two passes of a frame: the bake into the LUT atlas and the per-pixel draw into
// the host's framebuffer. They allocate nothing, create no GL object and never log.

#include "gl/gl_functions.h"
#include "gl/instance_gl.h"

namespace
{
constexpr GLsizei TRIANGLE_VERTEX_COUNT = 3;
}  // namespace

void BakeLut(const InstanceGl& res, const BakeUniforms& bake, GLuint hostFramebuffer, int n)
{
    GLint viewport[4] = {0, 0, 0, 0};
    gl.GetIntegerv(GL::VIEWPORT, viewport);
    const bool scissorWasOn = gl.IsEnabled(GL::SCISSOR_TEST) != 0;
    const bool blendWasOn   = gl.IsEnabled(GL::BLEND) != 0;
    if (scissorWasOn)
        gl.Disable(GL::SCISSOR_TEST);
    if (blendWasOn)
        gl.Disable(GL::BLEND);

    gl.BindFramebuffer(GL::FRAMEBUFFER, res.lutFramebuffer);
    gl.Viewport(0, 0, n * n, n);
    gl.UseProgram(res.bakeProgram);
    gl.Uniform4fv(res.bakeUniformLocation, BAKE_UNIFORM_VEC4_COUNT, UniformFloats(bake));
    gl.BindVertexArray(res.vertexArray);
    gl.DrawArrays(GL::TRIANGLES, 0, TRIANGLE_VERTEX_COUNT);

    gl.BindFramebuffer(GL::FRAMEBUFFER, hostFramebuffer);
    gl.Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (blendWasOn)
        gl.Enable(GL::BLEND);
    if (scissorWasOn)
        gl.Enable(GL::SCISSOR_TEST);
}

void DrawFrame(const InstanceGl& res, const PixelUniforms& pixel, GLuint inputTexture, bool lutInUse)
{
    gl.UseProgram(res.pixelProgram);
    gl.Uniform4fv(res.pixelUniformLocation, PIXEL_UNIFORM_VEC4_COUNT, UniformFloats(pixel));
    gl.ActiveTexture(GL::TEXTURE1);
    gl.BindTexture(GL::TEXTURE_2D, lutInUse ? res.lutTexture : 0);
    gl.ActiveTexture(GL::TEXTURE0);
    gl.BindTexture(GL::TEXTURE_2D, inputTexture);
    gl.BindVertexArray(res.vertexArray);
    gl.DrawArrays(GL::TRIANGLES, 0, TRIANGLE_VERTEX_COUNT);

    gl.BindVertexArray(0);
    gl.BindTexture(GL::TEXTURE_2D, 0);
    gl.ActiveTexture(GL::TEXTURE1);
    gl.BindTexture(GL::TEXTURE_2D, 0);
    gl.ActiveTexture(GL::TEXTURE0);
    gl.UseProgram(0);
}
