/*
 * Plays the host of an OpenGL plug-in: it makes input textures and output framebuffers, sends the
 * plug-in its calls through one entry function, and checks the answers and the GL state they
 * leave. Frames are read back as images and compared with the generated input pattern or with
 * images kept in a reference file. The outcome of the checks is collected in a Report, which turns
 * it into an exit code. A Host needs its GL functions loaded first and the same context current
 * until it is destroyed. An instance is made, given parameters, asked for frames and then
 * released.
 */
#include "tests/windows/host_harness.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif
#include <GL/gl.h>
#include <GL/glext.h>

#include "harness/float_bits.h"
#include "host/plugin_interface.h"

namespace winhost
{
namespace
{
constexpr int PROBED_NAMES = 512;  // object names probed when counting live objects

constexpr uint32_t W  = FRAME_WIDTH;
constexpr uint32_t H  = FRAME_HEIGHT;
constexpr uint32_t HW = FRAME_HARDWARE_WIDTH;
constexpr uint32_t HH = FRAME_HARDWARE_HEIGHT;

// The records of one frame: the input texture (content W x H in HW x HH), the list
// of one input and the process record that points at them and at the host framebuffer.
struct FrameRecord
{
    // The record points at inputs, and inputs points at input, so the three live in one object
    // that has to outlast the plug-in call.
    InputTextureRecord input;
    InputTextureRecord* inputs[1];
    ProcessOpenGlRecord record;

    FrameRecord(GLuint texture, GLuint framebuffer)
        : input{W, H, HW, HH, texture}, inputs{&input}, record{1, inputs, framebuffer}
    {
    }
    // A copy would still point into the object it was copied from, so copying is ruled out.
    FrameRecord(const FrameRecord&)            = delete;
    FrameRecord& operator=(const FrameRecord&) = delete;
};

// Index into input_ and output_: 0 for RGBA8, 1 for RGBA16F. The constructor fills both arrays in
// this order.
int Slot(PixelFormat format) { return format == PixelFormat::Rgba8 ? 0 : 1; }

// Round to nearest even; only finite, moderate inputs are ever converted here.
uint16_t FloatToHalf(float value)
{
    const uint32_t bits = FloatBits(value);
    const uint32_t sign = (bits >> 16) & 0x8000u;
    // Moves the exponent from the float bias 127 to the half bias 15. For 1.0f the stored 127
    // becomes 15, which gives the half 0x3C00.
    const int exponent  = static_cast<int>((bits >> 23) & 0xFF) - 127 + 15;
    uint32_t mantissa   = bits & 0x7FFFFFu;
    // Too large for a half, so the result is infinity. A NaN would end here as well and lose its
    // meaning, hence the limit to finite inputs.
    if (exponent >= 31)
        return static_cast<uint16_t>(sign | 0x7C00u);
    if (exponent <= 0)
    {
        // Below 2^-25, which is less than half of the smallest subnormal, everything rounds to a
        // signed zero.
        if (exponent < -10)
            return static_cast<uint16_t>(sign);
        // Subnormal halves have no implicit leading one, so it is written into the mantissa before
        // the shift. For 2^-24 the exponent is -9 and the shift 23, and 0x800000 >> 23 gives the
        // half 0x0001.
        mantissa |= 0x800000u;
        const int shift        = 14 - exponent;
        uint32_t half          = mantissa >> shift;
        const uint32_t rest    = mantissa & ((1u << shift) - 1);
        const uint32_t halfway = 1u << (shift - 1);
        // Above the halfway point it rounds up, and exactly on it only when the result is odd.
        // Rounding 0x03FF up gives 0x0400, which is the smallest normal half, so no special case
        // is needed.
        if (rest > halfway || (rest == halfway && (half & 1u)))
            ++half;
        return static_cast<uint16_t>(sign | half);
    }
    // The half keeps the upper 10 of the 23 mantissa bits. The 13 dropped bits decide the
    // rounding, with 0x1000 as their halfway point.
    uint32_t half       = (static_cast<uint32_t>(exponent) << 10) | (mantissa >> 13);
    const uint32_t rest = mantissa & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u)))
        ++half;  // a carry into the exponent is the correct rounding
    return static_cast<uint16_t>(sign | half);
}

// Half bits on one integer line, so that the distance counts representable values.
int OrderedHalf(uint16_t bits) { return (bits & 0x8000u) ? -static_cast<int>(bits & 0x7FFFu) : static_cast<int>(bits); }

// An exponent of all ones with a mantissa of 0 is infinity, not NaN, so infinities stay comparable
// through OrderedHalf.
bool IsHalfNaN(uint16_t bits) { return (bits & 0x7C00u) == 0x7C00u && (bits & 0x03FFu) != 0; }

std::string Join(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& part : parts)
        out += (out.empty() ? "" : "; ") + part;
    return out;
}

std::string Num(long long value) { return std::to_string(value); }

// Builds the texels of an input texture: the InputImage content sits in the first W texels of the
// first H rows, and the rest of the HW x HH area is filler. An effect that scales its texture
// coordinates by the wrong size picks up the filler, and the comparison with InputImage then
// fails.
std::vector<uint8_t> HardwareFrame(PixelFormat format)
{
    const Image content = InputImage(format);
    const uint32_t bpp  = BytesPerPixel(format);
    std::vector<uint8_t> frame(static_cast<size_t>(HW) * HH * bpp);
    // Outside the image: a loud colour that shows up wherever it is read.
    for (size_t p = 0; p < static_cast<size_t>(HW) * HH; ++p)
    {
        if (format == PixelFormat::Rgba8)
        {
            const uint8_t loud[4] = {255, 0, 255, 255};
            std::memcpy(&frame[p * 4], loud, 4);
        }
        else
        {
            const uint16_t loud[4] = {0x5800, 0, 0x5800, 0x3C00};  // 128, 0, 128, 1
            std::memcpy(&frame[p * 8], loud, 8);
        }
    }
    // Copied row by row because the strides differ: a content row is W pixels long, a texture row
    // HW pixels.
    for (uint32_t y = 0; y < H; ++y)
        std::memcpy(&frame[(static_cast<size_t>(y) * HW) * bpp], &content.bytes[static_cast<size_t>(y) * W * bpp],
                    static_cast<size_t>(W) * bpp);
    return frame;
}
}  // namespace

