/*
 * Runs an FFGL plug-in as a GStreamer GL filter. Class set-up loads one plug-in and makes
 * properties of its parameters; an element runs that plug-in or another file, matching parameters
 * by name. Setting a parameter only stores it under the element's mutex, and DrawFrame passes the
 * changed ones on before it draws. A frame goes through Filter, a colour conversion where needed,
 * a premultiplying pass, the plug-in's draw and an unpremultiplying pass into the output texture.
 * GlStart has to choose the plug-in and build the programs before the first frame; GlStop undoes
 * both.
 */
#include "gst/tinctora_filter.h"

#include <dlfcn.h>
#include <gst/gl/gl.h>
#include <gst/gl/gstglfuncs.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "devhost/grading/plugin.h"
#include "devhost/grading/settings.h"
#include "devhost/report.h"
#include "gst/properties.h"
#include "host/plugin_interface.h"

GST_DEBUG_CATEGORY_STATIC(tinctora_debug);
#define GST_CAT_DEFAULT tinctora_debug

namespace
{
enum Property : guint
{
    // GObject reserves property id 0, so the real ids start at 1.
    PROP_0,
    PROP_PLUGIN,
    PROP_PRESET,
    PROP_FIRST_PARAMETER,  // then one a parameter of the class's plug-in
};

// The plug-in whose parameters are the class's properties: TINCTORA_PLUGIN, else the
// Tinctora.so beside this library (installed) or one folder up (the build tree).
struct ClassPlugin
{
    std::string path;
    std::unique_ptr<devhost::Plugin> plugin;  // null when it does not load
    std::string loadError;
    // These point into the plug-in's own descriptions and hold only as long as `plugin` does.
    // Position i is property PROP_FIRST_PARAMETER + i, and the same i indexes ElementState's
    // `values` and `changed` and GlSide's `paramIndex`.
    std::vector<const devhost::ParamDesc*> params;  // by property, from PROP_FIRST_PARAMETER
};
// Set in the class's set-up, before an element can exist, so the methods below use it without a
// null test; its `plugin` may still be null.
ClassPlugin* g_classPlugin = nullptr;

// The plug-in takes one call at a time from its host, and elements of two pipelines draw on
// two GL threads: every plugMain call after the class's set-up holds this.
std::mutex g_pluginCalls;

std::string DefaultPluginPath()
{
    if (const char* env = std::getenv("TINCTORA_PLUGIN"); env != nullptr && *env != '\0')
        return env;
    // dladdr on a function of this library gives the file the library was loaded from, wherever it
    // is installed.
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&tinctora_filter_register), &self) == 0 || self.dli_fname == nullptr)
        return "Tinctora.so";
    std::string folder(self.dli_fname);
    // "/usr/lib/x.so" gives "/usr/lib"; a name without a slash has no folder to cut and stands for
    // the current one.
    folder = folder.find('/') == std::string::npos ? "." : folder.substr(0, folder.rfind('/'));
    for (const std::string& candidate : {folder + "/Tinctora.so", folder + "/../Tinctora.so"})
        if (access(candidate.c_str(), R_OK) == 0)
            return candidate;
    // With neither file readable the installed place is still answered, and LoadClassPlugin
    // records the error when it tries to load it.
    return folder + "/Tinctora.so";
}

// The GL side of one element: used on GStreamer's GL thread, and by the streaming thread
// only while that waits for it, so one at a time.
struct GlSide
{
    std::unique_ptr<devhost::Plugin> ownPlugin;  // when the plugin property names another file
    // Not owned: points to the class's plug-in or to `ownPlugin`, as LoadPlugin chose, and is null
    // again after GlStop.
    const devhost::Plugin* plugin = nullptr;
    std::vector<int> paramIndex;  // the plug-in's index of each class parameter, -1 when it has none
    // Made by the first DrawFrame after a start, once the frame size is known. It has to go before
    // the plug-in it was made from.
    std::unique_ptr<devhost::Instance> instance;
    // GStreamer's frames carry straight alpha, top row first; the plug-in takes premultiplied
    // alpha, bottom row first (its zebra stripes lean by it). So the frame goes premultiplied
    // and turned over into textures[0], is graded into textures[1], then divided and turned
    // back into GStreamer's output texture. Float texels keep 8-bit colour exact.
    GLuint premultiply = 0, unpremultiply = 0, vertexArray = 0;
    GLuint textures[2] = {0, 0}, framebuffers[2] = {0, 0};
    // The size the two textures were made for; 0 when there are none.
    guint width = 0, height = 0;
    // Frames in another layout than RGBA in a 2-D texture are converted first.
    GstGLColorConvert* convert = nullptr;
    // Filter clears this at the start of each frame, and DrawFrame fills it in for Filter's error
    // message.
    std::string failure;  // why the last frame failed
};

struct ElementState
{
    std::mutex mutex;  // guards what follows up to `gl`: properties come from any thread
    std::string pluginPath;
    std::string presetPath;
    std::string presetError;    // reported when the element starts
    std::vector<float> values;  // by class parameter
    std::vector<bool> changed;  // set since the last frame took them
    GlSide gl;
};
}  // namespace

