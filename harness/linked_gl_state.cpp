// The snapshot and the host program through the GL a test program links.

#include "harness/gl_state_snapshot.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

namespace
{
// Built on first use and then shared. The initialisers are positional, so they must follow the
// member order of GlStateReads.
const GlStateReads& LinkedGl()
{
    static const GlStateReads reads{glGetIntegerv, glIsEnabled, glActiveTexture, glGetError};
    return reads;
}
}  // namespace

GlStateSnapshot GlStateSnapshot::Capture() { return Capture(LinkedGl()); }

GlStateSnapshot GlStateSnapshot::CaptureTakingError() { return CaptureTakingError(LinkedGl()); }

// Needs a current context. The caller owns the returned program and has to delete it.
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
    // GL only marks an attached shader for deletion, so the program keeps working and the shaders
    // go away with it.
    for (GLuint shader : shaders)
        glDeleteShader(shader);
    return program;
}
