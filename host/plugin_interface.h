#pragma once
// The plug-in interface as both sides see it: the entry points, the function codes,
// the answers, the records in the host's 64-bit layout, and how numbers, floats and
// pointers travel in plugMain's 64-bit input and answer. Used by the plug-in and by
// every host of ours (tinctora, the tests, the benchmarks, the fuzzer, the Windows host).

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#define TINCTORA_EXPORT __declspec(dllexport)
#else
#define TINCTORA_EXPORT __attribute__((visibility("default")))
#endif

using PlugMainFunction       = uint64_t (*)(uint32_t functionCode, uint64_t inputValue, void* instance);
using LogCallback            = void (*)(const char* message);
using SetLogCallbackFunction = void (*)(LogCallback callback);

// Function codes of plugMain. Codes the host sends only to tell the plug-in something
// it does not use are the CODE_HOST_NOTICE_ family, named by their number.
enum FunctionCode : uint32_t
{
    CODE_GET_INFO                = 0,
    CODE_INITIALISE              = 1,
    CODE_DEINITIALISE            = 2,
    CODE_PROCESS_FRAME           = 3,
    CODE_GET_NUM_PARAMETERS      = 4,
    CODE_GET_PARAMETER_NAME      = 5,
    CODE_GET_PARAMETER_DEFAULT   = 6,
    CODE_GET_PARAMETER_DISPLAY   = 7,
    CODE_SET_PARAMETER           = 8,
    CODE_GET_PARAMETER           = 9,
    CODE_GET_PLUGIN_CAPS         = 10,
    CODE_GET_EXTENDED_INFO       = 13,
    CODE_GET_PARAMETER_TYPE      = 15,
    CODE_GET_INPUT_STATUS        = 16,
    CODE_PROCESS_OPENGL          = 17,
    CODE_INSTANTIATE_GL          = 18,
    CODE_DEINSTANTIATE_GL        = 19,
    CODE_SET_TIME                = 20,
    CODE_CONNECT                 = 21,
    CODE_DISCONNECT              = 22,
    CODE_RESIZE                  = 23,
    CODE_PARAMETER_ELEMENT_COUNT = 31,
    CODE_PARAMETER_QUERY_NO      = 32,  // a yes/no question about one parameter: always no
    CODE_GET_SHORT_NAME          = 33,
    CODE_HOST_NOTICE_34          = 34,
    CODE_PARAMETER_ELEMENT_NAME  = 35,
    CODE_PARAMETER_ELEMENT_VALUE = 36,
    CODE_HOST_NOTICE_37          = 37,  // to an instance, input not read
    CODE_HOST_NOTICE_38          = 38,  // to an instance with a record, record not read
    CODE_HOST_NOTICE_39          = 39,  // to an instance with a record, record not read
    CODE_HOST_NOTICE_40          = 40,  // to an instance, input not read
    CODE_GET_PARAMETER_RANGE     = 41,
    CODE_UNSUPPORTED_CLEARS_8    = 42,  // refused, after zeroing the 8 bytes it points to
    CODE_HOST_NOTICE_43          = 43,
    CODE_HOST_NOTICE_44          = 44,
    CODE_PARAMETER_QUERY_YES     = 45,  // a yes/no question about one parameter: always yes
    CODE_INSTANCE_QUERY          = 46,  // answers 0 in the record's first field
    CODE_HOST_NOTICE_47          = 47,
    CODE_GET_PARAMETER_GROUP     = 50,
    CODE_INSTANCE_REQUEST        = 51,  // granted when the record's field at offset 16 is set
    CODE_HIGHEST                 = 51,
};

// Parameter types answered to CODE_GET_PARAMETER_TYPE.
enum ParamTypeCode : uint32_t
{
    PARAM_TYPE_BOOLEAN  = 0,
    PARAM_TYPE_STANDARD = 10,
    PARAM_TYPE_OPTION   = 11,
};

