// plugMain: the host's single door into the effect. Each function code is one case
// below (those with a fixed answer from host/function_answers.def); the answer starts as
// failure and a case replaces it only on its success paths.

#include <cstring>

#include "effect/params.h"
#include "host/exports.h"
#include "host/function_answers.h"
#include "host/instance.h"
#include "host/plugin_interface.h"

namespace
{
// The host receives the address of this record, so it needs static storage. The id fills its four
// bytes without a terminator, while the 14-character name leaves two zero bytes in its 16.
const PluginInfo PLUGIN_INFO = {2, 1, {'Q', 'T', 'N', '1'}, "Qelvo Tinctora", 0};

const char DESCRIPTION[] =
    "Qelvo Tinctora: camera colour grading like a high-end camera - camera looks, RCP-style paint "
    "(black, gain, black gamma, knee, white clip, matrix), white balance, exposure, tone, "
    "lift/gamma/gain, 8-band HSL, skin tone, detail, vignette, split compare and zebra.";
const char ABOUT[]      = "Qelvo Tinctora 1.1 by Qelvo";
const char SHORT_NAME[] = "Tinctora";
const char EMPTY_TEXT[] = "";

// Holds pointers to the texts above, so they must last as long as the record. There is no extended
// data: size 0 and a null pointer.
const PluginExtendedInfo PLUGIN_EXTENDED_INFO = {1, 1, DESCRIPTION, ABOUT, 0, nullptr};

// Guards the indexing of PARAM_TABLE and of an instance's values. The index is unsigned, so a
// negative number from the host arrives as a huge one and is refused too.
bool IsParamIndex(uint32_t index) { return index < PARAM_COUNT; }

uint32_t TypeCode(ParamKind kind)
{
    // No default label, so a compiler can warn when a new ParamKind has no case; STANDARD leaves
    // the switch for the return below.
    switch (kind)
    {
    case ParamKind::BOOLEAN: return PARAM_TYPE_BOOLEAN;
    case ParamKind::OPTION: return PARAM_TYPE_OPTION;
    case ParamKind::STANDARD: break;
    }
    return PARAM_TYPE_STANDARD;
}

// Failure is 0 here, not PLUG_FAILURE, because the answer is read as an address.
uint64_t ElementName(const ParamElementRecord* record)
{
    if (record == nullptr || !IsParamIndex(record->index))
        return 0;
    if (const char* name = ParamOptionName(record->index, record->element))
        return FromPointer(name);
    // Without an option name, element 0 still gets a valid empty text; any other element gets
    // address 0.
    return record->element == 0 ? FromPointer(EMPTY_TEXT) : 0;
}

uint64_t ElementValue(const ParamElementRecord* record)
{
    if (record == nullptr || !IsParamIndex(record->index))
        return PLUG_FAILURE;
    // An option's value is its element number as a float: element 3 answers the bits of 3.0.
    if (ParamOptionName(record->index, record->element) != nullptr)
        return FromFloat(static_cast<float>(record->element));
    return record->element == 0 ? FromFloat(0.0f) : PLUG_FAILURE;
}

uint64_t WriteRange(ParamRangeRecord* record)
{
    if (record == nullptr)
        return PLUG_FAILURE;
    // Booleans, options and even an index out of range keep 0 to 1 and succeed; only a standard
    // parameter reports its table limits. An option's element values may therefore exceed the
    // maximum given here.
    float minimum = 0.0f, maximum = 1.0f;
    if (IsParamIndex(record->index) && PARAM_TABLE[record->index].kind == ParamKind::STANDARD)
    {
        minimum = PARAM_TABLE[record->index].minimum;
        maximum = PARAM_TABLE[record->index].maximum;
    }
    record->minimum = minimum;
    record->maximum = maximum;
    return PLUG_SUCCESS;
}

// Copies the group name, never beyond the buffer size; terminates it when it fits.
// The index is looked at before the buffer: an index out of range succeeds with
// nothing written, whatever the buffer.
uint64_t CopyGroupName(ParamGroupRecord* record)
{
    if (record == nullptr)
        return PLUG_FAILURE;
    if (!IsParamIndex(record->index))
        return PLUG_SUCCESS;
    if (record->buffer == nullptr || record->bufferSize == 0)
        return PLUG_FAILURE;
    const char* group = PARAM_TABLE[record->index].group;
    uint32_t written  = 0;
    // A five-letter group in a 5-byte buffer is copied whole without a terminator; in a 6-byte
    // buffer the zero goes to position 5.
    for (; group[written] != '\0' && written < record->bufferSize; ++written)
        record->buffer[written] = group[written];
    if (written > 0 && written < record->bufferSize)
        record->buffer[written] = '\0';
    return PLUG_SUCCESS;
}

uint64_t SetParameter(EffectInstance* instance, const ParamSetRecord* record)
{
    if (instance == nullptr || record == nullptr || !IsParamIndex(record->index))
        return PLUG_FAILURE;
    // SetParamValue returns nothing, so success means the request was well formed, not that the
    // value was stored unchanged.
    SetParamValue(instance->effect, record->index, ToFloat(record->value));
    return PLUG_SUCCESS;
}

uint64_t DisplayParameter(EffectInstance* instance, uint32_t index)
{
    if (instance == nullptr || !IsParamIndex(index))
        return 0;
    // The text lives in the instance, so the pointer handed out holds this text only until the
    // next display request on that instance, and dies with the instance.
    FormatParamDisplay(index, instance->effect.values[index], instance->display);
    return FromPointer(instance->display);
}
}  // namespace

