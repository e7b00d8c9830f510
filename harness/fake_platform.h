#pragma once
// A fault-injecting GL platform seam for test programs (library tinctora_static_fake).
// Left alone it answers like the real Linux layer under EGL: libOpenGL's exports,
// eglGetProcAddress and eglGetCurrentContext, so real Mesa GL works through it. Each
// switch below breaks one piece; GL faults take effect at the next call, also after
// the plug-in's function table is loaded (the table holds the fake's wrappers).

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

// How a wrapped glGetShaderInfoLog / glGetProgramInfoLog answers.
enum class FakeInfoLog
{
    Real,        // the driver's log
    Long,        // FakeLongInfoLog(), cut to the buffer as a conformant driver does
    LengthZero,  // writes text into the buffer but reports length 0
};

struct FakePlatform
{
    // Platform seam.
    bool moduleMissing                 = false;     // PlatformFindGlModule answers null
    bool driverLookupMissing           = false;     // PlatformDriverLookup answers null
    bool currentContextFunctionMissing = false;     // PlatformCurrentContextFunction answers null
    bool currentContextNull            = false;     // the current-context function answers null
    std::set<std::string> hiddenFromLookup;         // the driver lookup answers null
    std::set<std::string> hiddenFromExports;        // the module export answers null
    std::map<std::string, intptr_t> lookupAnswers;  // the driver lookup answers this value

    // GL faults.
    bool createShaderGivesZero    = false;
    bool createProgramGivesZero   = false;
    bool genTexturesGivesZero     = false;
    bool genFramebuffersGivesZero = false;
    bool genVertexArraysGivesZero = false;
    bool genBuffersGivesZero      = false;
    bool framebufferIncomplete    = false;  // glCheckFramebufferStatus: GL_FRAMEBUFFER_UNSUPPORTED
    bool vertexCompileFails       = false;  // GL_COMPILE_STATUS reads 0
    bool fragmentCompileFails     = false;
    bool linkFails                = false;  // GL_LINK_STATUS reads 0
    int linkFailsFrom             = 0;      // when > 0: the link status reads 0 from this query on (1-based)
    FakeInfoLog shaderInfoLog     = FakeInfoLog::Real;
    FakeInfoLog programInfoLog    = FakeInfoLog::Real;

    // What was asked, in order.
    int moduleQueries                 = 0;  // PlatformFindGlModule calls
    int driverLookupQueries           = 0;  // PlatformDriverLookup calls
    int currentContextFunctionQueries = 0;  // PlatformCurrentContextFunction calls
    int currentContextCalls           = 0;  // calls of the current-context function
    int linkStatusQueries             = 0;  // GL_LINK_STATUS reads, one per program built
    std::vector<std::string> lookups;       // names given to the driver lookup
    std::vector<std::string> exports;       // names given to the module export

    // GL names made through the wrappers (also when a fault is on), to check for leftovers.
    std::vector<std::pair<unsigned, unsigned>> shaders;  // name, stage
    std::vector<unsigned> programs;
    std::vector<unsigned> textures;
    std::vector<unsigned> framebuffers;
    std::vector<unsigned> vertexArrays;
    std::vector<unsigned> buffers;

    int PlatformQueries() const;  // every call into the seam and its two functions
    void ClearCounters();         // the "asked" counters and lists only
    void Reset();                 // everything back to the defaults
};

// The process-wide fake that the four platform functions consult.
FakePlatform& Fake();

// The text the wrappers give as a long info log (2000 characters).
const std::string& FakeLongInfoLog();

// How many of the recorded names still exist in the current context.
int LiveFakeShaders();
int LiveFakePrograms();
int LiveFakeTextures();
int LiveFakeFramebuffers();
int LiveFakeVertexArrays();
int LiveFakeBuffers();