struct GstTinctora
{
    GstGLFilter parent;
    // GObject allocates the instance as plain zeroed memory and runs no C++ constructors, so the
    // mutex, strings and vectors live behind this pointer. gst_tinctora_init makes the state and
    // Finalize deletes it.
    ElementState* state;
};

struct GstTinctoraClass
{
    GstGLFilterClass parent_class;
};

// Also defines gst_tinctora_parent_class, through which the overrides below call the GL filter's
// own methods.
G_DEFINE_TYPE(GstTinctora, gst_tinctora, GST_TYPE_GL_FILTER)
#define GST_TINCTORA(object) (reinterpret_cast<GstTinctora*>(object))

namespace
{
// Needs no vertex buffer: ids 0, 1 and 2 give the corners (-1, -1), (3, -1) and (-1, 3), and the
// part of that triangle inside the clip volume is the whole viewport.
const char* const VERTEX_SOURCE = R"(#version 330 core
// One triangle over the whole viewport.
void main()
{
    gl_Position = vec4(float((gl_VertexID & 1) << 2) - 1.0, float((gl_VertexID & 2) << 1) - 1.0, 0.0, 1.0);
}
)";

// Texels fetched, not sampled: no filtering may touch the colour. `lastRow`: the frame's
// height - 1, the row that becomes row 0.
const char* const PREMULTIPLY_SOURCE = R"(#version 330 core
uniform sampler2D frame;
uniform int lastRow;
out vec4 color;
void main()
{
    vec4 c = texelFetch(frame, ivec2(gl_FragCoord.x, lastRow - int(gl_FragCoord.y)), 0);
    color  = vec4(c.rgb * c.a, c.a);
}
)";

// Undoes the multiplication: a colour of 0.8 at alpha 0.5 arrives as 0.4 and leaves as 0.8. Alpha
// 0 has no colour to recover and would divide by zero, so such a pixel becomes all zeros.
const char* const UNPREMULTIPLY_SOURCE = R"(#version 330 core
uniform sampler2D frame;
uniform int lastRow;
out vec4 color;
void main()
{
    vec4 c = texelFetch(frame, ivec2(gl_FragCoord.x, lastRow - int(gl_FragCoord.y)), 0);
    color  = c.a > 0.0 ? vec4(c.rgb / c.a, c.a) : vec4(0.0);
}
)";

GLuint CompileStage(const GstGLFuncs* gl, GLenum stage, const char* source, std::string& log)
{
    GLuint shader = gl->CreateShader(stage);
    gl->ShaderSource(shader, 1, &source, nullptr);
    gl->CompileShader(shader);
    GLint compiled = GL_FALSE;
    gl->GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled == GL_FALSE)
    {
        // Zero-filled and offered to the driver one byte short, so the text is terminated even
        // when the log is cut off.
        char text[1024] = {};
        gl->GetShaderInfoLog(shader, sizeof text - 1, nullptr, text);
        log = text;
        gl->DeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint BuildProgram(const GstGLFuncs* gl, const char* fragmentSource, std::string& log)
{
    GLuint vertex   = CompileStage(gl, GL_VERTEX_SHADER, VERTEX_SOURCE, log);
    // The fragment stage is tried only after the vertex stage compiled, so `log` keeps the message
    // of the stage that failed and the one test below covers both failures.
    GLuint fragment = vertex != 0 ? CompileStage(gl, GL_FRAGMENT_SHADER, fragmentSource, log) : 0;
    if (fragment == 0)
    {
        if (vertex != 0)
            gl->DeleteShader(vertex);
        return 0;
    }
    GLuint program = gl->CreateProgram();
    gl->AttachShader(program, vertex);
    gl->AttachShader(program, fragment);
    gl->LinkProgram(program);
    // GL only marks an attached shader for deletion; it goes when the program does, so nobody has
    // to keep these names.
    gl->DeleteShader(vertex);
    gl->DeleteShader(fragment);
    GLint linked = GL_FALSE;
    gl->GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_FALSE)
    {
        log = "the alpha programs do not link";
        gl->DeleteProgram(program);
        return 0;
    }
    // Uniform1i writes to the program in use, and the value stays with that program. The sampler
    // is therefore set to unit 0 once here, and DrawPass sets only `lastRow`.
    gl->UseProgram(program);
    gl->Uniform1i(gl->GetUniformLocation(program, "frame"), 0);
    gl->UseProgram(0);
    return program;
}

void ReleaseTextures(const GstGLFuncs* gl, GlSide& side)
{
    for (int i = 0; i < 2; ++i)
    {
        if (side.framebuffers[i] != 0)
            gl->DeleteFramebuffers(1, &side.framebuffers[i]);
        if (side.textures[i] != 0)
            gl->DeleteTextures(1, &side.textures[i]);
        // With the names back at 0 a second call deletes nothing.
        side.framebuffers[i] = side.textures[i] = 0;
    }
    side.width = side.height = 0;
}

