#pragma once
// The three GL function codes of plugMain.

#include <cstdint>

struct EffectInstance;

// Code 18: a new instance handle, or the failure value.
uint64_t InstantiateGl(const void* viewportRecord);
// Code 19.
uint64_t DeinstantiateGl(EffectInstance* instance);
// Code 17.
uint64_t ProcessOpenGl(EffectInstance* instance, const void* processRecord);
