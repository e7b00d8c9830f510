#pragma once
// The seam between the plug-in and the system's OpenGL. Windows answers with the
// already loaded opengl32.dll, GetProcAddress, wglGetProcAddress and
// wglGetCurrentContext; Linux with the GL library the host already loaded and
// EGL or GLX, whichever API has a current context. Test builds link a fake.

using DriverLookupFunction   = void* (*)(const char* name);
using CurrentContextFunction = void* (*)();

// The GL module the host has already loaded, or null. Never loads, pins or unloads one.
void* PlatformFindGlModule();

// `name` from the module's own export table, or null.
void* PlatformModuleExport(void* module, const char* name);

// The driver's entry-point lookup (wglGetProcAddress), or null when the module has none.
DriverLookupFunction PlatformDriverLookup(void* module);

// The function that names the calling thread's current GL context
// (wglGetCurrentContext), or null when the module has none.
CurrentContextFunction PlatformCurrentContextFunction(void* module);