bool MakeTextures(const GstGLFuncs* gl, GlSide& side, guint width, guint height)
{
    // Runs for each frame, so the same size has to return early; a new size replaces both textures
    // and both framebuffers.
    if (side.width == width && side.height == height && side.textures[0] != 0)
        return true;
    ReleaseTextures(gl, side);
    gl->GenTextures(2, side.textures);
    gl->GenFramebuffers(2, side.framebuffers);
    bool complete = true;
    for (int i = 0; i < 2; ++i)
    {
        gl->BindTexture(GL_TEXTURE_2D, side.textures[i]);
        gl->TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, static_cast<GLsizei>(width), static_cast<GLsizei>(height), 0,
                       GL_RGBA, GL_FLOAT, nullptr);
        // The default minifying filter expects mipmaps. These textures have one level, so without
        // this they would be incomplete and texelFetch would give undefined values.
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->BindFramebuffer(GL_FRAMEBUFFER, side.framebuffers[i]);
        gl->FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, side.textures[i], 0);
        complete = complete && gl->CheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    }
    gl->BindTexture(GL_TEXTURE_2D, 0);
    side.width  = width;
    side.height = height;
    return complete;
}

// Draws one alpha pass over the current viewport, which the caller must have set to the frame's
// size. The framebuffer stays bound afterwards; texture, vertex array and program do not.
void DrawPass(const GstGLFuncs* gl, const GlSide& side, GLuint program, GLuint framebuffer, GLuint texture)
{
    gl->BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl->UseProgram(program);
    // Set for each pass, as the frame size may change. With 1080 rows lastRow is 1079: the
    // fragment at y = 0.5 fetches row 1079 and the one at y = 1079.5 fetches row 0. The second
    // pass turns the frame over again, so the output has GStreamer's row order.
    gl->Uniform1i(gl->GetUniformLocation(program, "lastRow"), static_cast<GLint>(side.height) - 1);
    gl->ActiveTexture(GL_TEXTURE0);
    gl->BindTexture(GL_TEXTURE_2D, texture);
    gl->BindVertexArray(side.vertexArray);
    gl->DrawArrays(GL_TRIANGLES, 0, 3);
    gl->BindVertexArray(0);
    gl->BindTexture(GL_TEXTURE_2D, 0);
    gl->UseProgram(0);
}

// Hands the element's new values to the plug-in: all of them for a new instance.
void SendValues(ElementState& state, bool all)
{
    // DrawFrame already holds g_pluginCalls here, so the order is g_pluginCalls first, then the
    // element's mutex. Taking g_pluginCalls while holding this mutex elsewhere could deadlock.
    std::lock_guard lock(state.mutex);
    for (size_t i = 0; i < state.values.size(); ++i)
    {
        if (!all && !state.changed[i])
            continue;
        // Cleared before the parameter is looked up or sent, so a value the plug-in does not have
        // or refuses is not tried again on every frame, only after the property is set anew.
        state.changed[i] = false;
        if (state.gl.paramIndex[i] < 0)
            continue;
        try
        {
            state.gl.instance->Set(static_cast<uint32_t>(state.gl.paramIndex[i]), state.values[i]);
        }
        catch (const devhost::HostError& error)
        {
            // A refused value costs a warning only; the remaining values are still sent and the
            // frame is drawn.
            GST_WARNING("%s", error.what());
        }
    }
}

struct FrameCall
{
    GstTinctora* self;
    GstGLMemory* input;
};

// On the GL thread, with GStreamer's framebuffer bound on the output texture and the
// viewport on it.
gboolean DrawFrame(gpointer data)
{
    auto* call           = static_cast<FrameCall*>(data);
    GstGLFilter* filter  = GST_GL_FILTER(call->self);
    GlSide& side         = call->self->state->gl;
    const GstGLFuncs* gl = GST_GL_BASE_FILTER(filter)->context->gl_vtable;
    const guint width    = GST_VIDEO_INFO_WIDTH(&filter->out_info);
    const guint height   = GST_VIDEO_INFO_HEIGHT(&filter->out_info);
    // Held until the function returns, because making the instance, setting its values and
    // processing the frame are all calls into the plug-in.
    std::lock_guard oneCallAtATime(g_pluginCalls);
    try
    {
        // A new instance knows none of the element's values. `created` therefore makes SendValues
        // send all of them, including those whose `changed` flag is not set.
        const bool created = side.instance == nullptr;
        if (created)
            side.instance = std::make_unique<devhost::Instance>(*side.plugin, width, height);
        SendValues(*call->self->state, created);
    }
    catch (const devhost::HostError& error)
    {
        // No GL state has been changed yet, so this exit has nothing to put back.
        side.failure = error.what();
        return FALSE;
    }

    // The host's blending and scissor for the effect's draw: none; put back afterwards.
    const bool blend   = gl->IsEnabled(GL_BLEND) == GL_TRUE;
    const bool scissor = gl->IsEnabled(GL_SCISSOR_TEST) == GL_TRUE;
    // With blending on, the alpha passes would mix their result with the old texels instead of
    // replacing them; a scissor box would leave part of the frame undrawn.
    gl->Disable(GL_BLEND);
    gl->Disable(GL_SCISSOR_TEST);

    // Kept because the passes below bind the element's own framebuffers over this one.
    const GLuint outputFramebuffer = gst_gl_framebuffer_get_id(filter->fbo);
    bool drawn                     = false;
    if (!MakeTextures(gl, side, width, height))
        side.failure = "the GL context cannot draw into a float framebuffer";
    else
    {
        DrawPass(gl, side, side.premultiply, side.framebuffers[0], gst_gl_memory_get_texture_id(call->input));
        // The plug-in's side of the frame: its input texture, its framebuffer bound, the
        // viewport (GStreamer's) on it.
        InputTextureRecord texture{width, height, width, height, side.textures[0]};
        // The record points to this array and through it to `texture`, both on the stack, so it is
        // good only for the call below.
        InputTextureRecord* textures[1] = {&texture};
        ProcessOpenGlRecord record{1, textures, side.framebuffers[1]};
        gl->BindFramebuffer(GL_FRAMEBUFFER, side.framebuffers[1]);
        drawn = side.plugin->Call(CODE_PROCESS_OPENGL, FromPointer(&record), side.instance->Handle()) != PLUG_FAILURE;
        // Also runs after a failed call; `drawn` still carries the failure back to Filter.
        DrawPass(gl, side, side.unpremultiply, outputFramebuffer, side.textures[1]);
    }
    // The test for an empty text keeps the more exact reason when the textures could not be made.
    if (!drawn && side.failure.empty())
        side.failure = "the plug-in failed to process a frame (process-OpenGL answered failure)";
    // What the plug-in leaves bound is reset; GStreamer expects its framebuffer bound.
    gl->BindFramebuffer(GL_FRAMEBUFFER, outputFramebuffer);
    if (blend)
        gl->Enable(GL_BLEND);
    if (scissor)
        gl->Enable(GL_SCISSOR_TEST);
    return drawn ? TRUE : FALSE;
}

