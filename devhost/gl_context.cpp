/*
 * Gives the host an OpenGL 4.1 core context without a window, and a pair of textures with a
 * framebuffer to pass frames through the plug-in. A GlContext must be current whenever a
 * FrameTarget is made, used or destroyed, so it has to outlive it. Process uploads a frame, lets
 * the plug-in draw into the framebuffer and reads the result back. Rows are reversed both ways,
 * because OpenGL's first row is the bottom one. Failures are thrown as HostError.
 */
#include "devhost/gl_context.h"

// Must stand before the GL headers: glcorearb.h declares the functions only when it is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "host/plugin_interface.h"

namespace devhost
{
namespace
{
std::string Hex(unsigned value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

// glGetError reports errors left by any GL call since the last query, so `what` names a stage and
// not one call.
void CheckGl(const char* what)
{
    GLenum error = glGetError();
    if (error != GL_NO_ERROR)
        throw HostError(std::string("OpenGL error ") + Hex(error) + " while " + what);
}
}  // namespace

GlContext::GlContext()
{
    // An extension function need not be exported by the EGL library, so it is looked up at run
    // time and may be null.
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay == nullptr)
        throw HostError("no OpenGL context: EGL has no eglGetPlatformDisplayEXT (is Mesa's EGL installed?)");
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
        throw HostError("no OpenGL context: no EGL surfaceless display (EGL error " + Hex(eglGetError()) + ")");
    display_ = display;
    const EGLint attributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4,
                                 EGL_CONTEXT_MINOR_VERSION, 1,
                                 EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                 EGL_NONE};
    EGLContext context = EGL_NO_CONTEXT;
    // EGL's current API is OpenGL ES until another is bound, so this must come before the context
    // is created.
    if (eglBindAPI(EGL_OPENGL_API))
        context = eglCreateContext(display, EGL_NO_CONFIG_KHR, EGL_NO_CONTEXT, attributes);
    if (context == EGL_NO_CONTEXT)
    {
        std::string why = Hex(eglGetError());
        throw HostError("no OpenGL context: the driver cannot make an OpenGL 4.1 core context (EGL error " +
                        why + ")");
    }
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context))
    {
        // Read before eglDestroyContext, which would replace the error with its own result. The
        // context is destroyed by hand because a constructor that throws doesn't get its
        // destructor run.
        std::string why = Hex(eglGetError());
        eglDestroyContext(display, context);
        throw HostError("no OpenGL context: cannot make the context current (EGL error " + why + ")");
    }
    context_ = context;
}

GlContext::~GlContext()
{
    // The context is released first, since EGL puts off destroying one that is still current.
    eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display_, context_);
    // The display stays initialised: terminating it unloads the driver, whose
    // process-lifetime allocations would then read as leaks of an unknown module.
}

FrameTarget::FrameTarget(TexelFormat format, uint32_t width, uint32_t height)
    : format_(format), width_(width), height_(height)
{
    GLint limit = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limit);
    // Tested before any GL object exists, so this throw has nothing to release.
    if (width == 0 || height == 0 || width > static_cast<uint32_t>(limit) || height > static_cast<uint32_t>(limit))
        throw HostError("a frame of " + std::to_string(width) + " x " + std::to_string(height) +
                        " is beyond this OpenGL's texture size limit of " + std::to_string(limit));
    const GLint internal = format == TexelFormat::Unorm16 ? GL_RGBA16 : GL_RGBA32F;
    const GLenum type    = format == TexelFormat::Unorm16 ? GL_UNSIGNED_SHORT : GL_FLOAT;
    GLuint textures[2]   = {};
    glGenTextures(2, textures);
    inputTexture_  = textures[0];
    outputTexture_ = textures[1];
    for (GLuint texture : textures)
    {
        glBindTexture(GL_TEXTURE_2D, texture);
        // The default minifying filter expects mipmaps; with level 0 alone the texture would be
        // incomplete and could not be sampled properly.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // The null pointer only allocates the storage; Process fills the input texture for each
        // frame.
        glTexImage2D(GL_TEXTURE_2D, 0, internal, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                     GL_RGBA, type, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &framebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture_, 0);
    GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
    // This also catches a failed texture allocation above, such as running out of memory.
    GLenum error  = glGetError();
    if (status != GL_FRAMEBUFFER_COMPLETE || error != GL_NO_ERROR)
    {
        // The destructor won't run after a throw from the constructor, so the objects are deleted
        // here.
        Release();
        throw HostError("cannot make the output framebuffer (status " + Hex(status) + ", GL error " + Hex(error) + ")");
    }
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
}

FrameTarget::~FrameTarget() { Release(); }

void FrameTarget::Release()
{
    if (framebuffer_ != 0)
        glDeleteFramebuffers(1, &framebuffer_);
    GLuint textures[2] = {inputTexture_, outputTexture_};
    glDeleteTextures(2, textures);
    // OpenGL ignores the name 0 when deleting, so zeroed names make a second call harmless.
    framebuffer_ = inputTexture_ = outputTexture_ = 0;
}

// `input` and `output` each hold height_ rows of rowBytes without padding, top row first. The
// input is copied whole before the output is written, so both may be the same buffer.
void FrameTarget::Process(Instance& instance, const void* input, void* output)
{
    // Four channels of 2 or 4 bytes: a row of 1920 pixels takes 15,360 bytes as Unorm16 and 30,720
    // as float.
    const size_t pixelBytes = format_ == TexelFormat::Unorm16 ? 8 : 16;
    const size_t rowBytes   = pixelBytes * width_;
    const GLenum type       = format_ == TexelFormat::Unorm16 ? GL_UNSIGNED_SHORT : GL_FLOAT;
    const auto w            = static_cast<GLsizei>(width_);
    const auto h            = static_cast<GLsizei>(height_);

    // One buffer serves the upload and the read-back, and it keeps its memory from frame to frame.
    flipped_.resize(rowBytes * height_);
    const auto* in = static_cast<const unsigned char*>(input);
    for (uint32_t y = 0; y < height_; ++y)
        std::memcpy(&flipped_[(height_ - 1 - y) * rowBytes], in + y * rowBytes, rowBytes);
    glBindTexture(GL_TEXTURE_2D, inputTexture_);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, type, flipped_.data());
    glBindTexture(GL_TEXTURE_2D, 0);

    // The host's side of the frame: its framebuffer bound, the viewport on the output.
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glViewport(0, 0, w, h);
    // The output texture still holds the previous frame; clearing it keeps that from showing where
    // the plug-in draws nothing or blends.
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    CheckGl("preparing the frame");

    // The width and height appear twice because the picture fills the whole texture. These records
    // live on the stack and are valid only during the call.
    InputTextureRecord texture{width_, height_, width_, height_, inputTexture_};
    InputTextureRecord* textures[1] = {&texture};
    ProcessOpenGlRecord record{1, textures, framebuffer_};
    if (instance.Owner().Call(CODE_PROCESS_OPENGL, FromPointer(&record), instance.Handle()) == PLUG_FAILURE)
        throw HostError("the plug-in failed to process a frame (process-OpenGL answered failure)");

    // Bound again because the plug-in may have left another framebuffer bound.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
    glReadPixels(0, 0, w, h, GL_RGBA, type, flipped_.data());
    // Errors the plug-in's own GL calls left behind show up here too.
    CheckGl("reading the graded frame back");
    auto* out = static_cast<unsigned char*>(output);
    for (uint32_t y = 0; y < height_; ++y)
        std::memcpy(out + y * rowBytes, &flipped_[(height_ - 1 - y) * rowBytes], rowBytes);
}
}  // namespace devhost
