#pragma once
// The two functions the host sees. Everything else in the library is hidden.

#include <cstdint>

#include "host/plugin_interface.h"

extern "C"
{
    TINCTORA_EXPORT uint64_t plugMain(uint32_t functionCode, uint64_t inputValue, void* instance);
    TINCTORA_EXPORT void SetLogCallback(LogCallback callback);
}
