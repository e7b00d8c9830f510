/*
 * Converts video frames between planar YUV and the RGBA textures of the plug-in with draws of one
 * triangle. The constructor does the slow work once: Prepare compiles the shaders, sets their
 * uniforms from YuvArithmetic and allocates a texture for each plane, in a Side for each direction
 * asked for. After that, Upload fills the input planes and draws them into the plug-in's input,
 * and ReadBack draws the plug-in's output into the output planes and reads them out. Both take
 * their textures in the unit order that Prepare gave the samplers, and both end in Unbind so that
 * no binding leaks into the plug-in's own GL work.
 */
#include "devhost/grading/plane_conversion.h"

// Has to come before the GL header, which declares the functions as callable prototypes only when
// this is defined.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <string>

#include "devhost/grading/gl_context.h"
#include "devhost/report.h"

namespace devhost
{
// Looks for known software rasterizers as substrings of the renderer string, since that string
// usually carries more than the bare name. Needs a current context; a null answer becomes an empty
// string, which matches nothing and gives false.
bool SoftwareRenderer()
{
    const auto* name           = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const std::string renderer = name != nullptr ? name : "";
    for (const char* software : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
        if (renderer.find(software) != std::string::npos)
            return true;
    return false;
}

namespace
{
// The corners come from gl_VertexID alone, so no vertex buffer is needed: 0, 1 and 2 give (-1,
// -1), (3, -1) and (-1, 3). The part of that triangle inside the clip square is the whole
// viewport, with no diagonal seam as two triangles would have.
const char* const VERTEX_SHADER = R"(#version 410 core
// One triangle over the whole target.
void main()
{
    gl_Position = vec4(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0, 0.0, 1.0);
}
)";

// Codes are whole numbers carried as floats; a texel of an R8 or R16 texture times
// `sampleScale` (255 or 65535) gives its code back.
const char* const PLANES_TO_RGBA = R"(#version 410 core
uniform sampler2D lumaPlane, cbPlane, crPlane, alphaPlane;
uniform ivec2 codedSize;
uniform ivec2 chromaShift;
uniform ivec3 turn;           // transpose, flip x, flip y
uniform int displayHeight;
uniform float sampleScale;
uniform vec2 lumaCodes;       // code of black, codes from black to white
uniform vec2 chromaCodes;     // code of no colour, codes from -0.5 to 0.5
uniform vec4 toRgb;           // Cr to R, Cb to G, Cr to G, Cb to B
uniform float alphaCodes;     // codes from transparent to opaque; 0 without alpha
layout(location = 0) out vec4 colour;

void main()
{
    vec2 size   = vec2(codedSize);
    vec2 shown  = vec2(gl_FragCoord.x, float(displayHeight) - gl_FragCoord.y);  // from the top
    vec2 at     = turn.x != 0 ? shown.yx : shown;
    if (turn.y != 0)
        at.x = size.x - at.x;
    if (turn.z != 0)
        at.y = size.y - at.y;
    vec2 chromaSize = vec2(textureSize(cbPlane, 0));
    vec2 c      = (floor(floor(at) / vec2(ivec2(1) << chromaShift)) + 0.5) / chromaSize;
    at /= size;
    float y  = (round(texture(lumaPlane, at).r * sampleScale) - lumaCodes.x) / lumaCodes.y;
    float cb = (round(texture(cbPlane, c).r * sampleScale) - chromaCodes.x) / chromaCodes.y;
    float cr = (round(texture(crPlane, c).r * sampleScale) - chromaCodes.x) / chromaCodes.y;
    vec3 rgb = clamp(vec3(y + toRgb.x * cr, y - toRgb.y * cb - toRgb.z * cr, y + toRgb.w * cb), 0.0, 1.0);
    float a  = alphaCodes > 0.0 ? clamp(round(texture(alphaPlane, at).r * sampleScale) / alphaCodes, 0.0, 1.0) : 1.0;
    colour   = vec4(rgb * a, a);
}
)";

// What both passes out share: the straight colour of a pixel of the plug-in's output
// (rows bottom first) at a picture position (rows from the top), and a code stored
// rounded and clamped.
const char* const RGBA_TO_PLANES_COMMON = R"(#version 410 core
uniform sampler2D graded;
uniform ivec2 size;
uniform vec3 weights;         // of R, G and B in luma
uniform vec2 lumaCodes;
uniform vec2 chromaCodes;
uniform vec2 toChroma;        // (B - Y') and (R - Y') to Cb and Cr
uniform ivec2 chromaShift;
uniform float maxCode;
uniform float storeScale;     // 255 or 65535: a code to an R8 or R16 texel

// The straight colour of the pixel at `at` (texel centres, rows from the top).
vec4 Straight(vec2 at)
{
    vec4 t = texture(graded, vec2(at.x, float(size.y) - at.y) / vec2(size));
    return vec4(t.a > 0.0 ? min(t.rgb / t.a, vec3(1.0)) : vec3(0.0), t.a);
}

float Store(float code) { return clamp(round(code), 0.0, maxCode) / storeScale; }
)";

