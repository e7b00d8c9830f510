// A Windows FFGL host for the shipped DLL, run under Wine: a hidden window, an
// OpenGL 4.1 core context made through wglCreateContextAttribsARB, the DLL loaded
// with LoadLibrary and driven only through plugMain, as a real host does.
//
//   wine_host.exe TINCTORA.DLL [REFERENCE.ref]
//
// The reference is what the Linux build of the plug-in renders for the same
// scenarios (tinctora_windows_reference); without it every comparison fails.

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "effect/pixel_variant.h"
#include "host/plugin_interface.h"
#include "tests/windows/host_harness.h"

using winhost::Hex;
using winhost::PixelFormat;

namespace
{
// Same Mesa llvmpipe on both sides, so the GPU work is identical; only the CPU's
// uniform arithmetic differs (msvcrt's pow, exp2f and atan2f against glibc's). A
// last-bit difference in one uniform may move a LUT node across a half-float
// rounding boundary: one half ulp in the node, one more where the frame is written,
// which at 8 bits can move a value by one code.
constexpr int MAX_CODE_VALUES = 1;

// Programs the plug-in builds in a context: one per per-pixel variant and the bake program.
constexpr int PROGRAMS_PER_CONTEXT = PIXEL_VARIANT_COUNT + 1;
// Bound for RGBA16F channels. Both bounds apply only against the Linux reference; captures from
// this same build are compared with CompareExact, which allows no difference.
constexpr int MAX_HALF_ULPS        = 4;

// Tokens of the WGL_ARB_create_context extensions, which windows.h does not declare.
constexpr int WGL_CONTEXT_MAJOR_VERSION_ARB    = 0x2091;
constexpr int WGL_CONTEXT_MINOR_VERSION_ARB    = 0x2092;
constexpr int WGL_CONTEXT_FLAGS_ARB            = 0x2094;
constexpr int WGL_CONTEXT_PROFILE_MASK_ARB     = 0x9126;
constexpr int WGL_CONTEXT_CORE_PROFILE_BIT_ARB = 0x0001;
using CreateContextAttribsFunction             = HGLRC(WINAPI*)(HDC dc, HGLRC share, const int* attributes);

// Compared character for character in CheckInstantiateWithoutContext, so rewording the plug-in's
// log line needs the same change here.
const char* const GL_NOT_AVAILABLE_LINE = "Qelvo Tinctora: OpenGL 4.1 entry points not available";

// Lines the plug-in has logged since the last clear. CheckInstantiateWithoutContext expects
// exactly one and then empties the list; from there on it must stay empty until the end of Run.
std::vector<std::string> g_log;

// Installed by Run as the plug-in's log callback. The text is copied, so an entry stays valid
// whatever the plug-in does with its buffer afterwards.
void CollectLog(const char* message)
{
    g_log.emplace_back(message != nullptr ? message : "(null)");
    std::printf("      log: %s\n", g_log.back().c_str());
    std::fflush(stdout);
}

// A crash anywhere ends the run with a message and a non-zero code, instead of a
// debugger prompt or a hang.
LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info)
{
    const EXCEPTION_RECORD* record = info->ExceptionRecord;
    HMODULE module                 = nullptr;
    char moduleName[MAX_PATH]      = "?";
    // Looks up the module that contains the faulting address. The unchanged reference count means
    // there is no handle to release.
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<LPCSTR>(record->ExceptionAddress), &module);
    if (module != nullptr)
        GetModuleFileNameA(module, moduleName, sizeof moduleName);
    // The offset is the address minus the module's base: a fault at 0x10001234 in a module loaded
    // at 0x10000000 prints +0x1234. When no module contains the address, the name stays "?" and
    // the offset is the whole address.
    std::printf("FAIL  unhandled exception 0x%08lX at %p (%s+0x%llX)",
                static_cast<unsigned long>(record->ExceptionCode), record->ExceptionAddress, moduleName,
                static_cast<unsigned long long>(static_cast<const char*>(record->ExceptionAddress) -
                                                reinterpret_cast<const char*>(module)));
    // The address printed here is the memory that was touched, while the one above is the
    // instruction that touched it. The parameter count is checked before the array is read.
    if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2)
        std::printf(", %s address 0x%llX", record->ExceptionInformation[0] ? "writing" : "reading",
                    static_cast<unsigned long long>(record->ExceptionInformation[1]));
    // The run's Report is a local of Run and out of reach here, so a closing tally is printed by
    // hand; it does not include the checks that passed before the crash.
    std::printf("\n0 passed, 1 failed\n");
    std::fflush(stdout);
    // Ends the process without running destructors or DLL detach code, which could crash or hang
    // again in a damaged process. Code 3 differs from the 2 that main returns for wrong usage.
    TerminateProcess(GetCurrentProcess(), 3);
    return EXCEPTION_EXECUTE_HANDLER;
}

