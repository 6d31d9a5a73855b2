/*
 * Loads the shared library inside a VST3 bundle, runs its entry function, gives access to its
 * plug-in factory, and runs the exit function before unloading. Two sets of helpers with the same
 * names hide the differences between Windows and the other platforms. The handle and the entered
 * flag record how far loading got, and the destructor undoes just that much. Whatever came from
 * the factory must be released before the module goes, since its code lives in the library.
 */
#include "Vst3Module.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <cstdlib>
#include <filesystem>

namespace
{
    using GetFactoryFunction = Steinberg::IPluginFactory*(PLUGIN_API*) ();

    // Gives the bundle's name without folders or ending: "/usr/lib/vst3/Foo.vst3/" becomes "Foo".
    // Trailing separators go first, as the text after the last one would otherwise be empty.
    std::string bundleName (const std::string& bundlePath)
    {
        auto path = bundlePath;

        while (! path.empty() && (path.back() == '/' || path.back() == '\\'))
            path.pop_back();

        // With no separator, find_last_of() gives npos and adding 1 wraps to 0, so the whole path
        // is the name.
        const auto name = path.substr (path.find_last_of ("/\\") + 1);
        return name.substr (0, name.rfind (".vst3"));
    }

#if defined(_WIN32)
    constexpr auto libraryFolder = "/Contents/x86_64-win/";
    constexpr auto libraryExtension = ".vst3";
    constexpr auto separator = "\\";

    void* openLibrary (std::string path, std::string& error)
    {
        // Paths may be written with forward slashes; the loader wants backslashes.
        for (auto& c : path)
            if (c == '/')
                c = '\\';

        auto* library = LoadLibraryA (path.c_str());

        if (library == nullptr)
            error = "LoadLibrary failed with error " + std::to_string (GetLastError());

        return reinterpret_cast<void*> (library);
    }

    void closeLibrary (void* library)
    {
        FreeLibrary (static_cast<HMODULE> (library));
    }
    void* librarySymbol (void* library, const char* name)
    {
        return reinterpret_cast<void*> (GetProcAddress (static_cast<HMODULE> (library), name));
    }

    // A missing InitDll counts as a failure, just like one that returns false.
    bool enterModule (void* library)
    {
        auto* initDll = reinterpret_cast<bool (*)()> (librarySymbol (library, "InitDll"));
        return initDll != nullptr && initDll();
    }

    constexpr auto exitFunctionName = "ExitDll";
#else
    constexpr auto libraryFolder = "/Contents/x86_64-linux/";
    constexpr auto libraryExtension = ".so";
    constexpr auto separator = "/";

    void* openLibrary (const std::string& path, std::string& error)
    {
        // RTLD_NOW resolves all undefined symbols here, so a missing function fails the load and
        // not a later call. RTLD_LOCAL keeps the module's symbols from serving libraries loaded
        // after it.
        auto* library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

        if (library == nullptr)
            error = dlerror();

        return library;
    }

    void closeLibrary (void* library)
    {
        dlclose (library);
    }
    void* librarySymbol (void* library, const char* name)
    {
        return dlsym (library, name);
    }

    // Unlike InitDll, ModuleEntry is given the library's handle.
    bool enterModule (void* library)
    {
        auto* moduleEntry = reinterpret_cast<bool (*) (void*)> (librarySymbol (library, "ModuleEntry"));
        return moduleEntry != nullptr && moduleEntry (library);
    }

    constexpr auto exitFunctionName = "ModuleExit";
#endif

    bool exitModule (void* library)
    {
        auto* exitFunction = reinterpret_cast<bool (*)()> (librarySymbol (library, exitFunctionName));
        return exitFunction != nullptr && exitFunction();
    }
}

// On Linux "/home/me/Foo.vst3" leads to "/home/me/Foo.vst3/Contents/x86_64-linux/Foo.so".
Vst3Module::Vst3Module (const std::string& bundlePath)
    : libraryPath (bundlePath + libraryFolder + bundleName (bundlePath) + libraryExtension)
{
    handle = openLibrary (libraryPath, error);

    if (handle == nullptr)
        return;

    entered = callModuleEntry();

    // The handle stays set, so the destructor still unloads the library but skips the exit
    // function.
    if (! entered)
        error = "the module's entry function failed or is missing";
}

Vst3Module::~Vst3Module()
{
    if (handle == nullptr)
        return;

    // The exit function is code in the library, so it has to run before the library is closed.
    if (entered)
        callModuleExit();

    closeLibrary (handle);
}

Steinberg::IPluginFactory* Vst3Module::getFactory() const
{
    // Null when the library did not load or does not export the function.
    auto* function = handle != nullptr ? reinterpret_cast<GetFactoryFunction> (librarySymbol (handle, "GetPluginFactory"))
                                       : nullptr;
    return function != nullptr ? function() : nullptr;
}

bool Vst3Module::callModuleEntry() const
{
    return handle != nullptr && enterModule (handle);
}

bool Vst3Module::callModuleExit() const
{
    return handle != nullptr && exitModule (handle);
}

std::vector<std::string> Vst3Module::getSearchFolders()
{
    // An unset variable reads as empty, because a std::string cannot be made from the null that
    // getenv() returns for it.
    const auto variable = [] (const char* name) -> std::string {
        const auto* value = std::getenv (name);
        return value != nullptr ? value : "";
    };

#if defined(_WIN32)
    const auto common = variable ("CommonProgramFiles");
    return common.empty() ? std::vector<std::string>() : std::vector<std::string> { common + "\\VST3" };
#else
    std::vector<std::string> folders;

    // The user's own folder comes first, so findInstalled() prefers a bundle there to one of the
    // same name in the system folders.
    if (const auto home = variable ("HOME"); ! home.empty())
        folders.push_back (home + "/.vst3");

    folders.push_back ("/usr/lib/vst3");
    folders.push_back ("/usr/local/lib/vst3");
    return folders;
#endif
}

// Looks for the library within the bundle, not just the bundle's folder, so a bundle that lacks
// this platform's build is passed over. An empty string means that none was found.
std::string Vst3Module::findInstalled (const std::string& name)
{
    for (const auto& folder : getSearchFolders())
    {
        const auto bundle = folder + separator + name + ".vst3";
        // With an error code to fill, is_regular_file() returns false for a path it cannot examine
        // and does not throw, so the search goes on.
        std::error_code error;

        if (std::filesystem::is_regular_file (bundle + libraryFolder + name + libraryExtension, error))
            return bundle;
    }

    return {};
}
