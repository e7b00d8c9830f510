// Linux stand-ins for the GL platform seam. The host has loaded its GL libraries
// and made an EGL or a GLX context current; the plug-in only finds what is there.
// Nothing here links against libGL or libEGL: every function is found at run time.
#include "gl/platform.h"

#include <dlfcn.h>

namespace
{
using AnyFunction          = void (*)();
using EglProcAddressLookup = AnyFunction (*)(const char* name);
using GlxProcAddressLookup = AnyFunction (*)(const unsigned char* name);
using ContextQuery         = void* (*)();

// What stands for opengl32.dll: the library with the GL exports, and the lookup and
// current-context functions of EGL and of GLX, each null when its library is not loaded.
struct LinuxGlModule
{
    void* glExports;
    EglProcAddressLookup eglGetProcAddress;
    ContextQuery eglGetCurrentContext;
    GlxProcAddressLookup glXGetProcAddressARB;
    ContextQuery glXGetCurrentContext;
};

LinuxGlModule g_module = {};

// The handle of an already loaded library, or null. The reference that dlopen adds
// is given back at once: the host alone decides how long its GL library stays.
void* FindLoadedLibrary(const char* soname)
{
    void* handle = dlopen(soname, RTLD_NOLOAD | RTLD_LAZY);
    if (handle != nullptr)
        dlclose(handle);
    return handle;
}

void* FindFirstLoaded(const char* first, const char* second)
{
    void* handle = FindLoadedLibrary(first);
    return handle != nullptr ? handle : FindLoadedLibrary(second);
}

template <typename Function>
Function FindSymbol(void* library, const char* name)
{
    return library != nullptr ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

bool EglContextCurrent()
{
    return g_module.eglGetProcAddress != nullptr && g_module.eglGetCurrentContext != nullptr &&
           g_module.eglGetCurrentContext() != nullptr;
}

bool GlxContextCurrent()
{
    return g_module.glXGetProcAddressARB != nullptr && g_module.glXGetCurrentContext != nullptr &&
           g_module.glXGetCurrentContext() != nullptr;
}

// Like wglGetProcAddress: answers through the API whose context is current, and
// with null when no context is current.
void* LinuxDriverLookup(const char* name)
{
    if (EglContextCurrent())
        return reinterpret_cast<void*>(g_module.eglGetProcAddress(name));
    if (GlxContextCurrent())
        return reinterpret_cast<void*>(g_module.glXGetProcAddressARB(reinterpret_cast<const unsigned char*>(name)));
    return nullptr;
}

void* LinuxCurrentContext()
{
    if (g_module.eglGetCurrentContext != nullptr)
    {
        if (void* context = g_module.eglGetCurrentContext())
            return context;
    }
    if (g_module.glXGetCurrentContext != nullptr)
        return g_module.glXGetCurrentContext();
    return nullptr;
}
}  // namespace

void* PlatformFindGlModule()
{
    // GLVND splits GL into libOpenGL (or the legacy libGL) for the GL exports and
    // libEGL / libGLX for the window-system side; a non-GLVND libGL holds all of it.
    void* glExports = FindFirstLoaded("libGL.so.1", "libOpenGL.so.0");
    void* egl       = FindLoadedLibrary("libEGL.so.1");
    void* glx       = FindFirstLoaded("libGLX.so.0", "libGL.so.1");
    if (glExports == nullptr && egl == nullptr && glx == nullptr)
        return nullptr;

    g_module.glExports            = glExports;
    g_module.eglGetProcAddress    = FindSymbol<EglProcAddressLookup>(egl, "eglGetProcAddress");
    g_module.eglGetCurrentContext = FindSymbol<ContextQuery>(egl, "eglGetCurrentContext");
    g_module.glXGetProcAddressARB = FindSymbol<GlxProcAddressLookup>(glx, "glXGetProcAddressARB");
    g_module.glXGetCurrentContext = FindSymbol<ContextQuery>(glx, "glXGetCurrentContext");
    return &g_module;
}

void* PlatformModuleExport(void* module, const char* name)
{
    if (module == nullptr)
        return nullptr;
    return FindSymbol<void*>(static_cast<LinuxGlModule*>(module)->glExports, name);
}

DriverLookupFunction PlatformDriverLookup(void* module)
{
    if (module == nullptr)
        return nullptr;
    const auto* found = static_cast<LinuxGlModule*>(module);
    const bool egl    = found->eglGetProcAddress != nullptr && found->eglGetCurrentContext != nullptr;
    const bool glx    = found->glXGetProcAddressARB != nullptr && found->glXGetCurrentContext != nullptr;
    return egl || glx ? LinuxDriverLookup : nullptr;
}

CurrentContextFunction PlatformCurrentContextFunction(void* module)
{
    if (module == nullptr)
        return nullptr;
    const auto* found = static_cast<LinuxGlModule*>(module);
    if (found->eglGetCurrentContext == nullptr && found->glXGetCurrentContext == nullptr)
        return nullptr;
    return LinuxCurrentContext;
}