// Set at the start of Run, before WglProc is first used. It comes from GetModuleHandle, which
// takes no reference, so it is not freed.
HMODULE g_opengl32 = nullptr;

// wglGetProcAddress answers for the current context; the GL 1.1 core comes from
// opengl32.dll's own exports. Some drivers answer 1, 2, 3 or -1 for "no".
void* WglProc(const char* name)
{
    auto address         = reinterpret_cast<void*>(wglGetProcAddress(name));
    // A signed integer lets one range test cover null, 1, 2, 3 and -1, which as a pointer has all
    // bits set.
    const auto asInteger = reinterpret_cast<intptr_t>(address);
    if (asInteger >= -1 && asInteger <= 3)
        address = reinterpret_cast<void*>(GetProcAddress(g_opengl32, name));
    return address;
}

// Plain handles without a destructor. CreateGlWindow fills them and Run releases them, the legacy
// context well before the window.
struct Window
{
    HWND window  = nullptr;
    HDC dc       = nullptr;
    HGLRC legacy = nullptr;
};

// On success the legacy context is left current, which Run needs for its wglGetProcAddress call.
// On failure error says which step went wrong, and out keeps the handles made up to then.
bool CreateGlWindow(Window& out, std::string& error)
{
    WNDCLASSA windowClass{};
    // The window keeps one DC of its own for its whole life, so the DC stored in Window serves
    // both core contexts and each later switch between them.
    windowClass.style         = CS_OWNDC;
    windowClass.lpfnWndProc   = DefWindowProcA;
    windowClass.hInstance     = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TinctoraWineHost";
    // The class is not unregistered afterwards, so a second call in the same process would fail
    // here.
    if (!RegisterClassA(&windowClass))
    {
        error = "RegisterClass failed, error " + std::to_string(GetLastError());
        return false;
    }
    out.window = CreateWindowExA(0, windowClass.lpszClassName, "Tinctora test host", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64,
                                 nullptr, nullptr, windowClass.hInstance, nullptr);  // never shown
    if (out.window == nullptr)
    {
        error = "CreateWindow failed, error " + std::to_string(GetLastError());
        return false;
    }
    out.dc = GetDC(out.window);
    PIXELFORMATDESCRIPTOR pfd{};
    pfd.nSize        = sizeof pfd;
    pfd.nVersion     = 1;
    pfd.dwFlags      = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
    pfd.iPixelType   = PFD_TYPE_RGBA;
    pfd.cColorBits   = 32;
    pfd.cAlphaBits   = 8;
    pfd.cDepthBits   = 24;
    pfd.iLayerType   = PFD_MAIN_PLANE;
    // ChoosePixelFormat returns the nearest match, or 0 on failure. A window's pixel format can be
    // set only once, so the choice made here also holds for the core contexts created later on
    // this DC.
    const int format = ChoosePixelFormat(out.dc, &pfd);
    if (format == 0 || !SetPixelFormat(out.dc, format, &pfd))
    {
        error = "no OpenGL pixel format, error " + std::to_string(GetLastError());
        return false;
    }
    // wglGetProcAddress answers only while a context is current, so an old-style context has to
    // exist before the function that creates core contexts can be looked up.
    out.legacy = wglCreateContext(out.dc);
    if (out.legacy == nullptr || !wglMakeCurrent(out.dc, out.legacy))
    {
        error = "legacy WGL context failed, error " + std::to_string(GetLastError());
        return false;
    }
    return true;
}