// ---------------------------------------------------------------------------

bool Report::Check(bool ok, const std::string& what)
{
    // The result is handed back so that a caller can report a condition and branch on it in one
    // expression.
    if (ok)
    {
        ++passed_;
        std::printf("ok    %s\n", what.c_str());
    }
    else
    {
        ++failed_;
        std::printf("FAIL  %s\n", what.c_str());
    }
    // Flushed after each line, so that the output up to that point is kept if a later plug-in call
    // brings the process down.
    std::fflush(stdout);
    return ok;
}

void Report::Note(const std::string& text)
{
    std::printf("      %s\n", text.c_str());
    std::fflush(stdout);
}

int Report::Finish()
{
    std::printf("%d passed, %d failed\n", passed_, failed_);
    std::fflush(stdout);
    // A run in which nothing passed counts as a failure too: 0 passed and 0 failed gives exit code
    // 1, so a run that skipped its checks cannot look like a success.
    return failed_ == 0 && passed_ > 0 ? 0 : 1;
}

std::string Hex(uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

bool HostGl::Load(GetProcFunction getProc, std::string& missing)
{
    missing.clear();
// Expanded once per entry of the function list. It stores the pointer in the member of the same
// name, and when that is null it adds the name to the text. The loading goes on after a missing
// function, so that one run names all of them, separated by commas.
#define WINHOST_GL_LOAD(ret, name, args)                                      \
    name = reinterpret_cast<ret(TINCTORA_GL_API*) args>(getProc("gl" #name)); \
    if (name == nullptr)                                                      \
        missing += (missing.empty() ? "gl" : ", gl") + std::string(#name);
    WINHOST_GL_FUNCTION_LIST(WINHOST_GL_LOAD)
#undef WINHOST_GL_LOAD
    return missing.empty();
}

const char* FormatName(PixelFormat format) { return format == PixelFormat::Rgba8 ? "RGBA8" : "RGBA16F"; }

// Four channels of one byte each, or four half floats of two bytes each.
uint32_t BytesPerPixel(PixelFormat format) { return format == PixelFormat::Rgba8 ? 4 : 8; }

// Ramps over the whole range in x and y, a diagonal pattern in blue, a strip of
// premultiplied pixels with partial alpha, and (half float) a row of tiny and
// subnormal values and values above 1.
Image InputImage(PixelFormat format)
{
    // The result depends on the format alone. The same call therefore fills the input texture and
    // later supplies the expected image, without either having to be kept.
    Image image;
    image.label  = std::string("input ") + FormatName(format);
    image.format = format;
    image.width  = W;
    image.height = H;
    image.bytes.resize(static_cast<size_t>(W) * H * BytesPerPixel(format));
    for (uint32_t y = 0; y < H; ++y)
    {
        for (uint32_t x = 0; x < W; ++x)
        {
            const size_t p = static_cast<size_t>(y) * W + x;
            // Divided by W - 1 rather than W, so that the last column reaches exactly 1. The same
            // holds for the last row in g.
            float r        = static_cast<float>(x) / (W - 1);
            float g        = static_cast<float>(y) / (H - 1);
            // Gives 32 levels from 0 to 1. For x = 1, y = 2 the sum is 33, the remainder 1 and the
            // value 1/31.
            float b        = static_cast<float>((x * 7 + y * 13) % 32) / 31.0f;
            float a        = 1.0f;
            // Alpha runs from 0.25 in the first column to 0.95 in the last. The colours are
            // multiplied by it, so no channel exceeds its alpha, as premultiplied pixels require.
            if (y >= 1 && y <= 3)
            {
                a = 0.25f + 0.7f * static_cast<float>(x) / (W - 1);
                r *= a;
                g *= a;
                b *= a;
            }
            if (format == PixelFormat::Rgba8)
            {
                const uint8_t px[4] = {
                    static_cast<uint8_t>(std::lround(r * 255.0f)), static_cast<uint8_t>(std::lround(g * 255.0f)),
                    static_cast<uint8_t>(std::lround(b * 255.0f)), static_cast<uint8_t>(std::lround(a * 255.0f))};
                std::memcpy(&image.bytes[p * 4], px, 4);
            }
            else
            {
                if (y == 0)
                {
                    // x * 2^-24 is the half whose bits are x itself, as long as x is below 1024.
                    // The green ramp starts at 2^-14, the smallest normal half, so the row covers
                    // both sides of that border.
                    r = std::ldexp(static_cast<float>(x), -24);  // subnormal halves
                    g = std::ldexp(static_cast<float>(x + 1), -14);
                }
                else if (y >= H - 4)
                {
                    r *= 4.0f;  // highlights above 1
                    g *= 2.0f;
                }
                const uint16_t px[4] = {FloatToHalf(r), FloatToHalf(g), FloatToHalf(b), FloatToHalf(a)};
                std::memcpy(&image.bytes[p * 8], px, 8);
            }
        }
    }
    return image;
}

std::string Describe(const ObjectCounts& c)
{
    return "programs " + Num(c.programs) + ", textures " + Num(c.textures) + ", framebuffers " + Num(c.framebuffers) +
           ", vertex arrays " + Num(c.vertexArrays) + ", buffers " + Num(c.buffers);
}

// ---------------------------------------------------------------------------

Host::Host(const HostGl& gl, PlugMainFunction plugMain, Report& report, HostStyle style)
    : gl_(gl),
      stateReads_{gl.GetIntegerv, gl.IsEnabled, gl.ActiveTexture, gl.GetError},
      plugMain_(plugMain),
      report_(report),
      style_(style)
{
    // GL keeps its error flags until they are read. Emptying them here makes the error checked at
    // the end of the constructor one of its own.
    while (gl_.GetError() != GL_NO_ERROR)
    {
    }
    // The images here have no padding between rows, so GL must not assume any when it reads or
    // writes client memory.
    gl_.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl_.PixelStorei(GL_PACK_ALIGNMENT, 1);
    for (PixelFormat format : {PixelFormat::Rgba8, PixelFormat::Rgba16f})
    {
        const std::vector<uint8_t> frame = HardwareFrame(format);
        GLuint& texture                  = input_[Slot(format)];
        gl_.GenTextures(1, &texture);
        gl_.BindTexture(GL_TEXTURE_2D, texture);
        // The default minifying filter expects mipmaps. These textures have level 0 only and would
        // be incomplete without this setting.
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (format == PixelFormat::Rgba8)
            gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, HW, HH, 0, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        else
            gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, HW, HH, 0, GL_RGBA, GL_HALF_FLOAT, frame.data());
    }
    gl_.BindTexture(GL_TEXTURE_2D, 0);
    // A target that fails stops the ones after it from being made, and the check below then leaves
    // ready_ false.
    bool made = MakeTarget(PixelFormat::Rgba8, output_[0]) && MakeTarget(PixelFormat::Rgba16f, output_[1]) &&
                MakeTarget(PixelFormat::Rgba8, other_);
    // Plays a binding the host left behind. PrepareFrameState and Instantiate put it on texture
    // units, so that a unit the effect should have cleared shows a name other than 0.
    gl_.GenTextures(1, &strayTexture_);
    gl_.BindTexture(GL_TEXTURE_2D, strayTexture_);
    const uint8_t grey[4] = {128, 128, 128, 255};
    gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey);
    gl_.BindTexture(GL_TEXTURE_2D, 0);
    gl_.GenVertexArrays(1, &strayVertexArray_);
    const GLenum error = gl_.GetError();
    // The constructor cannot return a result, so ready_ keeps it: true only when both targets are
    // complete, the names are nonzero and no GL error is pending.
    ready_ =
        report_.Check(made && error == GL_NO_ERROR && input_[0] && input_[1] && strayTexture_ && strayVertexArray_,
                      "host GL objects (input textures, RGBA8 and RGBA16F framebuffers) made, GL error " + Hex(error));
}

// Needs the context that was current in the constructor. The host's objects are unbound first, and
// GL ignores the name 0 in the delete calls.
Host::~Host()
{
    gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
    gl_.BindVertexArray(0);
    for (Target* target : {&output_[0], &output_[1], &other_})
    {
        gl_.DeleteFramebuffers(1, &target->framebuffer);
        gl_.DeleteTextures(1, &target->texture);
    }
    gl_.DeleteTextures(2, input_);
    gl_.DeleteTextures(1, &strayTexture_);
    gl_.DeleteVertexArrays(1, &strayVertexArray_);
}

// Makes a W x H texture with a framebuffer around it. The names are stored in target even when the
// framebuffer is incomplete, so the destructor can still delete them. Texture and framebuffer
// bindings are 0 afterwards.
bool Host::MakeTarget(PixelFormat format, Target& target)
{
    gl_.GenTextures(1, &target.texture);
    gl_.BindTexture(GL_TEXTURE_2D, target.texture);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl_.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The null pointer only allocates the storage. Its contents are undefined until
    // PrepareFrameState clears them.
    if (format == PixelFormat::Rgba8)
        gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, W, H, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    else
        gl_.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA16F, W, H, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    gl_.BindTexture(GL_TEXTURE_2D, 0);
    gl_.GenFramebuffers(1, &target.framebuffer);
    gl_.BindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    gl_.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target.texture, 0);
    const bool complete = gl_.CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    gl_.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return complete;
}

GLuint Host::InputTexture(PixelFormat format) const { return input_[Slot(format)]; }

GLuint Host::OutputFramebuffer(PixelFormat format) const { return output_[Slot(format)].framebuffer; }

// Reading the state also takes the pending GL error with it. Callers that want the error of a
// plug-in call therefore ask for it before they capture.
GlStateSnapshot Host::Capture() const { return GlStateSnapshot::Capture(stateReads_); }

namespace
{
// Adds a line instead of reporting at once, so that one check can list all the deviations of a
// call. An empty list means the state is as expected.
void Expect(std::vector<std::string>& wrong, const char* what, long long got, long long want)
{
    if (got != want)
        wrong.push_back(std::string(what) + " is " + Num(got) + ", expected " + Num(want));
}

// The viewport, scissor and blend state belongs to the host, so it must come back exactly as it
// was captured before the call.
void ExpectViewScissorBlend(std::vector<std::string>& wrong, const GlStateSnapshot& after, const GlStateSnapshot& want)
{
    for (int i = 0; i < 4; ++i)
        Expect(wrong, "viewport component", after.viewport[i], want.viewport[i]);
    for (int i = 0; i < 4; ++i)
        Expect(wrong, "scissor box component", after.scissorBox[i], want.scissorBox[i]);
    Expect(wrong, "scissor test", after.scissorTest, want.scissorTest);
    Expect(wrong, "blending", after.blend, want.blend);
    Expect(wrong, "blend source factor", after.blendSource, want.blendSource);
    Expect(wrong, "blend destination factor", after.blendDestination, want.blendDestination);
}
}  // namespace

// The state a host leaves for an effect's frame: its output bound, the viewport on
// the output, and bindings of its own on the units and the vertex array that the
// effect must replace and clear.
void Host::PrepareFrameState(PixelFormat format)
{
    // On return unit 3 is active and the output is bound for drawing and reading.
    // CheckBrokenFrames relies on the clear colour being left in the output.
    const Target& target = output_[Slot(format)];
    gl_.BindFramebuffer(GL_FRAMEBUFFER, target.framebuffer);
    gl_.Viewport(0, 0, W, H);
    // The box must cover the whole output, because the clear below obeys the scissor test. With
    // the smaller box that Instantiate sets, only part of the output would be cleared.
    gl_.Scissor(0, 0, W, H);
    gl_.BlendFunc(GL_ONE, GL_ZERO);  // with blending on, the effect's colour replaces the frame's
    if (style_.scissorAndBlend)
    {
        gl_.Enable(GL_SCISSOR_TEST);
        gl_.Enable(GL_BLEND);
    }
    else
    {
        gl_.Disable(GL_SCISSOR_TEST);
        gl_.Disable(GL_BLEND);
    }
    gl_.ClearColor(1.0f, 0.0f, 1.0f, 1.0f);  // magenta: never in the input
    gl_.Clear(GL_COLOR_BUFFER_BIT);
    gl_.UseProgram(0);
    gl_.BindVertexArray(strayVertexArray_);
    // Frame later expects units 0 and 1 to be cleared to 0, which says something only if they hold
    // another name before the call. The loop also leaves unit 3 active, so a return to unit 0 is
    // visible as well.
    for (GLenum unit : {GL_TEXTURE0, GL_TEXTURE1, GL_TEXTURE3})
    {
        gl_.ActiveTexture(unit);
        gl_.BindTexture(GL_TEXTURE_2D, strayTexture_);
    }
    // Errors of the preparation must not be charged to the plug-in call that follows.
    while (gl_.GetError() != GL_NO_ERROR)
    {
    }
}

// Creates an instance from a deliberately unusual GL state and checks what the call leaves.
// Returns null when the plug-in answers 0 or failure. A wrong GL state is reported as a failed
// check, but the handle is still returned so that the run can go on.
void* Host::Instantiate(const std::string& what)
{
    // Draw and read bindings differ, the viewport is not the output's, and unit 2 is
    // active with a texture bound: all of it must come back as it was, except that
    // unit's binding, which the effect leaves at 0.
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, output_[0].framebuffer);
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, other_.framebuffer);
    // The numbers matter only in that they differ from the viewport record passed below, so that a
    // viewport set by the plug-in and not restored is noticed.
    gl_.Viewport(3, 4, 50, 20);
    gl_.Scissor(1, 2, 30, 10);
    gl_.BlendFunc(GL_ONE, GL_ZERO);
    if (style_.scissorAndBlend)
    {
        gl_.Enable(GL_SCISSOR_TEST);
        gl_.Enable(GL_BLEND);
    }
    gl_.UseProgram(0);
    gl_.BindVertexArray(strayVertexArray_);
    gl_.ActiveTexture(GL_TEXTURE2);
    gl_.BindTexture(GL_TEXTURE_2D, strayTexture_);
    while (gl_.GetError() != GL_NO_ERROR)
    {
    }
    const GlStateSnapshot before = Capture();

    // Lives on the stack, so the plug-in can use it during this call only.
    const uint32_t viewportRecord[4] = {0, 0, W, H};
    const uint64_t answer            = plugMain_(CODE_INSTANTIATE_GL, FromPointer(viewportRecord), nullptr);
    // Read before the capture, which reads GL errors itself and would use this one up.
    const GLenum error               = gl_.GetError();
    const GlStateSnapshot after      = Capture();
    // Done after the capture, so that the check sees the plug-in's state while the next step
    // starts without scissor and blending.
    gl_.ActiveTexture(GL_TEXTURE0);
    gl_.Disable(GL_SCISSOR_TEST);
    gl_.Disable(GL_BLEND);

    if (!report_.Check(answer != PLUG_FAILURE && answer != 0,
                       "instantiate-GL (" + what + ") answers a handle, got " + Hex(answer)))
        return nullptr;

    std::vector<std::string> wrong;
    // Bindings are held against the snapshot where the host must get them back, and against 0
    // where the effect has to clear them.
    Expect(wrong, "draw framebuffer", after.drawFramebuffer, before.drawFramebuffer);
    Expect(wrong, "read framebuffer", after.readFramebuffer, before.readFramebuffer);
    Expect(wrong, "current program", after.program, 0);
    Expect(wrong, "vertex array", after.vertexArray, 0);
    Expect(wrong, "array buffer", after.arrayBuffer, 0);
    Expect(wrong, "active unit", after.activeTexture, before.activeTexture);
    // Unit 2 was made active above and holds the stray texture, so 0 shows that the effect cleared
    // it.
    Expect(wrong, "texture on the active unit", after.texture2d[2], 0);
    ExpectViewScissorBlend(wrong, after, before);
    Expect(wrong, "GL error", error, 0);
    report_.Check(wrong.empty(),
                  "GL state after instantiate-GL (" + what + ")" + (wrong.empty() ? "" : ": " + Join(wrong)));
    return reinterpret_cast<void*>(static_cast<uintptr_t>(answer));
}

