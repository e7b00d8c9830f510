#pragma once
// A small FFGL host, shared by the Windows test host (under Wine, WGL) and the Linux
// program that renders its reference images (EGL). Both drive the loaded plug-in only
// through plugMain, with GL objects of their own, so that the same scenario run on
// the two builds of the plug-in can be compared image by image.

#include <cstdint>
#include <string>
#include <vector>

#include "gl/gl_api.h"
#include "harness/gl_state_snapshot.h"
#include "host/plugin_interface.h"

namespace winhost
{
using GetProcFunction = void* (*)(const char* name);

// Input frame: W x H of content in the lower-left of an HW x HH texture, so the
// plug-in has to tell the image from the allocation. Odd sizes on purpose.
constexpr uint32_t FRAME_WIDTH           = 61;
constexpr uint32_t FRAME_HEIGHT          = 37;
constexpr uint32_t FRAME_HARDWARE_WIDTH  = 64;
constexpr uint32_t FRAME_HARDWARE_HEIGHT = 40;

// Counts checks and prints one line per failure (and per pass when verbose).
class Report
{
public:
    bool Check(bool ok, const std::string& what);
    void Note(const std::string& text);
    // Prints "N passed, N failed"; the process exit code for the run.
    int Finish();
    int failed() const { return failed_; }

private:
    int passed_ = 0;
    int failed_ = 0;
};

std::string Hex(uint64_t value);

// The GL functions the host itself calls (the plug-in resolves its own).
#define WINHOST_GL_FUNCTION_LIST(X)                                                                                  \
    X(GLenum, GetError, (void))                                                                                      \
    X(const uint8_t*, GetString, (GLenum name))                                                                      \
    X(void, GetIntegerv, (GLenum pname, GLint * data))                                                               \
    X(GLboolean, IsEnabled, (GLenum cap))                                                                            \
    X(void, Enable, (GLenum cap))                                                                                    \
    X(void, Disable, (GLenum cap))                                                                                   \
    X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height))                                             \
    X(void, Scissor, (GLint x, GLint y, GLsizei width, GLsizei height))                                              \
    X(void, BlendFunc, (GLenum sfactor, GLenum dfactor))                                                             \
    X(void, ClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a))                                                \
    X(void, Clear, (GLbitfield mask))                                                                                \
    X(void, Finish, (void))                                                                                          \
    X(void, PixelStorei, (GLenum pname, GLint param))                                                                \
    X(void, ReadPixels, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels)) \
    X(void, GenTextures, (GLsizei n, GLuint * textures))                                                             \
    X(void, DeleteTextures, (GLsizei n, const GLuint* textures))                                                     \
    X(void, BindTexture, (GLenum target, GLuint texture))                                                            \
    X(void, ActiveTexture, (GLenum texture))                                                                         \
    X(void, TexImage2D,                                                                                              \
      (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border, GLenum format, \
       GLenum type, const void* pixels))                                                                             \
    X(void, TexParameteri, (GLenum target, GLenum pname, GLint param))                                               \
    X(void, GenFramebuffers, (GLsizei n, GLuint * framebuffers))                                                     \
    X(void, DeleteFramebuffers, (GLsizei n, const GLuint* framebuffers))                                             \
    X(void, BindFramebuffer, (GLenum target, GLuint framebuffer))                                                    \
    X(void, FramebufferTexture2D, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level)) \
    X(GLenum, CheckFramebufferStatus, (GLenum target))                                                               \
    X(void, GenVertexArrays, (GLsizei n, GLuint * arrays))                                                           \
    X(void, DeleteVertexArrays, (GLsizei n, const GLuint* arrays))                                                   \
    X(void, BindVertexArray, (GLuint array))                                                                         \
    X(void, UseProgram, (GLuint program))                                                                            \
    X(GLboolean, IsProgram, (GLuint name))                                                                           \
    X(GLboolean, IsTexture, (GLuint name))                                                                           \
    X(GLboolean, IsFramebuffer, (GLuint name))                                                                       \
    X(GLboolean, IsVertexArray, (GLuint name))                                                                       \
    X(GLboolean, IsBuffer, (GLuint name))

struct HostGl
{
#define WINHOST_GL_FIELD(ret, name, args) ret(TINCTORA_GL_API* name) args = nullptr;
    WINHOST_GL_FUNCTION_LIST(WINHOST_GL_FIELD)
#undef WINHOST_GL_FIELD

    // Resolves every function; false with the missing names listed otherwise.
    bool Load(GetProcFunction getProc, std::string& missing);
};