// The null share argument keeps the contexts' objects apart, which the program counts in
// CheckContexts depend on. In the attribute list the first 0 is the value of the flags and the
// second ends the list. Returns null when the driver refuses.
HGLRC CreateCoreContext(const Window& window, CreateContextAttribsFunction create)
{
    // clang-format off: name, value pairs
    const int attributes[] = {WGL_CONTEXT_MAJOR_VERSION_ARB,
                              4,
                              WGL_CONTEXT_MINOR_VERSION_ARB,
                              1,
                              WGL_CONTEXT_PROFILE_MASK_ARB,
                              WGL_CONTEXT_CORE_PROFILE_BIT_ARB,
                              WGL_CONTEXT_FLAGS_ARB,
                              0,
                              0};
    // clang-format on
    return create(window.dc, nullptr, attributes);
}

// For messages about answers that are string pointers. It reads through any value other than 0, so
// it must not be given an error code or a number.
std::string Text(uint64_t pointer)
{
    const auto* text = reinterpret_cast<const char*>(static_cast<uintptr_t>(pointer));
    return text != nullptr ? std::string("\"") + text + "\"" : std::string("null");
}

// Queries a host makes before any instance exists; they need no GL.
void CheckQueries(winhost::Report& report, PlugMainFunction plugMain)
{
    // plugMain returns pointers as 64-bit integers; going through uintptr_t first brings the value
    // to pointer size.
    const auto* info = reinterpret_cast<const PluginInfo*>(static_cast<uintptr_t>(plugMain(CODE_GET_INFO, 0, nullptr)));
    if (report.Check(info != nullptr, "code 0 answers the plug-in record"))
    {
        // The name has 14 characters, so the array ends in two zero bytes. Comparing all 16 also
        // checks that the plug-in pads its fixed-size field with zeros.
        const char name[16] = "Qelvo Tinctora";
        report.Check(info->apiMajorVersion == 2 && info->apiMinorVersion == 1 &&
                         std::memcmp(info->uniqueId, "QTN1", 4) == 0 && std::memcmp(info->pluginName, name, 16) == 0 &&
                         info->pluginType == 0,
                     "code 0: API 2.1, \"QTN1\", \"Qelvo Tinctora\", effect");
    }
    // Only the first 16 characters of the description are compared, the name followed by a colon
    // and a space; the text after them may change freely.
    const auto* extended = reinterpret_cast<const PluginExtendedInfo*>(
        static_cast<uintptr_t>(plugMain(CODE_GET_EXTENDED_INFO, 0, nullptr)));
    report.Check(extended != nullptr && extended->pluginMajorVersion == 1 && extended->pluginMinorVersion == 1 &&
                     extended->description != nullptr &&
                     std::strncmp(extended->description, "Qelvo Tinctora: ", 16) == 0,
                 "code 13: version 1.1 and the description");

    // Answers are compared as whole 64-bit values, so a float default must match bit for bit,
    // upper half included. With 84 parameters the last index is 83, which makes 84 the first to be
    // refused. The input 0xFFFFFFFF0000000C has 12 in its low half and so must give the same
    // default as plain 12.
    const struct
    {
        const char* what;
        uint32_t code;
        uint64_t input;
        uint64_t want;
    } answers[] = {
        {"code 4, number of parameters", CODE_GET_NUM_PARAMETERS, 0, 84},
        {"code 6, default of \"Saturation\"", CODE_GET_PARAMETER_DEFAULT, 12, FromFloat(100.0f)},
        {"code 6, default of \"Knee Point\"", CODE_GET_PARAMETER_DEFAULT, 22, FromFloat(85.0f)},
        {"code 6, default of \"Sharp Radius\"", CODE_GET_PARAMETER_DEFAULT, 72, FromFloat(1.0f)},
        {"code 6, index 84", CODE_GET_PARAMETER_DEFAULT, 84, PLUG_FAILURE},
        {"code 6, index in the low half, upper half dirty", CODE_GET_PARAMETER_DEFAULT, 0xFFFFFFFF0000000Cull,
         FromFloat(100.0f)},
        {"code 15, type of \"Look\" (option)", CODE_GET_PARAMETER_TYPE, 0, 11},
        {"code 15, type of \"Zebra\" (boolean)", CODE_GET_PARAMETER_TYPE, 81, 0},
        {"code 10, capability 11", CODE_GET_PLUGIN_CAPS, 11, 1},
        {"code 1, not supported", CODE_INITIALISE, 0, PLUG_FAILURE},
        {"code 52, unknown", 52, 0, PLUG_FAILURE},
        {"code 0xFFFFFFFF, unknown", 0xFFFFFFFFu, 0, PLUG_FAILURE},
        {"code 18 without a viewport record", CODE_INSTANTIATE_GL, 0, PLUG_FAILURE},
        {"code 19 without an instance", CODE_DEINSTANTIATE_GL, 0, PLUG_FAILURE},
    };
    for (const auto& a : answers)
    {
        // The instance argument is null in each call, which for code 19 is the very case being
        // tested.
        const uint64_t got = plugMain(a.code, a.input, nullptr);
        report.Check(got == a.want, std::string(a.what) + ": " + Hex(got) + ", expected " + Hex(a.want));
    }

    // Checks the first and last index and two between. A null name marks the index past the end,
    // where the plug-in has to answer null.
    const struct
    {
        uint32_t index;
        const char* name;
    } names[] = {{0, "Look"}, {12, "Saturation"}, {79, "View"}, {83, "Amount"}, {84, nullptr}};
    for (const auto& n : names)
    {
        const uint64_t got = plugMain(CODE_GET_PARAMETER_NAME, n.index, nullptr);
        const auto* text   = reinterpret_cast<const char*>(static_cast<uintptr_t>(got));
        // The pointer is tested before strcmp, so an unexpected null fails the check instead of
        // crashing the host.
        const bool ok      = n.name == nullptr ? text == nullptr : text != nullptr && std::strcmp(text, n.name) == 0;
        report.Check(ok, "code 5, name of parameter " + std::to_string(n.index) + ": " + Text(got));
    }
    const uint64_t shortName = plugMain(CODE_GET_SHORT_NAME, 0, nullptr);
    const auto* shortText    = reinterpret_cast<const char*>(static_cast<uintptr_t>(shortName));
    report.Check(shortText != nullptr && std::strcmp(shortText, "Tinctora") == 0, "code 33: " + Text(shortName));
}