// Sets bindings that differ from those in Instantiate, releases the instance and checks that the
// host finds its framebuffers, active unit and viewport again. The instance must not be used
// afterwards.
void Host::Deinstantiate(void* instance, const std::string& what)
{
    gl_.BindFramebuffer(GL_DRAW_FRAMEBUFFER, output_[1].framebuffer);
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, other_.framebuffer);
    gl_.Viewport(2, 3, 40, 30);
    gl_.ActiveTexture(GL_TEXTURE3);
    const GlStateSnapshot before = Capture();
    const uint64_t answer        = plugMain_(CODE_DEINSTANTIATE_GL, 0, instance);
    // Taken before the second capture for the same reason as in Instantiate.
    const GLenum error           = gl_.GetError();
    const GlStateSnapshot after  = Capture();
    gl_.ActiveTexture(GL_TEXTURE0);

    std::vector<std::string> wrong;
    Expect(wrong, "answer", static_cast<long long>(answer), 0);
    Expect(wrong, "draw framebuffer", after.drawFramebuffer, before.drawFramebuffer);
    Expect(wrong, "read framebuffer", after.readFramebuffer, before.readFramebuffer);
    Expect(wrong, "active unit", after.activeTexture, before.activeTexture);
    for (int i = 0; i < 4; ++i)
        Expect(wrong, "viewport component", after.viewport[i], before.viewport[i]);
    Expect(wrong, "GL error", error, 0);
    report_.Check(wrong.empty(), "deinstantiate-GL (" + what + ") answers 0, host bindings kept" +
                                     (wrong.empty() ? "" : ": " + Join(wrong)));
}

