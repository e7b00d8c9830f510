/*
 * Compiles the shared vertex stage and a given fragment source, links the two and looks up the
 * uniform array the program is fed through. BuildProgram runs CompileShader for each stage in
 * turn, and an exit that fails deletes what was made so far before it answers 0. When compiling or
 * linking fails, the driver's log goes through ReadInfoLog into a stack buffer, which the report
 * callback gets before the object is deleted.
 */
#include "gl/shader_build.h"

#include "gl/gl_functions.h"
#include "shaders/shader_sources.h"

namespace
{
using InfoLogFunction = void(TINCTORA_GL_API*)(GLuint object, GLsizei bufSize, GLsizei* length, GLchar* infoLog);

// The object's info log as a zero-terminated text. A length outside 1..767 (none
// written, or a driver answering nonsense) counts as an empty log.
void ReadInfoLog(InfoLogFunction getInfoLog, GLuint object, char (&log)[SHADER_INFO_LOG_SIZE])
{
    GLsizei length = 0;
    log[0]         = '\0';
    // The driver is offered 767 bytes, so even at length 767 the terminator written to log[length]
    // is the last element of the 768.
    getInfoLog(object, SHADER_INFO_LOG_SIZE - 1, &length, log);
    if (length >= 1 && length <= SHADER_INFO_LOG_SIZE - 1)
        log[length] = '\0';
    else
        log[0] = '\0';
}
}  // namespace

GLuint CompileShader(GLenum stage, const char* source, FailureReport report)
{
    const GLuint shader = gl.CreateShader(stage);
    if (shader == 0)
        return 0;
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);

    GLint compiled = 0;
    gl.GetShaderiv(shader, GL::COMPILE_STATUS, &compiled);
    if (compiled != 0)
        return shader;

    char log[SHADER_INFO_LOG_SIZE];
    ReadInfoLog(gl.GetShaderInfoLog, shader, log);
    report(stage == GL::VERTEX_SHADER ? MSG_VERTEX_SHADER_FAILED : MSG_FRAGMENT_SHADER_FAILED, log);
    gl.DeleteShader(shader);
    return 0;
}

GLuint BuildProgram(const char* fragmentSource, const char* arrayName, GLint* location, FailureReport report)
{
    const GLuint vertexShader = CompileShader(GL::VERTEX_SHADER, FULLSCREEN_VERT, report);
    if (vertexShader == 0)
        return 0;
    const GLuint fragmentShader = CompileShader(GL::FRAGMENT_SHADER, fragmentSource, report);
    if (fragmentShader == 0)
    {
        gl.DeleteShader(vertexShader);
        return 0;
    }
    const GLuint program = gl.CreateProgram();
    if (program == 0)
    {
        gl.DeleteShader(vertexShader);
        gl.DeleteShader(fragmentShader);
        return 0;
    }

    // The program keeps no shader objects, whatever the link's outcome.
    gl.AttachShader(program, vertexShader);
    gl.AttachShader(program, fragmentShader);
    // A bound location takes effect at the next link, so this has to come before LinkProgram.
    gl.BindAttribLocation(program, 0, "vPos");
    gl.LinkProgram(program);
    gl.DetachShader(program, vertexShader);
    gl.DetachShader(program, fragmentShader);
    gl.DeleteShader(vertexShader);
    gl.DeleteShader(fragmentShader);

    GLint linked = 0;
    gl.GetProgramiv(program, GL::LINK_STATUS, &linked);
    if (linked == 0)
    {
        char log[SHADER_INFO_LOG_SIZE];
        ReadInfoLog(gl.GetProgramInfoLog, program, log);
        report(MSG_LINK_FAILED, log);
        gl.DeleteProgram(program);
        return 0;
    }

    // A fragment shader that never reads its array lets the linker drop it.
    const GLint found = gl.GetUniformLocation(program, arrayName);
    // GL answers -1 for a name that is no active uniform. `location` is written only past this
    // test, so a failed build leaves the caller's value as it was.
    if (found < 0)
    {
        report("", MSG_UNIFORM_NOT_FOUND);
        gl.DeleteProgram(program);
        return 0;
    }
    *location = found;
    return program;
}
