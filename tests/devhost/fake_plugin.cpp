// A stand-in plug-in whose instantiate-GL always fails after logging why, for the
// host's error path. It describes itself as a one-parameter effect.
#include <cstdint>

#include "host/plugin_interface.h"

namespace
{
// Stays null until the host calls SetLogCallback, so it is tested before use.
void (*g_log)(const char*) = nullptr;
const PluginInfo INFO      = {2, 1, {'F', 'A', 'K', '1'}, "Failing Effect", 0};
const char* const NAME     = "Gain";
}  // namespace

extern "C" __attribute__((visibility("default"))) void SetLogCallback(void (*callback)(const char*))
{
    g_log = callback;
}

extern "C" __attribute__((visibility("default"))) uint64_t plugMain(uint32_t code, uint64_t input, void*)
{
    switch (code)
    {
    // Results are a single 64-bit integer, so pointers are returned as numbers. INFO and NAME have
    // static storage and stay valid after the call.
    case CODE_GET_INFO: return reinterpret_cast<uintptr_t>(&INFO);
    case CODE_GET_NUM_PARAMETERS: return 1;
    case CODE_GET_PARAMETER_NAME: return input == 0 ? reinterpret_cast<uintptr_t>(NAME) : 0;
    // A float result travels as its bit pattern, not as a converted number.
    case CODE_GET_PARAMETER_DEFAULT: return 0x3F800000u;  // 1.0
    case CODE_GET_PARAMETER_TYPE: return input == 0 ? uint64_t{PARAM_TYPE_STANDARD} : PLUG_FAILURE;
    case CODE_GET_PARAMETER_RANGE:
    {
        // Here input carries the address of the caller's record; the range is written through it,
        // and the returned 0 reports success.
        auto* range    = reinterpret_cast<ParamRangeRecord*>(static_cast<uintptr_t>(input));
        range->minimum = 0.0f;
        range->maximum = 2.0f;
        return 0;
    }
    case CODE_INSTANTIATE_GL:
        // The reason is logged before the failure is returned.
        if (g_log != nullptr)
            g_log("Failing Effect: no GPU budget left for this instance");
        return PLUG_FAILURE;
    default: return PLUG_FAILURE;
    }
}
