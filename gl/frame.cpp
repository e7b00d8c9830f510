// Process-OpenGL: bring the uniforms up to date, bake the LUT atlas when the rebake
// policy asks for it, and draw the graded frame into the host's framebuffer.
// The frame path allocates nothing, creates no GL object and never logs.

#include "gl/frame.h"

#include "gl/gl_entry.h"
#include "gl/gl_functions.h"
#include "gl/instance.h"
#include "host/records.h"

namespace
{
constexpr GLsizei TRIANGLE_VERTEX_COUNT = 3;

// The first input texture when every precondition holds, else null.
const InputTextureRecord* ValidInput(const EffectInstance* instance, const ProcessOpenGlRecord* record)
{
    if (instance == nullptr || record == nullptr || record->inputTextureCount == 0 ||
        record->inputTextures == nullptr || record->inputTextures[0] == nullptr)
        return nullptr;
    if (instance->pixelProgram == 0 || instance->bakeProgram == 0)
        return nullptr;
    const InputTextureRecord* input = record->inputTextures[0];
    if (input->width == 0 || input->height == 0 || input->texture == 0)
        return nullptr;
    return input;
}

// Bakes at most once per frame: at once on 65 points for a never-baked atlas,
// coarse while parameters keep moving, fine once the last bake has settled.
void RebakeIfNeeded(EffectInstance& instance, GLuint hostFramebuffer)
{
    const uint32_t sinceLastBake = instance.frameCounter - instance.frameOfLastBake;  // modulo 2^32
    if (instance.lutStale)
    {
        int n = LATTICE_FINE;
        if (instance.bakedLatticeSize != 0 && sinceLastBake < SETTLE_FRAMES)
            n = LATTICE_COARSE;
        instance.coarse   = n == LATTICE_COARSE ? 1 : 0;
        instance.lutStale = 0;
        BakeLut(instance, hostFramebuffer, n);
    }
    else if (instance.coarse && sinceLastBake >= SETTLE_FRAMES)
    {
        instance.coarse = 0;
        BakeLut(instance, hostFramebuffer, LATTICE_FINE);
    }
}
}  // namespace

void SetSizeUniforms(PixelUniforms& pixel, uint32_t width, uint32_t height, uint32_t hardwareWidth,
                     uint32_t hardwareHeight)
{
    const uint32_t allocatedWidth  = hardwareWidth < width || hardwareWidth == 0 ? width : hardwareWidth;
    const uint32_t allocatedHeight = hardwareHeight < height || hardwareHeight == 0 ? height : hardwareHeight;
    const float w  = static_cast<float>(width);
    const float h  = static_cast<float>(height);
    const float cw = static_cast<float>(allocatedWidth > 1 ? allocatedWidth : 1);
    const float ch = static_cast<float>(allocatedHeight > 1 ? allocatedHeight : 1);
    pixel.contentExtent = {w / cw, h / ch};
    pixel.texelSize     = {1.0f / cw, 1.0f / ch};
    pixel.frameSize     = {width != 0 ? w : 1.0f, height != 0 ? h : 1.0f};
}

void BakeLut(EffectInstance& instance, GLuint hostFramebuffer, int n)
{
    instance.bakedLatticeSize = n;
    instance.frameOfLastBake  = instance.frameCounter;
    instance.bake.bakeLatticeSize = static_cast<float>(n);

    GLint viewport[4] = {0, 0, 0, 0};
    gl.GetIntegerv(GL_VIEWPORT, viewport);
    const bool scissorWasOn = gl.IsEnabled(GL_SCISSOR_TEST) != 0;
    const bool blendWasOn   = gl.IsEnabled(GL_BLEND) != 0;
    if (scissorWasOn)
        gl.Disable(GL_SCISSOR_TEST);
    if (blendWasOn)
        gl.Disable(GL_BLEND);

    gl.BindFramebuffer(GL_FRAMEBUFFER, instance.lutFramebuffer);
    gl.Viewport(0, 0, n * n, n);
    gl.UseProgram(instance.bakeProgram);
    gl.Uniform4fv(instance.bakeUniformLocation, BAKE_UNIFORM_VEC4_COUNT, UniformFloats(instance.bake));
    gl.BindVertexArray(instance.vertexArray);
    gl.DrawArrays(GL_TRIANGLES, 0, TRIANGLE_VERTEX_COUNT);

    gl.BindFramebuffer(GL_FRAMEBUFFER, hostFramebuffer);
    gl.Viewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    if (blendWasOn)
        gl.Enable(GL_BLEND);
    if (scissorWasOn)
        gl.Enable(GL_SCISSOR_TEST);
}

uint64_t ProcessOpenGl(EffectInstance* instance, const void* processRecord)
{
    const auto* record              = static_cast<const ProcessOpenGlRecord*>(processRecord);
    const InputTextureRecord* input = ValidInput(instance, record);
    if (input == nullptr)
        return PLUG_FAILURE;

    if (instance->dirty)
    {
        instance->dirty = 0;
        ComputeUniforms(instance->values, instance->bake, instance->pixel);
    }
    PixelUniforms& pixel = instance->pixel;
    SetSizeUniforms(pixel, input->width, input->height, input->hardwareWidth, input->hardwareHeight);
    ++instance->frameCounter;

    const bool lutInUse = pixel.lutEnabled > 0.5f;  // a NaN counts as not in use
    if (lutInUse)
        RebakeIfNeeded(*instance, record->hostFramebuffer);

    pixel.lutLatticeSize = instance->bakedLatticeSize != 0 ? static_cast<float>(instance->bakedLatticeSize)
                                                   : static_cast<float>(LATTICE_FINE);
    gl.UseProgram(instance->pixelProgram);
    gl.Uniform4fv(instance->pixelUniformLocation, PIXEL_UNIFORM_VEC4_COUNT, UniformFloats(pixel));
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, lutInUse ? instance->lutTexture : 0);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.BindTexture(GL_TEXTURE_2D, input->texture);
    gl.BindVertexArray(instance->vertexArray);
    gl.DrawArrays(GL_TRIANGLES, 0, TRIANGLE_VERTEX_COUNT);

    gl.BindVertexArray(0);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.ActiveTexture(GL_TEXTURE1);
    gl.BindTexture(GL_TEXTURE_2D, 0);
    gl.ActiveTexture(GL_TEXTURE0);
    gl.UseProgram(0);
    return PLUG_SUCCESS;
}