// Has no #version line of its own because it is compiled only after RGBA_TO_PLANES_COMMON, which
// also supplies Straight and Store. With lumaCodes (16, 219), maxCode 255 and storeScale 255,
// white has luma 1, gives code 235 and is written as 235/255, which an R8 texel keeps as the byte
// 235. Alpha spans the full range from 0 to maxCode, whatever lumaCodes say.
const char* const RGBA_TO_LUMA = R"(
layout(location = 0) out float luma;
layout(location = 1) out float alpha;

void main()
{
    vec4 c = Straight(gl_FragCoord.xy);
    luma   = Store(lumaCodes.x + lumaCodes.y * dot(c.rgb, weights));
    alpha  = Store(c.a * maxCode);
}
)";

// Each chroma sample is the mean of the pixels it covers; the planes are a whole
// number of chroma samples in size.
const char* const RGBA_TO_CHROMA = R"(
layout(location = 0) out float cb;
layout(location = 1) out float cr;

void main()
{
    ivec2 cover = ivec2(1) << chromaShift;
    vec2 first  = floor(gl_FragCoord.xy) * vec2(cover) + 0.5;
    vec2 sum    = vec2(0.0);
    for (int y = 0; y < cover.y; ++y)
        for (int x = 0; x < cover.x; ++x)
        {
            vec3 rgb   = Straight(first + vec2(x, y)).rgb;
            float luma = dot(rgb, weights);
            sum += vec2(rgb.b - luma, rgb.r - luma) * toChroma;
        }
    vec2 mean = sum / float(cover.x * cover.y);
    cb        = Store(chromaCodes.x + chromaCodes.y * mean.x);
    cr        = Store(chromaCodes.x + chromaCodes.y * mean.y);
}
)";

// Returns a shader that the caller must delete. On failure the log is fetched before the shader is
// deleted, since it goes with it, and is cut to fit the buffer.
GLuint CompileShader(GLenum kind, const std::string& source)
{
    const GLuint shader = glCreateShader(kind);
    const char* text    = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok == GL_TRUE)
        return shader;
    char log[1024] = {};
    glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    glDeleteShader(shader);
    throw ProgramFault(std::string("the host's colour conversion does not compile: ") + log);
}

// Links the shared vertex shader with the given fragment source; the caller owns the program
// returned. Failure at either stage releases what was made so far and throws ProgramFault.
GLuint LinkProgram(const std::string& fragment)
{
    const GLuint vertex = CompileShader(GL_VERTEX_SHADER, VERTEX_SHADER);
    GLuint pixels       = 0;
    try
    {
        pixels = CompileShader(GL_FRAGMENT_SHADER, fragment);
    }
    catch (...)
    {
        // The vertex shader exists already when the fragment shader fails to compile, and nothing
        // else holds its name.
        glDeleteShader(vertex);
        throw;
    }
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, pixels);
    glLinkProgram(program);
    // Deleting attached shaders only marks them: they live as long as the program and go with it,
    // so no later code has to track them.
    glDeleteShader(vertex);
    glDeleteShader(pixels);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok == GL_TRUE)
        return program;
    char log[1024] = {};
    glGetProgramInfoLog(program, sizeof log, nullptr, log);
    glDeleteProgram(program);
    throw ProgramFault(std::string("the host's colour conversion does not link: ") + log);
}

