#pragma once
// Records that cross the boundary with the host, in the host's 64-bit layout.

#include <cstddef>
#include <cstdint>

// Results of plugMain.
constexpr uint64_t PLUG_SUCCESS = 0;
constexpr uint64_t PLUG_FAILURE = 0xFFFFFFFFu;  // upper half zero, not all ones
constexpr uint64_t PLUG_YES     = 1;
constexpr uint64_t PLUG_NO      = 0;

// Code 0.
struct PluginInfo
{
    uint32_t apiMajorVersion;
    uint32_t apiMinorVersion;
    char uniqueId[4];        // no terminator
    char pluginName[16];     // zero-padded
    uint32_t pluginType;     // 0: effect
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
