#pragma once
// A minimal FFGL host for tests: an input texture, an output framebuffer of its
// own, and the process-OpenGL record that points at them. Needs a current GL context.

#define GL_GLEXT_PROTOTYPES
#include <GL/glcorearb.h>

#include <cstdint>
#include <vector>

#include "harness/gl_state_snapshot.h"
#include "host/plugin_interface.h"

struct TestFrame
{
    GLuint inputTexture      = 0;
    GLuint outputTexture     = 0;
    GLuint outputFramebuffer = 0;
    int width = 0, height = 0;                  // content
    int hardwareWidth = 0, hardwareHeight = 0;  // allocation of the input texture
    GLenum outputFormat = GL_RGBA32F;

    InputTextureRecord input{};
    InputTextureRecord* inputs[1] = {&input};
    ProcessOpenGlRecord record{};

    // RGBA float pixels (premultiplied), row 0 at the bottom, into a GL_RGBA32F input
    // of hardwareWidth x hardwareHeight (0: the content size).
    void Create(int w, int h, const std::vector<float>& rgba, int hwWidth = 0, int hwHeight = 0,
                GLenum outputInternalFormat = GL_RGBA32F);
    // The same with 8-bit or 16-bit input and output of that depth.
    void CreateRgba8(int w, int h, const std::vector<uint8_t>& rgba);
    void CreateRgba16(int w, int h, const std::vector<uint16_t>& rgba);
    void Destroy();

    // Binds the output framebuffer and sets the viewport to the whole output.
    void BindOutput() const;
    std::vector<float> ReadOutputFloat() const;
    std::vector<uint8_t> ReadOutputRgba8() const;
    std::vector<uint16_t> ReadOutputRgba16() const;
};