// With no GL context current the entry points cannot be resolved: failure and one
// line in the host's log. Must run before any instantiate succeeds, since the
// resolved table is kept for the rest of the process.
void CheckInstantiateWithoutContext(winhost::Report& report, PlugMainFunction plugMain)
{
    // Drops anything logged during CheckQueries, where some calls are meant to fail, so that the
    // count below covers this one call.
    g_log.clear();
    // A well-formed viewport record leaves the absent context as the reason for the failure; the
    // missing record is tested separately in CheckQueries.
    const uint32_t viewport[4] = {0, 0, 64, 64};
    const uint64_t answer      = plugMain(CODE_INSTANTIATE_GL, FromPointer(viewport), nullptr);
    report.Check(answer == PLUG_FAILURE, "instantiate-GL with no context current answers failure: " + Hex(answer));
    // The size is tested first, so g_log[0] is not read from an empty list.
    report.Check(g_log.size() == 1 && g_log[0] == GL_NOT_AVAILABLE_LINE,
                 "... and logs exactly one line \"" + std::string(GL_NOT_AVAILABLE_LINE) + "\" (got " +
                     std::to_string(g_log.size()) + (g_log.empty() ? "" : ": \"" + g_log[0] + "\"") + ")");
    // Removes the expected line, which would otherwise fail the check at the end of Run that
    // nothing was logged.
    g_log.clear();
}

// Matches images by label, so their order in the file does not matter. If the reference cannot be
// read, that is one failed check and no image is compared.
void CompareWithReference(winhost::Report& report, const std::vector<winhost::Image>& images,
                          const std::string& referencePath)
{
    std::vector<winhost::Image> reference;
    std::string error;
    if (referencePath.empty())
        error = "no reference file given";
    else
        winhost::ReadReference(referencePath, reference, error);
    if (!report.Check(error.empty(),
                      "reference images of the Linux build read" +
                          (error.empty() ? " (" + std::to_string(reference.size()) + ")" : ": " + error)))
        return;
    // The pointers refer to elements of reference, which must not grow or shrink while the map is
    // in use. If a label occurs twice, the later image wins.
    std::map<std::string, const winhost::Image*> byLabel;
    for (const winhost::Image& image : reference)
        byLabel[image.label] = &image;
    for (const winhost::Image& image : images)
    {
        const auto found = byLabel.find(image.label);
        if (report.Check(found != byLabel.end(), image.label + " has a reference image"))
            winhost::CompareImage(report, image, *found->second, MAX_CODE_VALUES, MAX_HALF_ULPS);
    }
    // The loop above finds rendered frames without a reference but not the reverse. With 2 frames
    // rendered and 3 in the reference, both may match and only this check fails.
    report.Check(images.size() == reference.size(),
                 "as many frames rendered as the reference has: " + std::to_string(images.size()) + " of " +
                     std::to_string(reference.size()));
}

