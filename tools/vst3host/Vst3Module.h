#pragma once

#include "pluginterfaces/base/ipluginbase.h"

#include <string>
#include <vector>

//==============================================================================
/**
    A VST3 module loaded from its bundle, as a host loads it. On Linux the shared object is
    opened, ModuleEntry is called with its handle and ModuleExit before it is closed; on
    Windows the DLL is loaded and InitDll and ExitDll are called in the same places.
*/
class Vst3Module
{
public:
    /** Opens Contents/x86_64-linux/<name>.so (Contents/x86_64-win/<name>.vst3 on Windows)
        inside the bundle; check isLoaded() and getError(). */
    explicit Vst3Module (const std::string& bundlePath);
    ~Vst3Module();

    Vst3Module (const Vst3Module&) = delete;
    Vst3Module& operator= (const Vst3Module&) = delete;

    bool isLoaded() const noexcept { return handle != nullptr && entered; }
    const std::string& getError() const noexcept { return error; }

    /** Calls the module's GetPluginFactory: the caller owns the reference it returns. */
    Steinberg::IPluginFactory* getFactory() const;

    /** Calls the platform's entry or exit function once more, as a host that repeats itself would. */
    bool callModuleEntry() const;
    bool callModuleExit() const;

    /** The path of the shared object inside the bundle. */
    const std::string& getLibraryPath() const noexcept { return libraryPath; }

    /** The folders where hosts look for installed modules, in the order they look: on Linux
        ~/.vst3, /usr/lib/vst3 and /usr/local/lib/vst3; on Windows the VST3 folder of the
        common program files. */
    static std::vector<std::string> getSearchFolders();

    /** The first bundle <name>.vst3 in the search folders that holds its library, or an empty
        string if none does. */
    static std::string findInstalled (const std::string& name);

private:
    std::string libraryPath, error;
    void* handle = nullptr;
    bool entered = false;
};