enum class PixelFormat
{
    Rgba8,
    Rgba16f,
};
const char* FormatName(PixelFormat format);
uint32_t BytesPerPixel(PixelFormat format);

// One captured frame: W x H pixels, bottom row first, RGBA8 bytes or RGBA16F half bits.
struct Image
{
    std::string label;
    PixelFormat format = PixelFormat::Rgba8;
    uint32_t width     = 0;
    uint32_t height    = 0;
    std::vector<uint8_t> bytes;
};

// The input frame's content (W x H), in the same layout as a read-back frame.
Image InputImage(PixelFormat format);

// How the host sets up GL around its calls. A host that draws with scissor and
// blending on (and the box and factors chosen so the frame is unchanged) shows
// whether the plug-in switches them off for its own passes and puts them back.
struct HostStyle
{
    bool scissorAndBlend = false;
};

// Live object counts in the current context, probed name by name.
struct ObjectCounts
{
    int programs = 0, textures = 0, framebuffers = 0, vertexArrays = 0, buffers = 0;
    bool operator==(const ObjectCounts&) const = default;
};
std::string Describe(const ObjectCounts& counts);

// A host's objects in one GL context: input textures, output framebuffers and
// some bindings of its own left in place around the plug-in's calls.
class Host
{
public:
    Host(const HostGl& gl, PlugMainFunction plugMain, Report& report, HostStyle style);
    ~Host();
    Host(const Host&)            = delete;
    Host& operator=(const Host&) = delete;

    // False (reported) when the host's own GL objects could not be made.
    bool Ready() const { return ready_; }

    // Instantiate-GL with the host state checks around it; null on failure.
    void* Instantiate(const std::string& what);
    // Deinstantiate-GL; checks it answers 0 and leaves the host's bindings alone.
    void Deinstantiate(void* instance, const std::string& what);
    // Code 8 by parameter name (looked up through code 5).
    bool SetParam(void* instance, const std::string& name, float value, const std::string& what);
    // One process-OpenGL call into the output target of `format`, with the state checks.
    bool Frame(void* instance, PixelFormat format, const std::string& what);
    // The last frame drawn into the output target of `format`.
    Image ReadBack(PixelFormat format, const std::string& label);

    // The framebuffer bindings after a frame with and without a bake, when the host
    // had a read framebuffer other than its output bound.
    void CheckFramebufferBindingsAroundBake(PixelFormat format);

    ObjectCounts CountObjects() const;
    Report& report() const { return report_; }

    // Process-OpenGL with a broken record or state: failure, nothing drawn.
    uint64_t RawProcess(void* instance, const void* record);
    GLuint InputTexture(PixelFormat format) const;
    GLuint OutputFramebuffer(PixelFormat format) const;

private:
    struct Target
    {
        GLuint texture     = 0;
        GLuint framebuffer = 0;
    };
    GlStateSnapshot Capture() const;
    void PrepareFrameState(PixelFormat format);
    bool MakeTarget(PixelFormat format, Target& target);

    const HostGl& gl_;
    GlStateReads stateReads_;
    PlugMainFunction plugMain_;
    Report& report_;
    HostStyle style_;
    bool ready_ = false;
    GLuint input_[2]{};
    Target output_[2]{};
    Target other_{};               // a second framebuffer, bound for reading in some checks
    GLuint strayTexture_     = 0;  // bound on units the plug-in must clear
    GLuint strayVertexArray_ = 0;
};

// Parameter index by name through code 5, or -1.
int ParamIndex(PlugMainFunction plugMain, const std::string& name);

// The graded scenarios rendered by both builds. Every capture is labelled; the
// Linux build writes them as the reference, the Windows build compares with it.
std::vector<Image> RenderScenarios(Host& host, PixelFormat format);

// Default parameters: the frame must come back exactly as it went in.
void CheckIdentity(Host& host, PixelFormat format);

// Process-OpenGL with each kind of broken record: failure and nothing drawn, and the
// next good frame is unaffected.
void CheckBrokenFrames(Host& host);

// Compares a capture with the reference of the same label: at most `maxCodeValues`
// per RGBA8 channel, at most `maxHalfUlps` per RGBA16F channel.
void CompareImage(Report& report, const Image& got, const Image& want, int maxCodeValues, int maxHalfUlps);
// Exact equality of two captures from the same build.
void CompareExact(Report& report, const Image& got, const Image& want, const std::string& what);

bool WriteReference(const std::string& path, const std::vector<Image>& images, std::string& error);
bool ReadReference(const std::string& path, std::vector<Image>& images, std::string& error);
}  // namespace winhost