// Looks a parameter up by the name the plug-in reports, so that callers do not depend on index
// order. The comparison is exact, the first match wins, and -1 means there is none. No instance is
// needed.
int ParamIndex(PlugMainFunction plugMain, const std::string& name)
{
    const uint64_t count = plugMain(CODE_GET_NUM_PARAMETERS, 0, nullptr);
    // The upper limit ends the search soon even if the plug-in answers a huge count, such as a
    // failure code.
    for (uint32_t i = 0; i < count && i < 1000; ++i)
    {
        const auto* text =
            reinterpret_cast<const char*>(static_cast<uintptr_t>(plugMain(CODE_GET_PARAMETER_NAME, i, nullptr)));
        if (text != nullptr && name == text)
            return static_cast<int>(i);
    }
    return -1;
}

// Sets a parameter through its record and reads it back at once. It passes only if the answer is 0
// and the very same float comes back. An unknown name is reported as a failed check.
bool Host::SetParam(void* instance, const std::string& name, float value, const std::string& what)
{
    const int index = ParamIndex(plugMain_, name);
    if (index < 0)
        return report_.Check(false, "parameter \"" + name + "\" exists (" + what + ")");
    ParamSetRecord record{};
    record.index            = static_cast<uint32_t>(index);
    // The plug-in has to take the float from the lower 32 bits and ignore the rest.
    record.value            = 0xA5A5A5A500000000ull | FromFloat(value);  // hosts may leave the upper half dirty
    const uint64_t answer   = plugMain_(CODE_SET_PARAMETER, FromPointer(&record), instance);
    const uint64_t stored   = plugMain_(CODE_GET_PARAMETER, static_cast<uint64_t>(index), instance);
    const float storedValue = ToFloat(stored);
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    // The value read back must have a clean upper half, although the one sent did not.
    return report_.Check(
        answer == 0 && stored >> 32 == 0 && storedValue == value,
        "set \"" + name + "\" = " + text + " (" + what + "): answer " + Hex(answer) + ", read back " + Hex(stored));
}