// Gives -1 for a uniform that the program lacks or that the linker dropped as unused, and
// glUniform calls ignore location -1. Prepare relies on this when it sets one list of uniforms on
// both output programs, of which the luma one has no use for chromaCodes.
GLint At(GLuint program, const char* name) { return glGetUniformLocation(program, name); }

// Allocates storage for one plane without filling it, and leaves the texture bound to the active
// unit. Nearest filtering keeps codes from being blended with their neighbours; it also makes the
// texture complete without mipmaps, which the default minifying filter would demand.
void MakeTexture(GLuint texture, const YuvPlanes& p, int plane)
{
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Two-byte samples need R16 and one-byte samples R8. Both read back in the shader as
    // fractions, so the code 300 in R16 arrives as 300/65535 and the shader's sampleScale must
    // match the choice made here.
    const bool wide = p.SampleBytes() == 2;
    glTexImage2D(GL_TEXTURE_2D, 0, wide ? GL_R16 : GL_R8, GLsizei(p.PlaneWidth(plane)), GLsizei(p.PlaneHeight(plane)),
                 0, GL_RED, wide ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE, nullptr);
}

// Adds through an integer because `base` may be an offset into a bound pixel buffer rather than an
// address, often 0, on which pointer arithmetic would not be valid.
const void* Advanced(const void* base, size_t bytes)
{
    return reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(base) + bytes);
}

GLenum SampleType(const YuvPlanes& p) { return p.SampleBytes() == 2 ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE; }

