/*
 * Draws the bake and per-pixel shader programs off screen and reads the results back for tests.
 * Init must succeed first: it makes the context, the programs, the triangle and the atlas that the
 * other methods share. Bake, BakeRaw or UploadAtlas fills the atlas texture, which DrawPixel and
 * DrawPixelBytes then bind beside their input image. Both of these go through DrawPixelTarget,
 * which leaves its framebuffer bound for them to read and delete. Textures stay alive until the
 * destructor, which needs the context to be current still.
 */
#include "tests/shaders/gl_rig.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <cstring>

#include "effect/pixel_variant.h"
#include "gl/gl_functions.h"
#include "gl/shader_build.h"
#include "host/log.h"
#include "shaders/shader_sources.h"

namespace
{

// How GL stores a format and the component type the caller's data has. The channel layout is
// GL_RGBA throughout, so it is not kept here.
struct FormatInfo
{
    GLint internal;
    GLenum type;
};

FormatInfo Info(PixelFormat format)
{
    switch (format)
    {
    case PixelFormat::Rgba8: return {GL_RGBA8, GL_UNSIGNED_BYTE};
    // Callers pass 32-bit floats for this format too, and GL rounds them to half floats on upload.
    case PixelFormat::Rgba16F: return {GL_RGBA16F, GL_FLOAT};
    case PixelFormat::Rgba32F: break;
    }
    return {GL_RGBA32F, GL_FLOAT};
}

// A failed load or build gives name 0 and location -1, so callers need to test the name alone.
TestProgram Build(const char* source, const char* arrayName)
{
    TestProgram out;
    if (!LoadGlFunctions())
        return out;
    GLint location    = -1;
    out.name          = BuildProgram(source, arrayName, &location, LogMessage);
    out.arrayLocation = out.name ? location : -1;
    return out;
}

}  // namespace

TestProgram BuildBakeProgram() { return Build(LUT_BAKE_FRAG, "B"); }

TestProgram BuildPixelProgram(unsigned variant)
{
    // The default ~0u is not below PIXEL_VARIANT_COUNT, so it selects PER_PIXEL_FRAG and never
    // indexes the table.
    TestProgram p = Build(variant < PIXEL_VARIANT_COUNT ? PER_PIXEL_VARIANT_FRAGS[variant] : PER_PIXEL_FRAG, "U");
    if (p.name)
    {
        // Uniform1i writes to the program in use, so it is bound first. Sampler units are stored
        // in the program, so setting them once here serves every later draw.
        gl.UseProgram(p.name);
        gl.Uniform1i(gl.GetUniformLocation(p.name, "InputTexture"), 0);
        const int lut = gl.GetUniformLocation(p.name, "LutTexture");
        if (lut >= 0)  // the passthrough build reads no LUT
            gl.Uniform1i(lut, 1);
        gl.UseProgram(0);
    }
    return p;
}

// Init can stop part way, so each name is tested against 0 before it is deleted. GL objects go
// first, while the context is current; only then is it released and destroyed.
GlRig::~GlRig()
{
    if (!haveContext_)
        return;
    for (unsigned t : textures_)
        glDeleteTextures(1, &t);
    if (atlasFramebuffer_)
        glDeleteFramebuffers(1, &atlasFramebuffer_);
    if (atlasTexture_)
        glDeleteTextures(1, &atlasTexture_);
    if (vbo_)
        glDeleteBuffers(1, &vbo_);
    if (vao_)
        glDeleteVertexArrays(1, &vao_);
    if (bake_.name)
        glDeleteProgram(bake_.name);
    if (pixel_.name)
        glDeleteProgram(pixel_.name);
    for (const TestProgram& variant : variants_)
        if (variant.name)
            glDeleteProgram(variant.name);
    ReleaseTestGlContext();
    DestroyTestGlContext(context_);
}

