#pragma once
// The plug-in as this host sees it: the loaded library, its identity and its
// parameter table, all read through plugMain.

#include <cstdint>
#include <string>
#include <vector>

#include "devhost/report.h"
#include "host/plugin_interface.h"

namespace devhost
{
enum class ParamType : uint32_t
{
    Boolean  = PARAM_TYPE_BOOLEAN,
    Standard = PARAM_TYPE_STANDARD,
    Option   = PARAM_TYPE_OPTION,
};

struct ParamDesc
{
    uint32_t index = 0;
    std::string name;
    std::string group;
    ParamType type     = ParamType::Standard;
    float minimum      = 0.0f;  // the range the plug-in reports (options: 0 to count-1)
    float maximum      = 1.0f;
    float defaultValue = 0.0f;
    std::vector<std::string> options;  // option names, by value
};

struct PluginIdentity
{
    uint32_t apiMajor = 0, apiMinor = 0;
    std::string uniqueId, name, shortName;
    uint32_t type         = 0;
    uint32_t versionMajor = 0, versionMinor = 0;
    std::string description, about;
};

class Plugin
{
public:
    // Loads the library and reads identity and parameters; throws HostError.
    explicit Plugin(const std::string& path);
    ~Plugin();
    Plugin(const Plugin&)            = delete;
    Plugin& operator=(const Plugin&) = delete;

    const std::string& Path() const { return path_; }
    const PluginIdentity& Identity() const { return identity_; }
    const std::vector<ParamDesc>& Params() const { return params_; }

    uint64_t Call(uint32_t code, uint64_t input = 0, void* instance = nullptr) const;

    // The last line the plug-in logged since ClearLog, empty when none.
    static const std::string& LastLogLine();
    static void ClearLog();

private:
    void ReadIdentity();
    void ReadParams();

    std::string path_;
    void* handle_              = nullptr;
    PlugMainFunction plugMain_ = nullptr;
    PluginIdentity identity_;
    std::vector<ParamDesc> params_;
};

// One GL instance of the effect, created with a GL context current; released on
// destruction with the same context current.
class Instance
{
public:
    Instance(const Plugin& plugin, uint32_t viewportWidth, uint32_t viewportHeight);
    ~Instance();
    Instance(const Instance&)            = delete;
    Instance& operator=(const Instance&) = delete;

    // Sets a value and answers the value the plug-in stored.
    float Set(uint32_t index, float value);
    float Get(uint32_t index) const;
    std::string Display(uint32_t index) const;
    void* Handle() const { return handle_; }
    const Plugin& Owner() const { return plugin_; }

private:
    const Plugin& plugin_;
    void* handle_ = nullptr;
};

// Where the plug-in is loaded from: --plugin, else TINCTORA_PLUGIN, else the
// Tinctora.so of the build folder that holds this program.
std::string DefaultPluginPath();

}  // namespace devhost
