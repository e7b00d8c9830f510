// Linux stand-ins for the GL platform seam (being built).
#include "gl/platform.h"

void* PlatformFindGlModule() { return nullptr; }
void* PlatformModuleExport(void*, const char*) { return nullptr; }
DriverLookupFunction PlatformDriverLookup(void*) { return nullptr; }
CurrentContextFunction PlatformCurrentContextFunction(void*) { return nullptr; }