bool GlRig::Init()
{
    if (!CreateTestGlContext(context_) || !MakeTestGlContextCurrent(context_))
    {
        error = "no GL 4.1 core context";
        return false;
    }
    // Set before anything is built, so that the destructor cleans up even when a later step of
    // Init fails.
    haveContext_       = true;
    bake_              = BuildBakeProgram();
    pixel_             = BuildPixelProgram();
    bool variantsBuilt = true;
    for (unsigned v = 0; v < PIXEL_VARIANT_COUNT; ++v)
    {
        // A failed build is stored as well and the loop goes on, which keeps the index in
        // variants_ equal to the variant number.
        variants_.push_back(BuildPixelProgram(v));
        variantsBuilt = variantsBuilt && variants_.back().name != 0;
    }
    if (!bake_.name || !pixel_.name || !variantsBuilt)
    {
        error = "a program did not build";
        return false;
    }
    // The full-screen triangle with corners (-1, -1), (3, -1), (-1, 3).
    const float corners[6] = {-1.0f, -1.0f, 3.0f, -1.0f, -1.0f, 3.0f};
    // The long edge runs along x + y = 2 and touches (1, 1), so one triangle covers the whole clip
    // square without an inner seam. The vertex array remembers the buffer and layout, and draws
    // only have to bind vao_.
    glGenVertexArrays(1, &vao_);
    glBindVertexArray(vao_);
    glGenBuffers(1, &vbo_);
    glBindBuffer(GL_ARRAY_BUFFER, vbo_);
    glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glBindVertexArray(0);

    glGenTextures(1, &atlasTexture_);
    glBindTexture(GL_TEXTURE_2D, atlasTexture_);
    // No data is given, so the texels are undefined until the atlas is cleared, baked or uploaded.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, ATLAS_WIDTH, ATLAS_HEIGHT, 0, GL_RGBA, GL_FLOAT, nullptr);
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &atlasFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, atlasFramebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, atlasTexture_, 0);
    bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    if (!complete)
    {
        error = "the RGBA16F atlas is not renderable";
        return false;
    }
    // Rows are transferred without padding, matching the tightly sized vectors used here.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    return glGetError() == GL_NO_ERROR || (error = "GL error during set-up", false);
}

