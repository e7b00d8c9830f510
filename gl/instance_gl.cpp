// Instantiate-GL, deinstantiate-GL and process-OpenGL (being built).
#include "gl/gl_entry.h"
#include "gl/instance.h"
#include "host/records.h"

uint64_t InstantiateGl(const void*)
{
    return PLUG_FAILURE;
}

uint64_t DeinstantiateGl(EffectInstance* instance)
{
    if (instance == nullptr)
        return PLUG_FAILURE;
    FreeInstanceRecord(instance);
    return PLUG_SUCCESS;
}

uint64_t ProcessOpenGl(EffectInstance*, const void*)
{
    return PLUG_FAILURE;
}