// Renders one frame into the output of this format and checks the GL state afterwards. The pixels
// stay in the framebuffer for ReadBack until the next PrepareFrameState for that format clears
// them. Returns false if the answer or the state is wrong.
bool Host::Frame(void* instance, PixelFormat format, const std::string& what)
{
    PrepareFrameState(format);
    const GlStateSnapshot before = Capture();
    // Unit 3 is active going in and unit 0 is expected coming out, so an effect that never selects
    // a unit fails the check.
    gl_.ActiveTexture(GL_TEXTURE3);

    FrameRecord frame(input_[Slot(format)], output_[Slot(format)].framebuffer);
    ProcessOpenGlRecord& record = frame.record;
    const uint64_t answer       = plugMain_(CODE_PROCESS_OPENGL, FromPointer(&record), instance);
    const GLenum error          = gl_.GetError();
    const GlStateSnapshot after = Capture();

    // After a refused call the state checks below would only repeat the failure, so they are left
    // out.
    if (!report_.Check(answer == 0, "process-OpenGL (" + what + ") answers 0, got " + Hex(answer)))
        return false;
    const GLint target = static_cast<GLint>(record.hostFramebuffer);
    std::vector<std::string> wrong;
    Expect(wrong, "current program", after.program, 0);
    Expect(wrong, "vertex array", after.vertexArray, 0);
    Expect(wrong, "texture on unit 0", after.texture2d[0], 0);
    Expect(wrong, "texture on unit 1", after.texture2d[1], 0);
    Expect(wrong, "active unit", after.activeTexture, GL_TEXTURE0);
    // PrepareFrameState bound the same framebuffer that the record names, so both bindings must
    // still be on it.
    Expect(wrong, "draw framebuffer", after.drawFramebuffer, target);
    Expect(wrong, "read framebuffer", after.readFramebuffer, target);
    ExpectViewScissorBlend(wrong, after, before);
    Expect(wrong, "GL error", error, 0);
    return report_.Check(wrong.empty(),
                         "GL state after process-OpenGL (" + what + ")" + (wrong.empty() ? "" : ": " + Join(wrong)));
}

// Sends a record that may be null or broken and judges nothing itself. The output is cleared to
// magenta first, so the caller can see from the pixels whether anything was drawn.
uint64_t Host::RawProcess(void* instance, const void* record)
{
    PrepareFrameState(PixelFormat::Rgba8);
    return plugMain_(CODE_PROCESS_OPENGL, FromPointer(record), instance);
}

// Renders two frames with unchanged parameters and compares the framebuffer bindings only. Frame
// cannot tell the two cases apart, because it has the output bound for reading from the start.
void Host::CheckFramebufferBindingsAroundBake(PixelFormat format)
{
    void* instance = Instantiate("bindings around a bake");
    if (instance == nullptr)
        return;
    // Puts the LUT in use, without which the first frame would have nothing to bake.
    SetParam(instance, "Look", 4.0f, "bindings around a bake");
    FrameRecord frame(input_[Slot(format)], output_[Slot(format)].framebuffer);
    ProcessOpenGlRecord& record = frame.record;
    const GLint target          = static_cast<GLint>(record.hostFramebuffer);
    const GLint other           = static_cast<GLint>(other_.framebuffer);

    // First frame with the LUT in use: a bake, after which the record's framebuffer is
    // bound for drawing and reading. Second frame, nothing changed: no bake, and the
    // host's read binding stays as it was.
    const struct
    {
        const char* what;
        GLint readAfter;
    } frames[] = {{"first frame, with a bake", target}, {"second frame, no bake", other}};
    for (const auto& frame : frames)
    {
        PrepareFrameState(format);
        // PrepareFrameState binds the output for drawing and reading. Moving the read binding to
        // other_ shows whether the call changed it: the first frame must end on the output, the
        // second on other_.
        gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, other_.framebuffer);
        const uint64_t answer = plugMain_(CODE_PROCESS_OPENGL, FromPointer(&record), instance);
        // Starts at -1, which is no framebuffer name, so a query that writes nothing cannot pass
        // as a match.
        GLint draw = -1, read = -1;
        gl_.GetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
        gl_.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
        report_.Check(answer == 0 && draw == target && read == frame.readAfter,
                      std::string("framebuffer bindings after process-OpenGL, ") + frame.what + ": answer " +
                          Hex(answer) + ", draw " + Num(draw) + " (expected " + Num(target) + "), read " + Num(read) +
                          " (expected " + Num(frame.readAfter) + ")");
    }
    Deinstantiate(instance, "bindings around a bake");
}

