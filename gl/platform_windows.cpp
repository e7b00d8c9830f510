// Windows side of the GL platform seam: the opengl32.dll the host has already
// loaded, its export table, wglGetProcAddress and wglGetCurrentContext.
#include "gl/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#if !defined(_WIN64)
#error "Tinctora ships as a 64-bit DLL only"
#endif

namespace
{
// GetProcAddress hands back a generic function pointer; the seam passes addresses.
void* ExportOf(void* module, const char* name)
{
    if (module == nullptr || name == nullptr)
        return nullptr;
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}
}  // namespace

// Only ever the handle of a module already in the process: the host owns
// opengl32.dll, so the plug-in neither loads it nor changes its reference count.
void* PlatformFindGlModule() { return reinterpret_cast<void*>(GetModuleHandleA("opengl32.dll")); }

void* PlatformModuleExport(void* module, const char* name) { return ExportOf(module, name); }

// On x86-64 WINAPI is the one and only calling convention, so both wgl functions
// can be called through the seam's plain function types.
DriverLookupFunction PlatformDriverLookup(void* module)
{
    return reinterpret_cast<DriverLookupFunction>(ExportOf(module, "wglGetProcAddress"));
}

CurrentContextFunction PlatformCurrentContextFunction(void* module)
{
    return reinterpret_cast<CurrentContextFunction>(ExportOf(module, "wglGetCurrentContext"));
}
