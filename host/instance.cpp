// Instantiate-GL, process-OpenGL and deinstantiate-GL: the host's records read here,
// the effect state and the GL objects joined here.

#include "host/instance.h"

#include <cstdlib>

#include "host/log.h"

EffectInstance* CreateInstanceRecord()
{
    // calloc runs no constructors, so each member must be usable from zero bytes or be set
    // explicitly below.
    auto* instance = static_cast<EffectInstance*>(std::calloc(1, sizeof(EffectInstance)));
    if (instance == nullptr)
        return nullptr;
    InitEffectState(instance->effect);
    // Zero-filling would leave slot number 0, so the value for no slot has to be written.
    instance->gl.contextSlot = -1;
    return instance;
}

// Pairs with calloc and runs no destructor; GL objects must be released beforehand.
void FreeInstanceRecord(EffectInstance* instance) { std::free(instance); }

uint64_t InstantiateGl(const void* viewportRecord)
{
    // The viewport record is only tested for null; its contents are not read.
    if (viewportRecord == nullptr)
        return PLUG_FAILURE;
    EffectInstance* instance = CreateInstanceRecord();
    if (instance == nullptr)
        return PLUG_FAILURE;
    if (!CreateInstanceGl(instance->gl, LogMessage))
    {
        // The host gets the failure value, never a handle to a half-built instance.
        FreeInstanceRecord(instance);
        return PLUG_FAILURE;
    }
    return FromPointer(instance);
}

uint64_t DeinstantiateGl(EffectInstance* instance)
{
    if (instance == nullptr)
        return PLUG_FAILURE;
    // The GL state is stored inside the record, so it is released before the memory goes.
    ReleaseInstanceGl(instance->gl);
    FreeInstanceRecord(instance);
    return PLUG_SUCCESS;
}

namespace
{
// The first input texture when every precondition holds, else null.
const InputTextureRecord* ValidInput(const EffectInstance* instance, const ProcessOpenGlRecord* record)
{
    // The order matters: each test guards the dereference in the next, down to the first array
    // entry.
    if (instance == nullptr || record == nullptr || record->inputTextureCount == 0 ||
        record->inputTextures == nullptr || record->inputTextures[0] == nullptr)
        return nullptr;
    if (!InstanceGlReady(instance->gl))
        return nullptr;
    const InputTextureRecord* input = record->inputTextures[0];
    if (input->width == 0 || input->height == 0 || input->texture == 0)
        return nullptr;
    return input;
}
}  // namespace

uint64_t ProcessOpenGl(EffectInstance* instance, const ProcessOpenGlRecord* record)
{
    const InputTextureRecord* input = ValidInput(instance, record);
    if (input == nullptr)
        return PLUG_FAILURE;
    const FramePlan plan =
        PlanFrame(instance->effect, {input->width, input->height, input->hardwareWidth, input->hardwareHeight});
    // Size 0 means no bake is due. Otherwise the bake comes before the draw, which may sample the
    // LUT in this same frame.
    if (plan.bakeLatticeSize != 0)
        BakeLut(instance->gl, instance->effect.bake, record->hostFramebuffer, plan.bakeLatticeSize);
    DrawFrame(instance->gl, plan.pixelVariant, instance->effect.pixel, input->texture, plan.lutInUse);
    return PLUG_SUCCESS;
}