// The one GL memory of a mapped RGBA buffer, or null.
GstGLMemory* MapTexture(GstBuffer* buffer, GstMapInfo& map, GstMapFlags access)
{
    // `map` is filled in only when a memory is returned, so the caller unmaps exactly then. The
    // memory gets no reference of its own and lives as long as the buffer does.
    GstMemory* memory = gst_buffer_n_memory(buffer) == 1 ? gst_buffer_peek_memory(buffer, 0) : nullptr;
    if (memory == nullptr || !gst_is_gl_memory(memory) ||
        !gst_buffer_map(buffer, &map, static_cast<GstMapFlags>(access | GST_MAP_GL)))
        return nullptr;
    return reinterpret_cast<GstGLMemory*>(memory);
}

gboolean Filter(GstGLFilter* filter, GstBuffer* input, GstBuffer* output)
{
    GstTinctora* self = GST_TINCTORA(filter);
    GlSide& side      = self->state->gl;
    side.failure.clear();
    // Either branch gives this function a reference of its own, to the converted buffer or to the
    // input itself, so one unref at the end serves both.
    GstBuffer* rgba =
        side.convert != nullptr ? gst_gl_color_convert_perform(side.convert, input) : gst_buffer_ref(input);
    GstMapInfo inMap, outMap;
    GstGLMemory* in  = rgba != nullptr ? MapTexture(rgba, inMap, GST_MAP_READ) : nullptr;
    // Mapped only after the input was, so a non-null `out` implies a mapped `in`; the clean-up
    // below relies on that.
    GstGLMemory* out = in != nullptr ? MapTexture(output, outMap, GST_MAP_WRITE) : nullptr;
    gboolean drawn   = FALSE;
    if (out == nullptr)
        side.failure = "a frame could not be converted to RGBA or mapped as a texture";
    else
    {
        // Lives on the stack: DrawFrame has finished with it, and with both mapped textures, when
        // the draw call returns.
        FrameCall call{self, in};
        drawn = gst_gl_framebuffer_draw_to_texture(filter->fbo, out, DrawFrame, &call);
        gst_buffer_unmap(output, &outMap);
    }
    if (in != nullptr)
        gst_buffer_unmap(rgba, &inMap);
    if (rgba != nullptr)
        gst_buffer_unref(rgba);
    if (!drawn)
        GST_ELEMENT_ERROR(self, LIBRARY, FAILED, ("%s", side.failure.c_str()), (nullptr));
    return drawn;
}

// Loads the plug-in this element runs and maps the class's parameters onto it by name.
bool LoadPlugin(GstTinctora* self, std::string& why)
{
    ElementState& state = *self->state;
    std::string path, presetError;
    {
        // The strings are copied out so that the mutex is free again before g_pluginCalls is taken
        // below.
        std::lock_guard lock(state.mutex);
        path        = state.pluginPath;
        presetError = state.presetError;
    }
    if (!presetError.empty())
    {
        why = presetError;
        return false;
    }
    GlSide& side = state.gl;
    // Drops the plug-in of an earlier start; its instance must be gone by now, which GlStop sees
    // to.
    side.ownPlugin.reset();
    side.plugin = nullptr;
    // Naming the class's own file shares the plug-in that is already loaded instead of loading it
    // a second time.
    if (path.empty() || path == g_classPlugin->path)
    {
        if (g_classPlugin->plugin == nullptr)
        {
            why = g_classPlugin->loadError;
            return false;
        }
        side.plugin = g_classPlugin->plugin.get();
    }
    else
    {
        try
        {
            std::lock_guard oneCallAtATime(g_pluginCalls);
            side.ownPlugin = std::make_unique<devhost::Plugin>(path);
        }
        catch (const devhost::HostError& error)
        {
            why = error.what();
            return false;
        }
        side.plugin = side.ownPlugin.get();
    }
    side.paramIndex.assign(g_classPlugin->params.size(), -1);
    // Names are compared without regard to case, so "Film Mix" finds "film mix". A parameter
    // without a counterpart keeps -1 and SendValues skips it; if several match, the last one
    // counts.
    for (size_t i = 0; i < g_classPlugin->params.size(); ++i)
        for (const devhost::ParamDesc& p : side.plugin->Params())
            if (devhost::Lower(p.name) == devhost::Lower(g_classPlugin->params[i]->name))
                side.paramIndex[i] = static_cast<int>(p.index);
    return true;
}