// The contexts are all used with the window's one DC. A failed switch is reported here, so callers
// only have to skip the work that needed the context.
bool MakeCurrent(winhost::Report& report, const Window& window, HGLRC context, const char* what)
{
    return report.Check(wglMakeCurrent(window.dc, context) != FALSE, std::string("make ") + what + " current");
}

// Instances of one context share one pair of programs; an instance of another
// context has its own; releasing the last instance of a context deletes them.
void CheckContexts(winhost::Report& report, const winhost::HostGl& gl, PlugMainFunction plugMain, const Window& window,
                   HGLRC first, HGLRC second)
{
    const winhost::HostStyle style{true};
    // A, B, C and D all get these same two values, so each of their frames can be compared exactly
    // with A's.
    const auto grade = [&](winhost::Host& host, void* instance, const std::string& what) {
        return host.SetParam(instance, "Look", 4.0f, what) && host.SetParam(instance, "Saturation", 150.0f, what);
    };
    // Counts in whichever context is current, not in the one the host was made in, so the matching
    // context must be made current first.
    const auto programs = [](winhost::Host& host) { return host.CountObjects().programs; };

    if (!MakeCurrent(report, window, first, "context 1"))
        return;
    // Lives until the function returns, so context 1 has to be current again by then for its GL
    // objects to be released in the right place.
    winhost::Host host1(gl, plugMain, report, style);
    if (!host1.Ready())
        return;
    // Later counts in context 1 are taken relative to this one, so programs that already existed
    // do not disturb them.
    const int programsAtStart = programs(host1);
    void* a                   = host1.Instantiate("A in context 1");
    if (a == nullptr)
        return;
    grade(host1, a, "A");
    host1.Frame(a, PixelFormat::Rgba8, "A graded");
    // The yardstick for the rest of the function. It is a copy in memory and stays usable after A
    // is released and in the other context.
    const winhost::Image graded = host1.ReadBack(PixelFormat::Rgba8, "A graded");
    report.Check(programs(host1) == programsAtStart + PROGRAMS_PER_CONTEXT,
                 "one instance built the per-pixel builds and the bake program: " +
                     std::to_string(programs(host1) - programsAtStart));

    void* b = host1.Instantiate("B in context 1");
    if (b != nullptr)
    {
        report.Check(programs(host1) == programsAtStart + PROGRAMS_PER_CONTEXT,
                     "a second instance in the same context shares them: " +
                         std::to_string(programs(host1) - programsAtStart) + " programs");
        // A has just been graded, so getting the input back unchanged shows that B shares A's
        // programs but not its parameter values.
        if (host1.Frame(b, PixelFormat::Rgba8, "B, defaults"))
            winhost::CompareExact(report, host1.ReadBack(PixelFormat::Rgba8, "B"),
                                  winhost::InputImage(PixelFormat::Rgba8), "B with defaults returns the input exactly");
        host1.Deinstantiate(a, "A");
        // Null marks an instance as released, so the cleanup at the end does not release it a
        // second time. If B could not be made, A is still set there and is released then.
        a = nullptr;
        report.Check(programs(host1) == programsAtStart + PROGRAMS_PER_CONTEXT,
                     "releasing A leaves the shared programs to B");
        grade(host1, b, "B");
        if (host1.Frame(b, PixelFormat::Rgba8, "B graded after A was released"))
            winhost::CompareExact(report, host1.ReadBack(PixelFormat::Rgba8, "B"), graded,
                                  "B graded like A, after A was released, gives A's frame");
    }

    if (MakeCurrent(report, window, second, "context 2"))
    {
        // Made while context 2 is current, and destroyed at the end of this block, before the
        // switch back to context 1.
        winhost::Host host2(gl, plugMain, report, style);
        if (host2.Ready())
        {
            void* c = host2.Instantiate("C in context 2");
            if (c != nullptr)
            {
                // Compared with the plain number, without a baseline, because context 2 is new and
                // shares no objects with context 1.
                report.Check(
                    programs(host2) == PROGRAMS_PER_CONTEXT,
                    "an instance in a second context has programs of that context: " + std::to_string(programs(host2)));
                grade(host2, c, "C");
                if (host2.Frame(c, PixelFormat::Rgba8, "C graded"))
                    winhost::CompareExact(report, host2.ReadBack(PixelFormat::Rgba8, "C"), graded,
                                          "C in context 2 gives A's frame");
                // Context 1 again while C lives: B still draws with its shared programs.
                if (MakeCurrent(report, window, first, "context 1") && b != nullptr)
                {
                    if (host1.Frame(b, PixelFormat::Rgba8, "B while C lives"))
                        winhost::CompareExact(report, host1.ReadBack(PixelFormat::Rgba8, "B"), graded,
                                              "B in context 1 still gives A's frame");
                    // Released while context 1 is current, since GL deletes program names in the
                    // current context. C is still alive in context 2, so this also shows that
                    // instances elsewhere do not keep these programs alive.
                    host1.Deinstantiate(b, "B");
                    b = nullptr;
                    report.Check(programs(host1) == programsAtStart,
                                 "releasing the last instance of context 1 deletes its programs: " +
                                     std::to_string(programs(host1) - programsAtStart) + " left");
                    // The programs of context 1 are gone by now, so D needs new ones; its frame
                    // shows whether a context works again after its last instance has left.
                    void* d = host1.Instantiate("D in context 1, after its slot was freed");
                    if (d != nullptr)
                    {
                        grade(host1, d, "D");
                        if (host1.Frame(d, PixelFormat::Rgba8, "D graded"))
                            winhost::CompareExact(report, host1.ReadBack(PixelFormat::Rgba8, "D"), graded,
                                                  "D gives A's frame");
                        host1.Deinstantiate(d, "D");
                    }
                }
                // C belongs to context 2 and must be released there. The switch also leaves the
                // right context current for the destruction of host2.
                if (MakeCurrent(report, window, second, "context 2"))
                {
                    host2.Deinstantiate(c, "C");
                    report.Check(programs(host2) == 0, "releasing C deletes the programs of context 2: " +
                                                           std::to_string(programs(host2)) + " left");
                }
            }
        }
    }
    // Each path out of the block above comes through here, so the remaining releases and the
    // destruction of host1 happen in context 1.
    MakeCurrent(report, window, first, "context 1");
    if (a != nullptr)
        host1.Deinstantiate(a, "A");
    if (b != nullptr)
        host1.Deinstantiate(b, "B");
}

