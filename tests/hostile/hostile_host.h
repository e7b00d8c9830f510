#pragma once
// A host that leaves unusual GL state around its calls: its own program, vertex
// array, array buffer, textures on several units, separate draw and read
// framebuffers, an offset viewport, scissor and blending on, odd pixel alignments.

#include "harness/instance_fixture.h"
#include "harness/gl_state_validator.h"

struct HostileGlState
{
    GLuint program = 0, vertexArray = 0, buffer = 0;
    GLuint textures[4] = {}, readFramebuffer = 0;

    void Create()
    {
        program = LinkHostProgram();
        glGenVertexArrays(1, &vertexArray);
        glGenBuffers(1, &buffer);
        glGenTextures(4, textures);
        for (GLuint texture : textures)
        {
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glGenFramebuffers(1, &readFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, readFramebuffer);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[3], 0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    // Binds all of it, drawing into `drawFramebuffer` over part of a w x h output.
    void Apply(GLuint drawFramebuffer, int w, int h) const
    {
        glUseProgram(program);
        glBindVertexArray(vertexArray);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        for (int unit = 0; unit < 4; ++unit)
        {
            glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
            glBindTexture(GL_TEXTURE_2D, textures[unit]);
        }
        glActiveTexture(GL_TEXTURE2);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, drawFramebuffer);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
        glViewport(0, 0, w, h);
        glScissor(1, 0, w, h);
        glEnable(GL_SCISSOR_TEST);
        glEnable(GL_BLEND);
        glBlendFunc(GL_ONE, GL_ZERO);  // blending on, yet the draw replaces the pixels
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    }

    void Destroy()
    {
        glUseProgram(0);
        glBindVertexArray(0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        glDisable(GL_SCISSOR_TEST);
        glDisable(GL_BLEND);
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glDeleteProgram(program);
        glDeleteVertexArrays(1, &vertexArray);
        glDeleteBuffers(1, &buffer);
        glDeleteFramebuffers(1, &readFramebuffer);
        glDeleteTextures(4, textures);
    }
};

// Runs one plugMain call between two snapshots; returns the differences the call may not cause.
template <typename Call>
std::string CheckedCall(GlCallOutcome outcome, uint64_t& answer, Call call)
{
    const GlStateSnapshot before = GlStateSnapshot::CaptureTakingError();
    answer                       = call();
    return JoinLines(GlStateDifferences(before, GlStateSnapshot::CaptureTakingError(), outcome));
}