// Copies the output of this format into client memory. Rows come bottom first, as InputImage
// builds and uploads them, so the two compare without a flip. The read framebuffer is 0
// afterwards.
Image Host::ReadBack(PixelFormat format, const std::string& label)
{
    Image image;
    image.label  = label;
    image.format = format;
    image.width  = W;
    image.height = H;
    // Filled with zeros, so that a read that fails leaves defined bytes for the comparison.
    image.bytes.assign(static_cast<size_t>(W) * H * BytesPerPixel(format), 0);
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, output_[Slot(format)].framebuffer);
    // Set again because plug-in calls have run since the constructor set it.
    gl_.PixelStorei(GL_PACK_ALIGNMENT, 1);
    // The type matches the storage of the output, so half floats arrive bit for bit instead of
    // passing through a conversion.
    gl_.ReadPixels(0, 0, W, H, GL_RGBA, format == PixelFormat::Rgba8 ? GL_UNSIGNED_BYTE : GL_HALF_FLOAT,
                   image.bytes.data());
    gl_.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return image;
}

// Asks GL about each name from 1 to PROBED_NAMES, since it has no call that counts objects. Larger
// names are not seen, and neither are names that were generated but never bound. The counts are
// meant for comparing two moments, as RenderScenarios does.
ObjectCounts Host::CountObjects() const
{
    ObjectCounts c;
    for (GLuint name = 1; name <= PROBED_NAMES; ++name)
    {
        c.programs += gl_.IsProgram(name) ? 1 : 0;
        c.textures += gl_.IsTexture(name) ? 1 : 0;
        c.framebuffers += gl_.IsFramebuffer(name) ? 1 : 0;
        c.vertexArrays += gl_.IsVertexArray(name) ? 1 : 0;
        c.buffers += gl_.IsBuffer(name) ? 1 : 0;
    }
    return c;
}

// ---------------------------------------------------------------------------

namespace
{
struct Difference
{
    long long over  = 0;  // channels beyond the tolerance
    int worst       = 0;
    uint32_t worstX = 0;
    uint32_t worstY = 0;
    bool sameShape  = true;
};

// Compares channel by channel and keeps the number of channels over the tolerance and the place of
// the largest distance. Distances are code values for RGBA8 and steps between neighbouring half
// floats otherwise.
Difference Measure(const Image& got, const Image& want, int tolerance)
{
    Difference d;
    // Images of different shape have no common pixels to compare. The flag is then the only valid
    // result, and over stays 0, so callers that accept a match must test both.
    if (got.format != want.format || got.width != want.width || got.height != want.height ||
        got.bytes.size() != want.bytes.size())
    {
        d.sameShape = false;
        return d;
    }
    const size_t channels = static_cast<size_t>(got.width) * got.height * 4;
    for (size_t i = 0; i < channels; ++i)
    {
        int distance;
        if (got.format == PixelFormat::Rgba8)
        {
            distance = std::abs(static_cast<int>(got.bytes[i]) - static_cast<int>(want.bytes[i]));
        }
        else
        {
            uint16_t a, b;
            std::memcpy(&a, &got.bytes[i * 2], 2);
            std::memcpy(&b, &want.bytes[i * 2], 2);
            // Two NaNs count as equal whatever their bits. A NaN against a number counts 65536,
            // more than the 63488 steps between the two infinities, so it stands out as the worst.
            if (IsHalfNaN(a) || IsHalfNaN(b))
                distance = IsHalfNaN(a) && IsHalfNaN(b) ? 0 : 1 << 16;
            else
                distance = std::abs(OrderedHalf(a) - OrderedHalf(b));
        }
        if (distance > tolerance)
            ++d.over;
        // Only a larger distance replaces the worst, so the first of several equal ones is named.
        // Channel 4 * W + 5 belongs to pixel W + 1, which is x = 1, y = 1.
        if (distance > d.worst)
        {
            d.worst  = distance;
            d.worstX = static_cast<uint32_t>((i / 4) % got.width);
            d.worstY = static_cast<uint32_t>((i / 4) / got.width);
        }
    }
    return d;
}

std::string DescribeDifference(const Image& got, const Difference& d, int tolerance)
{
    if (!d.sameShape)
        return "images differ in size or format";
    const char* unit = got.format == PixelFormat::Rgba8 ? " code values" : " half ulps";
    return "largest difference " + Num(d.worst) + unit + " at (" + Num(d.worstX) + ", " + Num(d.worstY) + "), " +
           Num(d.over) + " channels over " + Num(tolerance);
}
}  // namespace

namespace
{
struct ParamValue
{
    const char* name;
    float value;
};

// One stage of a scenario: the parameters are set first, then the frames are rendered, then the
// last frame is read back if capture names it. Parameters not listed keep the value of earlier
// steps.
struct Step
{
    std::vector<ParamValue> set;
    int frames;
    const char* capture;  // null: nothing read back after this step
};

// The steps run in order on one instance, which is made for this scenario and released after it.
struct Scenario
{
    const char* name;
    std::vector<Step> steps;
};

// The grades both builds render. "film print" walks the rebake policy: a full bake
// on the first frame, a coarse bake for a change right after it, and the settling
// full bake 9 frames later.
const std::vector<Scenario>& Scenarios()
{
    // Built on the first call and kept, so the returned reference stays valid. The parameter names
    // have to match those the plug-in reports letter for letter, because ParamIndex compares them
    // exactly.
    static const std::vector<Scenario> scenarios = {
        {"film print",
         {{{{"Look", 4.0f}, {"Saturation", 150.0f}}, 1, "first frame"},
          {{{"Saturation", 120.0f}}, 1, "coarse bake after a change"},
          {{}, 9, "settled after 9 frames"}}},
        {"paint and detail",
         {{{{"Exposure", 0.5f},
            {"Temperature", -30.0f},
            {"Knee Slope", 60.0f},
            {"Black Gamma", 40.0f},
            {"Matrix R-G", 20.0f},
            {"Lift Level", -10.0f},
            {"Sharpen", 60.0f},
            {"Vignette", -40.0f}},
           1,
           "graded"}}},
        {"monitoring",
         {{{{"Look", 2.0f}, {"Zebra", 1.0f}, {"Zebra Level", 80.0f}, {"View", 1.0f}, {"Split Pos", 40.0f}},
           1,
           "split compare with zebra"}}},
    };
    return scenarios;
}
}  // namespace