gboolean GlStart(GstGLBaseFilter* base)
{
    GstTinctora* self     = GST_TINCTORA(base);
    GstGLContext* context = base->context;
    gint major = 0, minor = 0;
    gst_gl_context_get_gl_version(context, &major, &minor);
    // Both tests are needed: the context has to offer the core API, and that API has to be at
    // least version 4.1.
    if ((gst_gl_context_get_gl_api(context) & GST_GL_API_OPENGL3) == 0 ||
        !gst_gl_context_check_gl_version(context, GST_GL_API_OPENGL3, 4, 1))
    {
        GST_ELEMENT_ERROR(
            self, RESOURCE, SETTINGS,
            ("The effect needs an OpenGL 4.1 core context; the pipeline's GL context is %s %d.%d",
             (gst_gl_context_get_gl_api(context) & GST_GL_API_OPENGL3) != 0 ? "OpenGL core" : "not OpenGL core", major,
             minor),
            ("set GST_GL_API=opengl3 and use a driver with OpenGL 4.1 or later"));
        return FALSE;
    }
    std::string why;
    if (!LoadPlugin(self, why))
    {
        // The text goes through "%s" because a path or a loader's message may contain percent
        // signs, which must not be read as a format.
        GST_ELEMENT_ERROR(self, RESOURCE, OPEN_READ, ("%s", why.c_str()), (nullptr));
        return FALSE;
    }
    const GstGLFuncs* gl = context->gl_vtable;
    GlSide& side         = self->state->gl;
    side.premultiply     = BuildProgram(gl, PREMULTIPLY_SOURCE, why);
    // Built only when the first program exists, so a 0 here stands for either failure and `why`
    // holds the first one.
    side.unpremultiply   = side.premultiply != 0 ? BuildProgram(gl, UNPREMULTIPLY_SOURCE, why) : 0;
    if (side.unpremultiply == 0)
    {
        if (side.premultiply != 0)
            gl->DeleteProgram(side.premultiply);
        side.premultiply = 0;
        GST_ELEMENT_ERROR(self, LIBRARY, INIT, ("cannot build the alpha programs: %s", why.c_str()), (nullptr));
        return FALSE;
    }
    // It has no attributes, but a core context draws nothing unless some vertex array is bound.
    gl->GenVertexArrays(1, &side.vertexArray);
    return GST_GL_BASE_FILTER_CLASS(gst_tinctora_parent_class)->gl_start(base);
}

void GlStop(GstGLBaseFilter* base)
{
    GlSide& side         = GST_TINCTORA(base)->state->gl;
    const GstGLFuncs* gl = base->context->gl_vtable;
    {
        // The inner block gives the lock back before the GL clean-up, which does not enter the
        // plug-in, so other elements wait only for the instance's release.
        std::lock_guard oneCallAtATime(g_pluginCalls);
        side.instance.reset();  // deinstantiate-GL, in the context it was made in
    }
    ReleaseTextures(gl, side);
    for (GLuint* program : {&side.premultiply, &side.unpremultiply})
    {
        if (*program != 0)
            gl->DeleteProgram(*program);
        *program = 0;
    }
    if (side.vertexArray != 0)
        gl->DeleteVertexArrays(1, &side.vertexArray);
    side.vertexArray = 0;
    if (side.convert != nullptr)
        gst_object_unref(side.convert);
    side.convert = nullptr;
    side.plugin  = nullptr;
    // The instance released above cleans up through this plug-in, so the plug-in has to outlast
    // it.
    side.ownPlugin.reset();
    GST_GL_BASE_FILTER_CLASS(gst_tinctora_parent_class)->gl_stop(base);
}

gboolean SetCaps(GstGLFilter* filter, GstCaps* incaps, GstCaps* outcaps)
{
    // The effect draws each output pixel from the input pixel at the same place.
    if (GST_VIDEO_INFO_WIDTH(&filter->in_info) != GST_VIDEO_INFO_WIDTH(&filter->out_info) ||
        GST_VIDEO_INFO_HEIGHT(&filter->in_info) != GST_VIDEO_INFO_HEIGHT(&filter->out_info))
    {
        GST_ELEMENT_ERROR(filter, CORE, NEGOTIATION, ("tinctora does not scale: put glcolorscale after it"),
                          ("in %" GST_PTR_FORMAT ", out %" GST_PTR_FORMAT, incaps, outcaps));
        return FALSE;
    }
    return TRUE;
}

