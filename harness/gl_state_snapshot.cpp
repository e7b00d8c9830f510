#include "harness/gl_state_snapshot.h"

GlStateSnapshot GlStateSnapshot::Capture()
{
    GlStateSnapshot s;
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFramebuffer);
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFramebuffer);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
    GLint units = 0;
    glGetIntegerv(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS, &units);
    s.unitCount = units < MAX_UNITS ? units : MAX_UNITS;
    for (int unit = 0; unit < s.unitCount; ++unit)
    {
        glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture2d[unit]);
    }
    glActiveTexture(static_cast<GLenum>(s.activeTexture));
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_SCISSOR_BOX, s.scissorBox);
    s.scissorTest = glIsEnabled(GL_SCISSOR_TEST);
    s.blend       = glIsEnabled(GL_BLEND);
    glGetIntegerv(GL_PACK_ALIGNMENT, &s.packAlignment);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.unpackAlignment);
    return s;
}

GlStateSnapshot GlStateSnapshot::CaptureTakingError()
{
    const GLenum error = glGetError();
    while (glGetError() != GL_NO_ERROR)
    {
    }
    GlStateSnapshot s = Capture();
    s.error           = error;
    return s;
}

GLuint LinkHostProgram()
{
    const char* vertex   = "#version 410 core\nvoid main() { gl_Position = vec4(0.0); }\n";
    const char* fragment = "#version 410 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n";
    GLuint shaders[2]    = {glCreateShader(GL_VERTEX_SHADER), glCreateShader(GL_FRAGMENT_SHADER)};
    glShaderSource(shaders[0], 1, &vertex, nullptr);
    glShaderSource(shaders[1], 1, &fragment, nullptr);
    GLuint program = glCreateProgram();
    for (GLuint shader : shaders)
    {
        glCompileShader(shader);
        glAttachShader(program, shader);
    }
    glLinkProgram(program);
    for (GLuint shader : shaders)
        glDeleteShader(shader);
    return program;
}
