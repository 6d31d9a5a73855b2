#pragma once

#include "pluginterfaces/base/ipluginbase.h"

#include <string>

//==============================================================================
/**
    A VST3 module loaded from its bundle, as a host loads it: the shared object is opened,
    ModuleEntry is called with its handle, and ModuleExit is called before it is closed.
*/
class Vst3Module
{
public:
    /** Opens Contents/x86_64-linux/<name>.so inside the bundle; check isLoaded() and getError(). */
    explicit Vst3Module (const std::string& bundlePath);
    ~Vst3Module();

    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;

    bool isLoaded() const noexcept { return handle != nullptr && entered; }
    const std::string& getError() const noexcept { return error; }

    /** Calls the module's GetPluginFactory: the caller owns the reference it returns. */
    Steinberg::IPluginFactory* getFactory() const;

    /** Calls ModuleEntry or ModuleExit once more, as a host that repeats itself would. */
    bool callModuleEntry() const;
    bool callModuleExit() const;

    /** The path of the shared object inside the bundle. */
    const std::string& getLibraryPath() const noexcept { return libraryPath; }

private:
    void* findSymbol (const char* name) const;

    std::string libraryPath, error;
    void* handle = nullptr;
    bool entered = false;
};