// Any layout GStreamer's GL library converts comes in; RGBA in a 2-D texture goes out,
// at the same size.
GstCaps* TransformInternalCaps(GstGLFilter*, GstPadDirection direction, GstCaps* caps, GstCaps*)
{
    GstCaps* result = gst_caps_copy(caps);
    for (guint i = 0; i < gst_caps_get_size(result); ++i)
    {
        GstStructure* s = gst_caps_get_structure(result, i);
        // A field that is absent accepts any value, so removing these opens the layout. Width,
        // height and frame rate stay in and so carry over to the other pad.
        gst_structure_remove_fields(s, "format", "texture-target", "colorimetry", "chroma-site", nullptr);
        // Caps from the sink pad are turned into what the source pad gives out, so the layout is
        // pinned to RGBA in 2-D. In the other direction the fields stay open, as the input may
        // have any layout the pad template lists.
        if (direction == GST_PAD_SINK)
            gst_structure_set(s, "format", G_TYPE_STRING, "RGBA", "texture-target", G_TYPE_STRING, "2D", nullptr);
    }
    return result;
}

// On the GL thread: a converter when the frames are not RGBA in a 2-D texture.
gboolean GlSetCaps(GstGLBaseFilter* base, GstCaps* incaps, GstCaps* outcaps)
{
    if (!GST_GL_BASE_FILTER_CLASS(gst_tinctora_parent_class)->gl_set_caps(base, incaps, outcaps))
        return FALSE;
    GlSide& side = GST_TINCTORA(base)->state->gl;
    // New caps can arrive while the element runs, and a converter made for the old ones must not
    // see the new frames.
    if (side.convert != nullptr)
        gst_object_unref(side.convert);
    side.convert        = nullptr;
    GstGLFilter* filter = GST_GL_FILTER(base);
    // Without a converter Filter passes the input buffer on as it is, which saves a copy on the
    // GPU.
    if (GST_VIDEO_INFO_FORMAT(&filter->in_info) == GST_VIDEO_FORMAT_RGBA &&
        filter->in_texture_target == GST_GL_TEXTURE_TARGET_2D)
        return TRUE;
    // The output caps already describe RGBA in a 2-D texture at the frame's size, which is just
    // what the converter has to produce.
    GstCaps* rgba        = gst_caps_copy(outcaps);
    side.convert         = gst_gl_color_convert_new(base->context);
    const gboolean ready = gst_gl_color_convert_set_caps(side.convert, incaps, rgba);
    gst_caps_unref(rgba);
    // A FALSE here refuses the caps; the converter stays in `side` and is released by the next
    // GlSetCaps or by GlStop.
    return ready;
}

