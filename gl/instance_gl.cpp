// An instance's GL objects: its programs (shared per GL context through the slots),
// its triangle and its LUT atlas with framebuffer. Every failure releases what the
// call made.

#include "gl/instance_gl.h"

#include "gl/context_slots.h"
#include "gl/gl_functions.h"
#include "gl/platform.h"
#include "gl/scoped_state.h"
#include "gl/shader_build.h"
#include "shaders/shader_sources.h"

ContextProgramSlot g_contextProgramSlots[CONTEXT_PROGRAM_SLOT_COUNT];

namespace
{
constexpr GLsizei LUT_ATLAS_WIDTH  = 4225;  // 65 slices of 65 x 65
constexpr GLsizei LUT_ATLAS_HEIGHT = 65;

// One triangle that covers the viewport: (-1, -1), (3, -1), (-1, 3).
const GLfloat TRIANGLE_VERTICES[6] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};

CurrentContextFunction g_currentContextFunction = nullptr;
bool g_currentContextLookedUp                   = false;

// The current context's identity; 0 when it cannot be told (then nothing is shared).
void* CurrentGlContext()
{
    if (!g_currentContextLookedUp)
    {
        g_currentContextLookedUp = true;
        if (void* module = PlatformFindGlModule())
            g_currentContextFunction = PlatformCurrentContextFunction(module);
    }
    return g_currentContextFunction != nullptr ? g_currentContextFunction() : nullptr;
}

bool TakeSharedPrograms(InstanceGl& instance, void* context)
{
    for (int i = 0; i < CONTEXT_PROGRAM_SLOT_COUNT; ++i)
    {
        ContextProgramSlot& slot = g_contextProgramSlots[i];
        if (slot.referenceCount > 0 && slot.context == context && gl.IsProgram(slot.pixelProgram) &&
            gl.IsProgram(slot.bakeProgram))
        {
            ++slot.referenceCount;
            instance.pixelProgram         = slot.pixelProgram;
            instance.bakeProgram          = slot.bakeProgram;
            instance.pixelUniformLocation = slot.pixelUniformLocation;
            instance.bakeUniformLocation  = slot.bakeUniformLocation;
            instance.contextSlot          = i;
            return true;
        }
    }
    return false;
}

void ShareProgramsInFreeSlot(InstanceGl& instance, void* context)
{
    for (int i = 0; i < CONTEXT_PROGRAM_SLOT_COUNT; ++i)
    {
        ContextProgramSlot& slot = g_contextProgramSlots[i];
        if (slot.referenceCount == 0)
        {
            slot = {context, instance.pixelProgram, instance.bakeProgram, instance.pixelUniformLocation,
                    instance.bakeUniformLocation, 1};
            instance.contextSlot = i;
            return;
        }
    }
}

// Builds both programs and points the per-pixel samplers at units 0 and 1.
bool BuildPrograms(InstanceGl& instance, FailureReport report)
{
    GLint pixelLocation = -1, bakeLocation = -1;
    GLuint pixelProgram = BuildProgram(PER_PIXEL_FRAG, "U", &pixelLocation, report);
    if (pixelProgram == 0)
        return false;
    GLuint bakeProgram = BuildProgram(LUT_BAKE_FRAG, "B", &bakeLocation, report);
    if (bakeProgram == 0)
    {
        gl.DeleteProgram(pixelProgram);
        return false;
    }
    GLint inputSampler = gl.GetUniformLocation(pixelProgram, "InputTexture");
    GLint lutSampler   = gl.GetUniformLocation(pixelProgram, "LutTexture");
    {
        const ProgramInUse program(pixelProgram);
        if (inputSampler >= 0)
            gl.Uniform1i(inputSampler, 0);
        if (lutSampler >= 0)
            gl.Uniform1i(lutSampler, 1);
    }
    instance.pixelProgram         = pixelProgram;
    instance.bakeProgram          = bakeProgram;
    instance.pixelUniformLocation = pixelLocation;
    instance.bakeUniformLocation  = bakeLocation;
    return true;
}

bool CreateTriangle(InstanceGl& instance)
{
    gl.GenVertexArrays(1, &instance.vertexArray);
    gl.GenBuffers(1, &instance.vertexBuffer);
    if (instance.vertexArray == 0 || instance.vertexBuffer == 0)
        return false;
    gl.BindVertexArray(instance.vertexArray);
    gl.BindBuffer(GL::ARRAY_BUFFER, instance.vertexBuffer);
    gl.BufferData(GL::ARRAY_BUFFER, sizeof TRIANGLE_VERTICES, TRIANGLE_VERTICES, GL::STATIC_DRAW);
    gl.EnableVertexAttribArray(0);
    gl.VertexAttribPointer(0, 2, GL::FLOAT, 0, 2 * sizeof(GLfloat), nullptr);
    gl.BindVertexArray(0);
    gl.BindBuffer(GL::ARRAY_BUFFER, 0);
    return true;
}

enum class AtlasResult
{
    Created,
    NoNames,
    Incomplete,
};

