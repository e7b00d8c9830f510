/*
 * Builds the GL textures, framebuffer and records that make up one test frame, and reads the
 * rendered output back. Every creation path makes the input texture, then the output, then fills
 * the records, which copy the GL names and sizes and so must come last. All of it needs a current
 * GL context. Creating again overwrites the names without deleting the objects, so call Destroy
 * first.
 */
#include "harness/test_host.h"

namespace
{
void SetTextureSampling()
{
    // Only level 0 is uploaded, and GL's default minifying filter expects mipmaps, so without this
    // the texture would be incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void FillRecords(TestFrame& frame)
{
    frame.input  = {static_cast<uint32_t>(frame.width), static_cast<uint32_t>(frame.height),
                    static_cast<uint32_t>(frame.hardwareWidth), static_cast<uint32_t>(frame.hardwareHeight),
                    frame.inputTexture};
    frame.record = {1, frame.inputs, frame.outputFramebuffer};
}

GLenum ComponentType(GLenum internalFormat)
{
    // Formats other than the two unsigned normalised ones are treated as float.
    return internalFormat == GL_RGBA8 ? GL_UNSIGNED_BYTE : internalFormat == GL_RGBA16 ? GL_UNSIGNED_SHORT : GL_FLOAT;
}

// The output has the content size, not the hardware size, and its pixels are undefined until
// something is drawn. Texture and framebuffer bindings are left at 0.
void CreateOutput(TestFrame& frame, GLenum internalFormat)
{
    frame.outputFormat = internalFormat;
    glGenTextures(1, &frame.outputTexture);
    glBindTexture(GL_TEXTURE_2D, frame.outputTexture);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), frame.width, frame.height, 0, GL_RGBA,
                 ComponentType(internalFormat), nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    glGenFramebuffers(1, &frame.outputFramebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, frame.outputTexture, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// Input and output of one unsigned normalised format, the input from `rgba`.
void CreateUnorm(TestFrame& frame, int w, int h, GLenum internalFormat, const void* rgba)
{
    frame.width = frame.hardwareWidth = w;
    frame.height = frame.hardwareHeight = h;
    glGenTextures(1, &frame.inputTexture);
    glBindTexture(GL_TEXTURE_2D, frame.inputTexture);
    SetTextureSampling();
    // The rows in `rgba` follow each other without padding; GL's default of 4 is restored after
    // the upload.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(internalFormat), w, h, 0, GL_RGBA, ComponentType(internalFormat),
                 rgba);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    CreateOutput(frame, internalFormat);
    FillRecords(frame);
}

// The output as RGBA components of this size, whatever its format.
template <typename Component>
std::vector<Component> ReadOutput(const TestFrame& frame)
{
    std::vector<Component> pixels(static_cast<size_t>(frame.width) * frame.height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, frame.outputFramebuffer);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Any component that is not one byte wide is read as unsigned short, so this template fits
    // only uint8_t and uint16_t.
    glReadPixels(0, 0, frame.width, frame.height, GL_RGBA,
                 sizeof(Component) == 1 ? GL_UNSIGNED_BYTE : GL_UNSIGNED_SHORT, pixels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return pixels;
}
}  // namespace

void TestFrame::Create(int w, int h, const std::vector<float>& rgba, int hwWidth, int hwHeight,
                       GLenum outputInternalFormat)
{
    width          = w;
    height         = h;
    // A hardware size of zero or less means no padding: the texture is as large as the content.
    hardwareWidth  = hwWidth > 0 ? hwWidth : w;
    hardwareHeight = hwHeight > 0 ? hwHeight : h;
    glGenTextures(1, &inputTexture);
    glBindTexture(GL_TEXTURE_2D, inputTexture);
    SetTextureSampling();
    // Allocates the full hardware size, then uploads only the content, so the padding stays
    // undefined. For 24 x 16 in 32 x 20 that is the last 8 columns and 4 rows; `rgba` must hold w
    // * h * 4 floats.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, hardwareWidth, hardwareHeight, 0, GL_RGBA, GL_FLOAT, nullptr);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_FLOAT, rgba.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    CreateOutput(*this, outputInternalFormat);
    FillRecords(*this);
}

void TestFrame::CreateRgba8(int w, int h, const std::vector<uint8_t>& rgba)
{
    CreateUnorm(*this, w, h, GL_RGBA8, rgba.data());
}

void TestFrame::CreateRgba16(int w, int h, const std::vector<uint16_t>& rgba)
{
    CreateUnorm(*this, w, h, GL_RGBA16, rgba.data());
}

void TestFrame::Destroy()
{
    glDeleteFramebuffers(1, &outputFramebuffer);
    glDeleteTextures(1, &outputTexture);
    glDeleteTextures(1, &inputTexture);
    // GL ignores the name 0 on deletion, so a repeated Destroy does nothing. The records still
    // hold the old names.
    inputTexture = outputTexture = outputFramebuffer = 0;
}

void TestFrame::BindOutput() const
{
    glBindFramebuffer(GL_FRAMEBUFFER, outputFramebuffer);
    glViewport(0, 0, width, height);
}

std::vector<float> TestFrame::ReadOutputFloat() const
{
    std::vector<float> pixels(static_cast<size_t>(width) * height * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, outputFramebuffer);
    // Normalised formats are converted on reading: a stored byte of 128 comes back as 128/255,
    // about 0.502.
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
    return pixels;
}

std::vector<uint8_t> TestFrame::ReadOutputRgba8() const { return ReadOutput<uint8_t>(*this); }

std::vector<uint16_t> TestFrame::ReadOutputRgba16() const { return ReadOutput<uint16_t>(*this); }