// Controlled properties take their values for the buffer's time.
void BeforeTransform(GstBaseTransform* transform, GstBuffer* buffer)
{
    const GstClockTime streamTime =
        gst_segment_to_stream_time(&transform->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
    // A buffer without a timestamp, or one outside the segment, has no stream time and leaves the
    // values alone. Otherwise the controlled values arrive through SetProperty, which marks them
    // changed, so the draw of this same buffer sends them.
    if (GST_CLOCK_TIME_IS_VALID(streamTime))
        gst_object_sync_values(GST_OBJECT(transform), streamTime);
}

// Reads a preset into the element's values; the properties it changed are notified.
void ApplyPreset(GstTinctora* self, const std::string& path)
{
    ElementState& state = *self->state;
    std::vector<guint> notify;
    {
        std::lock_guard lock(state.mutex);
        state.presetPath = path;
        state.presetError.clear();
        // An empty path forgets the preset and its error but leaves the values as they are.
        if (path.empty())
            return;
        if (g_classPlugin->plugin == nullptr)
        {
            state.presetError = "cannot read preset " + path + ": " + g_classPlugin->loadError;
            return;
        }
        try
        {
            // ReadPreset finishes before the loop starts, so a preset it rejects by throwing
            // changes no value. Settings are matched by address, which works because both sides
            // refer to the descriptions of the class's plug-in; a setting whose parameter has no
            // property matches nothing and is dropped.
            for (const devhost::Setting& s : devhost::ReadPreset(g_classPlugin->plugin->Params(), path))
                for (size_t i = 0; i < g_classPlugin->params.size(); ++i)
                    if (g_classPlugin->params[i] == s.param)
                    {
                        state.values[i]  = s.value;
                        state.changed[i] = true;
                        notify.push_back(PROP_FIRST_PARAMETER + static_cast<guint>(i));
                    }
        }
        catch (const std::exception& error)
        {
            state.presetError = error.what();
        }
    }
    // Done with the mutex released: a notify handler may read the property, and GetProperty would
    // then lock the same non-recursive mutex on this thread.
    for (guint id : notify)
        g_object_notify_by_pspec(
            G_OBJECT(self),
            g_object_class_find_property(
                G_OBJECT_GET_CLASS(self),
                tinctora_gst::PropertyName(g_classPlugin->params[id - PROP_FIRST_PARAMETER]->name).c_str()));
    std::string error;
    {
        // Copied out so that the warning below is posted without the lock, for the same reason.
        std::lock_guard lock(state.mutex);
        error = state.presetError;
    }
    // A running element keeps its values and says why; one that has not started fails to.
    if (!error.empty() && GST_STATE(self) > GST_STATE_READY)
    {
        GST_ELEMENT_WARNING(self, RESOURCE, READ, ("%s", error.c_str()), (nullptr));
        std::lock_guard lock(state.mutex);
        // Once told, the error is forgotten; otherwise LoadPlugin would refuse the element's next
        // start because of it.
        state.presetError.clear();
    }
}

// The parameter a property id stands for; an id that is none is warned about, as GObject asks.
std::optional<size_t> ParameterIndex(GObject* object, guint id, GParamSpec* spec)
{
    // With PROP_FIRST_PARAMETER at 3, id 5 gives index 2. A smaller id wraps round to a huge
    // number, so the id itself is tested first.
    const size_t index = id - PROP_FIRST_PARAMETER;
    if (id < PROP_FIRST_PARAMETER || index >= g_classPlugin->params.size())
    {
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
        return std::nullopt;
    }
    return index;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec)
{
    GstTinctora* self   = GST_TINCTORA(object);
    ElementState& state = *self->state;
    switch (id)
    {
    case PROP_PLUGIN:
    {
        std::lock_guard lock(state.mutex);
        const char* path = g_value_get_string(value);
        // Only stored, and read by LoadPlugin at the next start. A null string becomes the empty
        // path, which stands for the class's plug-in.
        state.pluginPath = path != nullptr ? path : "";
        return;
    }
    case PROP_PRESET:
    {
        // The mutex is not taken here because ApplyPreset locks it itself, and a second lock on
        // the same thread would hang.
        const char* path = g_value_get_string(value);
        ApplyPreset(self, path != nullptr ? path : "");
        return;
    }
    default: break;
    }
    const std::optional<size_t> index = ParameterIndex(object, id, spec);
    if (!index)
        return;
    std::lock_guard lock(state.mutex);
    // Only stored and flagged, whichever thread calls; the plug-in gets the value from SendValues
    // with the next frame. Several changes between two frames therefore reach it as one, the
    // latest.
    state.values[*index]  = tinctora_gst::ValueOf(*g_classPlugin->params[*index], value);
    state.changed[*index] = true;
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec)
{
    ElementState& state = *GST_TINCTORA(object)->state;
    std::lock_guard lock(state.mutex);
    switch (id)
    {
    case PROP_PLUGIN:
        // An element without a path of its own shows the class's, the file it would run.
        g_value_set_string(value, state.pluginPath.empty() ? g_classPlugin->path.c_str() : state.pluginPath.c_str());
        return;
    case PROP_PRESET: g_value_set_string(value, state.presetPath.empty() ? nullptr : state.presetPath.c_str()); return;
    default: break;
    }
    const std::optional<size_t> index = ParameterIndex(object, id, spec);
    if (!index)
        return;
    tinctora_gst::SetValue(*g_classPlugin->params[*index], state.values[*index], value);
}

void Finalize(GObject* object)
{
    ElementState* state = GST_TINCTORA(object)->state;
    // GStreamer stops the GL side before an element goes; an instance still here would
    // need its context, which is gone, so it is left rather than released without it.
    static_cast<void>(state->gl.instance.release());
    delete state;
    G_OBJECT_CLASS(gst_tinctora_parent_class)->finalize(object);
}

// The class's plug-in, loaded once: its identity names the element, its parameters
// become properties.
void LoadClassPlugin()
{
    g_classPlugin       = new ClassPlugin;
    g_classPlugin->path = DefaultPluginPath();
    // A failed load does not stop the class: the element still registers with its two fixed
    // properties, and LoadPlugin reports `loadError` for an element that names no other file. The
    // warning goes to the debug log alone.
    try
    {
        g_classPlugin->plugin = std::make_unique<devhost::Plugin>(g_classPlugin->path);
    }
    catch (const devhost::HostError& error)
    {
        g_classPlugin->loadError = error.what();
        GST_WARNING("%s", error.what());
    }
}

void InstallParameterProperties(GObjectClass* objectClass)
{
    if (g_classPlugin->plugin == nullptr)
        return;
    for (const devhost::ParamDesc& param : g_classPlugin->plugin->Params())
    {
        const std::string name = tinctora_gst::PropertyName(param.name);
        GParamSpec* spec       = nullptr;
        // The look-up covers inherited properties too, so a parameter whose name is taken by
        // GStreamer, by "plugin" or "preset", or by an earlier parameter gets none.
        if (g_object_class_find_property(objectClass, name.c_str()) == nullptr)
            spec = tinctora_gst::ParamSpecFor(param);
        if (spec == nullptr)
        {
            GST_WARNING("parameter \"%s\" has no property: its name or range does not fit", param.name.c_str());
            continue;
        }
        // Added before the install, so size() - 1 is its own position: the first parameter gets id
        // 3. Skipped parameters use up no id, so these positions can differ from the plug-in's
        // indices, and LoadPlugin maps between the two.
        g_classPlugin->params.push_back(&param);
        g_object_class_install_property(
            objectClass, PROP_FIRST_PARAMETER + static_cast<guint>(g_classPlugin->params.size() - 1), spec);
    }
}
}  // namespace

