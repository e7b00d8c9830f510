/*
 * Holds one library handle and forwards calls to its plugMain. A failed load or a missing symbol
 * leaves null pointers, so check Loaded() before using the call operator, which does not test
 * them. Copying is deleted because a second owner would close the same handle again.
 */
#pragma once
// Loads the built plug-in the way a host does: dlopen, then the two exported names.

#include <dlfcn.h>

#include <cstdint>

#include "host/plugin_interface.h"

struct PluginLibrary
{
    using PlugMain       = PlugMainFunction;
    using SetLogCallback = SetLogCallbackFunction;

    void* handle                  = nullptr;
    PlugMain plugMain             = nullptr;
    SetLogCallback setLogCallback = nullptr;

    explicit PluginLibrary(const char* path)
    {
        handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;
        plugMain       = reinterpret_cast<PlugMain>(dlsym(handle, "plugMain"));
        setLogCallback = reinterpret_cast<SetLogCallback>(dlsym(handle, "SetLogCallback"));
    }
    // Closing may unmap the library, so no copied function pointer may be used after this.
    ~PluginLibrary()
    {
        if (handle != nullptr)
            dlclose(handle);
    }
    PluginLibrary(const PluginLibrary&)            = delete;
    PluginLibrary& operator=(const PluginLibrary&) = delete;

    bool Loaded() const { return plugMain != nullptr && setLogCallback != nullptr; }
    uint64_t operator()(uint32_t code, uint64_t input = 0, void* instance = nullptr) const
    {
        return plugMain(code, input, instance);
    }
};
