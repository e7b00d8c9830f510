/*
 * Handles only the memory of an instance; its GL objects must be released before the record is
 * freed, or their names are lost.
 */
#include "gl/instance.h"

#include <cstdlib>

EffectInstance* CreateInstanceRecord()
{
    auto* instance = static_cast<EffectInstance*>(std::calloc(1, sizeof(EffectInstance)));
    if (instance == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < PARAM_COUNT; ++i)
        instance->values[i] = PARAM_TABLE[i].defaultValue;
    instance->dirty       = 1;
    instance->lutStale    = 1;
    // The zero fill would mean slot 0, a real slot.
    instance->contextSlot = -1;
    return instance;
}

void FreeInstanceRecord(EffectInstance* instance)
{
    std::free(instance);
}
