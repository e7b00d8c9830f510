// Set-up cost of the plug-in in a context it has not seen: the first instantiate
// (which builds the context's programs), and the first 1080p frame of each kind of
// grade (on llvmpipe the first draw of a program compiles its machine code) against
// the second frame of the same kind. Each round uses a new context.
//   tinctora_startup [rounds]     (default 3); prints the median of each figure in ms

#include <GL/gl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "effect/params.h"
#include "harness/egl_context.h"
#include "harness/test_host.h"
#include "host/exports.h"

namespace
{
using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct Grade
{
    const char* name;
    std::vector<std::pair<uint32_t, float>> values;
};

const Grade GRADES[] = {
    {"passthrough", {}},
    {"look", {{PARAM_LOOK, 4}}},
    {"look and wheels", {{PARAM_LOOK, 4}, {PARAM_GAIN_LEVEL, 20}, {PARAM_VIGNETTE, -40}}},
    {"every stage", {{PARAM_LOOK, 4}, {PARAM_GAIN_LEVEL, 20}, {PARAM_SHARPEN, 60}, {PARAM_ZEBRA, 1}}},
};

void Set(void* instance, uint32_t index, float value)
{
    ParamSetRecord record{index, FromFloat(value)};
    plugMain(CODE_SET_PARAMETER, FromPointer(&record), instance);
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}
}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    std::vector<double> instantiate;
    std::vector<std::vector<double>> first(std::size(GRADES)), second(std::size(GRADES));
    const std::vector<float> pixels(1920u * 1080u * 4u, 0.5f);
    for (int round = 0; round < rounds; ++round)
    {
        TestGlContext context;
        if (!CreateCurrentTestGlContext(context))
            return 1;
        TestFrame frame;
        frame.Create(1920, 1080, pixels);
        int viewport[4]       = {0, 0, 1920, 1080};
        auto t0               = Clock::now();
        const uint64_t handle = plugMain(CODE_INSTANTIATE_GL, FromPointer(viewport), nullptr);
        glFinish();
        instantiate.push_back(MillisecondsSince(t0));
        if (handle == PLUG_FAILURE)
            return 1;
        void* instance = ToPointer(handle);
        for (size_t g = 0; g < std::size(GRADES); ++g)
        {
            for (uint32_t i = 0; i < PARAM_COUNT; ++i)
                Set(instance, i, PARAM_TABLE[i].defaultValue);
            for (const auto& [index, value] : GRADES[g].values)
                Set(instance, index, value);
            for (int n = 0; n < 2; ++n)
            {
                frame.BindOutput();
                t0 = Clock::now();
                plugMain(CODE_PROCESS_OPENGL, FromPointer(&frame.record), instance);
                glFinish();
                (n == 0 ? first : second)[g].push_back(MillisecondsSince(t0));
            }
        }
        plugMain(CODE_DEINSTANTIATE_GL, 0, instance);
        frame.Destroy();
        ReleaseTestGlContext();
        DestroyTestGlContext(context);
    }
    std::printf("first instantiate in a new context: %.1f ms\n", Median(instantiate));
    for (size_t g = 0; g < std::size(GRADES); ++g)
        std::printf("first frame, %-16s %7.1f ms (second frame %.1f ms)\n", (std::string(GRADES[g].name) + ":").c_str(),
                    Median(first[g]), Median(second[g]));
    return 0;
}
