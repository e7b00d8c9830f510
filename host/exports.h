#pragma once
// The two functions the host sees. Everything else in the library is hidden.

#include <cstdint>

#include "host/log.h"

#if defined(_WIN32)
#define TINCTORA_EXPORT __declspec(dllexport)
#else
#define TINCTORA_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
TINCTORA_EXPORT uint64_t plugMain(uint32_t functionCode, uint64_t inputValue, void* instance);
TINCTORA_EXPORT void SetLogCallback(LogCallback callback);
}
