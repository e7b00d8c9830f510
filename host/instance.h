#pragma once
// One host instance of the effect, and the three function codes that create, draw and
// delete it. The instance handle is the record's address.

#include <cstdint>

#include "effect/effect_state.h"
#include "gl/instance_gl.h"
#include "host/plugin_interface.h"

struct EffectInstance
{
    EffectState effect;  // parameter values, uniforms, flags, rebake state
    InstanceGl gl;       // GL objects of the context current at instantiate
    char display[32];    // text of the last display request
};

// Allocates a zero-filled record with the defaults, both flags raised and no
// context slot. Null when the allocation fails.
EffectInstance* CreateInstanceRecord();
void FreeInstanceRecord(EffectInstance* instance);

// Code 18: a new instance handle, or the failure value.
uint64_t InstantiateGl(const void* viewportRecord);
// Code 19.
uint64_t DeinstantiateGl(EffectInstance* instance);
// Code 17.
uint64_t ProcessOpenGl(EffectInstance* instance, const ProcessOpenGlRecord* record);
