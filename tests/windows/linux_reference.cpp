// Renders the graded scenarios with the Linux build of the plug-in, loaded the way a
// host loads it, on an EGL surfaceless OpenGL 4.1 core context, and writes them as
// the reference that the Windows build must match under Wine.
//
//   tinctora_windows_reference [PLUGIN.so] OUTPUT.ref

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include <EGL/egl.h>

#include "harness/egl_context.h"
#include "tests/windows/host_harness.h"

namespace
{
// A null message is printed as "(null)", since passing null to %s is undefined. The flush gets the
// line out before control returns to the plug-in.
void PrintLog(const char* message)
{
    std::printf("      log: %s\n", message != nullptr ? message : "(null)");
    std::fflush(stdout);
}

// HostGl::Load resolves the host's own GL functions through this; the cast gives it the
// GetProcFunction signature.
void* EglProc(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf(stderr, "usage: %s [PLUGIN.so] OUTPUT.ref\n", argv[0]);
        return 2;
    }
    // With two arguments argv[1] is the plug-in and argv[2] the output; with one, argv[1] is the
    // output and the built-in path is used. The output is the last argument in both cases.
    const std::string pluginPath = argc == 3 ? argv[1] : TINCTORA_PLUGIN_PATH;
    const std::string outputPath = argv[argc - 1];
    std::remove(outputPath.c_str());  // never leave a stale reference behind

    winhost::Report report;
    // RTLD_NOW makes an unresolved symbol fail here instead of at the first call that needs it.
    void* library = dlopen(pluginPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    // dlerror() is read only after a failure; it may be null otherwise, and a std::string cannot
    // be built from null.
    if (!report.Check(library != nullptr, "load " + pluginPath + (library ? "" : std::string(": ") + dlerror())))
        return report.Finish();
    auto plugMain       = reinterpret_cast<PlugMainFunction>(dlsym(library, "plugMain"));
    auto setLogCallback = reinterpret_cast<SetLogCallbackFunction>(dlsym(library, "SetLogCallback"));
    if (!report.Check(plugMain != nullptr && setLogCallback != nullptr, "plugMain and SetLogCallback exported"))
        return report.Finish();
    setLogCallback(PrintLog);

    TestGlContext context;
    if (!report.Check(CreateTestGlContext(context) && MakeTestGlContextCurrent(context),
                      "OpenGL 4.1 core context through EGL"))
        return report.Finish();

    winhost::HostGl gl;
    std::string missing;
    if (report.Check(gl.Load(EglProc, missing), "host GL functions" + (missing.empty() ? "" : ": missing " + missing)))
    {
        report.Note(std::string("GL_RENDERER ") + reinterpret_cast<const char*>(gl.GetString(0x1F01)));
        std::vector<winhost::Image> images;
        {
            // The inner scope destroys the host, and with it its GL objects, while the context
            // still exists. The images are plain bytes in memory and outlive it.
            winhost::Host host(gl, plugMain, report, winhost::HostStyle{});
            if (host.Ready())
            {
                for (winhost::PixelFormat format : {winhost::PixelFormat::Rgba8, winhost::PixelFormat::Rgba16f})
                {
                    winhost::CheckIdentity(host, format);
                    // The returned vector lives until the loop ends, so its images can be moved
                    // out instead of copied.
                    for (winhost::Image& image : winhost::RenderScenarios(host, format))
                        images.push_back(std::move(image));
                }
            }
        }
        // Only a complete, clean run is a reference.
        if (report.failed() == 0)
        {
            // A host that was not ready has already reported a failure, so an empty image list
            // does not get this far.
            std::string error;
            report.Check(WriteReference(outputPath, images, error), "reference of " + std::to_string(images.size()) +
                                                                        " images written to " + outputPath +
                                                                        (error.empty() ? "" : ": " + error));
        }
        else
        {
            report.Note("no reference written: the Linux build failed above");
        }
    }
    DestroyTestGlContext(context);
    // The callback is withdrawn before dlclose, because setLogCallback itself points into the
    // library.
    setLogCallback(nullptr);
    dlclose(library);
    return report.Finish();
}
