#include "Vst3Module.h"

#include <dlfcn.h>

namespace
{
    using GetFactoryFunction = Steinberg::IPluginFactory* (PLUGIN_API*) ();
    using ModuleEntryFunction = bool (*) (void*);
    using ModuleExitFunction = bool (*) ();

    std::string bundleName (const std::string& bundlePath)
    {
        auto path = bundlePath;

        while (! path.empty() && path.back() == '/')
            path.pop_back();

        const auto name = path.substr (path.find_last_of ('/') + 1);
        return name.substr (0, name.rfind (".vst3"));
    }
}

Vst3Module::Vst3Module (const std::string& bundlePath)
    : libraryPath (bundlePath + "/Contents/x86_64-linux/" + bundleName (bundlePath) + ".so")
{
    handle = dlopen (libraryPath.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        error = dlerror();
        return;
    }

    entered = callModuleEntry();

    if (! entered)
        error = "ModuleEntry failed or is missing";
}

Vst3Module::~Vst3Module()
{
    if (handle == nullptr)
        return;

    if (entered)
        callModuleExit();

    dlclose (handle);
}

void* Vst3Module::findSymbol (const char* name) const
{
    return handle != nullptr ? dlsym (handle, name) : nullptr;
}

Steinberg::IPluginFactory* Vst3Module::getFactory() const
{
    auto* function = reinterpret_cast<GetFactoryFunction> (findSymbol ("GetPluginFactory"));
    return function != nullptr ? function() : nullptr;
}

bool Vst3Module::callModuleEntry() const
{
    auto* function = reinterpret_cast<ModuleEntryFunction> (findSymbol ("ModuleEntry"));
    return function != nullptr && function (handle);
}

bool Vst3Module::callModuleExit() const
{
    auto* function = reinterpret_cast<ModuleExitFunction> (findSymbol ("ModuleExit"));
    return function != nullptr && function();
}
