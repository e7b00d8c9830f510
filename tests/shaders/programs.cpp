/*
 * Turns the effect's shader sources into GL programs through one shared helper, which loads the GL
 * functions before each build and returns the default, nameless result when loading fails.
 */
#include "tests/shaders/programs.h"

#include "gl/gl_functions.h"
#include "gl/shader_build.h"
#include "host/log.h"
#include "shaders/shader_sources.h"

namespace {

TestProgram Build(const char* source, const char* arrayName)
{
    TestProgram out;
    if (!LoadGlFunctions())
        return out;
    GLint location = -1;
    out.name       = BuildProgram(source, arrayName, &location, LogMessage);
    out.arrayLocation = out.name ? location : -1;
    return out;
}

}  // namespace

TestProgram BuildBakeProgram() { return Build(LUT_BAKE_FRAG, "B"); }

TestProgram BuildPixelProgram()
{
    TestProgram p = Build(PER_PIXEL_FRAG, "U");
    if (p.name)
    {
        // Uniform1i writes to the program in use, so it is bound first; the sampler units stay
        // stored in it after unbinding.
        gl.UseProgram(p.name);
        gl.Uniform1i(gl.GetUniformLocation(p.name, "InputTexture"), 0);
        gl.Uniform1i(gl.GetUniformLocation(p.name, "LutTexture"), 1);
        gl.UseProgram(0);
    }
    return p;
}