static void gst_tinctora_class_init(GstTinctoraClass* klass)
{
    // Comes first because the default path, the parameter properties and the element's long name
    // below are all taken from its result.
    LoadClassPlugin();
    auto* objectClass         = G_OBJECT_CLASS(klass);
    objectClass->set_property = SetProperty;
    objectClass->get_property = GetProperty;
    objectClass->finalize     = Finalize;

    const auto flags = static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
    g_object_class_install_property(
        objectClass, PROP_PLUGIN,
        g_param_spec_string("plugin", "Plug-in", "FFGL 2.1 effect to run (read when the element starts)",
                            g_classPlugin->path.c_str(), static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_READY)));
    g_object_class_install_property(
        objectClass, PROP_PRESET,
        g_param_spec_string("preset", "Preset", "Preset file to apply, as tinctora --preset reads it", nullptr,
                            static_cast<GParamFlags>(flags | GST_PARAM_MUTABLE_PLAYING)));
    // After the two fixed properties, so that in a clash of names they win and the parameter is
    // left out.
    InstallParameterProperties(objectClass);

    auto* elementClass = GST_ELEMENT_CLASS(klass);
    const std::string longName =
        g_classPlugin->plugin != nullptr ? g_classPlugin->plugin->Identity().name : std::string("Tinctora");
    gst_element_class_set_metadata(elementClass, g_intern_string(longName.c_str()), "Filter/Effect/Video",
                                   "Grades video in real time with an FFGL 2.1 effect (Tinctora by default)",
                                   "Tinctora");

    auto* transformClass             = GST_BASE_TRANSFORM_CLASS(klass);
    transformClass->before_transform = BeforeTransform;

    auto* baseClass             = GST_GL_BASE_FILTER_CLASS(klass);
    // Keeps the element to core contexts; the 4.1 minimum is a separate check in GlStart.
    baseClass->supported_gl_api = GST_GL_API_OPENGL3;
    baseClass->gl_start         = GlStart;
    baseClass->gl_stop          = GlStop;
    baseClass->gl_set_caps      = GlSetCaps;

    auto* filterClass                    = GST_GL_FILTER_CLASS(klass);
    filterClass->filter                  = Filter;
    filterClass->set_caps                = SetCaps;
    filterClass->transform_internal_caps = TransformInternalCaps;
    const char* const inCaps =
        "video/x-raw(" GST_CAPS_FEATURE_MEMORY_GL_MEMORY "), format = (string) " GST_GL_COLOR_CONVERT_FORMATS
        ", width = " GST_VIDEO_SIZE_RANGE ", height = " GST_VIDEO_SIZE_RANGE ", framerate = " GST_VIDEO_FPS_RANGE
        ", texture-target = (string) { 2D, rectangle, external-oes }";
    // One layout only, the one the unpremultiplying pass draws; other formats have to be converted
    // downstream.
    const char* const outCaps = "video/x-raw(" GST_CAPS_FEATURE_MEMORY_GL_MEMORY
                                "), format = (string) RGBA, "
                                "width = " GST_VIDEO_SIZE_RANGE ", height = " GST_VIDEO_SIZE_RANGE
                                ", framerate = " GST_VIDEO_FPS_RANGE ", texture-target = (string) 2D";
    for (const auto& [name, direction, text] :
         {std::tuple{"sink", GST_PAD_SINK, inCaps}, std::tuple{"src", GST_PAD_SRC, outCaps}})
    {
        GstCaps* caps = gst_caps_from_string(text);
        gst_element_class_add_pad_template(elementClass, gst_pad_template_new(name, direction, GST_PAD_ALWAYS, caps));
        // The pad template holds its own reference to the caps, so this one is given back.
        gst_caps_unref(caps);
    }
}

static void gst_tinctora_init(GstTinctora* self)
{
    self->state         = new ElementState;
    ElementState& state = *self->state;
    // In the order of the class's parameters, so `values` lines up with `params`. The default is
    // read from the property spec, not the description, because ParamSpecFor may have clamped it
    // into the range.
    for (const devhost::ParamDesc* param : g_classPlugin->params)
    {
        GParamSpec* spec =
            g_object_class_find_property(G_OBJECT_GET_CLASS(self), tinctora_gst::PropertyName(param->name).c_str());
        GValue value = G_VALUE_INIT;
        g_value_init(&value, spec->value_type);
        g_param_value_set_default(spec, &value);
        state.values.push_back(tinctora_gst::ValueOf(*param, &value));
        g_value_unset(&value);
    }
    // Nothing needs flagging here: the first frame makes a new instance, which is sent every value
    // anyway.
    state.changed.assign(state.values.size(), false);
}

gboolean tinctora_filter_register(GstPlugin* plugin)
{
    // Comes before the type is registered, since the class's set-up may already log a warning in
    // this category.
    GST_DEBUG_CATEGORY_INIT(tinctora_debug, "tinctora", 0, "Tinctora GL filter");
    // With rank NONE automatic plugging passes the element over; a pipeline has to ask for it by
    // name.
    return gst_element_register(plugin, "tinctora", GST_RANK_NONE, gst_tinctora_get_type());
}