// Capabilities asked with CODE_GET_PLUGIN_CAPS.
constexpr uint32_t CAPABILITY_MIN_INPUT_FRAMES = 10;
constexpr uint32_t CAPABILITY_MAX_INPUT_FRAMES = 11;

// Results of plugMain.
constexpr uint64_t PLUG_SUCCESS = 0;
constexpr uint64_t PLUG_FAILURE = 0xFFFFFFFFu;  // upper half zero, not all ones
constexpr uint64_t PLUG_YES     = 1;
constexpr uint64_t PLUG_NO      = 0;

// How values travel through plugMain's 64-bit input and answer. Numbers (an index, a
// capability, a channel) and floats use the low 32 bits only; hosts may leave the
// upper half dirty. A float travels as its bit pattern, a record or text as its address.
inline uint64_t FromPointer(const void* pointer) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(pointer)); }

template <typename T = void>
T* ToPointer(uint64_t value)
{
    return reinterpret_cast<T*>(static_cast<uintptr_t>(value));
}

inline uint64_t FromFloat(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

inline uint32_t LowHalf(uint64_t value) { return static_cast<uint32_t>(value); }

inline float ToFloat(uint64_t value)
{
    const uint32_t bits = LowHalf(value);
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// Code 0.
struct PluginInfo
{
    uint32_t apiMajorVersion;
    uint32_t apiMinorVersion;
    char uniqueId[4];     // no terminator
    char pluginName[16];  // zero-padded
    uint32_t pluginType;  // 0: effect
};
static_assert(sizeof(PluginInfo) == 32);
static_assert(offsetof(PluginInfo, uniqueId) == 8);
static_assert(offsetof(PluginInfo, pluginName) == 12);
static_assert(offsetof(PluginInfo, pluginType) == 28);

// Code 13.
struct PluginExtendedInfo
{
    uint32_t pluginMajorVersion;
    uint32_t pluginMinorVersion;
    const char* description;
    const char* about;
    uint32_t extendedDataSize;
    const void* extendedData;
};
static_assert(sizeof(PluginExtendedInfo) == 40);
static_assert(offsetof(PluginExtendedInfo, description) == 8);
static_assert(offsetof(PluginExtendedInfo, about) == 16);
static_assert(offsetof(PluginExtendedInfo, extendedDataSize) == 24);
static_assert(offsetof(PluginExtendedInfo, extendedData) == 32);

// Code 8. Only the low 32 bits of the value field carry the float.
struct ParamSetRecord
{
    uint32_t index;
    uint64_t value;
};
static_assert(sizeof(ParamSetRecord) == 16);
static_assert(offsetof(ParamSetRecord, value) == 8);

// Codes 35 and 36.
struct ParamElementRecord
{
    uint32_t index;
    uint32_t element;
};
static_assert(sizeof(ParamElementRecord) == 8);

// Code 41; the plug-in writes minimum and maximum.
struct ParamRangeRecord
{
    uint32_t index;
    float minimum;
    float maximum;
};
static_assert(sizeof(ParamRangeRecord) == 12);

// Code 50.
struct ParamGroupRecord
{
    uint32_t index;
    char* buffer;
    uint32_t bufferSize;
};
static_assert(offsetof(ParamGroupRecord, buffer) == 8);
static_assert(offsetof(ParamGroupRecord, bufferSize) == 16);

// Code 17.
struct InputTextureRecord
{
    uint32_t width;
    uint32_t height;
    uint32_t hardwareWidth;
    uint32_t hardwareHeight;
    uint32_t texture;
};
static_assert(sizeof(InputTextureRecord) == 20);

struct ProcessOpenGlRecord
{
    uint32_t inputTextureCount;
    InputTextureRecord** inputTextures;
    uint32_t hostFramebuffer;
};
static_assert(offsetof(ProcessOpenGlRecord, inputTextures) == 8);
static_assert(offsetof(ProcessOpenGlRecord, hostFramebuffer) == 16);