extern "C" TINCTORA_EXPORT uint64_t plugMain(uint32_t functionCode, uint64_t inputValue, void* instanceHandle)
{
    // Refuses unknown high codes before the input or the handle is interpreted.
    if (functionCode > CODE_HIGHEST)
        return PLUG_FAILURE;

    // The handle is the address InstantiateGl answered, and is null for calls without an instance;
    // cases that need one test it themselves or in their helper.
    auto* instance        = static_cast<EffectInstance*>(instanceHandle);
    const uint32_t number = LowHalf(inputValue);  // index, capability or channel
    // A record is an address, so all 64 bits count here, whereas a number uses the low half: input
    // 0x100000005 means index 5.
    const bool hasRecord  = inputValue != 0;
    uint64_t answer       = PLUG_FAILURE;

    switch (functionCode)
    {
// Turns each table row into a case label. A code listed both in the table and below would be a
// duplicate label and fail to compile.
#define FIXED_ANSWER(code, condition, fixed)                                                        \
    case code:                                                                                      \
        answer = FixedAnswerTo(AnswerCondition::condition, fixed, instance != nullptr, inputValue); \
        break;
#include "host/function_answers.def"
#undef FIXED_ANSWER
    case CODE_GET_INFO: answer = FromPointer(&PLUGIN_INFO); break;
    // As with element names, a bad index answers address 0.
    case CODE_GET_PARAMETER_NAME: answer = IsParamIndex(number) ? FromPointer(PARAM_TABLE[number].name) : 0; break;
    case CODE_GET_PARAMETER_DEFAULT:
        // The float travels as its bits, 1.0 as 0x3F800000. The failure value read as a float is a
        // NaN, so it can't be mistaken for a finite default.
        if (IsParamIndex(number))
            answer = FromFloat(PARAM_TABLE[number].defaultValue);
        break;
    case CODE_GET_PARAMETER_DISPLAY: answer = DisplayParameter(instance, number); break;
    case CODE_SET_PARAMETER: answer = SetParameter(instance, ToPointer<const ParamSetRecord>(inputValue)); break;
    case CODE_GET_PARAMETER:
        if (instance != nullptr && IsParamIndex(number))
            answer = FromFloat(instance->effect.values[number]);
        break;
    case CODE_GET_PLUGIN_CAPS:
        // A capability not known here is answered with no, not with failure.
        answer = number == CAPABILITY_MIN_INPUT_FRAMES || number == CAPABILITY_MAX_INPUT_FRAMES ? PLUG_YES : PLUG_NO;
        break;
    case CODE_GET_EXTENDED_INFO: answer = FromPointer(&PLUGIN_EXTENDED_INFO); break;
    case CODE_GET_PARAMETER_TYPE:
        if (IsParamIndex(number))
            answer = TypeCode(PARAM_TABLE[number].kind);
        break;
    case CODE_PROCESS_OPENGL: answer = ProcessOpenGl(instance, ToPointer<const ProcessOpenGlRecord>(inputValue)); break;
    case CODE_INSTANTIATE_GL: answer = InstantiateGl(ToPointer<const void>(inputValue)); break;
    // The handle is dangling after this succeeds and must not be passed in again.
    case CODE_DEINSTANTIATE_GL: answer = DeinstantiateGl(instance); break;
    case CODE_PARAMETER_ELEMENT_COUNT:
        if (IsParamIndex(number))
            answer = ParamElementCount(number);
        break;
    case CODE_GET_SHORT_NAME: answer = FromPointer(SHORT_NAME); break;
    case CODE_PARAMETER_ELEMENT_NAME: answer = ElementName(ToPointer<const ParamElementRecord>(inputValue)); break;
    case CODE_PARAMETER_ELEMENT_VALUE: answer = ElementValue(ToPointer<const ParamElementRecord>(inputValue)); break;
    case CODE_GET_PARAMETER_RANGE: answer = WriteRange(ToPointer<ParamRangeRecord>(inputValue)); break;
    case CODE_UNSUPPORTED_CLEARS_8:
        // The answer stays failure even when the bytes are cleared.
        if (hasRecord)
            std::memset(ToPointer<void>(inputValue), 0, 8);
        break;
    case CODE_INSTANCE_QUERY:
        if (instance != nullptr && hasRecord)
        {
            *ToPointer<uint32_t>(inputValue) = 0;
            answer                           = PLUG_SUCCESS;
        }
        break;
    case CODE_GET_PARAMETER_GROUP: answer = CopyGroupName(ToPointer<ParamGroupRecord>(inputValue)); break;
    case CODE_INSTANCE_REQUEST:
        // Element 4 of 32-bit fields is byte offset 16, so the record must be at least 20 bytes
        // long.
        if (instance != nullptr && hasRecord && ToPointer<const uint32_t>(inputValue)[4] != 0)
            answer = PLUG_SUCCESS;
        break;
    default: break;  // 1, 3, 11, 12, 14, 24 to 30, 48, 49: not supported
    }
    return answer;
}