// Runs each scenario on a fresh instance and returns the captured frames in scenario order. A
// scenario whose instance cannot be made adds no image, so the result can be shorter than the list
// of captures.
std::vector<Image> RenderScenarios(Host& host, PixelFormat format)
{
    std::vector<Image> images;
    for (const Scenario& scenario : Scenarios())
    {
        const std::string name    = std::string(scenario.name) + ", " + FormatName(format);
        // Counted before the instance exists and again after it is released. Any object the
        // plug-in did not delete makes the two differ.
        const ObjectCounts before = host.CountObjects();
        void* instance            = host.Instantiate(name);
        if (instance == nullptr)
            continue;
        int frame = 0;
        for (const Step& step : scenario.steps)
        {
            for (const ParamValue& param : step.set)
                host.SetParam(instance, param.name, param.value, name);
            // The frame number runs on across the steps, so in "film print" the last step renders
            // frames 3 to 11.
            for (int i = 0; i < step.frames; ++i)
                host.Frame(instance, format, name + ", frame " + Num(++frame));
            if (step.capture != nullptr)
            {
                // A grade that changed nothing would make the comparison prove nothing.
                Image image        = host.ReadBack(format, name + ": " + step.capture);
                // With tolerance 0 each channel that differs at all is counted.
                const Difference d = Measure(image, InputImage(format), 0);
                host.report().Check(d.over > 0,
                                    image.label + " is graded (" + Num(d.over) + " channels differ from the input)");
                // Moved only now, since the check above still uses the label.
                images.push_back(std::move(image));
            }
        }
        host.Deinstantiate(instance, name);
        const ObjectCounts after = host.CountObjects();
        host.report().Check(after == before, "no GL object left behind (" + name + "): before " + Describe(before) +
                                                 "; after " + Describe(after));
    }
    return images;
}

// With untouched parameters the plug-in must hand the input through bit for bit, including partial
// alpha and, in half float, the subnormal values. The second frame shows that this does not depend
// on work done only in the first.
void CheckIdentity(Host& host, PixelFormat format)
{
    const std::string name = std::string("default parameters, ") + FormatName(format);
    void* instance         = host.Instantiate(name);
    if (instance == nullptr)
        return;
    const Image want = InputImage(format);
    for (int frame = 1; frame <= 2; ++frame)
    {
        const std::string what = name + ", frame " + Num(frame);
        // The pixels are compared only if the call itself passed, since otherwise they may not be
        // its result.
        if (host.Frame(instance, format, what))
            CompareExact(host.report(), host.ReadBack(format, what), want, what + " returns the input exactly");
    }
    host.Deinstantiate(instance, name);
}

// Sends process records that each break one thing and expects a failure answer and an untouched
// output. One instance serves all cases, so the good frame at the end also shows that none of them
// disturbed it.
void CheckBrokenFrames(Host& host)
{
    void* instance = host.Instantiate("broken frame records");
    if (instance == nullptr)
        return;
    const GLuint texture = host.InputTexture(PixelFormat::Rgba8);
    const GLuint output  = host.OutputFramebuffer(PixelFormat::Rgba8);

    // Apart from the field a case is about, its values are valid, so a refusal can be traced to
    // that one field.
    struct Case
    {
        const char* what;
        uint32_t count;
        bool nullArray;
        bool nullEntry;
        InputTextureRecord input;
        bool nullRecord;
        bool nullInstance;
    };
    const Case cases[] = {
        {"null record", 1, false, false, {W, H, HW, HH, texture}, true, false},
        {"no instance", 1, false, false, {W, H, HW, HH, texture}, false, true},
        {"no input textures", 0, false, false, {W, H, HW, HH, texture}, false, false},
        {"null texture array", 1, true, false, {W, H, HW, HH, texture}, false, false},
        {"null texture entry", 1, false, true, {W, H, HW, HH, texture}, false, false},
        {"width 0", 1, false, false, {0, H, HW, HH, texture}, false, false},
        {"height 0", 1, false, false, {W, 0, HW, HH, texture}, false, false},
        {"texture name 0", 1, false, false, {W, H, HW, HH, 0}, false, false},
    };
    for (const Case& c : cases)
    {
        // A copy that can be changed, because the record wants a pointer to a non-const texture
        // record while the cases are const.
        InputTextureRecord input      = c.input;
        InputTextureRecord* inputs[1] = {c.nullEntry ? nullptr : &input};
        ProcessOpenGlRecord record{};
        record.inputTextureCount = c.count;
        record.inputTextures     = c.nullArray ? nullptr : inputs;
        record.hostFramebuffer   = output;
        const uint64_t answer = host.RawProcess(c.nullInstance ? nullptr : instance, c.nullRecord ? nullptr : &record);
        const Image after     = host.ReadBack(PixelFormat::Rgba8, c.what);
        // RawProcess cleared the output to magenta, so red 255, green 0 and blue 255 in each pixel
        // means nothing was drawn. Alpha is not looked at.
        bool untouched        = true;
        for (size_t i = 0; i < after.bytes.size(); i += 4)
            untouched = untouched && after.bytes[i] == 255 && after.bytes[i + 1] == 0 && after.bytes[i + 2] == 255;
        host.report().Check(
            answer == PLUG_FAILURE && untouched,
            std::string("process-OpenGL with ") + c.what + " answers failure and draws nothing: " + Hex(answer));
    }
    // The failed calls changed nothing: the next good frame is the input, exactly.
    if (host.Frame(instance, PixelFormat::Rgba8, "good frame after the broken ones"))
        CompareExact(host.report(), host.ReadBack(PixelFormat::Rgba8, "after broken records"),
                     InputImage(PixelFormat::Rgba8), "good frame after the broken ones returns the input exactly");
    host.Deinstantiate(instance, "broken frame records");
}