int Run(const std::string& dllPath, const std::string& referencePath)
{
    winhost::Report report;

    g_opengl32 = GetModuleHandleA("opengl32.dll");
    report.Check(g_opengl32 != nullptr, "opengl32.dll is loaded in the host, as in any GL host");

    HMODULE library = LoadLibraryA(dllPath.c_str());
    if (!report.Check(library != nullptr,
                      "LoadLibrary " + dllPath + (library ? "" : ", error " + std::to_string(GetLastError()))))
        return report.Finish();
    auto plugMain = reinterpret_cast<PlugMainFunction>(reinterpret_cast<void*>(GetProcAddress(library, "plugMain")));
    auto setLogCallback =
        reinterpret_cast<SetLogCallbackFunction>(reinterpret_cast<void*>(GetProcAddress(library, "SetLogCallback")));
    if (!report.Check(plugMain != nullptr && setLogCallback != nullptr,
                      "GetProcAddress finds plugMain and SetLogCallback"))
        return report.Finish();
    // Installed before the first plugMain call, so that no log line is missed.
    setLogCallback(CollectLog);

    // Both run before CreateGlWindow, which makes the process's first context current; after that,
    // the check without a context would need the current one taken away.
    CheckQueries(report, plugMain);
    CheckInstantiateWithoutContext(report, plugMain);

    Window window;
    std::string error;
    if (!report.Check(CreateGlWindow(window, error),
                      "hidden window with a legacy WGL context" + (error.empty() ? "" : ": " + error)))
        return report.Finish();
    // Asked for while the legacy context is current. If the answer is null, both contexts stay
    // null, the check below fails, and the cleanup at the end still runs.
    auto createContext = reinterpret_cast<CreateContextAttribsFunction>(
        reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
    HGLRC first         = createContext != nullptr ? CreateCoreContext(window, createContext) : nullptr;
    HGLRC second        = createContext != nullptr ? CreateCoreContext(window, createContext) : nullptr;
    const bool contexts = report.Check(first != nullptr && second != nullptr,
                                       "two OpenGL 4.1 core contexts through wglCreateContextAttribsARB");
    // The core contexts do not depend on the legacy one, so it can go as soon as they exist.
    // Nothing is current after this until MakeCurrent selects context 1.
    wglMakeCurrent(nullptr, nullptr);
    wglDeleteContext(window.legacy);

    winhost::HostGl gl;
    std::string missing;
    // The order matters: WglProc needs a current context to resolve functions. The table is then
    // used in both contexts, which works because they have the same pixel format and so share
    // function addresses.
    if (contexts && MakeCurrent(report, window, first, "context 1") &&
        report.Check(gl.Load(WglProc, missing), "host GL functions" + (missing.empty() ? "" : ": missing " + missing)))
    {
        report.Note(std::string("GL_VERSION ") + reinterpret_cast<const char*>(gl.GetString(0x1F02)) +
                    ", GL_RENDERER " + reinterpret_cast<const char*>(gl.GetString(0x1F01)));
        {
            // Scissor and blending are on here but off in the Linux run, so a match with the
            // reference also shows that this host state did not leak into the picture.
            winhost::Host host(gl, plugMain, report, winhost::HostStyle{true});
            if (host.Ready())
            {
                // Frames of both formats are collected before comparing, because the reference
                // holds both and its total is checked against this list.
                std::vector<winhost::Image> images;
                for (PixelFormat format : {PixelFormat::Rgba8, PixelFormat::Rgba16f})
                {
                    winhost::CheckIdentity(host, format);
                    for (winhost::Image& image : winhost::RenderScenarios(host, format))
                        images.push_back(std::move(image));
                }
                CompareWithReference(report, images, referencePath);
                host.CheckFramebufferBindingsAroundBake(PixelFormat::Rgba8);
                winhost::CheckBrokenFrames(host);
            }
        }
        // The host above is already destroyed, so its objects are gone before this function takes
        // its baseline in context 1.
        CheckContexts(report, gl, plugMain, window, first, second);
        // The list was last emptied before the window was created, so this covers every plug-in
        // call since then, including the frames that CheckBrokenFrames expects to be refused.
        report.Check(g_log.empty(),
                     "nothing logged by calls that succeed (" + std::to_string(g_log.size()) + " lines)");
    }

    // Teardown runs in reverse order of creation: contexts, DC, window, then the plug-in. Deleting
    // the contexts first is required because they were created on the window's DC.
    wglMakeCurrent(nullptr, nullptr);
    if (first != nullptr)
        wglDeleteContext(first);
    if (second != nullptr)
        wglDeleteContext(second);
    ReleaseDC(window.window, window.dc);
    DestroyWindow(window.window);
    // Must come before FreeLibrary, since the function pointer leads into the DLL.
    setLogCallback(nullptr);
    FreeLibrary(library);
    return report.Finish();
}
}  // namespace

int main(int argc, char** argv)
{
    // Keeps Windows from opening error dialogs, for instance for a missing DLL, which would block
    // an unattended run. This and the exception filter are set before the plug-in is loaded, so
    // they also cover its start-up code.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SetUnhandledExceptionFilter(OnUnhandledException);
    // Without buffering, text already printed is not lost when the exception handler terminates
    // the process, and it keeps its order relative to stderr.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc != 2 && argc != 3)
    {
        std::fprintf(stderr, "usage: %s TINCTORA.DLL [REFERENCE.ref]\n", argv[0]);
        return 2;
    }
    return Run(argv[1], argc == 3 ? argv[2] : "");
}
