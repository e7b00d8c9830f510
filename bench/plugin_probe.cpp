/*
 * Counts GL calls by swapping the plug-in's function table for forwarding wrappers, and runs a LUT
 * bake directly on an instance. Installing copies the loaded table aside, then points each listed
 * entry at a wrapper that counts, pauses allocation counting and calls through the copy. Removing
 * puts the copy back. The counters are plain globals with no locking.
 */
#include "bench/plugin_probe.h"

#include <string_view>
#include <type_traits>

#include "bench/alloc_counter.h"
#include "effect/effect_state.h"
#include "gl/gl_functions.h"
#include "host/instance.h"

namespace
{
enum Kind
{
    KIND_CALL,
    KIND_QUERY,
    KIND_OBJECT,
};

constexpr Kind KindOf(std::string_view name)
{
    if (name.starts_with("Get") || name.starts_with("Is") || name.starts_with("Check"))
        return KIND_QUERY;
    if (name.starts_with("Gen") || name.starts_with("Create"))
        return KIND_OBJECT;
    return KIND_CALL;
}

GlFunctions g_real;
bool g_installed = false;
GlAuditCounts g_counts;

template <typename Pointer>
struct Wrapper;

template <typename R, typename... A>
struct Wrapper<R(TINCTORA_GL_API*)(A...)>
{
    // Field and kind are template arguments, so each entry gets its own plain function matching
    // the pointer's signature.
    template <R (TINCTORA_GL_API* GlFunctions::*Field)(A...), Kind kind>
    static R TINCTORA_GL_API Call(A... arguments)
    {
        ++g_counts.calls;
        if (kind == KIND_QUERY)
            ++g_counts.queries;
        if (kind == KIND_OBJECT)
            ++g_counts.objects;
        AllocPause();
        if constexpr (std::is_void_v<R>)
        {
            (g_real.*Field)(arguments...);
            AllocResume();
        }
        else
        {
            // Held in a local so that allocation counting resumes before returning.
            R result = (g_real.*Field)(arguments...);
            AllocResume();
            return result;
        }
    }
};
}  // namespace

void GlAuditInstall()
{
    // A second install would copy the wrappers into g_real, and each would then call itself
    // endlessly.
    if (g_installed || !gl.loaded)
        return;
    g_real = gl;
#define TINCTORA_BENCH_WRAP(ret, name, args) \
    gl.name = &Wrapper<decltype(gl.name)>::template Call<&GlFunctions::name, KindOf(#name)>;
    TINCTORA_GL_FUNCTION_LIST(TINCTORA_BENCH_WRAP)
#undef TINCTORA_BENCH_WRAP
    g_installed = true;
}

void GlAuditRemove()
{
    if (!g_installed)
        return;
    gl          = g_real;
    g_installed = false;
}

// Totals survive removal; only a reset clears them.
GlAuditCounts GlAuditRead() { return g_counts; }
void GlAuditReset() { g_counts = {}; }

void ProbeBakeLut(EffectInstance* instance, uint32_t hostFramebuffer, int n)
{
    // What a frame's bake records, then the bake itself.
    EffectState& effect         = instance->effect;
    effect.bakedLatticeSize     = n;
    effect.frameOfLastBake      = effect.frameCounter;
    // Set before the call, which receives effect.bake as well as n.
    effect.bake.bakeLatticeSize = static_cast<float>(n);
    BakeLut(instance->gl, effect.bake, hostFramebuffer, n);
}
