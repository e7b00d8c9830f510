#pragma once
// Per-context sharing of the two GL programs: the instances of one GL context use
// one pair, built by the first of them and deleted with the last.

#include <cstdint>

#include "gl/gl_api.h"

struct ContextProgramSlot
{
    void* context;          // identity of the GL context; null once the slot is cleared
    GLuint pixelProgram;
    GLuint bakeProgram;
    GLint pixelUniformLocation;
    GLint bakeUniformLocation;
    int32_t referenceCount;  // live instances using the programs; 0: the slot is free
};

constexpr int CONTEXT_PROGRAM_SLOT_COUNT = 8;

// Process-wide, unlocked: the host calls one at a time.
extern ContextProgramSlot g_contextProgramSlots[CONTEXT_PROGRAM_SLOT_COUNT];
