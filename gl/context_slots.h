#pragma once
// Per-context sharing of the GL programs: the instances of one GL context use one
// set, built by the first of them and deleted with the last.

#include <cstdint>

#include "gl/instance_gl.h"

struct ContextProgramSlot
{
    void* context;  // identity of the GL context; null once the slot is cleared
    EffectPrograms programs;
    int32_t referenceCount;  // live instances using the programs; 0: the slot is free
};

constexpr int CONTEXT_PROGRAM_SLOT_COUNT = 8;

// Process-wide, unlocked: the host calls one at a time.
extern ContextProgramSlot g_contextProgramSlots[CONTEXT_PROGRAM_SLOT_COUNT];