// A clear ignores the viewport, so texels outside a later, smaller bake keep this value.
void GlRig::ClearAtlas(float value)
{
    glBindFramebuffer(GL_FRAMEBUFFER, atlasFramebuffer_);
    glClearColor(value, value, value, value);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlRig::Bake(BakeUniforms bake, int n)
{
    bake.bakeLatticeSize = static_cast<float>(n);
    BakeRaw(bake, n);
}

void GlRig::BakeRaw(const BakeUniforms& bake, int n)
{
    glBindFramebuffer(GL_FRAMEBUFFER, atlasFramebuffer_);
    // With n = 65 this is 4225 x 65, the whole atlas; with n = 33 it is 1089 x 33, and the other
    // texels keep their contents.
    glViewport(0, 0, n * n, n);
    // Blending would mix the output with old texels, and a scissor box could cut off part of the
    // lattice.
    glDisable(GL_BLEND);
    glDisable(GL_SCISSOR_TEST);
    glUseProgram(bake_.name);
    // Uploads the struct as one vec4 array, so its members must follow whiteBalanceRed.x without
    // gaps, in the order the shader's array expects.
    glUniform4fv(bake_.arrayLocation, BAKE_UNIFORM_VEC4_COUNT, &bake.whiteBalanceRed.x);
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Half floats widen to float exactly, so these are the values the per-pixel program samples.
std::vector<float> GlRig::ReadAtlas()
{
    std::vector<float> out(static_cast<size_t>(ATLAS_WIDTH) * ATLAS_HEIGHT * 4);
    glBindFramebuffer(GL_FRAMEBUFFER, atlasFramebuffer_);
    glReadPixels(0, 0, ATLAS_WIDTH, ATLAS_HEIGHT, GL_RGBA, GL_FLOAT, out.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return out;
}

// GL reads ATLAS_WIDTH * ATLAS_HEIGHT * 4 floats from the vector, which must hold at least that
// many. They are rounded to half floats, so compare against ReadAtlas, not the uploaded data.
void GlRig::UploadAtlas(const std::vector<float>& rgba)
{
    glBindTexture(GL_TEXTURE_2D, atlasTexture_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, ATLAS_WIDTH, ATLAS_HEIGHT, GL_RGBA, GL_FLOAT, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Null data allocates undefined texels, as DrawPixelTarget does for its target. The rig owns the
// returned texture; callers must not delete it.
unsigned GlRig::MakeTexture(PixelFormat format, int width, int height, const void* data, bool linear)
{
    FormatInfo info = Info(format);
    GLuint texture  = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, info.internal, width, height, 0, GL_RGBA, info.type, data);
    GLint filter = linear ? GL_LINEAR : GL_NEAREST;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    textures_.push_back(texture);
    return texture;
}

unsigned GlRig::DrawPixelTarget(const PixelUniforms& pixel, unsigned input, int viewWidth, int viewHeight,
                                PixelFormat target, unsigned& texture)
{
    texture            = MakeTexture(target, viewWidth, viewHeight, nullptr, false);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, viewWidth, viewHeight);
    // As in BuildPixelProgram, an index past the end, such as the default ~0u, means the full
    // program.
    const TestProgram& program = drawVariant < variants_.size() ? variants_[drawVariant] : pixel_;
    glUseProgram(program.name);
    glUniform4fv(program.arrayLocation, PIXEL_UNIFORM_VEC4_COUNT, UniformFloats(pixel));
    // Unit 1 is bound first so that unit 0 is active for the input.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, atlasTexture_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, input);
    glBindVertexArray(vao_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Unit 0 is made active again because MakeTexture and UploadAtlas bind on whichever unit is
    // active.
    glActiveTexture(GL_TEXTURE0);
    glUseProgram(0);
    return framebuffer;
}

std::vector<float> GlRig::DrawPixel(const PixelUniforms& pixel, unsigned input, int viewWidth, int viewHeight,
                                    PixelFormat target)
{
    GLuint texture     = 0;
    GLuint framebuffer = DrawPixelTarget(pixel, input, viewWidth, viewHeight, target, texture);
    std::vector<float> out(static_cast<size_t>(viewWidth) * viewHeight * 4);
    // Reads from the framebuffer that DrawPixelTarget left bound. An Rgba8 target comes back as
    // byte / 255.
    glReadPixels(0, 0, viewWidth, viewHeight, GL_RGBA, GL_FLOAT, out.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return out;
}

std::vector<uint8_t> GlRig::DrawPixelBytes(const PixelUniforms& pixel, unsigned input, int viewWidth, int viewHeight)
{
    GLuint texture     = 0;
    GLuint framebuffer = DrawPixelTarget(pixel, input, viewWidth, viewHeight, PixelFormat::Rgba8, texture);
    std::vector<uint8_t> out(static_cast<size_t>(viewWidth) * viewHeight * 4);
    glReadPixels(0, 0, viewWidth, viewHeight, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteFramebuffers(1, &framebuffer);
    return out;
}

// Content of 64 x 32 in a 128 x 64 texture gives contentExtent (0.5, 0.5), texelSize (1/128, 1/64)
// and frameSize (64, 32). The allocated sizes are divisors and must not be 0.
void SetInputSize(PixelUniforms& pixel, int width, int height, int allocWidth, int allocHeight)
{
    float w = static_cast<float>(width), h = static_cast<float>(height);
    float cw = static_cast<float>(allocWidth), ch = static_cast<float>(allocHeight);
    pixel.contentExtent = {w / cw, h / ch};
    pixel.texelSize     = {1.0f / cw, 1.0f / ch};
    pixel.frameSize     = {w, h};
}
