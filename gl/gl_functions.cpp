#include "gl/gl_functions.h"

#include <cstdint>

#include "gl/platform.h"

GlFunctions gl = {};

namespace
{
// Both caches fill once and stay: the module and its lookup live as long as the
// host keeps its GL library loaded, which outlasts every call into the plug-in.
void* g_glModule                    = nullptr;
DriverLookupFunction g_driverLookup = nullptr;

// Drivers answer "no such function" with null or with one of the small values
// 1, 2, 3 and -1; the module's own export table is the better source then.
bool IsNoFunctionAnswer(void* address)
{
    const intptr_t value = reinterpret_cast<intptr_t>(address);
    return value >= -1 && value <= 3;
}
}  // namespace

void* ResolveGlFunction(const char* name)
{
    if (g_glModule == nullptr)
    {
        g_glModule = PlatformFindGlModule();
        if (g_glModule == nullptr)
            return nullptr;
    }
    if (g_driverLookup == nullptr)
    {
        g_driverLookup = PlatformDriverLookup(g_glModule);
        if (g_driverLookup == nullptr)
            return PlatformModuleExport(g_glModule, name);
    }
    void* address = g_driverLookup(name);
    if (IsNoFunctionAnswer(address))
        return PlatformModuleExport(g_glModule, name);
    return address;
}

int LoadGlFunctions()
{
    if (gl.loaded == 1)
        return 1;

    // Every name is asked for, also after a miss, so one attempt costs the same
    // 45 lookups whatever is missing; the shared table changes only when complete.
    GlFunctions local = {};
    bool complete     = true;
#define TINCTORA_GL_RESOLVE(ret, name, args)                                            \
    local.name = reinterpret_cast<decltype(local.name)>(ResolveGlFunction("gl" #name)); \
    complete   = complete && local.name != nullptr;
    TINCTORA_GL_FUNCTION_LIST(TINCTORA_GL_RESOLVE)
#undef TINCTORA_GL_RESOLVE

    if (!complete)
        return 0;
    local.loaded = 1;
    gl           = local;
    return 1;
}
