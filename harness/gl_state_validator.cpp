/*
 * Works out the state a host should find after a call and reports where the real state departs
 * from it. The expected state starts as a copy of the snapshot taken before the call, and only the
 * fields which that kind of call may change are edited. Each mismatch then becomes one line of
 * text. The snapshot taken after the call needs CaptureTakingError, since plain Capture leaves the
 * error field at 0 and a pending error would go unreported.
 */
#include "harness/gl_state_validator.h"

#include <GL/glcorearb.h>

#include <cstdio>

namespace
{
const char* CallName(GlCall call)
{
    switch (call)
    {
    case GlCall::InstantiateGl: return "instantiate-GL";
    case GlCall::ProcessOpenGl: return "process-OpenGL";
    case GlCall::DeinstantiateGl: return "deinstantiate-GL";
    case GlCall::Other: break;
    }
    return "a call without GL work";
}

struct Checker
{
    const GlCallOutcome& outcome;
    std::vector<std::string> lines;

    void Expect(const char* what, long long actual, long long expected)
    {
        if (actual == expected)
            return;
        char line[160];
        std::snprintf(line, sizeof line, "after %s: %s is %lld, expected %lld", CallName(outcome.call), what, actual,
                      expected);
        lines.emplace_back(line);
    }
    // Accepts either value, but a failure names only the second: with 7 allowed first and 0
    // second, an actual 5 reads "is 5, expected 0".
    void ExpectOneOf(const char* what, long long actual, long long first, long long second)
    {
        if (actual != first)
            Expect(what, actual, second);
    }
};
}  // namespace

std::vector<std::string> GlStateDifferences(const GlStateSnapshot& before, const GlStateSnapshot& after,
                                            const GlCallOutcome& outcome)
{
    Checker check{outcome, {}};
    const GlCall call = outcome.call;

    // What each call may leave changed; everything else must be as the host had it.
    GlStateSnapshot expected = before;
    bool programMayBeZero    = false;
    if (call == GlCall::InstantiateGl)
    {
        // Programs built in this call leave program 0; programs taken from a slot leave it alone.
        programMayBeZero     = true;
        expected.vertexArray = 0;
        expected.arrayBuffer = 0;
        // The active unit is stored as an enum, so GL_TEXTURE2 gives index 2. A unit beyond the
        // captured ones has no entry in texture2d to edit.
        const int active     = before.activeTexture - GL_TEXTURE0;
        if (active >= 0 && active < before.unitCount)
            expected.texture2d[active] = 0;
    }
    else if (call == GlCall::ProcessOpenGl)
    {
        expected.program       = 0;
        expected.vertexArray   = 0;
        // Units from 2 upwards keep the host's textures in the expected state, so a stray binding
        // there is reported.
        expected.activeTexture = GL_TEXTURE0;
        expected.texture2d[0]  = 0;
        expected.texture2d[1]  = 0;
        // Without a bake, both framebuffer bindings must be exactly what the host had.
        if (outcome.baked)
            expected.drawFramebuffer = expected.readFramebuffer = static_cast<GLint>(outcome.hostFramebuffer);
    }

    if (programMayBeZero)
        check.ExpectOneOf("current program", after.program, expected.program, 0);
    else
        check.Expect("current program", after.program, expected.program);
    check.Expect("vertex array binding", after.vertexArray, expected.vertexArray);
    check.Expect("GL_ARRAY_BUFFER binding", after.arrayBuffer, expected.arrayBuffer);
    check.Expect("draw framebuffer", after.drawFramebuffer, expected.drawFramebuffer);
    check.Expect("read framebuffer", after.readFramebuffer, expected.readFramebuffer);
    check.Expect("active texture unit", after.activeTexture, expected.activeTexture);
    // Bounded by both counts, so a unit that one snapshot did not read is never compared.
    for (int unit = 0; unit < before.unitCount && unit < after.unitCount; ++unit)
    {
        char what[48];
        std::snprintf(what, sizeof what, "GL_TEXTURE_2D on unit %d", unit);
        check.Expect(what, after.texture2d[unit], expected.texture2d[unit]);
    }
    static const char* const VIEWPORT[4] = {"viewport x", "viewport y", "viewport width", "viewport height"};
    static const char* const SCISSOR[4]  = {"scissor x", "scissor y", "scissor width", "scissor height"};
    for (int i = 0; i < 4; ++i)
    {
        check.Expect(VIEWPORT[i], after.viewport[i], expected.viewport[i]);
        check.Expect(SCISSOR[i], after.scissorBox[i], expected.scissorBox[i]);
    }
    check.Expect("scissor test", after.scissorTest, expected.scissorTest);
    check.Expect("blending", after.blend, expected.blend);
    check.Expect("GL_PACK_ALIGNMENT", after.packAlignment, expected.packAlignment);
    check.Expect("GL_UNPACK_ALIGNMENT", after.unpackAlignment, expected.unpackAlignment);
    // Compared with GL_NO_ERROR and not with the earlier snapshot, whose own error plays no part.
    check.Expect("pending GL error", after.error, GL_NO_ERROR);
    return check.lines;
}

std::string JoinLines(const std::vector<std::string>& lines)
{
    // The last line ends in a newline too, and an empty list gives an empty string.
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}