// Counts down so that unit 0 is the active one at the end. `units` must cover each texture unit
// the caller bound, or a texture stays bound on the higher ones.
void Unbind(int units)
{
    for (int k = units - 1; k >= 0; --k)
    {
        glActiveTexture(GLenum(GL_TEXTURE0 + k));
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    glUseProgram(0);
    glBindVertexArray(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
}  // namespace

// In: one program, a texture a plane, one framebuffer for the plug-in's input texture.
// Out: a luma (and alpha) program and a chroma one, each drawing into its framebuffer.
struct PlaneConverter::Side
{
    explicit Side(const YuvPlanes& p) : planes(p) {}
    // GL ignores the name 0 in these calls, so a Side that Prepare left half built is released by
    // the same code as a complete one.
    ~Side()
    {
        glDeleteProgram(programs[0]);
        glDeleteProgram(programs[1]);
        glDeleteTextures(4, textures);
        glDeleteFramebuffers(2, framebuffers);
    }
    Side(const Side&)            = delete;
    Side& operator=(const Side&) = delete;

    // A copy, so the description handed to the constructor need not outlive the converter.
    YuvPlanes planes;
    GLuint programs[2]     = {};
    // Indexed by plane number: 0 luma, 1 Cb, 2 Cr, 3 alpha. Without alpha the last name is
    // generated but gets no storage.
    GLuint textures[4]     = {};
    GLuint framebuffers[2] = {};
    GLuint attached        = 0;  // the texture the input framebuffer draws into
};

// The core profile refuses to draw without a vertex array bound, even one with no attributes,
// hence this empty one. A destructor does not run for an object whose constructor throws, so the
// catch block releases the GL names itself.
PlaneConverter::PlaneConverter(const YuvPlanes* in, const YuvPlanes* out)
{
    glGenVertexArrays(1, &vertexArray_);
    try
    {
        Prepare(in, out);
    }
    catch (...)
    {
        Unbind(1);
        in_.reset();
        out_.reset();
        glDeleteVertexArrays(1, &vertexArray_);
        throw;
    }
}

// Sets everything that stays the same from frame to frame. Uniform values belong to the program
// and draw buffers to the framebuffer, so Upload and ReadBack need not set them again.
void PlaneConverter::Prepare(const YuvPlanes* in, const YuvPlanes* out)
{
    if (in != nullptr)
    {
        // The Side is stored before anything can throw, so that the names it collects are released
        // if a later step fails.
        in_                  = std::make_unique<Side>(*in);
        const YuvPlanes& p   = *in;
        const GLuint program = in_->programs[0] = LinkProgram(PLANES_TO_RGBA);
        const YuvArithmetic m(p);
        glUseProgram(program);
        // Sampler k reads texture unit k, the unit on which Upload binds plane k.
        const char* samplers[4] = {"lumaPlane", "cbPlane", "crPlane", "alphaPlane"};
        for (int k = 0; k < 4; ++k)
            glUniform1i(At(program, samplers[k]), k);
        glUniform2i(At(program, "codedSize"), GLint(p.width), GLint(p.height));
        // The shader divides the whole pixel position by 1 << chromaShift and drops the fraction,
        // so with a shift of 1 columns 4 and 5 both read chroma sample 2.
        glUniform2i(At(program, "chromaShift"), p.chromaShiftX, p.chromaShiftY);
        // The shader goes from the shown pixel back to the coded one: transpose first, then the
        // flips. For a coded size of 1920 x 1080 with transpose alone and a display height of
        // 1920, the fragment at (0.5, 0.5) is shown at (0.5, 1919.5) from the top and reads the
        // coded position (1919.5, 0.5).
        glUniform3i(At(program, "turn"), p.turn.transpose, p.turn.flipX, p.turn.flipY);
        glUniform1i(At(program, "displayHeight"), GLint(p.DisplayHeight()));
        glUniform1f(At(program, "sampleScale"), p.SampleBytes() == 2 ? 65535.0f : 255.0f);
        glUniform2f(At(program, "lumaCodes"), m.black, m.lumaSpan);
        glUniform2f(At(program, "chromaCodes"), m.neutral, m.chromaSpan);
        glUniform4fv(At(program, "toRgb"), 1, m.toRgb);
        // Zero makes the shader write opaque pixels without sampling alphaPlane, which has no
        // texture behind it then.
        glUniform1f(At(program, "alphaCodes"), p.alpha ? m.maxCode : 0.0f);
        glGenTextures(4, in_->textures);
        for (int k = 0; k < p.PlaneCount(); ++k)
            MakeTexture(in_->textures[k], p, k);
        glGenFramebuffers(1, in_->framebuffers);
    }
    if (out != nullptr)
    {
        out_               = std::make_unique<Side>(*out);
        const YuvPlanes& p = *out;
        const YuvArithmetic m(p);
        const std::string common(RGBA_TO_PLANES_COMMON);
        out_->programs[0] = LinkProgram(common + RGBA_TO_LUMA);
        out_->programs[1] = LinkProgram(common + RGBA_TO_CHROMA);
        // glUniform calls act on the program in use, so each program has to be made current and
        // given its own copy of the values.
        for (GLuint program : out_->programs)
        {
            glUseProgram(program);
            glUniform1i(At(program, "graded"), 0);
            glUniform2i(At(program, "size"), GLint(p.width), GLint(p.height));
            glUniform3fv(At(program, "weights"), 1, m.weights);
            glUniform2f(At(program, "lumaCodes"), m.black, m.lumaSpan);
            glUniform2f(At(program, "chromaCodes"), m.neutral, m.chromaSpan);
            glUniform2fv(At(program, "toChroma"), 1, m.toChroma);
            glUniform2i(At(program, "chromaShift"), p.chromaShiftX, p.chromaShiftY);
            glUniform1f(At(program, "maxCode"), m.maxCode);
            glUniform1f(At(program, "storeScale"), p.SampleBytes() == 2 ? 65535.0f : 255.0f);
        }
        glGenTextures(4, out_->textures);
        glGenFramebuffers(2, out_->framebuffers);
        // Framebuffer 0: luma and alpha; 1: Cb and Cr.
        const int planesOf[2][2] = {{0, 3}, {1, 2}};
        // The two planes of a pair are drawn in one pass with one viewport. ReadBack repeats this
        // pairing, and the two tables must agree with each other and with the output locations in
        // the shaders.
        for (int f = 0; f < 2; ++f)
        {
            glBindFramebuffer(GL_FRAMEBUFFER, out_->framebuffers[f]);
            GLenum buffers[2] = {GL_NONE, GL_NONE};
            for (int k = 0; k < 2; ++k)
            {
                // Without alpha, plane 3 is skipped and its draw buffer stays GL_NONE, so the luma
                // shader's second output is discarded.
                const int plane = planesOf[f][k];
                if (plane >= p.PlaneCount())
                    continue;
                MakeTexture(out_->textures[plane], p, plane);
                buffers[k] = GLenum(GL_COLOR_ATTACHMENT0 + k);
                glFramebufferTexture2D(GL_FRAMEBUFFER, buffers[k], GL_TEXTURE_2D, out_->textures[plane], 0);
            }
            glDrawBuffers(2, buffers);
            // Drawing to single-channel textures, R16 above all, is not something to assume of a
            // context, so it is tested here rather than found out at the first frame.
            if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
            {
                CheckGl("preparing the host's colour conversion");
                throw ProgramFault("this OpenGL cannot draw into the planes of a video frame");
            }
        }
    }
    Unbind(1);
    CheckGl("preparing the host's colour conversion");
}

// Needs the context current, as the Sides delete their GL objects in it too.
PlaneConverter::~PlaneConverter()
{
    in_.reset();
    out_.reset();
    glDeleteVertexArrays(1, &vertexArray_);
}

size_t PlaneConverter::InBytes() const { return in_ ? in_->planes.TotalBytes() : 0; }
size_t PlaneConverter::OutBytes() const { return out_ ? out_->planes.TotalBytes() : 0; }

// Call only when ConvertsIn() is true, as in_ is dereferenced unchecked. Planes are read from
// `planes` at the offsets that YuvPlanes gives.
void PlaneConverter::Upload(const void* planes, uint32_t rgba)
{
    const YuvPlanes& p = in_->planes;
    for (int k = 0; k < p.PlaneCount(); ++k)
    {
        glActiveTexture(GLenum(GL_TEXTURE0 + k));
        glBindTexture(GL_TEXTURE_2D, in_->textures[k]);
        // Refills the storage that MakeTexture allocated, with the same sizes and sample type, so
        // no texture is allocated per frame.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, GLsizei(p.PlaneWidth(k)), GLsizei(p.PlaneHeight(k)), GL_RED,
                        SampleType(p), Advanced(planes, p.PlaneOffset(k)));
    }
    glBindFramebuffer(GL_FRAMEBUFFER, in_->framebuffers[0]);
    // The attachment is kept in the framebuffer between calls, so it is renewed only when another
    // texture is passed in.
    if (in_->attached != rgba)
    {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, rgba, 0);
        in_->attached = rgba;
    }
    // The viewport takes the displayed size, not the coded one: the shader produces upright pixels
    // and looks up where each comes from.
    glViewport(0, 0, GLsizei(p.DisplayWidth()), GLsizei(p.DisplayHeight()));
    glUseProgram(in_->programs[0]);
    glBindVertexArray(vertexArray_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    Unbind(p.PlaneCount());
}

// Call only when ConvertsOut() is true. The shaders flip the rows as they sample, so framebuffer
// row 0, which glReadPixels returns first, holds the top of the picture: at a height of 1080, the
// fragment centre 0.5 samples 1079.5 in the bottom-first texture.
void PlaneConverter::ReadBack(uint32_t rgba, void* planes)
{
    const YuvPlanes& p = out_->planes;
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, rgba);
    glBindVertexArray(vertexArray_);
    const int planesOf[2][2] = {{0, 3}, {1, 2}};
    for (int f = 0; f < 2; ++f)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, out_->framebuffers[f]);
        // The second pass runs at the size of the chroma planes. With a chromaShift of 1 in both
        // directions, its fragment in column 3, row 0 averages pixel columns 6 and 7 of rows 0 and
        // 1.
        glViewport(0, 0, GLsizei(p.PlaneWidth(planesOf[f][0])), GLsizei(p.PlaneHeight(planesOf[f][0])));
        glUseProgram(out_->programs[f]);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        for (int k = 0; k < 2; ++k)
        {
            const int plane = planesOf[f][k];
            if (plane >= p.PlaneCount())
                continue;
            // glReadPixels reads one attachment at a time, so each plane of the pair is selected
            // before it is read.
            glReadBuffer(GLenum(GL_COLOR_ATTACHMENT0 + k));
            glReadPixels(0, 0, GLsizei(p.PlaneWidth(plane)), GLsizei(p.PlaneHeight(plane)), GL_RED, SampleType(p),
                         const_cast<void*>(Advanced(planes, p.PlaneOffset(plane))));
        }
    }
    Unbind(1);
}
}  // namespace devhost