// The atlas texture at the full 65-point size and the framebuffer to bake into.
// Leaves GL::FRAMEBUFFER bound to the atlas; the caller restores the host's.
AtlasResult CreateLutAtlas(InstanceGl& instance)
{
    gl.GenTextures(1, &instance.lutTexture);
    gl.GenFramebuffers(1, &instance.lutFramebuffer);
    if (instance.lutTexture == 0 || instance.lutFramebuffer == 0)
        return AtlasResult::NoNames;
    gl.BindTexture(GL::TEXTURE_2D, instance.lutTexture);
    gl.TexParameteri(GL::TEXTURE_2D, GL::TEXTURE_MIN_FILTER, GL::NEAREST);
    gl.TexParameteri(GL::TEXTURE_2D, GL::TEXTURE_MAG_FILTER, GL::NEAREST);
    gl.TexParameteri(GL::TEXTURE_2D, GL::TEXTURE_WRAP_S, GL::CLAMP_TO_EDGE);
    gl.TexParameteri(GL::TEXTURE_2D, GL::TEXTURE_WRAP_T, GL::CLAMP_TO_EDGE);
    gl.TexImage2D(GL::TEXTURE_2D, 0, GL::RGBA16F, LUT_ATLAS_WIDTH, LUT_ATLAS_HEIGHT, 0, GL::RGBA, GL::FLOAT, nullptr);
    gl.BindTexture(GL::TEXTURE_2D, 0);
    gl.BindFramebuffer(GL::FRAMEBUFFER, instance.lutFramebuffer);
    gl.FramebufferTexture2D(GL::FRAMEBUFFER, GL::COLOR_ATTACHMENT0, GL::TEXTURE_2D, instance.lutTexture, 0);
    return gl.CheckFramebufferStatus(GL::FRAMEBUFFER) == GL::FRAMEBUFFER_COMPLETE ? AtlasResult::Created
                                                                               : AtlasResult::Incomplete;
}

bool FailCreate(InstanceGl& instance)
{
    ReleaseInstanceGl(instance);
    return false;
}
}  // namespace

bool CreateInstanceGl(InstanceGl& instance, FailureReport report)
{
    if (!LoadGlFunctions())
    {
        report("", MSG_GL_NOT_AVAILABLE);
        return false;
    }

    void* context = CurrentGlContext();
    if (context == nullptr || !TakeSharedPrograms(instance, context))
    {
        if (!BuildPrograms(instance, report))
            return FailCreate(instance);
        if (context != nullptr)
            ShareProgramsInFreeSlot(instance, context);
    }

    if (!CreateTriangle(instance))
        return FailCreate(instance);

    AtlasResult atlas;
    {
        const SavedFramebuffers hostFramebuffers;  // the atlas is made through GL_FRAMEBUFFER
        atlas = CreateLutAtlas(instance);
        if (atlas == AtlasResult::Incomplete)
            report("", MSG_LUT_FRAMEBUFFER);
    }
    if (atlas != AtlasResult::Created)
        return FailCreate(instance);
    return true;
}

bool InstanceGlReady(const InstanceGl& instance) { return instance.pixelProgram != 0 && instance.bakeProgram != 0; }

void ReleaseInstanceGl(InstanceGl& instance)
{
    if (!gl.loaded)
        return;
    if (instance.lutFramebuffer != 0)
        gl.DeleteFramebuffers(1, &instance.lutFramebuffer);
    if (instance.lutTexture != 0)
        gl.DeleteTextures(1, &instance.lutTexture);
    if (instance.vertexBuffer != 0)
        gl.DeleteBuffers(1, &instance.vertexBuffer);
    if (instance.vertexArray != 0)
        gl.DeleteVertexArrays(1, &instance.vertexArray);

    bool deletePrograms = instance.pixelProgram != 0 || instance.bakeProgram != 0;
    if (deletePrograms && instance.contextSlot >= 0 && instance.contextSlot < CONTEXT_PROGRAM_SLOT_COUNT)
    {
        ContextProgramSlot& slot = g_contextProgramSlots[instance.contextSlot];
        if (slot.pixelProgram == instance.pixelProgram && slot.referenceCount > 0)
        {
            --slot.referenceCount;
            deletePrograms = slot.referenceCount == 0;  // others still use them
            if (deletePrograms)
            {
                slot.context      = nullptr;
                slot.pixelProgram = 0;
                slot.bakeProgram  = 0;
            }
        }
    }
    if (deletePrograms)
    {
        // A program deleted behind our back may have had its name reused: ask first.
        if (instance.pixelProgram != 0 && gl.IsProgram(instance.pixelProgram))
            gl.DeleteProgram(instance.pixelProgram);
        if (instance.bakeProgram != 0 && gl.IsProgram(instance.bakeProgram))
            gl.DeleteProgram(instance.bakeProgram);
    }

    instance.pixelProgram   = 0;
    instance.bakeProgram    = 0;
    instance.vertexArray    = 0;
    instance.vertexBuffer   = 0;
    instance.lutTexture     = 0;
    instance.lutFramebuffer = 0;
}