// ---------------------------------------------------------------------------

void CompareImage(Report& report, const Image& got, const Image& want, int maxCodeValues, int maxHalfUlps)
{
    // The two limits are in different units, and the format of the image decides which one
    // applies: code values for RGBA8, half steps for RGBA16F.
    const int tolerance = got.format == PixelFormat::Rgba8 ? maxCodeValues : maxHalfUlps;
    const Difference d  = Measure(got, want, tolerance);
    // Both conditions are needed, because images of different shape report 0 channels over the
    // tolerance.
    report.Check(d.sameShape && d.over == 0,
                 got.label + " matches the Linux reference: " + DescribeDifference(got, d, tolerance));
}

void CompareExact(Report& report, const Image& got, const Image& want, const std::string& what)
{
    const Difference d = Measure(got, want, 0);
    // The description of the difference is added only to a failure, so a passing line stays short.
    report.Check(d.sameShape && d.over == 0,
                 what + (d.sameShape && d.over == 0 ? std::string() : ": " + DescribeDifference(got, d, 0)));
}

namespace
{
// Eight characters without a terminating zero, so sizeof is exactly the number of bytes written
// and compared.
constexpr char REFERENCE_MAGIC[8] = {'T', 'N', 'C', 'R', 'E', 'F', '0', '1'};

// Writes the four bytes as they lie in memory, so the byte order of the file is that of the
// machine. GetU32 reads them back the same way.
void PutU32(std::ofstream& out, uint32_t value) { out.write(reinterpret_cast<const char*>(&value), sizeof value); }

bool GetU32(std::ifstream& in, uint32_t& value)
{
    return static_cast<bool>(in.read(reinterpret_cast<char*>(&value), sizeof value));
}
}  // namespace

// Layout: magic, image count, then per image: label length, label, format (0 RGBA8,
// 1 RGBA16F), width, height, byte count, bytes. Little-endian on both sides.
bool WriteReference(const std::string& path, const std::vector<Image>& images, std::string& error)
{
    // An existing file is emptied, so a shorter set of images leaves no old data behind it.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
    {
        error = "cannot create " + path;
        return false;
    }
    out.write(REFERENCE_MAGIC, sizeof REFERENCE_MAGIC);
    PutU32(out, static_cast<uint32_t>(images.size()));
    for (const Image& image : images)
    {
        PutU32(out, static_cast<uint32_t>(image.label.size()));
        out.write(image.label.data(), static_cast<std::streamsize>(image.label.size()));
        PutU32(out, image.format == PixelFormat::Rgba8 ? 0 : 1);
        PutU32(out, image.width);
        PutU32(out, image.height);
        PutU32(out, static_cast<uint32_t>(image.bytes.size()));
        out.write(reinterpret_cast<const char*>(image.bytes.data()), static_cast<std::streamsize>(image.bytes.size()));
    }
    // The stream buffers its output and remembers a failure once it has happened. Flushing first
    // brings out errors of the last bytes, and one test then covers all the writes above.
    out.flush();
    if (!out)
    {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// Reads what WriteReference wrote and checks each size before using it. On failure the error text
// is set and images may already hold those read before the damaged spot, so they count only when
// the result is true.
bool ReadReference(const std::string& path, std::vector<Image>& images, std::string& error)
{
    images.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = "cannot open " + path;
        return false;
    }
    char magic[sizeof REFERENCE_MAGIC];
    uint32_t count = 0;
    // The conditions run from left to right and stop at the first that fails, so count is compared
    // only once it has been read.
    if (!in.read(magic, sizeof magic) || std::memcmp(magic, REFERENCE_MAGIC, sizeof magic) != 0 || !GetU32(in, count) ||
        count > 1000)
    {
        error = path + " is not a reference file";
        return false;
    }
    for (uint32_t i = 0; i < count; ++i)
    {
        Image image;
        uint32_t labelSize = 0, format = 0, size = 0;
        // Checked before the resize, so that a damaged length cannot ask for a huge block of
        // memory.
        if (!GetU32(in, labelSize) || labelSize > 4096)
        {
            error = path + ": bad label";
            return false;
        }
        image.label.resize(labelSize);
        // The label and the fixed fields are read in the order they were written. Limiting both
        // sides to 4096 keeps the byte count computed below at 134217728 or less, which fits the
        // 32-bit size field.
        if (!in.read(image.label.data(), labelSize) || !GetU32(in, format) || format > 1 || !GetU32(in, image.width) ||
            !GetU32(in, image.height) || !GetU32(in, size) || image.width > 4096 || image.height > 4096)
        {
            error = path + ": bad image header";
            return false;
        }
        image.format = format == 0 ? PixelFormat::Rgba8 : PixelFormat::Rgba16f;
        // The stored size must agree with the dimensions, because Measure indexes the bytes by
        // width and height. A 2 x 2 RGBA16F image, for example, needs exactly 32 bytes.
        if (size != static_cast<size_t>(image.width) * image.height * BytesPerPixel(image.format))
        {
            error = path + ": image " + image.label + " has the wrong size";
            return false;
        }
        image.bytes.resize(size);
        // A read that ends before size bytes fails, so an image cut short is not added to the
        // list.
        if (!in.read(reinterpret_cast<char*>(image.bytes.data()), size))
        {
            error = path + ": truncated";
            return false;
        }
        images.push_back(std::move(image));
    }
    return true;
}
}  // namespace winhost
